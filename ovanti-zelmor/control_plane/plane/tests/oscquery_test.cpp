// OSCQuery as the plane hosts it: handed over at start, switched by the
// setup, reading what the router reports through the store, and let go of
// when the plane stops.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/control_plane/oscquery/host.hpp"
#include "ovanti-zelmor/control_plane/plane/plane.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/mic_hub.hpp"
#include "ovanti-zelmor/shell/web/tests/exchange.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"
#include "zelmor-api/local.hpp"

namespace zelmor::plane::oscquery_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ovanti_platform::host::IpAddr;

// The process id keeps two runs of the tests apart. Cases within one process use the same path one
// after another, which works because each removes the directory at its end. The configuration
// starts as an empty file.
struct Folder {
  fs::path dir = fs::temp_directory_path() / ("oscquery-plane-test-" + std::to_string(::getpid()));
  Folder() {
    fs::create_directories(dir);
    std::ofstream(config()) << "";
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path config() const { return dir / "zelmor.toml"; }
};

// Port 0 lets the system pick a free port, so the one in use has to be read from the endpoint.
oscquery::OscQueryOptions loopback_options() {
  return {"Ovanti Zelmor", 0, 9000, IpAddr::v4(127, 0, 0, 1)};
}

web::SockAddr at(const std::string& endpoint) {
  const auto colon = endpoint.rfind(':');
  return {IpAddr::v4(127, 0, 0, 1), static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1)))};
}

