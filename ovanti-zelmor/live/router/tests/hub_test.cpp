/*
 * Drives the router's Loop on the test's own thread and checks what leaves it. LoopTest builds a
 * Setup from in-memory queues and a simulated host; tests hand messages to net or generated, or
 * put them in a queue, then call deliver or turn to let them out. Results are read from loopback
 * UDP peers, from the tap, from captured log lines, or from fakes of the engine, mix worker and
 * video side that record what they were asked. The config and `adjust` have to be filled before
 * make, which moves the queues' receivers into the loop.
 */
#include "ovanti-zelmor/live/router/hub.hpp"


#include <gtest/gtest.h>

#include "ovanti-zelmor/setup/control/mapping.hpp"
#include "zelmor-api/taper/taper.hpp"

#include <thread>

#include "ovanti-osc/wire.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/osc/bundles/bundles.hpp"
#include "ovanti-zelmor/beat/link/hub.hpp"
#include "tests/support/udp.hpp"

#include <fmt/format.h>

namespace zelmor::router {
namespace {

using namespace std::chrono_literals;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Packet;
using ovanti_osc::types::Value;
using ovanti_platform::host::IpAddr;

// The log writer is a plain function without state, so the captured lines live in a global.
// LoopTest's constructor empties it and its destructor unhooks the writer, which keeps tests
// apart.
std::vector<std::string> g_lines;
void capture(std::string_view line) { g_lines.emplace_back(line); }
// Counts the lines that hold the text, not its occurrences. Comparing with 1 shows both that a
// warning came and that it was not repeated.
std::size_t lines_with(std::string_view text) {
  return std::count_if(g_lines.begin(), g_lines.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
}

// A UDP peer on 127.0.0.1 that receives what the hub sends it.
struct Peer : zelmor_testing::LoopbackUdp {
  SockAddr addr() const { return SockAddr{IpAddr::v4(127, 0, 0, 1), port}; }
  std::optional<Bytes> recv(std::chrono::milliseconds wait = 500ms) const { return LoopbackUdp::recv(wait); }
  // Every message in what arrives within `wait`, bundles opened.
  std::vector<Message> messages(std::chrono::milliseconds wait = 200ms) const {
    std::vector<Message> out;
    // The loop ends at the first receive that brings nothing, so `wait` bounds each gap between
    // datagrams rather than the whole call. Expecting silence therefore costs one full wait, and
    // the tests pass shorter ones for it.
    while (auto b = recv(wait)) {
      auto p = ovanti_osc::wire::parse(*b);
      // Bytes that do not parse are skipped here; a test that cares about exact bytes calls recv
      // instead.
      if (!p) continue;
      for (const auto& t : p->messages()) out.push_back(*t.message);
    }
    return out;
  }
};

// An enabled-by-default row of kind engine, whose messages leave without waiting for the
// alignment. Tests that need held signals change the kind to td. The prefix `/` takes any address,
// while an empty list takes nothing.
config::DestConfig dest(std::string name, std::uint16_t port, std::vector<std::string> subscribe) {
  config::DestConfig d;
  d.name = std::move(name);
  d.host = "127.0.0.1";
  d.port = port;
  d.subscribe = std::move(subscribe);
  d.kind = config::DestKind::engine;
  return d;
}

// Wraps channels in an input table. The table's name matters: `local` is the one this machine puts
// in force.
config::InputConfig osc_input(std::string name, std::vector<config::ChannelConfig> channels) {
  config::InputConfig in;
  in.name = std::move(name);
  in.channel = std::move(channels);
  return in;
}

config::ChannelConfig osc_channel(std::string name) {
  config::ChannelConfig ch;
  ch.name = std::move(name);
  ch.kind = config::InputKind::osc;
  return ch;
}

// Holds both ends of the input queues, so a test can send into a loop that is already running.
// make moves the receivers out, and a test that builds a second loop has to create the queues
// again first. The wake is shared with the queues so that a send can end the loop's wait.
struct LoopTest : ::testing::Test {
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::pair<ovanti_rt::Sender<osc_in::Inbound>, ovanti_rt::Receiver<osc_in::Inbound>> inbound =
      ovanti_rt::locked_queue<osc_in::Inbound>(1024, wake);
  std::pair<ovanti_rt::Sender<osc_in::Tagged>, ovanti_rt::Receiver<osc_in::Tagged>> tagged =
      ovanti_rt::locked_queue<osc_in::Tagged>(1024, wake);
  config::Config config;
  std::vector<std::string> printed;
  std::vector<Generated> pending;  // what the generators have made
  Peer hub_port;  // stands for the hub's own bound port, never sent to
  // An arbitrary source for messages handed straight to net. Nothing listens there; its port shows
  // up in the warnings and in the source of live events.
  SockAddr sender{IpAddr::v4(127, 0, 0, 1), 45000};

  LoopTest() {
    g_lines.clear();
    logger::set_writer_for_tests(&capture);
    // The shared OSC input that nearly every test relies on. In the loop's applied list it follows
    // the catch-all entry, so it sits at index 1 and a channel added after it at index 2.
    config.input.push_back(osc_input("local", {osc_channel("osc")}));
  }
  ~LoopTest() override { logger::set_writer_for_tests(nullptr); }

  // Fills what a test adds to the setup (neighbours, console, resolver).
  std::function<void(router::Setup&)> adjust;

  // Builds a loop from the fixture's current state. Later changes to `config` do not reach it;
  // tests change a running loop with commands.
  std::unique_ptr<Loop> make(bool stats = false) {
    router::Setup s;
    s.config = config;
    s.host = std::make_shared<ovanti_platform::host::SimulatedHost>();
    s.wake = wake;
    // After these two moves the fixture keeps only the sending ends.
    s.inbound = std::move(inbound.second);
    s.tagged = std::move(tagged.second);
    s.listen_port = hub_port.port;
    s.no_stats = !stats;
    s.print = [this](std::string_view line) { printed.emplace_back(line); };
    s.send_host = "127.0.0.1";
    // Stands for the generators: a turn takes everything in `pending`, and clearing it makes each
    // signal leave once.
    s.generated = [this](std::vector<Generated>& into) {
      for (Generated& g : pending) into.push_back(std::move(g));
      pending.clear();
    };
    // Runs last, so a test can replace any of the defaults set above.
    if (adjust) adjust(s);
    auto loop = Loop::make(std::move(s));
    EXPECT_TRUE(loop) << loop.error().to_string();
    return std::move(*loop);
  }
};

// The port argument is where the device listens, and it need not be the port the hello comes from.
// With `sender` at 45000 the device is still registered at its own port.
Message hello(const Peer& device, std::string name, std::string subscribe) {
  return Message("/zelmor/hub/hello", {Value(name), Value(static_cast<std::int32_t>(device.port)), Value(subscribe)});
}

TEST_F(LoopTest, AnAnnouncedDeviceIsWelcomedGetsWhatItSubscribesToAndLeavesWithBye) {
  auto loop = make();
  Peer device;
  // The hello is handed over as if it came from port 45000, yet the welcome has to arrive at the
  // port named inside it.
  loop->net(sender, hello(device, "phone", "/a/"), std::nullopt, Clock::now());
  loop->deliver();
  auto welcome = device.messages();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0], Message("/zelmor/hub/welcome", {Value(static_cast<std::int32_t>(hub_port.port)),
                                                        Value("phone"), Value("")}));
  EXPECT_EQ(lines_with("device phone registered at 127.0.0.1:" + std::to_string(device.port)), 1u);

  // Of the next two messages only this one matches the `/a/` subscription, so the datagram must
  // hold it alone.
  Message taken("/a/x", {Value(1.5f), Value("s")});
  loop->net(sender, taken, std::nullopt, Clock::now());
  loop->net(sender, Message("/b/y", {Value(1)}), std::nullopt, Clock::now());
  loop->deliver();
  auto bytes = device.recv();
  ASSERT_TRUE(bytes);
  // One message in the turn: a bundle holding exactly its bytes.
  EXPECT_EQ(*bytes, bundles::bundle_bytes(std::vector<Bytes>{*taken.encode()}));
  // A second datagram would mean that /b/y got through or that the turn was split.
  EXPECT_FALSE(device.recv(100ms));

