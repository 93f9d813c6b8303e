/*
 * Runs the real server on loopback and plays both of its neighbours: the client, over real
 * sockets, and the control plane, by reading the inbox that the server writes to. `Hosted` builds
 * the switch with a recording advertiser and keeps shared pointers to what that recorded, so tests
 * can look after the host is gone. `Said` collects log lines for as long as it lives. Together the
 * tests follow a request to its exact bytes, a LISTEN to the plane and a value back, and the
 * switch through on, off, failure and retry.
 */
#include "ovanti-zelmor/control_plane/oscquery/server.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "ovanti-base/json.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/shell/web/http.hpp"
#include "ovanti-zelmor/shell/web/tests/exchange.hpp"

namespace zelmor::oscquery {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::host::IpAddr;
using web::SockAddr;
namespace client_msg = console::client_msg;

// Log lines said while a test watches.
std::mutex said_mutex;
std::vector<std::string> said;
// Also called from the server's own threads, hence the lock around the shared vector.
void keep(std::string_view line) {
  std::lock_guard lock(said_mutex);
  said.emplace_back(line);
}
struct Said {
  // Emptied before the writer is installed, so lines from an earlier test are not counted.
  Said() {
    std::lock_guard lock(said_mutex);
    said.clear();
    logger::set_writer_for_tests(keep);
  }
  ~Said() { logger::set_writer_for_tests(nullptr); }
  // Counts the lines that contain the part, not its occurrences: a line holding it twice counts
  // once.
  std::size_t count(std::string_view part) const {
    std::lock_guard lock(said_mutex);
    return static_cast<std::size_t>(std::count_if(
        said.begin(), said.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
};

// Records what it advertises; a registration counts while it lives.
struct Recorder final : Advertiser {
  struct Live final : Registration {
    // The parameter hides the member of the same name and has been moved from by the time the body
    // runs, so the count must be reached through `this`.
    explicit Live(std::shared_ptr<int> alive) : alive(std::move(alive)) { ++*this->alive; }
    ~Live() override { --*alive; }
    std::shared_ptr<int> alive;
  };
  std::shared_ptr<std::vector<Service>> services = std::make_shared<std::vector<Service>>();
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  std::string refuses;
  ovanti_base::Result<std::unique_ptr<Registration>> advertise(const Service& service) override {
    // Recorded before the refusal is decided: `services` lists attempts, while `alive` counts the
    // registrations that were granted and still exist.
    services->push_back(service);
    if (service.service_type == refuses)
      return ovanti_base::fail("DNSServiceRegister(" + refuses + ") failed: -65537");
    return std::make_unique<Live>(alive);
  }
};

zelmor_api::frames::SeenAddr seen(std::string addr, float v) {
  zelmor_api::frames::SeenAddr row;
  row.addr = std::move(addr);
  row.v = row.min = row.max = v;
  return row;
}

// Lets the system pick a port and gives it up on return, for a test that must know the number
// before the server starts and find the same one after a restart.
std::uint16_t free_tcp_port() {
  auto probe = web::Listener::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0});
  return probe->local()->port;
}

// A switch on loopback, with the plane played by the test: `gathered` is
// what a request reads, `pages` what the plane would receive.
struct Hosted {
  std::shared_ptr<console::Pages> pages = std::make_shared<console::Pages>();
  std::shared_ptr<router::Tap> tap = std::make_shared<router::Tap>();
  std::shared_ptr<Gathered> gathered = std::make_shared<Gathered>();
  // What the host's advertiser did, kept beyond the host.
  std::shared_ptr<std::vector<Service>> services;
  std::shared_ptr<int> alive;
  std::unique_ptr<OscQueryHost> host;

  explicit Hosted(std::uint16_t port = 0, std::string refuses = "") {
    auto recorder = std::make_unique<Recorder>();
    recorder->refuses = std::move(refuses);
    // Both pointers are taken before the recorder moves into the host, after which the test can no
    // longer reach it.
    services = recorder->services;
    alive = recorder->alive;
    OscQueryOptions options{"Ovanti Zelmor (stage.local)", port, 9000, IpAddr::v4(127, 0, 0, 1)};
    // The lambda shares `gathered` instead of copying it, so rows a test sets after construction
    // are seen by the next request.
    host = std::make_unique<OscQueryHost>([g = gathered]() -> ovanti_base::Result<Gathered> { return *g; },
                                          pages, tap, options, std::move(recorder));
  }