std::string body_of(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

// One long run on purpose of state: handed over while off, switched on, read, listened to,
// switched off, and on again until the release. Each step starts from what the one before left.
TEST(OscQueryHosting, TheSwitchFollowsTheSetupAndReadsWhatTheRouterReports) {
  Folder f;
  auto exec = std::make_shared<Exec>(Store::make(testing::mic_init(f.config())));
  auto console = start_plane({0, {}}, exec);
  ASSERT_TRUE(console) << console.error().to_string();
  auto api = (*console)->api();

  // `[oscquery] enabled` is off: handed over, nothing runs.
  const auto handed =
      (*console)->host_oscquery(loopback_options(), std::make_unique<oscquery::Silent>("test"));
  EXPECT_EQ(handed, (zelmor_api::state::OscQueryState{false, std::nullopt, std::nullopt}));

  auto on = main_loop::block_on(api->set_oscquery_enabled({true}));
  ASSERT_TRUE(on) << on.error().message;
  auto state = main_loop::block_on(api->get_state({}));
  ASSERT_TRUE(state && state->oscquery.enabled && state->oscquery.endpoint);
  const web::SockAddr server = at(*state->oscquery.endpoint);
  EXPECT_EQ(*state->oscquery.endpoint, "http://127.0.0.1:" + std::to_string(server.port));
  // True while the server runs, and false once the plane has released it, as the last line checks.
  EXPECT_TRUE((*console)->tap()->observed());

  // What the router reports of the addresses it saw is what clients browse.
  zelmor_api::frames::SeenAddr fader;
  fader.addr = "/ext/fader";
  fader.v = fader.min = fader.max = 0.5f;
  (*console)->tap()->control(router::event::SeenAddrs{{fader}, {}});
  std::string value;
  // The report passes through the plane before the server can answer with it, so the value is
  // asked for until it shows, at most 2000 times with 1 ms between.
  for (int i = 0; i < 2000 && value != R"({"VALUE":[0.5]})"; ++i) {
    value = body_of(web::testing::exchange(server, "GET /ext/fader?VALUE HTTP/1.1\r\n\r\n"));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(value, R"({"VALUE":[0.5]})");

  // A listened address's live values come out as OSC.
  auto stream = web::Stream::connect(server, 1s);
  ASSERT_TRUE(stream);
  auto ws = web::WebSocket::connect(std::move(*stream), "127.0.0.1", "/");
  ASSERT_TRUE(ws) << ws.error().to_string();
  ASSERT_TRUE(ws->send_text(R"({"COMMAND":"LISTEN","DATA":"/ext/fader"})"));
  const auto expected = *ovanti_osc::types::Message("/ext/fader", {ovanti_osc::types::Value(0.75f)}).encode();
  std::optional<web::WsMessage> got;
  // Nothing tells when LISTEN has taken effect, so the value is sent anew on each turn until one
  // arrives. A read without a message in 10 ms is no error, just empty. 0.75 differs from the
  // reported 0.5, so the bytes must be the live value.
  for (int i = 0; i < 200 && !got; ++i) {
    (*console)->tap()->send(router::event::Osc{1, "/ext/fader", 0.75f, "127.0.0.1:5000", "local"});
    auto read = ws->read(10ms);
    ASSERT_TRUE(read) << read.error().to_string();
    got = *read;
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->kind, web::WsMessage::Kind::binary);
  EXPECT_EQ(got->data, std::string(expected.begin(), expected.end()));

  // Off: the endpoint goes from the state and the socket is closed.
  ASSERT_TRUE(main_loop::block_on(api->set_oscquery_enabled({false})));
  state = main_loop::block_on(api->get_state({}));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->oscquery, (zelmor_api::state::OscQueryState{false, std::nullopt, std::nullopt}));
  // Values still on their way from the repeated sends may come first and are passed over.
  for (;;) {
    auto read = ws->read(2s);
    if (!read || !*read || (*read)->kind == web::WsMessage::Kind::close) break;
  }

  // Switched off by the user, it stays off when OSC comes into use.
  const auto used = (*console)->handle().with_store([](Store& store) {
    store.settings().osc_used();
    store.commit_touching(Touch::nothing);
    return store.patches().state().oscquery;
  });
  ASSERT_TRUE(used);
  EXPECT_FALSE(used->enabled);
  EXPECT_EQ(used->endpoint, std::nullopt);

  // On again; stopping the plane lets it go.
  ASSERT_TRUE(main_loop::block_on(api->set_oscquery_enabled({true})));
  state = main_loop::block_on(api->get_state({}));
  ASSERT_TRUE(state && state->oscquery.enabled && state->oscquery.endpoint);
  const web::SockAddr again = at(*state->oscquery.endpoint);
  // Connecting works just before the release and fails just after it, so it is the release that
  // closes the port.
  EXPECT_TRUE(web::Stream::connect(again, 1s));
  (*console)->release();
  EXPECT_FALSE(web::Stream::connect(again, 200ms));
  EXPECT_FALSE((*console)->tap()->observed());
}

TEST(OscQueryHosting, TheFirstUseOfOscStartsTheServerWhenNoOneSetTheSwitch) {
  Folder f;
  StoreInit init = testing::mic_init(f.config());
  // Set in the setup and not by a call, so it doesn't count as a user's choice, and the first use
  // of OSC may turn the server on.
  init.setup.oscquery = false;
  auto store = Store::make(std::move(init));
  const auto off = store->host_oscquery(std::make_unique<oscquery::OscQueryHost>(
      [] { return ovanti_base::Result<oscquery::Gathered>(); }, nullptr, nullptr, loopback_options(),
      std::make_unique<oscquery::Silent>("test")));
  EXPECT_FALSE(off.enabled);
  store->settings().osc_used();
  store->commit_touching(Touch::nothing);
  EXPECT_TRUE(store->patches().state().oscquery.enabled);
  EXPECT_TRUE(store->patches().state().oscquery.endpoint);
}

TEST(OscQueryHosting, WhereItServesIsNoEditOfTheConfiguration) {
  Folder f;
  StoreInit init = testing::mic_init(f.config());
  init.setup.oscquery = true;
  auto store = Store::make(std::move(init));
  // Without a configuration that can be written, the empty mark below would prove nothing.
  ASSERT_TRUE(store->core().config_writable());
  const auto state = store->host_oscquery(std::make_unique<oscquery::OscQueryHost>(
      [] { return ovanti_base::Result<oscquery::Gathered>(); }, nullptr, nullptr, loopback_options(),
      std::make_unique<oscquery::Silent>("test")));
  ASSERT_TRUE(state.enabled && state.endpoint);
  EXPECT_EQ(store->patches().state().oscquery, state);
  // The endpoint is a fact of the running server. If it set a mark, merely starting with OSCQuery
  // on would lead to a write of the configuration.
  EXPECT_EQ(store->marks().due(), std::nullopt);
  // The switch is: turning it off is written back.
  ASSERT_TRUE(store->settings().set_oscquery_enabled(false));
  EXPECT_EQ(store->patches().state().oscquery,
            (zelmor_api::state::OscQueryState{false, std::nullopt, std::nullopt}));
  EXPECT_NE(store->marks().due(), std::nullopt);
}

}  // namespace
}  // namespace zelmor::plane::oscquery_test