  // The bye comes from the device's registered address and port, unlike the hello.
  loop->net(SockAddr{IpAddr::v4(127, 0, 0, 1), device.port}, Message("/zelmor/hub/bye", {Value("phone")}), std::nullopt,
            Clock::now());
  EXPECT_TRUE(loop->router().devices().empty());
  EXPECT_EQ(lines_with("device phone said bye"), 1u);
  // The message that was delivered a moment ago is sent again to show that the registration and
  // its subscription are both gone.
  loop->net(sender, taken, std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_FALSE(device.recv(100ms));
}

TEST_F(LoopTest, AHelloThatWouldLoopBackIsRefusedAndNotWelcomed) {
  auto loop = make();
  // The hello names the hub's own listening port. Were it accepted, everything matching `/` would
  // be sent back into the hub.
  Message looping("/zelmor/hub/hello", {Value("me"), Value(static_cast<std::int32_t>(hub_port.port)), Value("/")});
  loop->net(sender, looping, std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_TRUE(loop->router().devices().empty());
  EXPECT_EQ(lines_with("bad hello from 127.0.0.1:45000"), 1u);
  // The refusal is not answered either: a welcome to this port would itself arrive at the hub.
  EXPECT_FALSE(hub_port.recv(100ms));
}

TEST_F(LoopTest, ASenderOfEndlessNewNamesIsRefusedWithOneWarningAndARealDeviceIsStillWelcomed) {
  auto loop = make();
  Peer flood, real;
  // More names than the whole table holds, all from one address, so both the limit per sender and
  // the overall one are put under load.
  for (std::size_t i = 0; i < dest_table::max_devices + 500; ++i) {
    loop->net(sender, hello(flood, "fake" + std::to_string(i), "/x/"), std::nullopt, Clock::now());
  }
  // One sender holds its share of names, however many it announces.
  EXPECT_EQ(loop->router().devices().size(), dest_table::max_names_per_sender);
  // Hundreds of hellos were refused, yet one line is logged. The text stops before the number
  // because which name comes first past the share depends on the limit's value.
  EXPECT_EQ(lines_with("bad hello from 127.0.0.1:45000: hello from fake"), 1u);
  // A device it announced before its share was full is served as ever.
  loop->net(sender, hello(real, "fake3", "/a/"), std::nullopt, Clock::now());
  // The repeated hello for fake3 carries another port, so this message has to arrive at `real`
  // rather than at `flood`.
  loop->net(sender, Message("/a/x", {Value(1)}), std::nullopt, Clock::now());
  loop->deliver();
  std::vector<Message> got = real.messages();
  // Searched for rather than compared as a whole, because the welcome reaches the same socket.
  EXPECT_NE(std::find(got.begin(), got.end(), Message("/a/x", {Value(1)})), got.end());
}

TEST_F(LoopTest, RefusedAddressesAreDroppedWithOneWarningPerSender) {
  Peer device;
  auto loop = make();
  // The device subscribes to everything, so silence later can only come from the refusal.
  loop->net(sender, hello(device, "phone", "/"), std::nullopt, Clock::now());
  loop->deliver();
  (void)device.messages();
  SockAddr other{IpAddr::v4(127, 0, 0, 1), 45001};
  // Three messages from one port and one from another. Each is counted, which gives 4 refused, but
  // a sender is warned about once, so its second and third message add no line.
  for (const SockAddr& from : {sender, sender, other, sender}) {
    loop->net(from, Message("/zelmor/local/midi/x", {Value(1)}), std::nullopt, Clock::now());
  }
  loop->deliver();
  EXPECT_TRUE(device.messages(100ms).empty());
  EXPECT_EQ(loop->stats().refused, 4u);
  EXPECT_EQ(lines_with("refusing /zelmor/local/midi/x from 127.0.0.1:45000"), 1u);
  EXPECT_EQ(lines_with("refusing /zelmor/local/midi/x from 127.0.0.1:45001"), 1u);
}

TEST(WarnedSenders, AFloodOfSourcePortsStaysWithinItsBound) {
  WarnedSenders warned;
  // insert answers true for a sender it does not hold, which is the cue to warn. Two thousand
  // ports of one host count as two thousand senders, and the latest of them is still remembered
  // afterwards.
  for (std::uint16_t port = 1; port <= 2000; ++port) EXPECT_TRUE(warned.insert(SockAddr{IpAddr::v4(10, 0, 0, 2), port}));
  EXPECT_FALSE(warned.insert(SockAddr{IpAddr::v4(10, 0, 0, 2), 2000}));
}

TEST_F(LoopTest, ConfiguredDestinationsTakeWhatTheirRulesTakeAtTheirTiming) {
  Peer engine, td, none;
  // The engine destination ignores this delay, while the td one holds its signals for it.
  config.sync.signal_delay_ms = 400;
  config.dest.push_back(dest("engine", engine.port, {"/a/"}));
  auto aligned = dest("td", td.port, {"/a/"});
  aligned.kind = config::DestKind::td;
  config.dest.push_back(aligned);
  config.dest.push_back(dest("none", none.port, {}));
  auto loop = make();
  const Instant at = Clock::now();
  loop->net(sender, Message("/a/1"), std::nullopt, at);
  loop->net(sender, Message("/b/1"), std::nullopt, at);
  loop->deliver();
  // deliver has already let the engine's copy go, so the nearest due time is that of the td copy,
  // 400 ms after `at`.
  auto due = loop->next_due();
  ASSERT_TRUE(due);
  const double waited = std::chrono::duration<double, std::milli>(*due - at).count();
  EXPECT_NEAR(waited, 400, 2);
  // This turn is far too early for the td copy. Reading the engine's socket only now shows that
  // its copy did not wait.
  loop->turn(1ms);
  EXPECT_TRUE(td.messages(50ms).empty());
  EXPECT_EQ(engine.messages(150ms), std::vector<Message>{Message("/a/1")});
  // Turns in short steps until just past the due time. The 5 ms on top keep the loop from ending
  // on the edge itself.
  do {
    loop->turn(20ms);
  } while (Clock::now() < *due + 5ms);
  EXPECT_EQ(td.messages(), std::vector<Message>{Message("/a/1")});
  // A destination with no rules gets nothing, neither at once nor after the delay.
  EXPECT_TRUE(none.messages(50ms).empty());
}

TEST_F(LoopTest, ATurnsMessagesForOneDestinationLeaveInBundlesUpToMaxPacket) {
  Peer engine;
  // A message takes 16 bytes here and 20 with its length in the bundle. After the 16-byte bundle
  // header nine fit into 200 bytes (16 + 9 * 20 = 196), so thirty need several datagrams.
  config.osc.max_packet = 200;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto loop = make();
  for (int i = 0; i < 30; ++i) loop->net(sender, Message("/m/" + std::to_string(i), {Value(i)}), std::nullopt, Clock::now());
  loop->deliver();
  std::vector<Message> got;
  int datagrams = 0;
  while (auto b = engine.recv(200ms)) {
    ++datagrams;
    EXPECT_LE(b->size(), 200u);
    auto packet = ovanti_osc::wire::parse(*b);
    ASSERT_TRUE(packet);
    for (const auto& t : packet->messages()) got.push_back(*t.message);
  }
  ASSERT_EQ(got.size(), 30u);
  // The split must not change the order: messages run on from one datagram to the next as they
  // came in.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[i].address, "/m/" + std::to_string(i));
  EXPECT_GT(datagrams, 1);
  // The statistic counts messages, not the datagrams that carried them.
  EXPECT_EQ(loop->stats().out, 30u);
}

TEST_F(LoopTest, AnInputOnItsOwnPortClaimsItsMessagesWithPrefixAndRewrites) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto ch = osc_channel("pad");
  ch.port = 0;  // never opened: the test hands its messages in itself
  ch.prefix = "/zelmor/pad";
  // The rewrite is written against the prefixed address. `/old` becomes `/zelmor/pad/old` and then
  // `/zelmor/pad/new`, whereas `/x` gets the prefix and matches no rewrite.
  ch.rewrite = std::vector<config::Rewrite>{{"/zelmor/pad/old", "/zelmor/pad/new", std::nullopt, false}};
  // A filter on the shared input that would take the address if it were claimed there.
  config.input[0].channel[0].filter = std::vector<std::string>{"/"};
  config.input[0].channel.push_back(ch);
  auto loop = make();
  // Read from the loop, since the keys are given out when the inputs are applied. Index 2 is the
  // pad, after the catch-all and the shared input.
  auto key = loop->inputs().applied.at(2).key;
  // A tagged message carries its channel's key, so it is not matched against the shared input's
  // filter.
  tagged.first.send(osc_in::Tagged{Message("/old", {Value(1)}), sender, 0, key});
  tagged.first.send(osc_in::Tagged{Message("/x"), sender, 0, key});
  loop->turn(1ms);
  EXPECT_EQ(engine.messages(), (std::vector<Message>{Message("/zelmor/pad/new", {Value(1)}), Message("/zelmor/pad/x")}));
}

TEST_F(LoopTest, GeneratedSignalsReachWhoSubscribesAndCountAsIn) {
  Peer device;
  auto loop = make();
  loop->net(sender, hello(device, "lights", "/zelmor/local/clock/"), std::nullopt, Clock::now());
  loop->deliver();
  (void)device.messages();
  pending.push_back(Generated{ovanti_time::HostTime::now().nanos, Message("/zelmor/local/clock/bpm", {Value(120.0f)}), nullptr});
  // Nobody subscribes to this address. It is still counted as heard, but reaches no destination.
  pending.push_back(Generated{0, Message("/zelmor/local/audio/main/rms", {Value(0.5f)}), nullptr});
  loop->turn(1ms);
  EXPECT_EQ(device.messages(), (std::vector<Message>{Message("/zelmor/local/clock/bpm", {Value(120.0f)})}));
  // The device's hello counts too: one hello and two generated signals.
  EXPECT_EQ(loop->stats().in, 3u);
}

TEST_F(LoopTest, ReplayedSignalsLeaveForWhatRunsInReplayAndActionsAreNotSent) {
  Peer live, replay;
  config.dest.push_back(dest("live", live.port, {"/"}));
  // Modes decide by origin: the row with `run` would take live traffic, while the row with
  // `replay` takes what a replay plays. With equal subscriptions the mode is the one difference
  // between the two.
  config.dest.back().modes = std::vector<std::string>{"run"};
  config.dest.push_back(dest("tape", replay.port, {"/"}));
  config.dest.back().modes = std::vector<std::string>{"replay"};
  auto [plain_tx, plain_rx] = ovanti_rt::locked_queue<Message>(16, wake);
  auto [keyed_tx, keyed_rx] = ovanti_rt::locked_queue<router::Replayed>(16, wake);
  // The receivers can be moved out only once, so this test makes a single loop.
  adjust = [&](router::Setup& s) {
    s.replayed = std::move(plain_rx);
    s.replayed_keyed = std::move(keyed_rx);
  };
  auto loop = make();
  ASSERT_EQ(plain_tx.send(Message("/fader", {Value(0.5f)})), ovanti_rt::Sent::sent);
  // An action address from a replay is heard and counted but not passed on, although the
  // destination subscribes to `/`.
  ASSERT_EQ(plain_tx.send(Message("/zelmor/action/nothing", {Value(1.0f)})), ovanti_rt::Sent::sent);
  ASSERT_EQ(keyed_tx.send(router::Replayed{Message("/knob", {Value(2)}), 0, 0x70000001u}), ovanti_rt::Sent::sent);
  loop->turn(1ms);
  // The message from the plain queue leaves ahead of the one from the keyed queue.
  EXPECT_EQ(replay.messages(), (std::vector<Message>{Message("/fader", {Value(0.5f)}), Message("/knob", {Value(2)})}));
  EXPECT_TRUE(live.messages(50ms).empty());
  // The action is included: three were taken in and two were sent.
  EXPECT_EQ(loop->stats().in, 3u);
}

TEST_F(LoopTest, TheStatsLineCountsMessagesPerSecond) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto loop = make(true);
  for (int i = 0; i < 4; ++i) loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  // Four messages over a span of 2 s print as 2/s. The malformed figure is a running total handed
  // in by the caller and is printed as the rise since the last report, not per second.
  loop->report(2s, {3});
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "devices=0 in=2/s out=2/s malformed=3 send_errors=0\n");
  EXPECT_EQ(lines_with("hub: 3 malformed packet(s) since start (ovanti-zelmor run --stats shows the per-second counts)"),
            1u);
  // The total is still 3, so nothing new is malformed, and the message counts have started again
  // from zero.
  loop->report(1s, {3});
  EXPECT_EQ(printed[1], "devices=0 in=0/s out=0/s malformed=0 send_errors=0\n");
}

TEST_F(LoopTest, PacketsDroppedForAFullQueueOrBufferAreNotCalledMalformed) {
  auto loop = make(true);
  // The three totals are malformed, overflow and kernel drops. The last two appear in the line
  // here, while the test above, where both are zero, has a line without them.
  loop->report(1s, {0, 5, 2});
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "devices=0 in=0/s out=0/s malformed=0 overflow=5 kernel_drop=2 send_errors=0\n");
  EXPECT_EQ(
      lines_with("hub: 5 packet(s) dropped: the router's input queue was full, 2 packet(s) dropped by the "
                 "system: the receive buffer was full since start"),
      1u);
  EXPECT_EQ(lines_with("malformed packet(s)"), 0u);
  // Only the third total rose, from 2 to 3. The line shows overflow=0 next to kernel_drop=1, so
  // one of them moving is enough to print both.
  loop->report(1s, {0, 5, 3});
  EXPECT_EQ(printed[1], "devices=0 in=0/s out=0/s malformed=0 overflow=0 kernel_drop=1 send_errors=0\n");
}

TEST_F(LoopTest, ADestsCommandReplacesTheConfiguredDestinations) {
  Peer before, after;
  config.dest.push_back(dest("a", before.port, {"/"}));
  auto loop = make();
  auto list = std::make_shared<std::vector<config::DestConfig>>();
  list->push_back(dest("b", after.port, {"/"}));
  // The list in the command replaces the old one as a whole: `a` is not in it and so stops
  // receiving, with no separate removal.
  loop->command(command::Dests{list}, Clock::now());
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_TRUE(before.messages(50ms).empty());
  EXPECT_EQ(after.messages(), std::vector<Message>{Message("/x")});
}

TEST_F(LoopTest, ADestinationsRewritesChangeWhatOnlyItGets) {
  Peer rewritten, plain;
  auto d = dest("rewritten", rewritten.port, {"/"});
  // The first rewrite replaces the address and drops the original. The second keeps the original
  // and maps the value into its range: 0.5 in 10..20 is 10 + 0.5 * 10 = 15.
  d.rewrite = {config::Rewrite{"/a/", "/b/", std::nullopt, false},
               config::Rewrite{"/k", "/kept", std::array<double, 2>{10, 20}, true}};
  config.dest.push_back(d);
  config.dest.push_back(dest("plain", plain.port, {"/"}));
  auto loop = make();
  for (const char* address : {"/a/x", "/k", "/c"})
    loop->net(sender, Message(address, {Value(0.5f)}), std::nullopt, Clock::now());
  loop->deliver();
  // The rewritten message comes first, then the kept original.
  EXPECT_EQ(rewritten.messages(),
            (std::vector<Message>{Message("/b/x", {Value(0.5f)}), Message("/kept", {Value(15.0f)}),
                                  Message("/k", {Value(0.5f)}), Message("/c", {Value(0.5f)})}));
  // The other destination sees the three messages untouched, so a rewrite works on a copy made for
  // its own row.
  EXPECT_EQ(plain.messages(),
            (std::vector<Message>{Message("/a/x", {Value(0.5f)}), Message("/k", {Value(0.5f)}),
                                  Message("/c", {Value(0.5f)})}));
}