  // Valid while the server runs; `local()` is empty otherwise.
  SockAddr addr() const { return *host->local(); }

  std::string get(const std::string& head) { return web::testing::exchange(addr(), head); }

  // Polls because messages come from connection threads: 4000 tries with 1 ms sleeps wait at least
  // four seconds. After that the test is marked failed, and the Closed returned merely gives the
  // caller a value.
  console::ClientMsg next() {
    for (int i = 0; i < 4000; ++i) {
      if (auto m = pages->try_recv()) return std::move(*m);
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "nothing reached the plane";
    return client_msg::Closed{};
  }
  // Gives an empty string when the message is of another kind, so the caller's comparison fails
  // too instead of reading a null pointer.
  std::string next_text() {
    auto m = next();
    auto* text = std::get_if<client_msg::Text>(&m);
    EXPECT_TRUE(text);
    return text ? text->text : std::string();
  }

  // `extra` is added to the handshake's headers and must end its lines with CRLF. The read timeout
  // keeps a test from hanging on a server that says nothing.
  web::WebSocket socket(const std::string& extra = "") {
    auto stream = web::Stream::connect(addr(), 10s);
    (void)stream->set_read_timeout(15s);
    auto ws = web::WebSocket::connect(std::move(*stream), "127.0.0.1", "/", extra);
    EXPECT_TRUE(ws) << ws.error().to_string();
    return std::move(*ws);
  }
};

// Spells out the whole response, headers in their order included, so a case fails on any changed
// byte.
std::string response(std::string_view status, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string request(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

// Written "WebSocket" with capitals, so the cases using it also show that the upgrade token is
// compared without regard to case.
const std::string kUpgrade = "Upgrade: WebSocket\r\nConnection: Upgrade\r\n";
const std::string kKey = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";

TEST(OscQueryServer, AnswersEveryRequestInItsOwnWords) {
  Hosted hub;
  hub.gathered->seen = {seen("/ext/fader", 0.25f)};
  hub.host->apply(true);
  ASSERT_TRUE(hub.host->running());
  // The keys stand in alphabetical order because the JSON library sorts an object's keys when it
  // writes them.
  const std::string host_info =
      R"j({"EXTENSIONS":{"ACCESS":true,"CONTENTS":true,"DESCRIPTION":true,"FULL_PATH":true,"LISTEN":true,)j"
      R"j("RANGE":true,"TYPE":true,"VALUE":true},"NAME":"Ovanti Zelmor (stage.local)","OSC_PORT":9000,)j"
      R"j("OSC_TRANSPORT":"UDP"})j";
  // Pairs of a raw request and the full response. HOST_INFO is answered even at a path that does
  // not exist, while attribute names are matched by case: "VALUE" works and "value" gives a 400.
  const std::pair<std::string, std::string> cases[] = {
      {request("/?HOST_INFO"), response("200 OK", "application/json", host_info)},
      {request("/no/such?HOST_INFO"), response("200 OK", "application/json", host_info)},
      {request("/ext/fader?VALUE"), response("200 OK", "application/json", R"({"VALUE":[0.25]})")},
      {request("/ext/fader/"),
       response(
           "200 OK", "application/json",
           R"({"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub","FULL_PATH":"/ext/fader","TYPE":"f","VALUE":[0.25]})")},
      // The "?" after the fragment is not a query.
      {request("/ext#x?VALUE"),
       response("200 OK", "application/json",
                R"({"ACCESS":0,"CONTENTS":{"fader":{"ACCESS":1,"DESCRIPTION":"Seen arriving at the hub",)"
                R"("FULL_PATH":"/ext/fader","TYPE":"f","VALUE":[0.25]}},"FULL_PATH":"/ext"})")},
      {request("/zelmor/local/clock/bpm?VALUE"), response("204 No Content", "text/plain", "")},
      {request("/no/such"), response("404 Not Found", "text/plain", "no such container or method\n")},
      {request("/?value"), response("400 Bad Request", "text/plain", "unsupported attribute\n")},
      {request("/%FF"), response("400 Bad Request", "text/plain", "unsupported attribute\n")},
      {"POST / HTTP/1.1\r\n\r\n", response("405 Method Not Allowed", "text/plain", "GET only\n")},
      {"GET / HTTP/9\r\n\r\n", response("400 Bad Request", "text/plain", "bad request\n")},
      {request("/", kUpgrade), response("400 Bad Request", "text/plain", "no websocket key\n")},
      {request("/", kUpgrade + kKey + "Origin: http://example.com\r\n"),
       response("403 Forbidden", "text/plain", "foreign origin\n")},
      {request("/", kUpgrade + kKey + "Origin: null\r\n"),
       response("403 Forbidden", "text/plain", "foreign origin\n")},
      // Not "websocket" itself: a plain request.
      {request("/?HOST_INFO", "Upgrade: websocket, h2c\r\n"),
       response("200 OK", "application/json", host_info)},
  };
  Said log;
  // Each case opens a connection of its own, since the server answers one request and closes.
  for (const auto& [head, expected] : cases) EXPECT_EQ(hub.get(head), expected) << head;
  EXPECT_EQ(log.count(R"(oscquery: refused a WebSocket from origin Some("http://example.com"))"), 1u);
  EXPECT_EQ(log.count(R"(oscquery: refused a WebSocket from origin Some("null"))"), 1u);
  // A client that leaves before its head says nothing and is not answered.
  { auto quiet = web::Stream::connect(hub.addr(), 1s); }
  // No origin at all: not a browser, welcome.
  hub.socket().close();
  // Plain requests read the hub through `Gather` and the last socket sent no LISTEN, so the inbox
  // must still be empty.
  EXPECT_FALSE(hub.pages->try_recv());
}

TEST(OscQueryServer, ListenedValuesGoOutAsBinaryOsc) {
  Hosted hub;
  hub.host->apply(true);
  // A page served from this machine is accepted although its port, 3000, is not the server's.
  const std::string loopback_page = "Origin: http://localhost:3000\r\n";
  web::WebSocket ws = hub.socket(loopback_page);
  // Four messages that must be passed over: no JSON, a DATA that is a number, a command in lower
  // case, and a correct command in a binary frame.
  ASSERT_TRUE(ws.send_text("not json"));
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"LISTEN","DATA":7})"));
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"listen","DATA":"/a"})"));
  ASSERT_TRUE(ws.send_binary(R"({"COMMAND":"LISTEN","DATA":"/a"})"));
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"LISTEN","DATA":"/b"})"));
  auto joined = hub.next();
  auto* open = std::get_if<client_msg::Open>(&joined);
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->read_only);
  // The set holds "/b" alone, which proves that the binary LISTEN for "/a" was ignored and not
  // merely late, since messages are handled in order.
  EXPECT_EQ(hub.next_text(), R"({"addrs":["/b"],"t":"watch"})");
  // Sent together, within one read's wait: a watch text each.
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"LISTEN","DATA":"/a"})"));
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"IGNORE","DATA":"/b"})"));
  EXPECT_EQ(hub.next_text(), R"({"addrs":["/a","/b"],"t":"watch"})");
  EXPECT_EQ(hub.next_text(), R"({"addrs":["/a"],"t":"watch"})");

  // What the plane sends this client: only values of listened addresses pass.
  for (const char* text :
       {R"({"t":"state","addr":"/a","v":1})", R"({"addr":"/b","t":"osc","v":1})",
        R"({"addr":"/a","t":"osc","v":"1"})", "not json", R"({"addr":"/a","t":"osc","v":3})",
        R"({"addr":"/a","t":"midi","v":0.5,"channel":"local"})"})
    ASSERT_EQ(open->out.offer(std::make_shared<const std::string>(text)), web::Outbox::Offer::sent);
  using ovanti_osc::types::Message;
  using ovanti_osc::types::Value;
  // Of the six texts offered, the first four are dropped for their kind, an address ignored by
  // now, a "v" that is a string, and broken JSON. So the first read gives 3.0 and the second 0.5.
  for (float expected : {3.0f, 0.5f}) {
    auto got = ws.read(2s);
    ASSERT_TRUE(got && *got) << "no value came";
    EXPECT_EQ((*got)->kind, web::WsMessage::Kind::binary);
    const auto bytes = *Message("/a", {Value(expected)}).encode();
    EXPECT_EQ((*got)->data, std::string(bytes.begin(), bytes.end()));
  }

  ws.close();
  auto left = hub.next();
  ASSERT_TRUE(std::holds_alternative<client_msg::Closed>(left));
  // The plane knows a client by its id alone, so the Closed must carry the one from the Open.
  EXPECT_EQ(std::get<client_msg::Closed>(left).id, open->id);
}

