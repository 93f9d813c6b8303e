/*
 * Checks what a second start of the program says when another hub already holds the place or the
 * port. Each test builds an `instance::Holder` or a `PortTaken` by hand and passes in a `Call`
 * that plays the other hub's console, so nothing here opens a socket. The played outcome is a null
 * result, an API error or a failed call, and the returned line or error is compared word for word.
 * Where the request matters, the port, method or parameters that the fake noted are compared too.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/cmd/app.hpp"

namespace zelmor::cmd::app {
namespace {

// The pid and the path stay the same throughout; the console port is the part a test chooses, and
// 0 makes a holder that has no console to call.
instance::Holder first_app(std::uint16_t console) {
  return instance::Holder{"app", "/home/u/.config/ovanti-zelmor/config.toml", 4242, console};
}

// A console that answers every call with `outcome`, noting what it was asked.
struct FakeConsole {
  ovanti_base::Result<console::client::Outcome> outcome;
  std::vector<std::pair<std::uint16_t, std::string>> asked;
  // The returned closure keeps `this`, so the fake has to outlive the `Call` made from it. It also
  // expects an empty parameter object on each call, which is why the link test, whose call carries
  // a url, brings its own lambda.
  Call call() {
    return [this](std::uint16_t port, std::string_view method, const nlohmann::json& params) {
      EXPECT_EQ(params, nlohmann::json::object());
      asked.emplace_back(port, std::string(method));
      return outcome;
    };
  }
};

TEST(SecondApp, EachAnswerOfTheFirstAppsConsoleReadsAsItsLine) {
  const std::string refusal = first_app(7500).refusal();
  struct Case {
    ovanti_base::Result<console::client::Outcome> outcome;
    ovanti_base::Result<std::string> expected;
  };
  const Case cases[] = {
      {console::client::Outcome(nlohmann::json(nullptr)),
       std::string("zelmor is already running (pid 4242): its window is in front")},
      {console::client::Outcome(ovanti_api::ApiError::failed("this hub runs headless: it has no window")),
       ovanti_base::fail(refusal + " (its window did not come forward: this hub runs headless: it has no window)")},
      {std::unexpected(ovanti_base::Error("timed out").context("the console did not answer")),
       ovanti_base::fail(refusal + " (its window did not come forward: the console did not answer: timed out)")},
  };
  for (const auto& c : cases) {
    FakeConsole fake{c.outcome, {}};
    auto line = second_app(first_app(7500), fake.call());
    // Both sides must agree on success or failure before either is opened: reading the value of a
    // failed result, or the error of a good one, is undefined.
    ASSERT_EQ(line.has_value(), c.expected.has_value());
    if (line) {
      EXPECT_EQ(*line, *c.expected);
    } else {
      // The texts are compared rather than the error objects, which also pins the order of the
      // parts: the context comes before its cause, as in "the console did not answer: timed out".
      EXPECT_EQ(line.error().to_string(), c.expected.error().to_string());
    }
    EXPECT_EQ(fake.asked, (std::vector<std::pair<std::uint16_t, std::string>>{{7500, "show_window"}}));
  }
}

TEST(SecondApp, ALinkIsHandedToTheFirstApp) {
  nlohmann::json params;
  std::string method;
  const Call call = [&](std::uint16_t, std::string_view m, const nlohmann::json& p) {
    method = m;
    params = p;
    return ovanti_base::Result<console::client::Outcome>(console::client::Outcome(nlohmann::json(nullptr)));
  };
  // Comparing the result with a plain string also covers success, since a result that holds an
  // error equals no string.
  EXPECT_EQ(second_app(first_app(7500), call, std::string("zelmor://link?t=abc")),
            std::string("zelmor is already running (pid 4242): its window is in front, asking about the link"));
  EXPECT_EQ(method, "open_link");
  EXPECT_EQ(params, (nlohmann::json{{"url", "zelmor://link?t=abc"}}));
}

TEST(SecondApp, AHolderWithoutAConsoleIsNotCalled) {
  FakeConsole fake{console::client::Outcome(nlohmann::json(nullptr)), {}};
  auto line = second_app(first_app(0), fake.call());
  ASSERT_FALSE(line);
  // With port 0 the refusal stands alone, without the bracketed reason that a failed call adds to
  // it.
  EXPECT_EQ(line.error().to_string(), first_app(0).refusal());
  EXPECT_TRUE(fake.asked.empty());
}

TEST(SecondApp, AHubWithoutAWindowOnTheConsolePortIsLeftAlone) {
  FakeConsole refused{console::client::Outcome(ovanti_api::ApiError::failed("this hub runs headless: it has no window")),
                      {}};
  const PortTaken taken{"nc (pid 77)", "/home/ada/.config/zelmor/zelmor.toml"};
  auto line = someone_on_port(7501, refused.call(), taken);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().to_string(),
            "a hub is already running on 127.0.0.1:7501 without a window (this hub runs headless: it has no "
            "window); stop it first, or keep using it (`ovanti-zelmor ctl`, the console)");
  FakeConsole shown{console::client::Outcome(nlohmann::json(nullptr)), {}};
  EXPECT_EQ(someone_on_port(7501, shown.call(), taken),
            std::string("zelmor is already running: its window is in front"));
  // A program that is no hub: which one, and the setting that moves the console.
  FakeConsole mute{std::unexpected(ovanti_base::Error("timed out")), {}};
  EXPECT_EQ(someone_on_port(7501, mute.call(), taken).error().to_string(),
            "port 7501 is taken by nc (pid 77), which is no zelmor hub (timed out): set [console] port in "
            "/home/ada/.config/zelmor/zelmor.toml to a free port, or stop that program");
}

}  // namespace
}  // namespace zelmor::cmd::app