// What the router's view of the inputs makes of a message of the shared
// port, by the state of the one input row that would claim it.
TEST_F(LoopTest, AMutedOscInputStillAdmitsAndADisabledOneClaimsNothing) {
  struct Case {
    const char* what;
    bool mute;
    bool enabled;
    bool delivered;
  };
  for (const Case& c : {Case{"plain", false, true, true}, Case{"muted", true, true, true},
                        Case{"disabled", false, false, false}}) {
    // A fresh socket per case, so that a late datagram of one case cannot be counted in the next.
    Peer engine;
    config.dest = {dest("engine", engine.port, {"/"})};
    config.input[0].channel[0].mute = c.mute;
    config.input[0].channel[0].enabled = c.enabled;
    auto loop = make();
    // make has moved the receivers away, so the queues are created again for the next round.
    inbound = ovanti_rt::locked_queue<osc_in::Inbound>(1024, wake);
    tagged = ovanti_rt::locked_queue<osc_in::Tagged>(1024, wake);
    loop->net(sender, Message("/x"), std::nullopt, Clock::now());
    loop->deliver();
    // Mute does not stop an OSC input's messages, and disabling does: with the row disabled
    // nothing else claims the shared port's message.
    EXPECT_EQ(engine.messages(100ms).size(), c.delivered ? 1u : 0u) << c.what;
  }
}

TEST_F(LoopTest, OnlyThisMachinesInputTableIsInForce) {
  auto ch = osc_channel("pads");
  ch.port = 0;
  config.input.push_back(osc_input("stage", {ch}));
  auto loop = make();
  // The catch-all and `osc`. The channel under `stage` belongs to another machine's table and is
  // left out, even though it is enabled.
  ASSERT_EQ(loop->inputs().applied.size(), 2u);
  EXPECT_EQ(loop->inputs().applied[0].key, zelmor::inputs::CATCH_ALL_KEY);
  EXPECT_EQ(loop->inputs().applied[1].name, "osc");
}

// A channel's offset says how late its signals arrive: the aligned readers
// hold them for the alignment latency less that offset, once.
TEST_F(LoopTest, ADelayedInputIsHeldForTheAlignmentLatencyLessItsOffset) {
  Peer td;
  config.sync.signal_delay_ms = 400;
  // The signal is taken to have arrived 100 ms late already, so it waits 400 - 100 = 300 ms more.
  config.input[0].channel[0].offset_ms = 100;
  auto aligned = dest("td", td.port, {"/"});
  aligned.kind = config::DestKind::td;
  config.dest.push_back(aligned);
  auto loop = make();
  const Instant at = Clock::now();
  loop->net(sender, Message("/a"), std::nullopt, at);
  // The message is the only one held, so the loop's next due time is this signal's own.
  auto due = loop->next_due();
  ASSERT_TRUE(due);
  const double waited = std::chrono::duration<double, std::milli>(*due - at).count();
  EXPECT_NEAR(waited, 300, 2);
}

// Held signals of several channels leave by due time, and those due together
// in the order they were written, whichever channel's tape came first.
TEST_F(LoopTest, SignalsDueTogetherLeaveInTheOrderTheyWereWritten) {
  Peer td;
  config.sync.signal_delay_ms = 400;
  auto aligned = dest("td", td.port, {"/"});
  aligned.kind = config::DestKind::td;
  config.dest.push_back(aligned);
  auto pad = osc_channel("pad");
  pad.port = 0;
  config.input[0].channel.push_back(pad);
  auto loop = make();
  // Confirms the index before key 2 is used below as the pad's.
  ASSERT_EQ(loop->inputs().applied.at(2).name, "pad");
  // A second in the past, so after the 400 ms delay all three are overdue and one turn has to send
  // them. Their due times are t + 400, t + 500 and t + 500 ms.
  const Instant t = Clock::now() - std::chrono::seconds(1);
  loop->net(sender, Message("/a/1"), 1, t);
  loop->net(sender, Message("/b/2"), 2, t + 100ms);
  // Ties with /b/2 on time but was written after it. Emptying channel 1 first would wrongly put
  // this message second.
  loop->net(sender, Message("/a/3"), 1, t + 100ms);
  loop->turn(1ms);
  EXPECT_EQ(td.messages(), (std::vector<Message>{Message("/a/1"), Message("/b/2"), Message("/a/3")}));
}