// A burst that arrives in one write loses no command: the plane hears the
// set after each one, one address longer each time.
TEST(OscQueryServer, ManyListensAtOnceEachReachThePlane) {
  Hosted hub;
  hub.host->apply(true);
  web::WebSocket ws = hub.socket();
  // Three hundred LISTENs in one write: client frames masked with a zero
  // key, so that their payloads stand as they are.
  constexpr int kAddrs = 300;
  std::string burst;
  for (int i = 0; i < kAddrs; ++i) {
    const std::string text = R"({"COMMAND":"LISTEN","DATA":"/a/)" + std::to_string(i) + R"("})";
    // 0x81 marks a text message that is complete in one frame.
    burst += '\x81';
    // The high bit says that a mask key follows, and the low seven bits hold the length, which
    // works up to 125. For address 7 the text has 34 bytes, giving 0xA2; for 299 it has 36, giving
    // 0xA4.
    burst += static_cast<char>(0x80 | text.size());
    burst.append(4, '\0');
    burst += text;
  }
  // Written to the stream directly, since `send_text` would make a separate write of each frame.
  ASSERT_TRUE(ws.stream().write_all(burst));
  // Kept: the client stays while the plane holds its queue.
  const auto joined = hub.next();
  ASSERT_TRUE(std::holds_alternative<client_msg::Open>(joined));
  for (int i = 1; i <= kAddrs; ++i) {
    const std::string text = hub.next_text();
    // Stops at the first missing set; going on would wait out the full polling time for each one
    // still to come.
    ASSERT_FALSE(text.empty()) << "after " << i - 1 << " sets";
    // The addresses all differ, so the set after command i holds exactly i of them.
    ASSERT_EQ(nlohmann::json::parse(text)["addrs"].size(), static_cast<std::size_t>(i));
  }
}

