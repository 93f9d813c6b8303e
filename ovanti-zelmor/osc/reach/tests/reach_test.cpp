/*
 * Checks sending paths, status rows, packet rates and local-address detection against literal
 * expected values. Sending tests use real UDP sockets on loopback, so refusals come from the
 * kernel and need short real sleeps. Time, in contrast, is passed in as an argument or through an
 * injected clock, which lets back-off and fading be stepped to the millisecond without waiting.
 * The `Reach` that a path collects is handed to `status`, and its wording is checked there; the
 * status table builds its `Reach` values by hand.
 */
#include "ovanti-zelmor/osc/reach/reach.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ovanti-base/json.hpp"

namespace zelmor::reach {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::host::SimulatedHost;

// Well past the clock's epoch, so that `t0 - 60s` is still a positive time and no stamp equals the
// default `Instant{}`.
const Instant t0 = Instant{} + 1000s;

// A loopback port that was just free: nothing listens on it until a test
// binds it again.
struct ClosedPort {
  std::uint16_t port = 0;
  // Binding to port 0 makes the system pick a free port, `getsockname` reads which one, and
  // closing the descriptor frees it again.
  ClosedPort() {
    int fd = listen_on(0);
    sockaddr_in in{};
    socklen_t len = sizeof in;
    getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
    port = ntohs(in.sin_port);
    close(fd);
  }
  // The caller owns the descriptor and must close it. A bound datagram socket needs no `listen`
  // call: once bound, packets to its port are no longer refused. The check is an `EXPECT` because
  // gtest's `ASSERT` macros need a function that returns void.
  static int listen_on(std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in), 0) << std::strerror(errno);
    return fd;
  }
  SockAddr addr() const { return {IpAddr::v4(127, 0, 0, 1), port}; }
};

// A smallest OSC message: the address "/x" and an empty type tag string ",", each padded with
// zeros to four bytes.
const std::vector<std::uint8_t> packet{'/', 'x', 0, 0, ',', 0, 0, 0};