TEST_F(LoopTest, SignalsOfKeyedDevicesAreAdmittedUnderTheirOwnRows) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // The rows are edited in the sync state and reach the running loop with the Sync command.
  auto& apc = sync->inputs.entry("apc", zelmor::inputs::InputKind::midi);
  apc.enabled = false;
  auto& phone = sync->inputs.entry("phone", zelmor::inputs::InputKind::device);
  phone.mute = true;
  // These lists tie a row's name to the key its signals carry. Without an entry a device counts as
  // one that no row names.
  sync->midi.push_back({"apc", 7});
  sync->devices.push_back({"phone", "phone", 8});
  loop->command(command::Sync{sync}, Clock::now());
  pending.push_back(Generated{0, Message("/zelmor/local/midi/apc/cc/1", {Value(1)}), nullptr});
  pending.push_back(Generated{0, Message("/zelmor/local/midi/other/cc/1", {Value(1)}), nullptr});
  loop->turn(1ms);
  // A disabled MIDI row refuses its device's signals; a device that no row
  // names passes under the hub's own entry.
  EXPECT_EQ(engine.messages(), (std::vector<Message>{Message("/zelmor/local/midi/other/cc/1", {Value(1)})}));
  // A muted announced device's channel refuses what it sends.
  loop->net(sender, Message("/zelmor/phone/x"), std::nullopt, Clock::now());
  loop->net(sender, Message("/y"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(engine.messages(), std::vector<Message>{Message("/y")});
}

// What the neighbours were asked, kept by the test while the loop owns them.
struct Asked {
  std::vector<std::optional<std::string>> armed;
  std::vector<LiveEngine::ActionState> states;
  std::vector<std::string> calls;
  // A busy count of 1 refuses one call and lets the next through. The fakes that own a count lower
  // it on every call, also below zero, which still means not busy.
  int arm_busy = 0;  // how many more hand-overs of the armed plans find the lock busy
  std::vector<std::optional<ovanti_mix::ArmedPlans>> armed_plans;
  int arms = 0;
  int mix_busy = 0;  // likewise for the plans in force
  std::vector<ovanti_mix::MixPlan> mixes;
  std::vector<ovanti_mix::MonitorPlan> monitors;
  int statics_busy = 0;  // likewise for the static streams' targets
  std::vector<std::vector<RtpTarget>> targets;
  std::vector<std::vector<StaticTarget>> statics;
  int delays_busy = 0;  // likewise for the outputs' device delay
  int reach_busy = 0;   // likewise for the static streams' senders
  std::map<SockAddr, reach::Reach> senders;
  std::vector<std::pair<std::vector<std::string>, std::uint32_t>> delays;  // (following the music, ms)
};

// Records what the loop asks of the live engine as lines of text, so a test can compare both the
// calls and their order.
struct TestEngine : LiveEngine {
  explicit TestEngine(Asked& a) : asked(a) {}
  Asked& asked;
  void set_armed(std::optional<std::string> name, Instant) override {
    asked.armed.push_back(std::move(name));
  }
  std::vector<ActionState> states() const override { return asked.states; }
  void store_param(std::uint64_t slot, std::uint32_t index, double plain) override {
    asked.calls.push_back(fmt::format("engine param {} {} {}", slot, index, plain));
  }
  // True stands for something having been held. Only `mon`, and `mic` below, answer so, which lets
  // a test see that the surfaces are refreshed just for a real release.
  bool release_output(std::string_view dest) override { return dest == "mon"; }
  bool let_go_input(std::string_view input) override { return input == "mic"; }
  void refresh_surfaces() override { asked.calls.push_back("surfaces"); }
  bool set_solo(std::string_view name, bool on) override {
    asked.calls.push_back(fmt::format("solo {} {}", name, on));
    return false;
  }
};

// Stands for the mix worker. A call that returns false is one whose lock was busy, and the loop is
// expected to offer the same thing again on a later turn.
struct TestAudio : MixWorkerLink {
  explicit TestAudio(Asked& a) : asked(a) {}
  Asked& asked;
  bool try_targets(const std::vector<RtpTarget>& list) override {
    asked.targets.push_back(list);
    return true;
  }
  bool try_statics(const std::vector<StaticTarget>& list) override {
    if (asked.statics_busy-- > 0) return false;
    asked.statics.push_back(list);
    return true;
  }
  std::uint64_t packets() const override { return 0; }
  std::uint64_t overflows() const override { return 0; }
  // No value means busy, which is not the same as an empty map: with an empty map the status goes
  // out and shows no sender.
  std::optional<std::map<SockAddr, reach::Reach>> reach_with(Instant) override {
    if (asked.reach_busy-- > 0) return std::nullopt;
    return asked.senders;
  }
  // Records the plans and counts the call even when it then answers busy. `arms` is therefore the
  // number of attempts, unlike the other lists, which hold only what was accepted.
  bool try_arm(const std::optional<ovanti_mix::ArmedPlans>& plans) override {
    ++asked.arms;
    asked.armed_plans.push_back(plans);
    return asked.arm_busy-- <= 0;
  }
  bool try_mix(ovanti_mix::MixPlan plan) override {
    if (asked.mix_busy-- > 0) return false;
    asked.mixes.push_back(std::move(plan));
    return true;
  }
  bool try_monitor(ovanti_mix::MonitorPlan plan) override {
    // Looks at the mix plan's count without lowering it, so a refusal set for one hand-over is
    // used up by try_mix alone.
    if (asked.mix_busy > 0) return false;
    asked.monitors.push_back(std::move(plan));
    return true;
  }
  using MixWorkerLink::try_outputs;
  bool try_outputs(const std::map<std::string, config::DeviceFollow, std::less<>>& follow,
                   std::uint32_t delay_ms) override {
    if (asked.delays_busy-- > 0) return false;
    std::vector<std::string> music;
    // Only the names are kept; the way each output follows is not recorded.
    for (const auto& [name, f] : follow) music.push_back(name);
    asked.delays.emplace_back(music, delay_ms);
    return true;
  }
};

// A loop with the test's mix worker and a console on `tap`.
std::function<void(router::Setup&)> audio_and_console(Asked& asked, std::shared_ptr<Tap> tap) {
  // `asked` is captured by reference and the tap by shared pointer, so the tap stays alive while
  // the loop or the test still uses it.
  return [&asked, tap](router::Setup& s) {
    s.audio = std::make_shared<TestAudio>(asked);
    ConsoleSide console;
    console.tap = tap;
    s.console = std::move(console);
  };
}

// The lines logged since `from`, each cut to what follows its target.
std::vector<std::string> lines_since(std::size_t from) {
  std::vector<std::string> out;
  for (std::size_t i = from; i < g_lines.size(); ++i) {
    std::string line = g_lines[i];
    // The newline goes first, then everything up to and including the first `] `, which drops the
    // level and target and leaves the message to compare.
    if (line.ends_with('\n')) line.pop_back();
    const std::size_t cut = line.find("] ");
    out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
  }
  return out;
}

SockAddr at(const char* ip, std::uint16_t port) {
  // For literals only: the parse result is used without a check. The last two fields are zero so
  // that the address compares equal to a resolved one.
  return SockAddr{*IpAddr::parse(ip), port, 0, 0};
}

TEST_F(LoopTest, LookupOutcomesAreLoggedOncePerChangeAndResolveAsksAgain) {
  config::DestConfig named = dest("td", 9001, {"/"});
  named.host = "stage.example";
  config::DestConfig literal = dest("lit", 9002, {"/"});
  literal.host = "10.0.0.5";
  config.dest = {named, literal};
  auto loop = make();
  const std::string warned = "destination td: stage.example doesn't resolve; retrying every 5 s";
  // One step is either an answer from the resolver or the user's request to resolve again, with
  // the exact lines it may log. The steps build on each other: a repeated outcome is silent, a
  // changed one speaks once, and after a Resolve request the same failure is said anew.
  struct Step {
    std::optional<resolve::Batch> batch;  // none: a Resolve command
    std::vector<std::string> lines;
  } steps[] = {
      {resolve::Batch{{"td", "stage.example", at("10.0.0.1", 9001)}},
       {"destination td now at 10.0.0.1:9001"}},
      {resolve::Batch{{"td", "stage.example", at("10.0.0.1", 9001)}}, {}},
      {resolve::Batch{{"td", "stage.example", std::nullopt}}, {warned}},
      {resolve::Batch{{"td", "stage.example", std::nullopt}}, {}},
      {resolve::Batch{{"td", "stage.example", at("10.0.0.1", 9001)}}, {"destination td resolves again"}},
      {resolve::Batch{{"td", "stage.example", std::nullopt}}, {warned}},
      {std::nullopt, {"console: re-resolving destinations"}},
      {resolve::Batch{{"td", "stage.example", std::nullopt}}, {warned}},
      // A destination that is gone, or an answer for a host it no longer has.
      {resolve::Batch{{"gone", "stage.example", at("10.0.0.2", 9001)}}, {}},
      {resolve::Batch{{"td", "old.example", at("10.0.0.3", 9001)}}, {}},
  };
  for (Step& step : steps) {
    // Only the lines of this step are compared, so an unexpected extra line fails just as a
    // missing one does.
    const std::size_t from = g_lines.size();
    if (step.batch) {
      loop->apply_resolved(std::move(*step.batch));
    } else {
      loop->command(command::Resolve{}, Clock::now());
      // The request puts the named host back to pending, while the last address stays in place
      // until an answer replaces it.
      EXPECT_EQ(loop->router().statics()[0].lookup, reach::Lookup::pending);
      EXPECT_EQ(loop->router().statics()[1].lookup, reach::Lookup::ok);  // an address is never looked up
    }
    EXPECT_EQ(lines_since(from), step.lines) << (g_lines.empty() ? "" : g_lines.back());
  }
  // Failed lookups, a name that is gone and an answer for an old host have all passed by now, and
  // none of them took the good address away.
  EXPECT_EQ(loop->router().statics()[0].addr, at("10.0.0.1", 9001));  // still sent to the last address
}

TEST_F(LoopTest, HostNamesReachTheResolverAndResolveLooksThemUpAgainAtOnce) {
  auto names = std::make_shared<ovanti_platform::host::SimulatedHost>();
  // The simulated host answers lookups, so no real name service is asked.
  names->set_names({{"stage.example", {IpAddr::v4(10, 0, 0, 1)}}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  adjust = [&](router::Setup& s) {
    s.hosts = std::make_shared<resolve::HostList>();
    s.kick = std::make_shared<resolve::Wake>();
    // The resolver answers through a queue that shares the loop's wake, so an answer can end a
    // waiting turn.
    auto [tx, rx] = ovanti_rt::locked_queue<resolve::Batch>(resolve::resolved_capacity, s.wake);
    s.resolved = std::move(rx);
    // No pass of its own within the test: only the kicks look names up.
    ASSERT_TRUE(resolve::start(std::move(tx), s.kick, s.hosts, stop, names,
                               resolve::Settings{std::chrono::hours(1)}));
  };
  config::DestConfig named = dest("td", 9001, {"/"});
  named.host = "stage.example";
  config.dest = {named};
  auto loop = make();
  auto turn_until = [&](const SockAddr& want) {
    // Another thread does the lookup, so the test turns until the address shows up. The deadline
    // only limits a failing run.
    const auto deadline = Clock::now() + 10s;
    while (loop->router().statics()[0].addr != want && Clock::now() < deadline) loop->turn(10ms);
    return loop->router().statics()[0].addr == want;
  };
  EXPECT_TRUE(turn_until(at("10.0.0.1", 9001)));
  // The name's answer is changed before the request, so the lookup that follows can only find the
  // new address.
  names->set_names({{"stage.example", {IpAddr::v4(10, 0, 0, 2)}}});
  loop->command(command::Resolve{}, Clock::now());
  EXPECT_TRUE(turn_until(at("10.0.0.2", 9001)));
  EXPECT_EQ(lines_with("destination td now at 10.0.0.2:9001"), 1u);
  // Tells the resolver to end.
  stop->store(true);
}

TEST_F(LoopTest, TheMixWorkerFollowsTheSyncSettingsAndABusyLockIsTriedNextTurn) {
  Asked asked;
  adjust = [&](router::Setup& s) {
    // The engine and worker are set before make, because the first plans are handed over while the
    // loop is being built.
    s.engine = std::make_unique<TestEngine>(asked);
    s.audio = std::make_shared<TestAudio>(asked);
  };
  auto loop = make();
  // The first plans before the first turn: nothing of the OSC input is mixed.
  ASSERT_EQ(asked.mixes.size(), 1u);
  EXPECT_TRUE(asked.mixes[0].inputs.empty());
  ASSERT_EQ(asked.monitors.size(), 1u);
  EXPECT_EQ(asked.monitors[0].entries.size(), 1u);  // `main` alone

  // The new state is copied from the config and then changed, so the added channel is the one
  // difference the loop has to follow.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  inputs::InputChannel drums = inputs::InputChannel::make("drums", zelmor_api::state::InputKind::audio);
  drums.set_source("rtp:9000");
  sync->inputs.channels.push_back(drums);
  // The channel was pushed by hand, so the keys are numbered again before the state is handed
  // over.
  sync->inputs.number_keys();
  // The next hand-over is refused once: the command leaves the old plan in force, and the
  // following turn delivers the new one.
  asked.mix_busy = 1;
  loop->command(command::Sync{sync}, Clock::now());
  EXPECT_EQ(asked.mixes.size(), 1u);
  loop->turn(0ms);
  ASSERT_EQ(asked.mixes.size(), 2u);
  ASSERT_EQ(asked.mixes[1].inputs.size(), 1u);
  EXPECT_EQ(asked.mixes[1].inputs[0].source, ovanti_mix::MixSource::tape("rtp:9000"));
  // A further turn must not hand the same plan over again; otherwise the worker would be given a
  // plan on every turn.
  loop->turn(0ms);
  EXPECT_EQ(asked.mixes.size(), 2u);  // handed: nothing pending
}

TEST_F(LoopTest, DestinationsAndMixesChangedWhileRunningReachTheStaticStreamsAndTheProgramTargets) {
  Asked asked;
  adjust = [&](router::Setup& s) { s.audio = std::make_shared<TestAudio>(asked); };
  auto rtp = [](std::string name, std::string host, std::uint16_t port, float offset) {
    config::DestConfig d;
    d.name = std::move(name);
    d.host = std::move(host);
    d.rtp_port = port;
    d.offset_ms = offset;
    return d;
  };
  config.dest = {rtp("pa", "10.0.0.7", 5004, 120)};
  auto loop = make();
  ASSERT_FALSE(asked.statics.empty());
  // The row names no mix, so it gets no stream of its own. It does get the program stream, at its
  // offset of 120 ms.
  EXPECT_TRUE(asked.statics.back().empty());
  ASSERT_FALSE(asked.targets.empty());
  EXPECT_EQ(asked.targets.back(),
            (std::vector<RtpTarget>{RtpTarget{at("10.0.0.7", 5004), 120.0f, output_key("pa")}}));

  // A user mix made while running, then named by the destination: its own
  // stream from its own slot, with the offset as its delay. A host name
  // gets one once it resolves; a busy hand-over is tried again next turn.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  ASSERT_TRUE(sync->crossings.make("band", {}));
  // Read from the crossings instead of written down, since the slot is given out when the mix is
  // made.
  const std::uint32_t slot = *sync->crossings.slot("band");
  loop->command(command::Sync{sync}, Clock::now());
  config::DestConfig band = rtp("pa", "10.0.0.7", 5004, 120);
  band.mix = "band";
  config::DestConfig named = rtp("hall", "hall.example", 5006, 0);
  named.mix = "replays";
  // The refusal falls on the command below; the list is then expected from the next turn.
  asked.statics_busy = 1;
  loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>(std::vector{band, named})},
                Clock::now());
  // Taken after the refused call, which adds nothing to the list, so the turn accounts for the
  // whole rise of one.
  const std::size_t handed = asked.statics.size();
  loop->turn(0ms);
  ASSERT_EQ(asked.statics.size(), handed + 1);
  // Only `pa` is listed. `hall` has a host name and no answer yet, and a target without an address
  // is skipped.
  EXPECT_EQ(asked.statics.back(), (std::vector<StaticTarget>{StaticTarget{
                                      at("10.0.0.7", 5004), "band", slot, 120, output_key("pa")}}));
  // The answer alone is enough: no command and no turn is needed for the second stream to appear.
  // It plays `replays` from slot 0 without delay.
  loop->apply_resolved(resolve::Batch{{"hall", "hall.example", at("10.0.0.9", 5006)}});
  ASSERT_EQ(asked.statics.back().size(), 2u);
  EXPECT_EQ(asked.statics.back()[1],
            (StaticTarget{at("10.0.0.9", 5006), "replays", 0, 0, output_key("hall")}));
}

TEST_F(LoopTest, TheDeviceDelayReachesTheOutputsWithEverySyncAndABusyLockIsTriedAgain) {
  Asked asked;
  adjust = [&](router::Setup& s) { s.audio = std::make_shared<TestAudio>(asked); };
  auto loop = make();
  ASSERT_FALSE(asked.delays.empty());
  // Nothing is configured yet, but a delay of 0 is handed over at start all the same.
  EXPECT_EQ(asked.delays.back().second, 0u);

  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->device_delay_ms = 35;
  // The output named here follows the music, and its name has to arrive together with the 35 ms.
  sync->follow["desk"] = config::DeviceFollow::music;
  asked.delays_busy = 1;
  const std::size_t handed = asked.delays.size();
  loop->command(command::Sync{sync}, Clock::now());
  EXPECT_EQ(asked.delays.size(), handed);  // busy: nothing handed
  loop->turn(0ms);
  ASSERT_EQ(asked.delays.size(), handed + 1);
  // The pair arrives once, on the turn after the refusal.
  EXPECT_EQ(asked.delays.back(), (std::pair<std::vector<std::string>, std::uint32_t>{{"desk"}, 35}));
}

TEST_F(LoopTest, AnArmedSwitchGoesLiveWhenDueAndABusyMixWorkerIsAskedAgain) {
  Asked asked;
  adjust = [&](router::Setup& s) {
    s.engine = std::make_unique<TestEngine>(asked);
    s.audio = std::make_shared<TestAudio>(asked);
  };
  Peer before, after;
  config.dest.push_back(dest("a", before.port, {"/"}));
  auto loop = make();
  // The start-up's follow handed the first plans; from here the worker is busy once.
  asked.arms = 0;
  // From here one attempt is refused. `arms` counts attempts, so the expected course is 1 after
  // the command, 2 after the retry, and still 2 on the turn after that.
  asked.arm_busy = 1;
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->armed_name = "chorus";
  auto list = std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("b", after.port, {"/"})});

  // The switch lies an hour ahead. The engine hears the armed name at once and the worker is
  // offered the plans, but the routing stays as it is.
  loop->command(command::Arm{Switch{sync, list, Clock::now() + 1h}}, Clock::now());
  EXPECT_EQ(asked.armed, (std::vector<std::optional<std::string>>{"chorus"}));
  EXPECT_EQ(asked.arms, 1);
  loop->turn(0ms);  // the worker's lock was busy: handed over again
  EXPECT_EQ(asked.arms, 2);
  loop->turn(0ms);
  EXPECT_EQ(asked.arms, 2);
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(before.messages(), std::vector<Message>{Message("/x")});  // not due yet

  // Arming again replaces the waiting switch. Its time has already passed, so the next turn puts
  // it into force and the new destination list takes over.
  loop->command(command::Arm{Switch{sync, list, Clock::now() - 1ms}}, Clock::now());
  loop->turn(0ms);
  loop->net(sender, Message("/y"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(after.messages(), std::vector<Message>{Message("/y")});
  EXPECT_TRUE(before.messages(50ms).empty());

  // An Arm command without a switch disarms, and the engine is told so with an empty name.
  loop->command(command::Arm{}, Clock::now());
  EXPECT_EQ(asked.armed.back(), std::nullopt);
}

TEST_F(LoopTest, ADestinationsWarningIsLoggedOncePerStateWordAndItsRecoveryOnce) {
  Peer good;
  config.dest.push_back(dest("a", hub_port.port, {"/"}));  // the hub's own port: it would loop back
  config::DestConfig hostless = dest("h", 9009, {"/"});
  hostless.host = "";
  config.dest.push_back(hostless);
  auto loop = make();
  const std::string warning = fmt::format("destination a (127.0.0.1:{}): port {} is this hub's own OSC port",
                                          hub_port.port, hub_port.port);
  loop->publish_status(Clock::now());
  // The second call finds the same state two seconds later and must not repeat the line.
  loop->publish_status(Clock::now() + 2s);
  EXPECT_EQ(lines_with(warning), 1u);
  EXPECT_EQ(lines_with("destination h ("), 0u);  // no host: shown in the status, not warned about

  auto list =
      std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("a", good.port, {"/"}), hostless});
  // The destination moves to a port that does not lead back to the hub. A message is then sent, so
  // that there is traffic behind the recovery.
  loop->command(command::Dests{list}, Clock::now());
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  loop->publish_status(Clock::now());
  loop->publish_status(Clock::now() + 1s);
  // Two status rounds follow the repair, yet the recovery is said once and the old warning is not
  // repeated.
  EXPECT_EQ(lines_with("destination a: sending again"), 1u);
  EXPECT_EQ(lines_with(warning), 1u);
}

