/*
 * Runs `Webhooks` against a fake receiver and a temporary folder, so no network and no real mesh
 * is needed. Each test writes `hooks.toml`, starts the hooks with a fixed version and system name,
 * and feeds peer counts straight into `see_mesh` where the jam watch would otherwise do so.
 * Deliveries arrive on another thread, so a test waits for them or calls `quit`, then checks what
 * the receiver kept and what lies in the folder.
 */
#include "ovanti-zelmor/control_plane/webhooks/webhooks.hpp"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-base/file.hpp"
#include "ovanti-base/json.hpp"
#include "ovanti-hooks/sign.hpp"

namespace zelmor::hooks {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A receiver that takes everything and remembers it.
class Taking final : public ovanti_hooks::Post {
 public:
  // Delivery posts from its own thread through a pointer to const, hence the lock and the mutable
  // members. The 200 counts as taken, so nothing is left over for a retry.
  ovanti_hooks::Answer post(const ovanti_hooks::Request& r, std::stop_token) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(r);
    return 200u;
  }
  // Hands out a copy made under the lock, so a test can walk it while more posts come in.
  std::vector<ovanti_hooks::Request> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<ovanti_hooks::Request> seen_;
};

class WebhooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("webhooks-test-" + ovanti_hooks::random_hex16());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // `zelmor.toml` is never created: its parent folder alone decides where the settings, the device
  // id and the outbox go.
  std::shared_ptr<Webhooks> start() {
    World w;
    w.version = "9.9";
    w.os = "TestOS 1";
    w.post = post_;
    return Webhooks::start(dir_ / "zelmor.toml", w);
  }
  // The temporary stream closes at the end of the statement, so the text is on disk before `start`
  // reads it.
  void write_settings(std::string_view text) const { std::ofstream(dir_ / "hooks.toml") << text; }
  std::vector<json> bodies() const {
    std::vector<json> out;
    for (const auto& r : post_->seen()) out.push_back(json::parse(r.body));
    return out;
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no set order.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
  std::shared_ptr<Taking> post_ = std::make_shared<Taking>();
};

TEST_F(WebhooksTest, SendsNothingWithoutAnOwnReceiverAndItsSecret) {
  const char* settings[] = {
      "",                                   // the maker's service: not linked
      "url = \"http://127.0.0.1:9/in\"\n",  // no secret
      "enabled = false\nurl = \"http://127.0.0.1:9/in\"\nsecret = \"s\"\n",  // off
      "url = \"http://127.0.0.1:9/in\"\nsecret = \"s\"\nevents = []\n",      // no event picked
      "url = \"127.0.0.1:9/in\"\nsecret = \"s\"\n",                          // not a URL it posts to
  };
  // With `events = []` a delivery is made and `queue` drops each event as not picked. A missing
  // secret, `enabled = false` or a URL that does not parse leaves no delivery at all. Either way
  // `start` still returns an object, since such settings can be mended later through `change`.
  for (const char* text : settings) {
    write_settings(text);
    auto hooks = start();
    ASSERT_TRUE(hooks) << text;
    hooks->see_mesh(1, "a");
    // Also ends the jam, so `jam.ended` gets its chance to leak out, and waits for a running
    // delivery before the receiver is checked.
    hooks->quit();
    EXPECT_TRUE(post_->seen().empty()) << text;
    for (const std::string& name : files()) EXPECT_FALSE(name.starts_with("hooks-outbox")) << text;
  }
}

TEST_F(WebhooksTest, ASettingsFileItCannotReadIsLeftAsItIs) {
  write_settings("enabled = 3\nsecret = \"s\"\n");
  // A number where a bool belongs fails the read, and `start` gives up before it writes anything.
  EXPECT_EQ(start(), nullptr);
  EXPECT_EQ(*ovanti_base::read_all(dir_ / "hooks.toml"), "enabled = 3\nsecret = \"s\"\n");
  EXPECT_EQ(Webhooks::start(std::nullopt, World{}), nullptr);
}