// The refusal of a datagram comes back a moment after it was sent.
void await_refusal(Conn& conn, Instant now) {
  // `failing` stays true between retries, so it can't tell a new refusal from the last one. The
  // stamp can, provided that each call passes a `now` not used before.
  auto refused = [&] { return conn.reach().failing && conn.reach().error_at == now; };
  // Waits for up to 200 × 5 ms, about one second of real time, while the path sees the same `now`
  // on each poll.
  for (int i = 0; i < 200 && !refused(); ++i) {
    conn.poll(now);
    if (!refused()) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(refused());
}

// The port here is fixed at 9000 even where the path under test uses another; the port in an error
// text comes from the `Reach`. `midi` is left empty.
DestView view(std::optional<SockAddr> addr, Lookup lookup = Lookup::ok) {
  return DestView{"td", "stage.example", 9000, addr, false, lookup};
}

TEST(Describe, SocketErrorsInWords) {
  SockAddr to{IpAddr::v4(10, 0, 0, 7), 9000};
  EXPECT_EQ(describe(ECONNREFUSED, to), "nobody listening on port 9000");
  EXPECT_EQ(describe(EHOSTUNREACH, to), "10.0.0.7 unreachable");
  EXPECT_EQ(describe(ENETUNREACH, to), "no route to 10.0.0.7");
  EXPECT_EQ(describe(EMSGSIZE, to), "a message too large for one datagram was dropped");
  EXPECT_EQ(describe(EHOSTDOWN, to), "10.0.0.7 is down");
  EXPECT_EQ(describe(EACCES, to), "Permission denied (os error 13)");
}

TEST(Conn, RefusedPathBacksOffAndRecoversAfterProbation) {
  ClosedPort closed;
  Conn conn(closed.addr());
  EXPECT_TRUE(conn.send(packet, t0));  // a datagram goes before the refusal is known
  await_refusal(conn, t0);
  auto dest = view(closed.addr());
  EXPECT_EQ(conn.reach().error, "nobody listening on port " + std::to_string(closed.port));
  EXPECT_EQ(status(dest, &conn.reach(), std::nullopt, t0, 0).detail,
            "OSC: nobody listening on port " + std::to_string(closed.port));

  // Retries at 1 s, then 2 s, then 4 s after each refusal.
  Instant at = t0;
  // Each refusal is stamped `at`, and the next wait counts from there: refusals at t0, +1 s, +3 s
  // and +7 s, which puts the next retry at t0 + 15 s.
  for (auto wait : {1s, 2s, 4s}) {
    EXPECT_FALSE(conn.send(packet, at + wait - 1ms));
    at += wait;
    EXPECT_TRUE(conn.send(packet, at));
    await_refusal(conn, at);
  }
  EXPECT_EQ(conn.backoff().next, at + 8s);

  // Takes the same port again, so the next retry finds a receiver.
  int listener = ClosedPort::listen_on(closed.port);
  at += 8s;
  EXPECT_TRUE(conn.send(packet, at));  // probation starts
  // Real time for a refusal to arrive if there were one. The poll finds none, yet the path still
  // counts as failing until a second packet goes 100 ms after the first.
  std::this_thread::sleep_for(20ms);
  conn.poll(at);
  EXPECT_TRUE(conn.reach().failing);
  EXPECT_FALSE(conn.send(packet, at + 99ms));
  EXPECT_TRUE(conn.send(packet, at + 100ms));  // recovery confirmed
  EXPECT_FALSE(conn.reach().failing);
  EXPECT_FALSE(conn.backoff().failing());
  EXPECT_TRUE(conn.send(packet, at + 101ms));
  // The old error fades 3 s after it happened.
  auto later = status(dest, &conn.reach(), std::nullopt, at + 2s, 0);
  EXPECT_EQ(later.state, "ok");
  EXPECT_EQ(later.detail, "sending; no error reported");
  close(listener);
}

TEST(Conn, OversizedDatagramIsReportedButNotFailing) {
  int listener = ClosedPort::listen_on(0);
  sockaddr_in in{};
  socklen_t len = sizeof in;
  getsockname(listener, reinterpret_cast<sockaddr*>(&in), &len);
  SockAddr to{IpAddr::v4(127, 0, 0, 1), ntohs(in.sin_port)};
  Conn conn(to);
  // More than a UDP datagram can carry, so the send itself fails and there is no late refusal to
  // wait for. The fault lies with the packet and not the path, so the next one goes 1 ms later
  // without back-off.
  std::vector<std::uint8_t> huge(70000, 0);
  EXPECT_FALSE(conn.send(huge, t0));
  EXPECT_FALSE(conn.reach().failing);
  EXPECT_TRUE(conn.send(packet, t0 + 1ms));
  auto dest = view(to);
  auto now = status(dest, &conn.reach(), std::nullopt, t0 + 2s, 0);
  EXPECT_EQ(now.state, "error");
  EXPECT_EQ(now.detail, "OSC: a message too large for one datagram was dropped");
  // The error from t0 has gone at 3 s, while the good send at t0 + 1 ms is 2.999 s old and still
  // counts. One second later that has faded too, which leaves "idle".
  EXPECT_EQ(status(dest, &conn.reach(), std::nullopt, t0 + 3s, 0).state, "ok");
  EXPECT_EQ(status(dest, &conn.reach(), std::nullopt, t0 + 4s, 0).state, "idle");
  close(listener);
}

TEST(Live, RecordsRefusalsFromTheAudioSide) {
  ClosedPort closed;
  auto live = Live::open_after(closed.addr(), send_backoff(), t0);
  ASSERT_TRUE(live->has_socket());
  EXPECT_TRUE(live->send(packet, t0 + 10ms));
  Reach r;
  for (int i = 0; i < 200 && !r.error; ++i) {
    std::this_thread::sleep_for(5ms);
    r = live->reach(t0 + 20ms);
  }
  EXPECT_EQ(r.error, "nobody listening on port " + std::to_string(closed.port));
  // The stamp is the time given to `reach`, which picked the refusal up, not the time of the send.
  // The send keeps its own stamp and stays counted.
  EXPECT_EQ(r.error_at, t0 + 20ms);
  EXPECT_EQ(r.ok_at, t0 + 10ms);
  EXPECT_EQ(r.sent, 1u);
  EXPECT_FALSE(r.failing);
  auto dest = view(SockAddr{IpAddr::v4(127, 0, 0, 1), 9000});
  auto row = status(dest, nullptr, RtpView{closed.port, r, 12.345f}, t0 + 1s, 0);
  EXPECT_EQ(row.detail, "audio: nobody listening on port " + std::to_string(closed.port));
  // Rates are rounded to one decimal in the row: 12.345 becomes 12.3.
  EXPECT_EQ(row.rtp, (RtpStatus{closed.port, 12.3f, r.error}));
  // A path that never failed: its error shows only for 3 s.
  EXPECT_EQ(status(dest, nullptr, RtpView{closed.port, r, 0}, t0 + 3020ms, 0).state, "idle");
  // Asked to look again, it forgets the error and keeps its count.
  live->forget_errors();
  const Reach fresh = live->reach(t0 + 30ms);
  EXPECT_FALSE(fresh.error.has_value());
  EXPECT_EQ(fresh.sent, 1u);
}

TEST(Live, RebuildKeepsOpenPathsAndRetriesFailedOnes) {
  ClosedPort closed;
  SockAddr kept = closed.addr();
  SockAddr unopenable{IpAddr::v4(255, 255, 255, 255), 9};  // refused without SO_BROADCAST; nothing is sent
  auto first = rebuild({}, {kept, unopenable}, t0);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_TRUE(first.at(kept)->has_socket());
  ASSERT_FALSE(first.at(unopenable)->has_socket());
  EXPECT_EQ(first.at(unopenable)->open_error(), "Permission denied (os error 13)");
  EXPECT_TRUE(first.at(unopenable)->backoff().failing());
  EXPECT_FALSE(first.at(unopenable)->send(packet, t0));

  auto second = rebuild(first, {kept, unopenable}, t0 + 1s);
  // Compares pointers: the kept path is the same object, so its socket and counters carry on.
  EXPECT_EQ(second.at(kept), first.at(kept));
  EXPECT_NE(second.at(unopenable), first.at(unopenable));
  EXPECT_EQ(second.at(unopenable)->backoff().first_failure, t0);  // the same run of failures
  // The first failure at t0 set a wait of 1 s; the second, at t0 + 1 s, doubles it to 2 s, hence
  // t0 + 3 s.
  EXPECT_EQ(second.at(unopenable)->backoff().next, t0 + 3s);
  auto r = second.at(unopenable)->reach(t0 + 2s);
  EXPECT_EQ(r.error, "Permission denied (os error 13)");
  // An open failure carries the time of the latest attempt, whatever time `reach` is asked with.
  EXPECT_EQ(r.error_at, t0 + 1s);
  EXPECT_TRUE(rebuild(second, {}, t0 + 2s).empty());
}

TEST(Status, StateWordsFromPendingToOkToError) {
  const SockAddr at{IpAddr::v4(10, 0, 0, 7), 9000};
  Reach sent;
  sent.ok_at = t0 - 1s;
  Reach failing = sent;
  failing.error = "nobody listening on port 9000";
  // A minute old, yet still shown, because an error on a failing path doesn't fade.
  failing.error_at = t0 - 60s;
  failing.failing = true;
  Reach full = sent;
  // Just under 3 s old, so the warning still shows.
  full.full_at = t0 - 2999ms;
  Reach audio;
  audio.error = "send failed";
  audio.error_at = t0 - 1s;
  Reach held_back = sent;
  held_back.dropped = 3;
  held_back.dropped_at = t0 - 10s;
  // Ten seconds clean since the last drop: the count is no longer said.
  Reach held_back_then = held_back;
  held_back_then.dropped_at = t0 - 10001ms;
  struct Case {
    DestView dest;
    const Reach* conn;
    std::optional<RtpView> rtp;
    const char* state;
    std::string detail;
  };
  DestView loops = view(at);
  loops.loops = true;
  DestView no_host{"td", " ", 0, std::nullopt, false, Lookup::no_host};
  // Rows also pin which condition wins: a loop is an error even though sending works, and a failed
  // lookup is an error without an address but only a warning while an old address still gets
  // traffic. Dropped audio packets add to the text and leave the state "ok".
  for (const auto& c : std::vector<Case>{
           {no_host, nullptr, {}, "error", "no host in config (host = \"…\")"},
           {view({}, Lookup::pending), nullptr, {}, "pending", "looking up stage.example…"},
           {view({}, Lookup::failed), nullptr, {}, "error", "stage.example doesn't resolve"},
           {loops, &sent, {}, "error", "port 9000 is this hub's own OSC port: it would loop back on itself"},
           {view(at), &failing, RtpView{5006, audio, 0}, "error",
            "OSC: nobody listening on port 9000; audio: send failed"},
           {view(at), &full, {}, "warn", "OSC: send buffer full; some messages dropped"},
           {view(at, Lookup::failed),
            &sent,
            {},
            "warn",
            "stage.example stopped resolving; still sending to the last address"},
           {view(at), &sent, {}, "ok", "sending; no error reported"},
           {view(at), &sent, RtpView{5006, held_back, 0}, "ok",
            "sending; no error reported · audio: 3 packets dropped"},
           {view(at), &sent, RtpView{5006, held_back_then, 0}, "ok", "sending; no error reported"},
           {view(at, Lookup::pending), &sent, {}, "ok", "sending; no error reported · looking up again…"},
           {view(at), nullptr, {}, "idle", "nothing sent yet (no subscribed traffic)"},
           {view(at, Lookup::pending),
            nullptr,
            {},
            "idle",
            "nothing sent yet (no subscribed traffic) · looking up again…"},
       }) {
    auto row = status(c.dest, c.conn, c.rtp, t0, 0.05f);
    EXPECT_EQ(row.state, c.state) << c.detail;
    EXPECT_EQ(row.detail, c.detail);
    EXPECT_EQ(row.lookup, words(c.dest.lookup));
    EXPECT_EQ(row.osc_rate, 0.1f);  // half away from zero
  }
}

TEST(Status, JsonRowOmitsWhatItDoesNotHave) {
  DestStatus row{"td",      "stage:9000",        std::nullopt, "pending",
                 "pending", "looking up stage…", 0.3f,         std::nullopt};
  // Widening 0.3f to double would print as 0.30000001192092896, so this also pins that the rate is
  // written as a short decimal.
  EXPECT_EQ(to_json(row).dump(), R"({"name":"td","target":"stage:9000","lookup":"pending","state":"pending",)"
                                 R"("detail":"looking up stage…","osc_rate":0.3})");
  row.addr = "10.0.0.7:9000";
  row.rtp = RtpStatus{5006, 2.5f, std::nullopt};
  EXPECT_EQ(to_json(row)["rtp"].dump(), R"({"port":5006,"rate":2.5})");
  EXPECT_EQ(to_json(row).begin().key(), "name");
  EXPECT_EQ(std::next(to_json(row).begin(), 2).key(), "addr");
}

TEST(Rates, FirstWindowGrowsFromTheStartThenWholeSeconds) {
  Rates rates;
  SockAddr a{IpAddr::v4(10, 0, 0, 7), 9000};
  // 10 packets in 0.5 s make 20 per second, and 15 in 0.75 s make the same. Until a full second
  // has passed, the rate is worked out afresh from `start`.
  EXPECT_FLOAT_EQ(rates.of(a, 10, t0 + 500ms, t0), 20.0f);
  EXPECT_FLOAT_EQ(rates.of(a, 15, t0 + 750ms, t0), 20.0f);
  EXPECT_FLOAT_EQ(rates.of(a, 40, t0 + 1s, t0), 40.0f);      // the first full window
  EXPECT_FLOAT_EQ(rates.of(a, 99, t0 + 1500ms, t0), 40.0f);  // held until the next one ends
  // Counted from the end of the last window: (100 − 40) packets in 1 s.
  EXPECT_FLOAT_EQ(rates.of(a, 100, t0 + 2s, t0), 60.0f);
  EXPECT_FLOAT_EQ(rates.of(a, 5, t0 + 3s, t0), 0.0f);  // a counter that went back counts nothing
  SockAddr b{IpAddr::v4(10, 0, 0, 8), 9000};
  // No time has passed, so the 50 ms floor is the divisor: 1 / 0.05 s = 20.
  EXPECT_FLOAT_EQ(rates.of(b, 1, t0, t0), 20.0f);  // at least 50 ms of counting
}

TEST(Machine, KnowsItsOwnNamesAndAddresses) {
  auto host = std::make_shared<SimulatedHost>();
  host->set_hostname("Studio.local");
  host->set_own_addresses({*IpAddr::parse("192.168.1.20"), *IpAddr::parse("fd00::20")});
  Instant clock = t0;
  // The clock is captured by reference, so adding to `clock` below moves the machine's time.
  Machine machine(host, [&] { return clock; });
  for (auto local : {"LOCALHOST.", " localhost ", "127.0.0.1", "127.9.8.7", "::1", "0.0.0.0",
                     "::", "192.168.1.20", "::ffff:192.168.1.20", "::ffff:127.0.0.1", "fd00::20", "studio",
                     "STUDIO.local", "studio.local.", "studio.local.local"})
    EXPECT_TRUE(machine.names_this_machine(local)) << local;
  for (auto other : {"192.168.1.21", "fd00::21", "stage", "stage.local", "studio.lan", "", "::ffff:10.0.0.1"})
    EXPECT_FALSE(machine.names_this_machine(other)) << other;

  // The interface list is read again once it is 5 s old.
  host->set_own_addresses({*IpAddr::parse("192.168.1.21")});
  clock += 4999ms;
  // The list read at t0 is 4.999 s old and still in use, so the new address isn't known yet.
  EXPECT_FALSE(machine.this_machine(*IpAddr::parse("192.168.1.21")));
  clock += 1ms;
  EXPECT_TRUE(machine.this_machine(*IpAddr::parse("192.168.1.21")));

  // With no host name set, names can't match through it, but "localhost" doesn't depend on it.
  Machine nameless(std::make_shared<SimulatedHost>());
  EXPECT_FALSE(nameless.names_this_machine("studio"));
  EXPECT_TRUE(nameless.names_this_machine("localhost"));
}

}  // namespace
}  // namespace zelmor::reach