// A destination sent RTP shows its audio in its status: the packet rate and
// errors of its static stream's sender, or just its port without one. A
// worker whose lock is busy puts the status off.
TEST_F(LoopTest, ADestinationsStatusShowsItsStaticStreamsSenderAndABusyWorkerPutsItOff) {
  Asked asked;
  auto tap = std::make_shared<Tap>();
  adjust = audio_and_console(asked, tap);
  auto rtp = [](std::string name, std::uint16_t port, std::optional<std::string> mix) {
    config::DestConfig d;
    d.name = std::move(name);
    d.host = "10.0.0.7";
    d.rtp_port = port;
    d.mix = std::move(mix);
    return d;
  };
  Peer lights;
  config.dest = {rtp("pa", 5004, "main"), rtp("mon", 5006, std::nullopt), dest("lights", lights.port, {"/"})};
  auto loop = make();
  tap->set_pages(1);
  // Empties what start-up queued, so that `rows` sees only the statuses asked for below.
  while (tap->take_event()) {
  }
  // Drains the queue and keeps the last status in it. No value means that none was published since
  // the previous call.
  auto rows = [&]() -> std::optional<std::vector<reach::DestStatus>> {
    std::optional<std::vector<reach::DestStatus>> out;
    while (auto event = tap->take_event()) {
      if (auto* status = std::get_if<event::DestStatus>(&*event)) out = status->rows;
    }
    return out;
  };
  const Instant t0 = Clock::now();
  // The worker refuses once, so the first call publishes nothing. The second call, made for the
  // same instant, does publish, so the put-off round was not counted as done.
  asked.reach_busy = 1;
  loop->publish_status(t0);
  EXPECT_FALSE(rows().has_value());
  reach::Reach sender;
  sender.sent = 100;
  asked.senders[at("10.0.0.7", 5004)] = sender;
  loop->publish_status(t0);
  ASSERT_TRUE(rows().has_value());
  // Sets the point the next rate is measured from. At 2 s the sender stands at 100 packets, and a
  // second later at 150, which gives 50 per second.
  loop->publish_status(t0 + 2s);
  (void)rows();
  sender.sent = 150;
  // A recent success is what the expected state `ok` goes by.
  sender.ok_at = t0 + 3s;
  asked.senders[at("10.0.0.7", 5004)] = sender;
  loop->publish_status(t0 + 3s);
  const auto list = rows();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].rtp, (reach::RtpStatus{5004, 50.0f, std::nullopt}));
  EXPECT_EQ((*list)[0].state, "ok");
  // RTP is configured but there is no static stream: the port is shown with rate 0. The row after
  // it has no RTP port and so no RTP part at all.
  EXPECT_EQ((*list)[1].rtp, (reach::RtpStatus{5006, 0.0f, std::nullopt}));
  EXPECT_FALSE((*list)[2].rtp.has_value());
}

TEST_F(LoopTest, ActionStatesAreSentWhenTheyChangeAndAllAgainToANewAudience) {
  Asked asked;
  // A name followed by its active and armed values. Each action is sent as two messages, so two
  // actions make four.
  asked.states = {{"drop", 1, 0}, {"fill", 0, 0}};
  adjust = [&](router::Setup& s) { s.engine = std::make_unique<TestEngine>(asked); };
  Peer lights;
  config.dest.push_back(dest("lights", lights.port, {"/zelmor/action/"}));
  auto loop = make();
  Instant now = Clock::now();
  // Looks at the states, sends what is due and returns what the destination received. `now` is
  // captured by reference, so the test moves time by changing it.
  auto published = [&] {
    loop->follow_action_states(now);
    loop->deliver();
    return lights.messages(100ms);
  };
  auto state = [](std::string address, int value) { return Message(std::move(address), {Value(value)}); };
  EXPECT_EQ(published(), (std::vector<Message>{
                             state("/zelmor/action/drop/active", 1), state("/zelmor/action/drop/armed", 0),
                             state("/zelmor/action/fill/active", 0), state("/zelmor/action/fill/armed", 0)}));
  asked.states[1].armed = 1;
  now += 30ms;
  EXPECT_TRUE(published().empty());  // nothing could have changed them since
  // Any command may have changed the states, so the loop looks again. The audience is the same,
  // and only the one value that moved is sent.
  loop->command(command::Watch{}, now);
  EXPECT_EQ(published(), std::vector<Message>{state("/zelmor/action/fill/armed", 1)});
  now += 30ms;
  // The destinations are handed over anew, even though the list is equal. Whoever listens may not
  // know the states, so all four are sent again.
  loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>(config.dest)}, now);
  EXPECT_EQ(published().size(), 4u);
}

TEST_F(LoopTest, CommandsReachTheirNeighboursInTheirLeastForm) {
  Asked asked;
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  auto opened = shared_io::SharedIo::make();
  adjust = [&](router::Setup& s) {
    s.engine = std::make_unique<TestEngine>(asked);
    ConsoleSide console;
    console.commands = std::move(commands_rx);
    console.opened = opened;
    s.console = std::move(console);
  };
  auto loop = make();
  EXPECT_EQ(&loop->opened(), opened.get());
  asked.calls.clear();  // the engine's first settings refresh the surfaces
  // Makes an inlet that notes its number with each value, which shows which of two inlets for the
  // same slot was called.
  auto inlet = [&](int n) {
    return Inlet([&asked, n](std::uint32_t id, double value) {
      asked.calls.push_back(fmt::format("inlet {}: {} {}", n, id, value));
      return true;
    });
  };
  loop->command(command::Inlet{7, inlet(1)}, Clock::now());
  loop->command(command::Param{7, 2, 0.5}, Clock::now());
  // Takes the first inlet's place for slot 7: the next value goes to the second and no longer to
  // the first.
  loop->command(command::Inlet{7, inlet(2)}, Clock::now());
  loop->command(command::Param{7, 3, 0.25}, Clock::now());
  // Removes the inlet. The value after it reaches the engine alone, while the earlier ones went to
  // the inlet first and then to the engine.
  loop->command(command::Inlet{7, std::nullopt}, Clock::now());
  loop->command(command::Param{7, 2, 1}, Clock::now());
  loop->command(command::ReleaseDest{"mon"}, Clock::now());
  // The engine holds nothing under this name, so no refresh follows. The two `surfaces` entries
  // belong to `mon` and `mic`.
  loop->command(command::ReleaseDest{"other"}, Clock::now());
  loop->command(command::ReleaseInput{"mic"}, Clock::now());
  loop->command(command::Solo{"keys", true}, Clock::now());
  EXPECT_EQ(asked.calls,
            (std::vector<std::string>{"inlet 1: 2 0.5", "engine param 7 2 0.5", "inlet 2: 3 0.25",
                                      "engine param 7 3 0.25", "engine param 7 2 1", "surfaces", "surfaces",
                                      "solo keys true"}));

  // The MIDI output ports the generators have open are copied when they change.
  opened->present[1].set({{"port-1", "Synth"}});
  // The ports are copied here, not when they change, so the loop keeps its own list to read from.
  loop->retry_held();
  EXPECT_EQ(loop->present_ports(), (shared_io::Present::List{{"port-1", "Synth"}}));
}

TEST(SyncStateTest, TheAlignmentFollowsOffsetsRoutesAndPluginLatency) {
  using zelmor_api::state::InputKind;
  auto channel = [](std::string name, InputKind kind, std::uint32_t offset,
                    std::optional<std::string> of = {}) {
    zelmor::inputs::InputChannel row;
    row.name = std::move(name);
    row.kind = kind;
    row.offset_ms = offset;
    row.of = std::move(of);
    return row;
  };
  SyncState s;
  s.signal_delay_ms = 80;
  EXPECT_EQ(s.aligned_ms(), 80u);
  s.path_latency_ms = 10;
  // With no channels the alignment is the signal delay plus the path latency: 80 + 10 = 90.
  EXPECT_EQ(s.aligned_ms(), 90u);
  EXPECT_EQ(s.read(1).delay, ovanti_base::Duration::from_millis(90));
  // Reader 1 waits for the alignment and is capped at 5 s, whereas reader 0 has no practical cap.
  EXPECT_EQ(s.read(1).cap, ovanti_base::Duration::from_millis(5000));
  EXPECT_EQ(s.read(0).cap, ovanti_base::Duration::max());

  // A per-app channel arrives as late as its tap plus its own offset; routes chain.
  s.inputs.channels = {channel("tap", InputKind::audio, 100), channel("a", InputKind::audio, 20, "tap"),
                       channel("b", InputKind::audio, 30, "tap"), channel("synth", InputKind::midi, 900)};
  s.app_routes = {{"a", "tap", "", 0, false}, {"b", "a", "", 0, false}};
  // Offsets add up along the chain. `a` comes from `tap`, so it has 100 + 20 = 120; `b` comes from
  // `a` and has 120 + 30 = 150.
  EXPECT_EQ(s.local_offset("a"), 120u);
  EXPECT_EQ(s.local_offset("b"), 150u);
  // The largest offset of a present channel replaces the smaller signal delay of 80: 150 + 10 =
  // 160.
  EXPECT_EQ(s.aligned_ms(), 160u);  // the MIDI channel is not present
  // With its device listed the MIDI channel counts, and its 900 becomes the largest: 900 + 10 =
  // 910.
  s.midi = {{"synth", 1}};
  EXPECT_EQ(s.aligned_ms(), 910u);

  // Plug-in latency adds to a channel's offset uncapped; the alignment is capped.
  s.inputs.channels = {channel("slow", InputKind::osc, 4990)};
  s.path_latency = {{"local·slow", 20}};
  // 4990 + 20 is left at 5010 here, and only the alignment built from it is cut to 5000.
  EXPECT_EQ(s.local_offset("slow"), 5010u);
  EXPECT_EQ(s.aligned_ms(), 5000u);
  s.inputs.channels = {channel("x", InputKind::audio, 4000), channel("y", InputKind::audio, 3000)};
  s.app_routes = {{"y", "x", "", 0, false}};
  // Here the sum itself is capped: 4000 + 3000 gives 5000.
  EXPECT_EQ(s.app_offset("x", "y"), 5000u);
}

}  // namespace
}  // namespace zelmor::router