TEST(OscQueryServer, ASocketThatNeverListensNeverJoins) {
  Hosted hub;
  hub.host->apply(true);
  {
    web::WebSocket ws = hub.socket();
    // Valid JSON, but with no DATA and an unknown command, so it must not make the client join.
    ASSERT_TRUE(ws.send_text(R"({"COMMAND":"PING"})"));
    ws.close();
    (void)ws.read(2s);
  }
  hub.host->apply(false);
  EXPECT_FALSE(hub.pages->try_recv());
}

TEST(OscQueryServer, SwitchingOffClosesSocketsFreesThePortAndWithdrawsAdvertisements) {
  // A number fixed in advance, not 0, so that switching on again can be shown to take the same
  // port.
  const std::uint16_t port = free_tcp_port();
  Hosted hub(port);
  Said log;
  hub.host->apply(true);
  ASSERT_TRUE(hub.host->running());
  EXPECT_EQ(hub.host->endpoint(), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(hub.host->error(), std::nullopt);
  EXPECT_EQ(hub.tap->observers(), 1u);
  EXPECT_TRUE(hub.tap->observed());
  ASSERT_EQ(hub.services->size(), 2u);
  EXPECT_EQ((*hub.services)[0].service_type, "_oscjson._tcp");
  EXPECT_EQ((*hub.services)[0].port, port);
  EXPECT_EQ((*hub.services)[1].service_type, "_osc._udp");
  EXPECT_EQ((*hub.services)[1].port, 9000);
  EXPECT_EQ((*hub.services)[1].name, "Ovanti Zelmor (stage.local)");
  EXPECT_EQ(*hub.alive, 2);
  EXPECT_EQ(log.count("plane: OSCQuery on at http://127.0.0.1:" + std::to_string(port)), 1u);

  // On while running changes nothing.
  hub.host->apply(true);
  EXPECT_EQ(hub.services->size(), 2u);

  web::WebSocket ws = hub.socket();
  ASSERT_TRUE(ws.send_text(R"({"COMMAND":"LISTEN","DATA":"/a"})"));
  // Open and the first watch text are taken off the inbox here, so that the next message found
  // there is the Closed caused by switching off.
  ASSERT_TRUE(std::holds_alternative<client_msg::Open>(hub.next()));
  (void)hub.next_text();

  hub.host->apply(false);
  EXPECT_FALSE(hub.host->running());
  EXPECT_EQ(hub.host->endpoint(), std::nullopt);
  EXPECT_EQ(hub.tap->observers(), 0u);
  // Zero as soon as `apply` returns: the registrations are released inside the server's
  // destructor.
  EXPECT_EQ(*hub.alive, 0);
  EXPECT_EQ(log.count("plane: OSCQuery off"), 1u);
  hub.host->apply(false);
  EXPECT_EQ(log.count("plane: OSCQuery off"), 1u);
  // The open socket is closed by the server, and the plane hears it leave.
  auto closing = ws.read(2s);
  ASSERT_TRUE(closing && *closing);
  EXPECT_EQ((*closing)->kind, web::WsMessage::Kind::close);
  EXPECT_TRUE(std::holds_alternative<client_msg::Closed>(hub.next()));
  // The port refuses connections, which shows that the listener is closed and not just idle.
  EXPECT_FALSE(web::Stream::connect(SockAddr{IpAddr::v4(127, 0, 0, 1), port}, 200ms));

  // On again at once: the same port, fresh advertisements.
  hub.host->apply(true);
  ASSERT_TRUE(hub.host->running()) << hub.host->error().value_or("");
  // The list keeps growing over restarts, two attempts for each start, while the live count is
  // back at 2.
  EXPECT_EQ(hub.services->size(), 4u);
  EXPECT_EQ(*hub.alive, 2);
  EXPECT_EQ(hub.tap->observers(), 1u);
  // Destroying the host while the server runs must clean up just as switching off does.
  hub.host.reset();
  EXPECT_EQ(hub.tap->observers(), 0u);
  EXPECT_EQ(*hub.alive, 0);
}

TEST(OscQueryServer, APortTakenByAnotherProgramIsAnErrorUntilItIsFree) {
  // Holds the port for the first half of the test, so that the host's bind has to fail.
  auto other = web::Listener::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0});
  const std::uint16_t port = other->local()->port;
  Hosted hub(port);
  Said log;
  hub.host->apply(true);
  EXPECT_FALSE(hub.host->running());
  const std::string prefix = "port " + std::to_string(port) + ": ";
  ASSERT_TRUE(hub.host->error());
  EXPECT_TRUE(hub.host->error()->starts_with(prefix)) << *hub.host->error();
  // The reason is the system's own wording, so the test asks that there is one, not what it says.
  EXPECT_GT(hub.host->error()->size(), prefix.size());
  EXPECT_EQ(log.count("oscquery unavailable on port " + std::to_string(port) + ": "), 1u);
  // The failed bind came before the observer was added and before anything was advertised, so both
  // are untouched.
  EXPECT_EQ(hub.tap->observers(), 0u);
  EXPECT_TRUE(hub.services->empty());

  *other = web::Listener();
  hub.host->apply(true);
  EXPECT_TRUE(hub.host->running());
  EXPECT_EQ(hub.host->error(), std::nullopt);
}