TEST_F(WebhooksTest, TellsTheStartAndEachJamSignedWithTheSecretInForce) {
  // The undeclared key `odd` must not stop the start.
  write_settings("url = \"http://127.0.0.1:9/in\"\nsecret = \"first\"\nodd = 1\n");
  auto hooks = start();
  ASSERT_TRUE(hooks);
  // Counts are peers without this hub: 1, 2, 0 gives a start with 2 hubs and an end with 3, the
  // peak plus this hub.
  hooks->see_mesh(1, "hub-a");
  hooks->see_mesh(2, "hub-a");
  hooks->see_mesh(0, "hub-a");
  // What waits when the secret changes is signed with the new one: these
  // went first.
  while (post_->seen().size() < 3) std::this_thread::sleep_for(1ms);
  // A new secret signs what follows.
  EXPECT_EQ(hooks->change([](Settings& s) { s.secret = "second"; }), std::nullopt);
  // This jam is left open on purpose, so that `quit` has one to end.
  hooks->see_mesh(1, "hub-a");
  hooks->quit();
  hooks->quit();  // a second quit ends no jam again

  const std::vector<json> b = bodies();
  // One `app.started` and two pairs of jam events.
  ASSERT_EQ(b.size(), 5u);
  EXPECT_EQ(b[0].at("event"), "app.started");
  EXPECT_EQ(b[0].at("data"), json({{"product", "zelmor"}, {"version", "9.9"}, {"os", "TestOS 1"}}));
  EXPECT_EQ(b[1].at("event"), "jam.started");
  EXPECT_EQ(b[1].at("data").at("hubs"), 2);
  EXPECT_EQ(b[1].at("data").at("host"), "hub-a");
  EXPECT_EQ(b[2].at("event"), "jam.ended");
  EXPECT_EQ(b[2].at("data").at("hubs"), 3);  // the most at once
  EXPECT_EQ(b[2].at("data").at("session"), b[1].at("data").at("session"));
  EXPECT_EQ(b[2].at("data").at("session").get<std::string>().size(), 32u);
  EXPECT_EQ(b[3].at("event"), "jam.started");
  EXPECT_NE(b[3].at("data").at("session"), b[1].at("data").at("session"));
  EXPECT_EQ(b[4].at("event"), "jam.ended");  // told at quit

  const auto seen = post_->seen();
  // Indexes 0 to 2 went out before the change of secret, 3 and 4 after it. The signature covers
  // the timestamp header as well as the body.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    std::map<std::string, std::string> h(seen[i].headers.begin(), seen[i].headers.end());
    EXPECT_EQ(h.at("X-Signature"),
              ovanti_hooks::signature(i < 3 ? "first" : "second", h.at("X-Timestamp"), seen[i].body))
        << i;
    // The file ends in a newline after the 32 digits, which the header does not carry.
    EXPECT_EQ(h.at("X-Hook-Device"), ovanti_base::read_all(dir_ / "hooks-device")->substr(0, 32));
  }
}

TEST_F(WebhooksTest, AChangeIsKeptOwnerOnlyOrRefusedWithTheFileAsItWas) {
  auto hooks = start();
  ASSERT_TRUE(hooks);
  EXPECT_EQ(hooks->change([](Settings& s) { s.url = "ftp://h/"; }),
            "the URL must begin with http:// or https://");
  EXPECT_FALSE(fs::exists(dir_ / "hooks.toml"));
  // The edit ran on a copy, so a refused URL shows neither in memory nor on disk.
  EXPECT_EQ(hooks->settings(), Settings{});

  EXPECT_EQ(hooks->change([](Settings& s) {
    s.url = "http://127.0.0.1:9/a \"q\"";
    s.secret = "pa\\ss";
    s.events = {"jam.ended"};
  }),
            "the URL holds a space or a control character");
  // The quotes and the backslash check that `settings_text` escapes what `read_settings` later has
  // to give back unchanged.
  EXPECT_EQ(hooks->change([](Settings& s) {
    s.url = "http://127.0.0.1:9/a?\"q\"";
    s.secret = "pa\\ss";
    s.events = {"jam.ended"};
  }),
            std::nullopt);
  const auto text = ovanti_base::read_all(dir_ / "hooks.toml");
  ASSERT_TRUE(text);
  EXPECT_EQ(read_settings(*text, "hooks.toml"), hooks->settings());
  EXPECT_EQ(hooks->settings().secret, "pa\\ss");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "hooks.toml").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The outbox is named by a digest: neither the address nor the secret is in
  // any other file.
  for (const std::string& name : files()) {
    if (name == "hooks.toml") continue;
    EXPECT_EQ(name.find("127.0.0.1"), std::string::npos);
    const std::string kept = *ovanti_base::read_all(dir_ / name);
    EXPECT_EQ(kept.find("127.0.0.1"), std::string::npos) << name;
    EXPECT_EQ(kept.find("pa\\ss"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zelmor::hooks