namespace zelmor::router {
namespace {

TEST_F(LoopTest, TheLiveTapNotesWhatPassesAndShowsPagesOnlyWhatTheyWatch) {
  auto tap = std::make_shared<Tap>();
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.tap = tap;
    s.console = std::move(console);
  };
  auto loop = make();
  auto now = Clock::now();
  loop->net(sender, Message("/x/y", {Value(std::int64_t{3})}), std::nullopt, now);
  loop->generated(Message("/zelmor/local/link/beat", {Value(1.0f)}), now);
  loop->net(sender, hello(Peer(), "phone", "/a/"), std::nullopt, now);
  // The table is fed whether or not a page is open: the received message and the generated beat
  // are in it. Live events are made only for an audience, so the queue is still empty.
  EXPECT_EQ(loop->seen().size(), 2u);  // the hub's own hello is never shown
  EXPECT_FALSE(tap->take_event());     // no page is open

  tap->set_pages(1);
  // A page is open but watches another address, so the next message makes no event.
  loop->command(command::Watch{std::make_shared<std::map<std::string, std::uint32_t>>(
                    std::map<std::string, std::uint32_t>{{"/other", 1}})},
                now);
  loop->net(sender, Message("/x/y", {Value(1)}), std::nullopt, now);
  EXPECT_FALSE(tap->take_event());
  // `*` watches everything, and the next message comes through.
  loop->command(command::Watch{std::make_shared<std::map<std::string, std::uint32_t>>(
                    std::map<std::string, std::uint32_t>{{"*", 1}})},
                now);
  loop->net(sender, Message("/x/y", {Value(true)}), std::nullopt, now);
  auto event = tap->take_event();
  ASSERT_TRUE(event);
  auto* osc = std::get_if<event::Osc>(&*event);
  ASSERT_TRUE(osc);
  EXPECT_EQ(osc->addr, "/x/y");
  // The boolean argument is shown as the number 1.
  EXPECT_EQ(osc->v, 1.0f);
  EXPECT_EQ(osc->src, "127.0.0.1:45000");
  EXPECT_TRUE(osc->channel.starts_with("local")) << osc->channel;
}

// A take written by the router: an unthreaded recorder in the slot, its
// writer turned by the test.
struct TakeRig {
  // The process id and the clock reading keep runs from sharing a directory. The destructor
  // removes it with everything recorded.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("hub-take-" + std::to_string(::getpid()) + "-" +
                               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::shared_ptr<RecorderSlot> slot = std::make_shared<RecorderSlot>();
  std::vector<std::unique_ptr<takes::TakeWriter>> writers;
  ~TakeRig() { std::filesystem::remove_all(dir); }

  // Starts a recorder without a thread and puts it into the slot the loop looks at. The loop
  // notices it only when it next follows the recorder.
  std::shared_ptr<Recorder> start(const std::string& name) {
    takes::RecorderOptions options;
    options.thread = false;
    auto r = takes::Recorder::start(dir / name, takes::Meta{}, options);
    EXPECT_TRUE(r);
    // The writer is kept so that the test decides when data reaches the disk; its position in this
    // list is the index `written` takes.
    writers.push_back((*r)->writer());
    **slot->try_lock() = *r;
    return *r;
  }
  // Turns the writer by hand, then opens the take from disk. What a test compares has thus gone
  // through the file, not just through memory.
  takes::Take written(std::size_t i, const std::string& name) {
    EXPECT_TRUE(writers[i]->turn(std::chrono::steady_clock::now(), true));
    auto take = takes::Take::open(dir / name);
    EXPECT_TRUE(take) << take.error().to_string();
    return std::move(*take);
  }
};

std::vector<std::string> addresses(const takes::Take& take) {
  std::vector<std::string> out;
  for (const auto& e : take.events) out.push_back(e.message.address);
  return out;
}

TEST_F(LoopTest, ARecordedTakeStartsWithTheHeldValuesAndGetsWhatIsRouted) {
  TakeRig rig;
  adjust = [&](router::Setup& s) { s.recording = rig.slot; };
  auto loop = make();
  loop->net(sender, Message("/fader", {Value(0.25f)}), std::nullopt, Clock::now());
  // Replaces the 0.25 sent before it. The take has to begin with the latest value alone.
  loop->net(sender, Message("/fader", {Value(0.75f)}), std::nullopt, Clock::now());
  // An action press is an event and not a value that stays, so it must not be among the held
  // values a take begins with.
  loop->net(sender, Message("/zelmor/action/go", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/zelmor/hub/bye", {Value("x")}), std::nullopt, Clock::now());
  rig.start("one");
  // Here the loop finds the new recorder and writes the held values into it. What is routed from
  // now on goes to the take directly.
  loop->follow_recorder();
  loop->net(sender, Message("/zelmor/action/go", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/knob", {Value(1)}), std::nullopt, Clock::now());
  takes::Take one = rig.written(0, "one");
  EXPECT_EQ(addresses(one), (std::vector<std::string>{"/fader", "/zelmor/action/go", "/knob"}));
  EXPECT_EQ(one.events[0].message, Message("/fader", {Value(0.75f)}));
  // The held value is stamped 0, as if it had been set at the moment the take began.
  EXPECT_EQ(one.events[0].t_us, 0u);
  EXPECT_EQ(one.delays.size(), 1u);
  ASSERT_EQ(one.origins.size(), 1u);
  EXPECT_TRUE(one.origins.begin()->second.ends_with(" 127.0.0.1:45000")) << one.origins.begin()->second;

  // Stopped and started again within one turn: a new take, seeded again;
  // the press was never held.
  **rig.slot->try_lock() = nullptr;
  rig.start("two");
  loop->follow_recorder();
  // The second take begins with the last values of both controls, including the knob that was
  // moved during the first one.
  takes::Take two = rig.written(1, "two");
  EXPECT_EQ(addresses(two), (std::vector<std::string>{"/fader", "/knob"}));
}


// MIDI heard while no take runs moves only the seeds; the next take starts
// with the controllers' state after the held values, and keeps the units
// that come while it runs.
TEST_F(LoopTest, ANewTakeStartsFromTheMidiControllersState) {
  TakeRig rig;
  adjust = [&](router::Setup& s) { s.recording = rig.slot; };
  auto loop = make();
  auto unit = [&](Bytes bytes) {
    // The raw bytes travel as one argument of a generated message, as a MIDI input's own signals
    // would.
    loop->generated(Message("/zelmor/local/midi/keys/raw", {Value(std::move(bytes))}), Clock::now());
  };
  unit({0xB0, 7, 10});
  unit({7, 90});  // running status: controller 7 moves again
  unit({0x90, 60, 100});
  // Note 62 goes on and off within one unit. It is no longer held when the take starts, so only
  // note 60 is among the seeds.
  unit({0x90, 62, 100, 0x80, 62, 0});
  loop->net(sender, Message("/fader", {Value(0.5f)}), std::nullopt, Clock::now());
  rig.start("one");
  loop->follow_recorder();
  unit({0xB0, 1, 5});
  takes::Take one = rig.written(0, "one");
  ASSERT_EQ(addresses(one), (std::vector<std::string>{"/fader", "/zelmor/local/midi/keys/raw",
                                                      "/zelmor/local/midi/keys/raw", "/zelmor/local/midi/keys/raw"}));
  // Controller 7 is written once, with its last value of 90. The status byte is there although the
  // unit that set it had none.
  EXPECT_EQ(one.events[1].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0xB0, 7, 90})}));
  EXPECT_EQ(one.events[2].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0x90, 60, 100})}));
  EXPECT_EQ(one.events[3].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0xB0, 1, 5})}));
  // The first three are the state before the take and share time 0; the unit after them came while
  // the take ran.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(one.events[i].t_us, 0u);
}

// ---- What the router follows for the publishers and the plane ----------

// The video side's live parameters: the OSC addresses driving them, or
// nothing while its lock is busy.
struct DrivenVideo : shared_io::VideoLive {
  std::optional<std::vector<std::string>> names = std::vector<std::string>{};
  // No value stands for the busy lock. An empty list is a real answer: nothing drives the
  // parameters.
  std::optional<std::vector<std::string>> try_names() const override { return names; }
};

TEST_F(LoopTest, TheSteadyFlagsFollowWhatTakesTheClockAndTheLevelsAtMostEveryTenthOfASecond) {
  auto wanted = std::make_shared<steady::Wanted>();
  auto video = std::make_shared<DrivenVideo>();
  auto opened = shared_io::SharedIo::make();
  opened->video_live = video;
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    s.wanted = wanted;
    ConsoleSide console;
    console.commands = std::move(commands_rx);
    console.opened = opened;
    s.console = std::move(console);
  };
  Peer clock_taker;
  auto loop = make();
  auto ring = std::make_shared<steady::Wake>();
  wanted->attach(ring);
  // The clock flag first, then the audio flag; the expected pairs below follow that order.
  auto flags = [&] { return std::pair{wanted->clock.load(), wanted->audio.load()}; };
  EXPECT_EQ(flags(), std::pair(true, true));  // published until the first decision

  Instant now = Clock::now();
  loop->follow_steady(now);
  EXPECT_EQ(flags(), std::pair(false, false));
  EXPECT_EQ(&loop->wanted(), wanted.get());

  struct Step {
    std::function<void()> change;
    std::pair<bool, bool> flags;
  } steps[] = {
      // A destination subscribed to the clock's family takes the clock alone.
      {[&] {
         auto list = std::make_shared<std::vector<config::DestConfig>>(
             std::vector{dest("lights", clock_taker.port, {"/zelmor/local/clock/"})});
         loop->command(command::Dests{list}, now);
       },
       {true, false}},
      {[&] { loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>()}, now); },
       {false, false}},
      // A shader parameter driven by exactly a clock address; one below it does not count.
      {[&] { video->names = std::vector<std::string>{"/zelmor/local/clock/phase"}; }, {true, false}},
      {[&] { video->names = std::vector<std::string>{"/zelmor/local/clock/phase/fine"}; }, {false, false}},
      // A console page that watches anything takes both.
      {[&] {
         loop->command(command::Watch{std::make_shared<const std::map<std::string, std::uint32_t>>(
                           std::map<std::string, std::uint32_t>{{"/fader", 1}})},
                       now);
       },
       {true, true}},
      {[&] { loop->command(command::Watch{}, now); }, {false, false}},
  };
  for (Step& step : steps) {
    step.change();
    const auto before = flags();
    // The change is already made, but a decision is taken at most every 100 ms, so the flags must
    // not move yet.
    loop->follow_steady(now + 50ms);  // within 100 ms of the last decision: nothing decided
    EXPECT_EQ(flags(), before);
    // Time is moved by hand. After the six steps `now` is about 600 ms ahead of where it began,
    // without any waiting.
    now += 100ms;
    loop->follow_steady(now);
    EXPECT_EQ(flags(), step.flags);
  }
  // The clock turning wanted rang its thread.
  EXPECT_TRUE(ring->wait_until(Clock::now()));

  // A busy video side postpones the decision without recording it: the
  // next call, however soon, decides.
  video->names.reset();
  auto list = std::make_shared<std::vector<config::DestConfig>>(
      std::vector{dest("lights", clock_taker.port, {"/zelmor/local/audio/main/peak"})});
  // This destination takes the audio family alone, so once the decision is made the audio flag has
  // to rise and the clock flag stay down.
  loop->command(command::Dests{list}, now);
  now += 100ms;
  loop->follow_steady(now);
  EXPECT_EQ(flags(), std::pair(false, false));
  video->names = std::vector<std::string>{};
  loop->follow_steady(now + 1ms);
  EXPECT_EQ(flags(), std::pair(false, true));

  // The turn decides too.
  loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>()}, now);
  // The turn goes by the real clock, which is behind the time reached by hand above. It has to
  // catch up and pass another 100 ms before a turn may decide, so the test keeps turning.
  const auto deadline = Clock::now() + 20s;
  while (flags() != std::pair(false, false) && Clock::now() < deadline) loop->turn(1ms);
  EXPECT_EQ(flags(), std::pair(false, false));
}