TEST(OscQueryServer, AFailedAdvertisementLeavesTheServerRunning) {
  Hosted hub(0, "_osc._udp");
  Said log;
  hub.host->apply(true);
  EXPECT_TRUE(hub.host->running());
  // The HTTP service stays advertised although the OSC one was refused: one of two registrations
  // is alive.
  EXPECT_EQ(*hub.alive, 1);
  EXPECT_EQ(log.count("oscquery: _osc._udp not advertised: DNSServiceRegister(_osc._udp) failed: -65537"),
            1u);
  // Port 0 took a free port, which the endpoint and the advertisement carry.
  const std::uint16_t port = hub.addr().port;
  EXPECT_NE(port, 0);
  EXPECT_EQ((*hub.services)[0].port, port);
  EXPECT_EQ(hub.host->endpoint(), "http://127.0.0.1:" + std::to_string(port));
}

TEST(OscQueryServer, ObserverCountNeverGoesBelowZero) {
  router::Tap tap;
  // Removing at zero must leave no debt behind. If the count went to -1, the two additions and one
  // removal below would end at 0 instead of 1.
  tap.remove_observer();
  EXPECT_EQ(tap.observers(), 0u);
  tap.add_observer();
  tap.add_observer();
  tap.remove_observer();
  EXPECT_EQ(tap.observers(), 1u);
  EXPECT_TRUE(tap.observed());
}

}  // namespace
}  // namespace zelmor::oscquery