// What the plane hears on the tap's control queue, by kind.
struct Heard {
  std::vector<std::vector<std::string>> soloed;
  std::vector<std::vector<std::pair<std::string, bool>>> in_live, out_live;
};
// Empties the control queue, so a call returns what came since the one before. Events of other
// kinds are thrown away with it.
Heard heard_from(Tap& tap) {
  Heard h;
  while (auto e = tap.take_control()) {
    if (auto* s = std::get_if<event::Soloed>(&*e)) h.soloed.push_back(s->channels);
    if (auto* i = std::get_if<event::InLive>(&*e)) h.in_live.push_back(i->inputs);
    if (auto* o = std::get_if<event::OutLive>(&*e)) h.out_live.push_back(o->outputs);
  }
  return h;
}

// Unlike an OSC channel this one is a sound source, so it gets a place in the mix plans.
config::ChannelConfig audio_channel(std::string name) {
  config::ChannelConfig ch;
  ch.name = std::move(name);
  ch.kind = config::InputKind::audio;
  ch.source = "Built-in Microphone";
  return ch;
}

TEST_F(LoopTest, ASoloIsAMarkThePlaneHearsOfWhileEveryPlanStaysTheSame) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Asked asked;
  auto tap = std::make_shared<Tap>();
  adjust = audio_and_console(asked, tap);
  auto loop = make();
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
  EXPECT_TRUE(heard_from(*tap).soloed.empty());  // nothing soloed: nothing to tell
  ASSERT_EQ(asked.monitors.size(), 1u);
  // The number of plans before any solo. It has to stay the same through all the solo commands.
  const std::size_t mixes = asked.mixes.size();

  loop->command(command::Solo{mic, true}, Clock::now());
  loop->command(command::Solo{mic, true}, Clock::now());  // already soloed: no follow
  // No channel has this id, so nothing is marked and the plane is told nothing.
  loop->command(command::Solo{"local\u00B7nobody", true}, Clock::now());
  loop->command(command::Solo{keys, false}, Clock::now());  // never soloed
  loop->command(command::Solo{keys, true}, Clock::now());
  // Five commands and two reports: only those that changed the set are told, each time with the
  // whole list and not just the change.
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{mic}, {mic, keys}}));
  ASSERT_EQ(asked.monitors.size(), 3u);
  EXPECT_EQ(asked.monitors[1], asked.monitors[0]);
  EXPECT_EQ(asked.monitors[2], asked.monitors[0]);
  EXPECT_EQ(asked.mixes.size(), mixes);

  // A channel that leaves the mix takes its solo with it; one that stays keeps it.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // The new state lacks `keys` while `mic` stays, so the solo list shrinks to `mic` without a Solo
  // command.
  std::erase_if(sync->inputs.channels, [](const inputs::InputChannel& c) { return c.name == "keys"; });
  loop->command(command::Sync{sync}, Clock::now());
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{mic}}));
  loop->command(command::Solo{mic, false}, Clock::now());
  // One report with an empty list, which differs from no report: the plane has to learn that the
  // last solo is gone.
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{}}));
}

// An engine whose controllers hold live values the test sets.
struct HoldingEngine : LiveEngine {
  // Writes into the engine's live values directly, as a controller's move would, without going
  // through a message.
  void hold(const std::string& id, LiveMix::Param param, float value) { live_mix_.set(in_main, id, param, value); }
};

// Adds a record of the held output mutes, with a busy count of its own, so refusing them does not
// disturb the other hand-overs.
struct OutputsAudio : TestAudio {
  using TestAudio::TestAudio;
  int outputs_busy = 0;
  std::vector<std::vector<std::pair<std::string, bool>>> outputs;
  bool try_outputs(const std::vector<std::pair<std::string, bool>>& held) override {
    if (outputs_busy-- > 0) return false;
    outputs.push_back(held);
    return true;
  }
};

TEST_F(LoopTest, HeldMutesReachTheMixWorkerAndThePlaneOnlyWhenTheyChange) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Asked asked;
  auto tap = std::make_shared<Tap>();
  auto audio = std::make_shared<OutputsAudio>(asked);
  auto engine = std::make_unique<HoldingEngine>();
  // A plain pointer kept because the loop takes ownership of the engine. It is good for as long as
  // the loop lives.
  HoldingEngine* held = engine.get();
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
  // Held before the loop is made, so the very first plans and reports must already include it.
  held->hold(mic, LiveMix::Param::mute, 1);
  held->hold(keys, LiveMix::Param::gain, 0.75f);  // a held gain alone is no live mute
  adjust = [&](router::Setup& s) {
    s.audio = audio;
    s.engine = std::move(engine);
    ConsoleSide console;
    console.tap = tap;
    s.console = std::move(console);
  };
  auto loop = make();
  using Held = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(heard_from(*tap).in_live, (std::vector<Held>{{{mic, true}}}));
  ASSERT_FALSE(asked.mixes.empty());
  auto input = [&](const std::string& id) {
    const auto& plan = asked.mixes.back();
    return *std::ranges::find_if(plan.inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; });
  };
  EXPECT_TRUE(input(mic).muted);
  // The held gain is a fader position and not a factor: 0.75 is unity and appears in the plan as
  // 1.0.
  EXPECT_EQ(input(keys).gain, 1.0f);

  // The plane lets go of the mic's live mute: both hear of it at once.
  loop->command(command::ReleaseInput{mic}, Clock::now());
  EXPECT_EQ(heard_from(*tap).in_live, std::vector<Held>{{}});
  EXPECT_FALSE(input(mic).muted);
  // The second release finds nothing held. It must cause neither a new plan nor another report.
  const std::size_t mixes = asked.mixes.size();
  loop->command(command::ReleaseInput{mic}, Clock::now());  // nothing held: nothing follows
  EXPECT_EQ(asked.mixes.size(), mixes);
  EXPECT_TRUE(heard_from(*tap).in_live.empty());

  // Output mutes: a busy outputs lock is tried again on a later turn; the
  // plane hears of the list once.
  config::DestConfig booth;
  booth.name = "booth";
  booth.host = "127.0.0.1";
  booth.port = 9;
  booth.audio_out = "Speakers";
  const auto dests = std::make_shared<std::vector<config::DestConfig>>(std::vector{booth});
  loop->command(command::Dests{dests}, Clock::now());
  (void)heard_from(*tap);
  // Forgets what was handed over so far, so that only the mute set below is counted.
  audio->outputs.clear();
  EXPECT_TRUE(held->set_out_mute(control::action::Pick::named("booth"), true));
  audio->outputs_busy = 1;
  loop->command(command::Dests{dests}, Clock::now());
  // The plane hears of the mute at once, even though the worker refused it. The two are followed
  // separately, and the worker's copy comes with the next turn.
  EXPECT_EQ(heard_from(*tap).out_live, (std::vector<Held>{{{"booth", true}}}));
  EXPECT_TRUE(audio->outputs.empty());
  loop->turn(0ms);
  EXPECT_EQ(audio->outputs, (std::vector<Held>{{{"booth", true}}}));
  loop->turn(0ms);
  // Once the list is accepted a further turn hands nothing over, and the plane is not told a
  // second time.
  EXPECT_EQ(audio->outputs.size(), 1u);
  EXPECT_TRUE(heard_from(*tap).out_live.empty());
  // The plane lets go of it.
  loop->command(command::ReleaseDest{"booth"}, Clock::now());
  EXPECT_EQ(heard_from(*tap).out_live, std::vector<Held>{{}});
  EXPECT_EQ(audio->outputs.back(), Held{});
}

// A claimed surface's fader drives the gain its default rows name, with
// pick-up; the registry's lights follow the gain.
TEST_F(LoopTest, ASurfaceFaderDrivesItsGainAndItsLightFollows) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Asked asked;
  auto audio = std::make_shared<TestAudio>(asked);
  auto opened = shared_io::SharedIo::make();
  const auto layout = control::mapping::layout_of("launch-control-xl");
  ASSERT_TRUE(layout);
  // The surface is registered by hand with its known layout, which gives the loop default rows to
  // follow without a device.
  opened->surfaces->add("launch-control-xl", "launch-control-xl", {"port"}, *layout);
  adjust = [&](router::Setup& s) {
    s.audio = audio;
    ConsoleSide console;
    console.opened = opened;
    s.console = std::move(console);
  };
  auto loop = make();
  // The surface was added before this turn, and the fader messages come after it.
  loop->turn(0ms);
  auto gain = [&] {
    const auto& plan = asked.mixes.back();
    return std::ranges::find_if(plan.inputs, [](const auto& in) { return in.label == "local\u00B7mic"; })->gain;
  };
  auto light = [&] {
    const auto fader = *layout->by_path("fader/1");
    return opened->surfaces->list().at(0).looks.at(fader.id);
  };
  const std::size_t before = asked.mixes.size();
  const std::string fader = "/zelmor/local/surface/launch-control-xl/fader/1";
  // The channel stands at unity, which is position 0.75. A fader at 0.2 would make the level jump,
  // so it is ignored until it comes close, and no new plan is made.
  loop->generated(Message(fader, {Value(0.2f)}), Clock::now());  // far from unity: waits
  EXPECT_EQ(asked.mixes.size(), before);
  EXPECT_EQ(light(), ovanti_surface::Light(ovanti_surface::Solid{ovanti_surface::Rgb{64, 0, 0}}));
  loop->generated(Message(fader, {Value(0.74f)}), Clock::now());  // within 0.02 of unity: caught
  // Once caught, the fader moves the gain freely. The tolerance allows for rounding in the float
  // conversion.
  loop->generated(Message(fader, {Value(0.5f)}), Clock::now());
  ASSERT_GT(asked.mixes.size(), before);
  EXPECT_NEAR(gain(), zelmor_api::taper::gain_at(0.5f), 1e-4f);
  // The light went from red while the fader waited to green once it had the gain.
  EXPECT_EQ(light(), ovanti_surface::Light(ovanti_surface::Solid{ovanti_surface::Rgb{0, 159, 0}}));
}

// The test's mix worker and a beat clock at 120 BPM (a beat every 500 ms),
// its next beat at `beat_at`.
std::function<void(router::Setup&)> beating(std::shared_ptr<TestAudio> audio, const Instant& beat_at) {
  return [audio, &beat_at](router::Setup& s) {
    s.audio = audio;
    s.beat = [&beat_at](Instant at) -> std::optional<layers::switching::LinkReport> {
      // The beat reaches 4.0 at `beat_at` and rises by 2 per second, so 100 ms before it reads
      // 3.8. With four beats to the bar, beat 4 is also a bar's line.
      const double beat = 4.0 - std::chrono::duration<double>(beat_at - at).count() * 2.0;
      return layers::switching::LinkReport{us_of(at), beat, 120.0, 4.0, true};
    };
  };
}

// Swaps on the beat: one asked 100 ms before the beat waits for it, one
// asked 30 ms after a bar's line counts as on it.
TEST_F(LoopTest, ASwapWaitsForItsLineUnlessItCameJustAfterOne) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Asked asked;
  // Captured by reference in `beating`, so moving it later in the test moves the clock for the
  // running loop.
  Instant beat_at = Clock::now() + 100ms;
  adjust = beating(std::make_shared<TestAudio>(asked), beat_at);
  auto loop = make();
  auto muted = [&](const char* id) {
    const auto& plan = asked.mixes.back();
    return std::ranges::find_if(plan.inputs, [&](const auto& in) { return in.label == id; })->muted;
  };
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
  // Sets the starting point for the swap: `keys` silent and `mic` heard.
  loop->net(sender, Message("/zelmor/action/mix/main/channel/keys/mute", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/zelmor/action/swap/mix/main/mic/keys/next/beat", {Value(1.0f)}), std::nullopt,
            Clock::now());
  ASSERT_TRUE(loop->next_due());
  // The loop's next due time is the swap itself, up to the rounding of the beat reckoning.
  EXPECT_NEAR(std::chrono::duration<double>(*loop->next_due() - beat_at).count(), 0.0, 0.005);
  // Until the beat the plan in force is unchanged, and only the armed copy shows the swap.
  EXPECT_FALSE(muted(mic.c_str()));
  // The mix as it will stand on the beat is armed for the beat's host time.
  ASSERT_FALSE(asked.armed_plans.empty());
  const auto& armed = asked.armed_plans.back();
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->at, ovanti_time::HostTime::from_instant(*loop->next_due()).nanos);
  auto armed_muted = [&](const std::string& id) {
    return std::ranges::find_if(armed->mix.inputs, [&](const auto& in) { return in.label == id; })->muted;
  };
  // The armed plan already has both mutes turned round, so the mix worker can change at the beat's
  // own time instead of when the loop next runs.
  EXPECT_TRUE(armed_muted(mic));
  EXPECT_FALSE(armed_muted(keys));
  while (Clock::now() < beat_at) loop->turn(5ms);
  loop->turn(0ms);
  EXPECT_TRUE(muted(mic.c_str()));
  EXPECT_FALSE(muted(keys.c_str()));
  EXPECT_FALSE(asked.armed_plans.back());  // fired: nothing left to arm

  // 30 ms after a bar's line (beat 4): at once.
  beat_at = Clock::now() - 30ms;
  // The clock now reads 30 ms past beat 4, which is 4.06. Waiting for the next bar would take
  // almost two seconds, so the swap counts as on the line and is done before the call returns.
  loop->net(sender, Message("/zelmor/action/swap/mix/main/mic/keys/next/bar", {Value(1.0f)}), std::nullopt,
            Clock::now());
  EXPECT_FALSE(muted(mic.c_str()));
  EXPECT_TRUE(muted(keys.c_str()));
}

// A swap that lands on its beat sends its action's states in the turn it
// lands in, with no other message to wake the loop.
TEST_F(LoopTest, ASwapLandingOnItsBeatSendsItsStatesInThatTurn) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Peer lights;
  config.dest.push_back(dest("lights", lights.port, {"/zelmor/action/"}));
  Asked asked;
  // Far enough ahead for the press and its first states to be sent and read before the beat.
  Instant beat_at = Clock::now() + 100ms;
  adjust = beating(std::make_shared<TestAudio>(asked), beat_at);
  auto loop = make();
  const std::string swap = "/zelmor/action/swap/mix/main/mic/keys/next/beat";
  loop->net(sender, Message(swap, {Value(1.0f)}), std::nullopt, Clock::now());
  while (Clock::now() < beat_at - 30ms) loop->turn(5ms);
  (void)lights.messages(50ms);
  // Every turn from here on waits on nothing: the only wake is the due swap.
  while (Clock::now() < beat_at)
    loop->turn(std::chrono::duration_cast<Clock::duration>(beat_at - Clock::now()));
  // One turn without waiting, for the case that the last wait ended just at the beat.
  loop->turn(0ms);
  const auto heard = lights.messages(100ms);
  const auto armed = std::ranges::find(heard, swap + "/armed", &Message::address);
  // Without the states sent in the landing turn there would be nothing here, as no other message
  // arrives to wake the loop.
  ASSERT_NE(armed, heard.end()) << "no armed state sent on the beat";
  EXPECT_EQ(armed->args, (std::vector<Value>{Value(0)}));
}

// A signal whose address drives a live video parameter sets it, whatever
// its origin, when its first argument is a number.
TEST_F(LoopTest, OscDrivenVideoParametersFollowTheirAddress) {
  namespace live = zelmor_video::live;
  auto opened = shared_io::SharedIo::make();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.opened = opened;
    console.commands = std::move(commands_rx);
    s.console = std::move(console);
  };
  auto loop = make();
  const std::string address = "/zelmor/local/midi/apc/cc/1";
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::osc, address}};
  // The cell is registered before the signals come; it is what the video side would read its value
  // from.
  auto cells = opened->video_live->live()->register_cells(entries);
  // The cases share one cell and depend on their order. The integer 3 is limited to 1.0, the text
  // leaves that 1.0 as it was, and false counts as the number 0.
  struct Case {
    Value arg;
    float stored;
  } cases[] = {{Value(0.25f), 0.25f},
               {Value(std::int32_t{3}), 1.0f},
               {Value(std::string("x")), 1.0f},
               {Value(false), 0.0f}};
  for (const Case& c : cases) {
    loop->generated(Message(address, {c.arg}), Clock::now());
    EXPECT_EQ(cells[0]->value.load(), c.stored);
  }
}

// A surface fader bound to a shader parameter lands in its cell, and the
// render thread is rung: also when the video side registers the cell only
// after the tables were compiled, and again when it registers it anew.
TEST_F(LoopTest, ASurfaceFaderBoundToAShaderParameterSetsItsCell) {
  namespace live = zelmor_video::live;
  auto opened = shared_io::SharedIo::make();
  opened->surfaces->add("xl", "launch-control-xl", {"port"}, *control::mapping::layout_of("launch-control-xl"));
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.opened = opened;
    s.console = std::move(console);
  };
  auto loop = make();
  const std::string param = "video/screen/glow/gain";
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // Binds the surface's first fader to the parameter by path; the limits and options of the row
  // are left open.
  sync->mappings = {{"xl", "launch-control-xl",
                     {{"fader/1", param, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
  loop->command(command::Sync{sync}, Clock::now());
  int rings = 0;
  // Counts how often the render side is rung, so that the test sees both the value and the notice
  // of it.
  opened->video_live->live()->ring_with([&] { ++rings; });
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::controller, param}};
  const std::string fader = "/zelmor/local/surface/xl/fader/1";
  // The second round drops the cell and registers a new one under the same name. A loop that had
  // kept the old cell would still write there, and the new one would stay unchanged.
  for (int registration = 0; registration < 2; ++registration) {
    SCOPED_TRACE(registration);
    (void)opened->video_live->live()->register_cells({});  // the old cell is dropped
    auto cells = opened->video_live->live()->register_cells(entries);
    for (float v : {0.25f, 0.75f}) {
      const int before = rings;
      loop->generated(Message(fader, {Value(v)}), Clock::now());
      EXPECT_EQ(cells[0]->value.load(), v);
      // Exactly one ring for each move. The fader takes hold at once here, without the pick-up a
      // gain has.
      EXPECT_EQ(rings, before + 1);
    }
  }
}

// The video side's live routes as a test sees them; busy while `busy` > 0.
struct RecordedRoutes : shared_io::VideoLive {
  std::vector<shared_io::video::Write> written;
  int busy = 0;
  bool try_apply(const shared_io::video::Write& write) override {
    // Refuses while the count lasts and records nothing then, so `written` lists only what was
    // accepted.
    if (busy-- > 0) return false;
    written.push_back(write);
    return true;
  }
};

// A look swap fired by an action message writes the look amounts into the
// video side's routes (held while they are busy), and the plane hears of
// the snapshot it lays over its video mixes.
TEST_F(LoopTest, AFiredLookSwapWritesTheRoutesAndThePlaneHearsOfIt) {
  auto tap = std::make_shared<Tap>();
  auto opened = shared_io::SharedIo::make();
  auto routes = std::make_shared<RecordedRoutes>();
  opened->video_live = routes;
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.tap = tap;
    console.opened = opened;
    console.commands = std::move(commands_rx);
    s.console = std::move(console);
  };
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // One video mix with two looks, `a` fully on and `b` off, plus the paths of the live parameters
  // that the swap writes.
  sync->video.mixes = {control::swap::SetupMix{"screen", {{"a", 1.0f}, {"b", 0.0f}}, {}, {"video/screen/a", "video/screen/b"}}};
  loop->command(command::Sync{sync}, Clock::now());
  // Throws away the snapshots from start-up and the sync, so that what is read later comes from
  // the swap.
  while (tap->take_control()) {
  }
  // Refuses the first write. The loop has to keep it and offer it again on a turn, without a
  // second press.
  routes->busy = 1;
  loop->net(sender, Message("/zelmor/action/swap/video/screen/shader/a/b/next/now", {Value(1.0f)}), std::nullopt,
            Clock::now());
  EXPECT_TRUE(routes->written.empty());  // busy: held for the next turn
  std::this_thread::sleep_for(25ms);
  loop->turn(0ms);
  using shared_io::video::Driver;
  // The end state is written once for each look: `a` at 0 and `b` at 1, marked as driven by a
  // controller.
  EXPECT_EQ(routes->written, (std::vector<shared_io::video::Write>{
                                 shared_io::video::Value{"video/screen/a", 0.0f, Driver::controller},
                                 shared_io::video::Value{"video/screen/b", 1.0f, Driver::controller}}));
  // Several snapshots may be queued, and the last one is the state the plane ends up with.
  std::optional<control::swap::VideoLive> snapshot;
  while (auto e = tap->take_control())
    if (auto* v = std::get_if<event::VideoLive>(&*e)) snapshot = v->snapshot;
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->swaps.size(), 1u);
  EXPECT_EQ(snapshot->swaps[0].running, "b");
}

// For 20 ms after a switch's left edge, a generated signal stamped before
// the edge is routed as before the switch.
TEST_F(LoopTest, ASignalStampedBeforeTheEdgeIsRoutedTheOldWayWithinTwentyMilliseconds) {
  Peer before, after;
  config.dest.push_back(dest("a", before.port, {"/zelmor/local/clock/"}));
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  auto list = std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("b", after.port, {"/zelmor/local/clock/"})});
  auto stamp = [](Instant at) { return ovanti_time::HostTime::from_instant(at).nanos; };

  // The edge is already 10 ms old, so the switch goes live on the next turn with about half of its
  // 20 ms window left.
  const Instant edge = Clock::now() - 10ms;
  loop->command(command::Arm{Switch{sync, list, edge}}, Clock::now());
  loop->turn(0ms);  // the switch goes live
  // Stamped 5 ms before the edge and handled within the window, so it goes to the old destination
  // although the new list is in force.
  pending.push_back(Generated{stamp(edge - 5ms), Message("/zelmor/local/clock/old"), nullptr});
  loop->turn(0ms);
  loop->deliver();
  EXPECT_EQ(before.messages(), std::vector<Message>{Message("/zelmor/local/clock/old")});
  EXPECT_TRUE(after.messages().empty());

  // 25 ms after the edge the moment is gone: the new destinations take it.
  const Instant late_edge = Clock::now() - 25ms;
  auto back = std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("a", before.port, {"/zelmor/local/clock/"})});
  // Switches back from `b` to `a`, so the roles are turned round: now `b` is the old way and `a`
  // the new one.
  loop->command(command::Arm{Switch{sync, back, late_edge}}, Clock::now());
  loop->turn(0ms);
  // Also stamped 5 ms before its edge, but that edge is more than 20 ms past. It goes by the list
  // in force and reaches `a`.
  pending.push_back(Generated{stamp(late_edge - 5ms), Message("/zelmor/local/clock/new"), nullptr});
  loop->turn(0ms);
  loop->deliver();
  EXPECT_EQ(before.messages(), std::vector<Message>{Message("/zelmor/local/clock/new")});
  EXPECT_TRUE(after.messages().empty());
}

}  // namespace
}  // namespace zelmor::router
