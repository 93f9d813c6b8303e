// A message's way through the router loop: devices, destinations, inputs,
// delays and bundles.
#include "ovanti-zelmor/live/router/loop/tests/loop_rig.hpp"

namespace zelmor::router {
namespace {

using namespace loop_rig;

TEST_F(LoopTest, AnAnnouncedDeviceIsWelcomedGetsWhatItSubscribesToAndLeavesWithBye) {
  auto loop = make();
  Peer device;
  // The hello carries the name, the port to answer at and the prefixes wanted. The welcome goes to
  // that port, not to the one the hello came from.
  loop->net(sender, hello(device, "phone", "/a/"), std::nullopt, Clock::now());
  loop->deliver();
  auto welcome = device.messages();
  ASSERT_EQ(welcome.size(), 1u);
  EXPECT_EQ(welcome[0], Message("/zelmor/hub/welcome", {Value(static_cast<std::int32_t>(hub_port.port)),
                                                        Value("phone"), Value("")}));
  EXPECT_EQ(lines_with("device phone registered at 127.0.0.1:" + std::to_string(device.port)), 1u);

  Message taken("/a/x", {Value(1.5f), Value("s")});
  loop->net(sender, taken, std::nullopt, Clock::now());
  // Handed in within the same turn as the message the device wants, so a leak past its "/a/"
  // prefix would show up in the bundle or as a second datagram.
  loop->net(sender, Message("/b/y", {Value(1)}), std::nullopt, Clock::now());
  loop->deliver();
  auto bytes = device.recv();
  ASSERT_TRUE(bytes);
  // One message in the turn: a bundle holding exactly its bytes.
  EXPECT_EQ(*bytes, bundles::bundle_bytes(std::vector<Bytes>{*taken.encode()}));
  EXPECT_FALSE(device.recv(100ms));

  // Only the address and port that said hello say bye.
  loop->net(SockAddr{IpAddr::v4(127, 0, 0, 1), device.port}, Message("/zelmor/hub/bye", {Value("phone")}), std::nullopt,
            Clock::now());
  // The bye above names the right device but comes from the device's receiving port, while the
  // hello came from `sender`. It has to leave the registration as it was.
  EXPECT_EQ(loop->router().devices().size(), 1u);
  loop->net(sender, Message("/zelmor/hub/bye", {Value("phone")}), std::nullopt, Clock::now());
  EXPECT_TRUE(loop->router().devices().empty());
  EXPECT_EQ(lines_with("device phone said bye"), 1u);
  // The same message that was delivered before the bye, so its absence now can only come from the
  // registration being gone.
  loop->net(sender, taken, std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_FALSE(device.recv(100ms));
}

TEST_F(LoopTest, AHelloThatWouldLoopBackIsRefusedAndNotWelcomed) {
  auto loop = make();
  // The port announced is the hub's own, on the address the hello comes from. With "/" subscribed,
  // whatever the hub sent to this device would arrive back at the hub.
  Message looping("/zelmor/hub/hello", {Value("me"), Value(static_cast<std::int32_t>(hub_port.port)), Value("/")});
  loop->net(sender, looping, std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_TRUE(loop->router().devices().empty());
  EXPECT_EQ(lines_with("bad hello from 127.0.0.1:45000"), 1u);
  // `hub_port` listens where a welcome would have gone, so silence here means that the refusal is
  // not answered on the wire either.
  EXPECT_FALSE(hub_port.recv(100ms));
}

TEST_F(LoopTest, ASenderOfEndlessNewNamesIsRefusedWithOneWarningAndARealDeviceIsStillWelcomed) {
  auto loop = make();
  Peer flood, real;
  // The count goes past the table's total limit as well as past one sender's share, so the size
  // checked below shows which of the two stops a single sender.
  for (std::size_t i = 0; i < dest_table::max_devices + 500; ++i) {
    loop->net(sender, hello(flood, "fake" + std::to_string(i), "/x/"), std::nullopt, Clock::now());
  }
  // One sender holds its share of names, however many it announces.
  EXPECT_EQ(loop->router().devices().size(), dest_table::max_names_per_sender);
  // The text stops before the number in the name. It would match a warning about any of the
  // refused names, so a count of one means the later refusals were silent.
  EXPECT_EQ(lines_with("bad hello from 127.0.0.1:45000: hello from fake"), 1u);
  // A device it announced before its share was full is served as ever.
  loop->net(sender, hello(real, "fake3", "/a/"), std::nullopt, Clock::now());
  // The hello above reuses the name "fake3" with another port. The name is already held, so it
  // takes no further place in the share, and the device's messages now go to `real`.
  loop->net(sender, Message("/a/x", {Value(1)}), std::nullopt, Clock::now());
  loop->deliver();
  // The welcome arrives at the same socket, so the message is searched for instead of comparing
  // the whole list.
  std::vector<Message> got = real.messages();
  EXPECT_NE(std::find(got.begin(), got.end(), Message("/a/x", {Value(1)})), got.end());
}

TEST_F(LoopTest, RefusedAddressesAreDroppedWithOneWarningPerSender) {
  Peer device;
  auto loop = make();
  // Subscribed to "/", the device would get any address that was let in, which makes its silence
  // below a test of the refusal and not of its own rules.
  loop->net(sender, hello(device, "phone", "/"), std::nullopt, Clock::now());
  loop->deliver();
  (void)device.messages();
  SockAddr other{IpAddr::v4(127, 0, 0, 1), 45001};
  // `sender` comes back after `other`. Remembering just the last sender warned about would
  // therefore print a third line.
  for (const SockAddr& from : {sender, sender, other, sender}) {
    loop->net(from, Message("/zelmor/local/midi/x", {Value(1)}), std::nullopt, Clock::now());
  }
  loop->deliver();
  EXPECT_TRUE(device.messages(100ms).empty());
  // The counter takes in all four refusals, while the log below has one line for each of the two
  // senders.
  EXPECT_EQ(loop->stats().refused, 4u);
  EXPECT_EQ(lines_with("refusing /zelmor/local/midi/x from 127.0.0.1:45000"), 1u);
  EXPECT_EQ(lines_with("refusing /zelmor/local/midi/x from 127.0.0.1:45001"), 1u);
}

TEST(WarnedSenders, AFloodOfSourcePortsStaysWithinItsBound) {
  WarnedSenders warned;
  // An insert returns true for a sender not yet remembered. The port is part of what identifies
  // one, so 2000 ports of a single address are 2000 new senders.
  for (std::uint16_t port = 1; port <= 2000; ++port) EXPECT_TRUE(warned.insert(SockAddr{IpAddr::v4(10, 0, 0, 2), port}));
  // The latest sender has to be still remembered after the flood, or a steady stream from it would
  // be warned about again on each message.
  EXPECT_FALSE(warned.insert(SockAddr{IpAddr::v4(10, 0, 0, 2), 2000}));
}

TEST_F(LoopTest, ConfiguredDestinationsTakeWhatTheirRulesTakeAtTheirTiming) {
  Peer engine, td, none;
  // The delay applies to the destination of kind `td`. The plain one, `engine`, gets its copy
  // without waiting for it.
  config.sync.signal_delay_ms = 400;
  config.dest.push_back(dest("engine", engine.port, {"/a/"}));
  auto aligned = dest("td", td.port, {"/a/"});
  aligned.kind = config::DestKind::td;
  config.dest.push_back(aligned);
  // An empty rule list takes nothing; it does not stand for "everything".
  config.dest.push_back(dest("none", none.port, {}));
  auto loop = make();
  // One instant serves as the arrival time of both messages and as the base of the measurement, so
  // the time spent in the test itself does not enter the 400 ms.
  const Instant at = Clock::now();
  loop->net(sender, Message("/a/1"), std::nullopt, at);
  loop->net(sender, Message("/b/1"), std::nullopt, at);
  loop->deliver();
  // After the delivery only the held copy for `td` remains, so the next due time is that copy's:
  // arrival plus 400 ms.
  auto due = loop->next_due();
  ASSERT_TRUE(due);
  const double waited = std::chrono::duration<double, std::milli>(*due - at).count();
  EXPECT_NEAR(waited, 400, 2);
  // A turn well before the due time must not release the held copy.
  loop->turn(1ms);
  EXPECT_TRUE(td.messages(50ms).empty());
  EXPECT_EQ(engine.messages(150ms), std::vector<Message>{Message("/a/1")});
  // One turn may end before the copy is due, so turns are repeated until 5 ms past that time.
  do {
    loop->turn(20ms);
  } while (Clock::now() < *due + 5ms);
  // Exactly one message: the copy leaves once although several turns ran, and "/b/1" was never
  // held for a destination whose rules do not take it.
  EXPECT_EQ(td.messages(), std::vector<Message>{Message("/a/1")});
  EXPECT_TRUE(none.messages(50ms).empty());
}

TEST_F(LoopTest, ATurnsMessagesForOneDestinationLeaveInBundlesUpToMaxPacket) {
  Peer engine;
  // Each of these messages encodes to 16 bytes: 8 for the padded address, 4 for the type tags and
  // 4 for the integer. A bundle adds a 4-byte size to each and has a 16-byte header, so nine fit
  // (196 bytes) and a tenth would make 216. Thirty messages therefore need at least four
  // datagrams.
  config.osc.max_packet = 200;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto loop = make();
  for (int i = 0; i < 30; ++i) loop->net(sender, Message("/m/" + std::to_string(i), {Value(i)}), std::nullopt, Clock::now());
  loop->deliver();
  std::vector<Message> got;
  int datagrams = 0;
  // The number of datagrams is not fixed in advance; the loop ends when none has come for 200 ms.
  while (auto b = engine.recv(200ms)) {
    ++datagrams;
    EXPECT_LE(b->size(), 200u);
    auto packet = ovanti_osc::wire::parse(*b);
    ASSERT_TRUE(packet);
    for (const auto& t : packet->messages()) got.push_back(*t.message);
  }
  ASSERT_EQ(got.size(), 30u);
  // The order has to hold across the bundles too, not just inside one.
  for (int i = 0; i < 30; ++i) EXPECT_EQ(got[i].address, "/m/" + std::to_string(i));
  EXPECT_GT(datagrams, 1);
  // `out` counts messages, not datagrams: 30 here, however many bundles carried them.
  EXPECT_EQ(loop->stats().out, 30u);

  // A burst waiting on the main port is taken one packet a turn, each
  // delivered in its own turn.
  for (int i = 0; i < 3; ++i) {
    auto packet = ovanti_osc::wire::parse(*Message("/b/" + std::to_string(i), {Value(i)}).encode());
    // These go through the queue of the main port instead of through `net`, so it is `turn` that
    // has to fetch them. All three are waiting before the first turn starts.
    ASSERT_EQ(inbound.first.send(osc_in::Inbound{*packet, sender}), ovanti_rt::Sent::sent);
  }
  for (int i = 0; i < 3; ++i) {
    loop->turn(0ms);
    // The count goes 31, 32, 33. A turn that emptied the queue would show 33 at once and put the
    // three messages into one bundle.
    EXPECT_EQ(loop->stats().out, 31u + i);
    auto b = engine.recv(200ms);
    ASSERT_TRUE(b);
    auto packet = ovanti_osc::wire::parse(*b);
    ASSERT_TRUE(packet);
    ASSERT_EQ(packet->messages().size(), 1u);
    EXPECT_EQ(packet->messages()[0].message->address, "/b/" + std::to_string(i));
  }
}

// The turn's datagrams to announced devices leave together: each one the
// system refuses (lo's broadcast address without leave to broadcast, an
// IPv6 device on the IPv4 send socket) is told once and counts one failed
// round, and every other device still gets all of its own.
TEST_F(LoopTest, DevicesServedInOneTurnAreServedWhicheverOfThemFails) {
  // With 20-byte bundle entries and a 16-byte header, nine messages fit in 200 bytes. The 20 sent
  // below make at least three datagrams for each device, so a failure partway through would have
  // something left to lose.
  config.osc.max_packet = 200;
  auto loop = make();
  Peer first, second, unreachable;
  loop->net(sender, hello(first, "first", "/a/"), std::nullopt, Clock::now());
  // The host a device is served at is taken from where its hello came from; the hello itself gives
  // the port. A made-up source address is thus enough to register a device that cannot be reached.
  loop->net(SockAddr{IpAddr::v6_loopback(), 45000}, hello(unreachable, "v6", "/a/"), std::nullopt, Clock::now());
  loop->net(SockAddr{IpAddr::v4(127, 255, 255, 255), 45000}, hello(unreachable, "broadcast", "/a/"), std::nullopt,
            Clock::now());
  // Announced after the two unreachable devices, while `first` came before them, so a failure that
  // stopped the round would be seen whichever side it cut off.
  loop->net(sender, hello(second, "second", "/a/"), std::nullopt, Clock::now());
  loop->deliver();
  // A device stays registered even where nothing can be sent to it.
  ASSERT_EQ(loop->router().devices().size(), 4u);
  (void)first.messages(50ms);
  (void)second.messages(50ms);
  // Read after the welcomes, so that whatever those added to the counters stays out of the
  // differences checked below.
  const std::uint64_t failed = loop->stats().failed_rounds, out = loop->stats().out;

  // Enough for several bundles each.
  for (int i = 0; i < 20; ++i)
    loop->net(sender, Message("/a/" + std::to_string(i), {Value(i)}), std::nullopt, Clock::now());
  loop->deliver();
  for (const Peer* device : {&first, &second}) {
    const auto got = device->messages();
    ASSERT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i].address, "/a/" + std::to_string(i));
  }
  // One failed round for each of the two unreachable devices, although several datagrams were
  // meant for each.
  EXPECT_EQ(loop->stats().failed_rounds, failed + 2);
  // Two devices reached times 20 messages. What was meant for the unreachable ones is not counted
  // as sent.
  EXPECT_EQ(loop->stats().out, out + 40);
  // Each told once a minute, not once a datagram.
  EXPECT_EQ(lines_with("device v6 ([::1]:"), 1u);
  // The text ends at the colon because the port is whatever the test's socket was given.
  EXPECT_EQ(lines_with("device broadcast (127.255.255.255:"), 1u);
}

TEST_F(LoopTest, AnInputOnItsOwnPortClaimsItsMessagesWithPrefixAndRewrites) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto ch = osc_channel("pad");
  ch.port = 0;  // never opened: the test hands its messages in itself
  // The prefix is put on first and the rewrites see the result: "/old" becomes "/zelmor/pad/old"
  // and then "/zelmor/pad/new", while "/x" matches no rewrite and stays "/zelmor/pad/x". A rewrite
  // written against the bare "/old" would not describe this address.
  ch.prefix = "/zelmor/pad";
  ch.rewrite = std::vector<config::Rewrite>{{"/zelmor/pad/old", "/zelmor/pad/new", std::nullopt, false}};
  // A filter on the shared input that would take the address if it were claimed there.
  config.input[0].channel[0].filter = std::vector<std::string>{"/"};
  config.input[0].channel.push_back(ch);
  auto loop = make();
  // Place 0 is the hub's catch-all entry and place 1 the shared OSC channel, so the channel added
  // above is at 2.
  auto key = loop->inputs().applied.at(2).key;
  // The key says which channel the message came in on. The claim follows it and not the filters,
  // so the "/" filter of the shared channel does not get the message.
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
  // `pending` holds the signals that the next turn picks up as the hub's own, without a network
  // sender.
  pending.push_back(Generated{ovanti_time::HostTime::now().nanos, Message("/zelmor/local/clock/bpm", {Value(120.0f)}), nullptr});
  // Nobody subscribes to this address; it is here for the count below.
  pending.push_back(Generated{0, Message("/zelmor/local/audio/main/rms", {Value(0.5f)}), nullptr});
  loop->turn(1ms);
  EXPECT_EQ(device.messages(), (std::vector<Message>{Message("/zelmor/local/clock/bpm", {Value(120.0f)})}));
  // The hello and the two generated signals. A signal counts as in whether or not something takes
  // it.
  EXPECT_EQ(loop->stats().in, 3u);
}

TEST_F(LoopTest, ReplayedSignalsLeaveForWhatRunsInReplayAndActionsAreNotSent) {
  Peer live, replay;
  config.dest.push_back(dest("live", live.port, {"/"}));
  config.dest.back().modes = std::vector<std::string>{"run"};
  config.dest.push_back(dest("tape", replay.port, {"/"}));
  config.dest.back().modes = std::vector<std::string>{"replay"};
  // Two queues feed the replay side: one carries bare messages, the other adds a time and the key
  // of the channel that the message plays on.
  auto [plain_tx, plain_rx] = ovanti_rt::locked_queue<Message>(16, wake);
  auto [keyed_tx, keyed_rx] = ovanti_rt::locked_queue<router::Replayed>(16, wake);
  // The receiving ends are moved into the setup when the loop is made, so this has to be assigned
  // before `make`, and the test keeps just the sending ends.
  adjust = [&](router::Setup& s) {
    s.replayed = std::move(plain_rx);
    s.replayed_keyed = std::move(keyed_rx);
  };
  auto loop = make();
  // The keyed one plays on the channel of a replay the plane started.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  Playing playing;
  playing.hub = "replay";
  playing.channels.push_back(inputs::InputChannel::make("osc", zelmor_api::state::InputKind::osc));
  // The key must equal the one sent with "/knob" below: it is what ties that message to this
  // channel.
  playing.channels.back().key = 0x70000001u;
  sync->replays.push_back(playing);
  // The replay's channel has to be known before a message with its key is read, so the command
  // comes before the sends.
  loop->command(command::Sync{sync}, Clock::now());
  ASSERT_EQ(plain_tx.send(Message("/fader", {Value(0.5f)})), ovanti_rt::Sent::sent);
  // The rule "/" of `tape` would take this address, so its absence there shows that replayed
  // actions are held back before the destinations' rules matter.
  ASSERT_EQ(plain_tx.send(Message("/zelmor/action/nothing", {Value(1.0f)})), ovanti_rt::Sent::sent);
  ASSERT_EQ(keyed_tx.send(router::Replayed{Message("/knob", {Value(2)}), 0, 0x70000001u}), ovanti_rt::Sent::sent);
  loop->turn(1ms);
  EXPECT_EQ(replay.messages(), (std::vector<Message>{Message("/fader", {Value(0.5f)}), Message("/knob", {Value(2)})}));
  EXPECT_TRUE(live.messages(50ms).empty());
  // The action counts as in although it is not sent on.
  EXPECT_EQ(loop->stats().in, 3u);
}

// A mapping row's send is a live signal like any other: a destination
// that runs only in replay is sent none of it.
TEST_F(LoopTest, AMappingsSendReachesOnlyADestinationActiveInItsMode) {
  Peer live, tape;
  // No rules on either destination, so nothing reaches them by subscription and whatever arrives
  // was sent by a mapping row.
  config.dest.push_back(dest("live", live.port, {}));
  config.dest.push_back(dest("tape", tape.port, {}));
  config.dest.back().modes = std::vector<std::string>{"replay"};
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // A row with just a control and an action; its optional settings stay empty.
  auto row = [](std::string control, std::string action) {
    return zelmor_api::control::MappingRow{std::move(control), std::move(action), std::nullopt,
                                           std::nullopt,       std::nullopt,      std::nullopt};
  };
  // In an action "osc/live/x" the second part names the destination and the rest becomes the
  // address, here "/x". The value 0.5 goes through unchanged.
  sync->mappings = {{"osc", "osc", {row("/slider/1", "osc/live/x"), row("/slider/2", "osc/tape/y")}}};
  loop->command(command::Sync{sync}, Clock::now());
  loop->net(sender, Message("/slider/1", {Value(0.5f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/slider/2", {Value(0.5f)}), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(live.messages(), std::vector<Message>{Message("/x", {Value(0.5f)})});
  // The row for "/slider/2" does match and names `tape`, so it is the destination's mode that
  // keeps the send from it.
  EXPECT_TRUE(tape.messages(50ms).empty());
}

// A mapping's send that cannot be written (a NUL in its address) is said
// with the destination it was for; the sends after it still go.
TEST_F(LoopTest, AMappingsSendThatDoesNotEncodeIsSaidWithItsDestination) {
  Peer live;
  config.dest.push_back(dest("live", live.port, {}));
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  auto row = [](std::string control, std::string action) {
    return zelmor_api::control::MappingRow{std::move(control), std::move(action), std::nullopt,
                                           std::nullopt,       std::nullopt,      std::nullopt};
  };
  // The explicit length of 12 keeps the NUL and the "b" after it. Built from the literal alone,
  // the string would end at the NUL and give "osc/live/a", which encodes without trouble.
  sync->mappings = {
      {"osc", "osc", {row("/slider/1", std::string("osc/live/a\0b", 12)), row("/slider/2", "osc/live/y")}}};
  loop->command(command::Sync{sync}, Clock::now());
  loop->net(sender, Message("/slider/1", {Value(0.5f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/slider/2", {Value(0.5f)}), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(live.messages(), std::vector<Message>{Message("/y", {Value(0.5f)})});
  // Matched in two pieces, which leaves open how the address is written from its NUL on.
  const auto said = std::ranges::count_if(g_lines, [](const std::string& line) {
    return line.find("unencodable mapping send /a") != std::string::npos && line.find(" to live: ") != std::string::npos;
  });
  EXPECT_EQ(said, 1) << ::testing::PrintToString(g_lines);
}

TEST_F(LoopTest, TheStatsLineCountsMessagesPerSecond) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  // Passing true turns on the stats line, which the rig collects in `printed`.
  auto loop = make(true);
  for (int i = 0; i < 4; ++i) loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  // The first argument is the time covered: four messages in and four out over 2 s print as 2/s.
  // The malformed count is a running total given by the caller, and its growth is printed without
  // being divided.
  loop->report(2s, {3});
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], "devices=0 in=2/s out=2/s malformed=3 send_errors=0\n");
  EXPECT_EQ(lines_with("hub: 3 malformed packet(s) since start (ovanti-zelmor run --stats shows the per-second counts)"),
            1u);
  // The total is still 3, so the growth is 0. The message counts restart from the last report as
  // well.
  loop->report(1s, {3});
  EXPECT_EQ(printed[1], "devices=0 in=0/s out=0/s malformed=0 send_errors=0\n");
}

TEST_F(LoopTest, PacketsDroppedForAFullQueueOrBufferAreNotCalledMalformed) {
  auto loop = make(true);
  // The totals are, in order, malformed packets, packets lost to the full queue and packets the
  // system dropped.
  loop->report(1s, {0, 5, 2});
  ASSERT_EQ(printed.size(), 1u);
  // The two drop counts appear when there is something to tell; the line for malformed packets
  // alone, in the test before, leaves them out.
  EXPECT_EQ(printed[0], "devices=0 in=0/s out=0/s malformed=0 overflow=5 kernel_drop=2 send_errors=0\n");
  EXPECT_EQ(
      lines_with("hub: 5 packet(s) dropped: the router's input queue was full, 2 packet(s) dropped by the "
                 "system: the receive buffer was full since start"),
      1u);
  EXPECT_EQ(lines_with("malformed packet(s)"), 0u);
  // One more system drop and no new overflow: 3 - 2 = 1 and 5 - 5 = 0. The zero is printed too,
  // beside the count that moved.
  loop->report(1s, {0, 5, 3});
  EXPECT_EQ(printed[1], "devices=0 in=0/s out=0/s malformed=0 overflow=0 kernel_drop=1 send_errors=0\n");
}

TEST_F(LoopTest, ADestsCommandReplacesTheConfiguredDestinations) {
  Peer before, after;
  config.dest.push_back(dest("a", before.port, {"/"}));
  auto loop = make();
  auto list = std::make_shared<std::vector<config::DestConfig>>();
  list->push_back(dest("b", after.port, {"/"}));
  // The list replaces the whole table, it is not merged in: "a" is gone because the new list does
  // not name it.
  loop->command(command::Dests{list}, Clock::now());
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_TRUE(before.messages(50ms).empty());
  EXPECT_EQ(after.messages(), std::vector<Message>{Message("/x")});
}

TEST_F(LoopTest, ADestinationsRewritesChangeWhatOnlyItGets) {
  // The message is encoded once for the destinations that take it as it
  // is, before the rewriting one and after it.
  Peer before, rewritten, plain;
  // The order of the three destinations matters here: the rewriting one stands between two that
  // share the unrewritten message.
  config.dest.push_back(dest("before", before.port, {"/"}));
  auto d = dest("rewritten", rewritten.port, {"/"});
  // The first rewrite swaps the prefix, so "/a/x" leaves as "/b/x" alone. The second also maps the
  // value onto 10 to 20, where 0.5 gives 10 + 0.5 * 10 = 15, and its last field keeps the original
  // beside the result.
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
  const std::vector<Message> as_sent{Message("/a/x", {Value(0.5f)}), Message("/k", {Value(0.5f)}),
                                     Message("/c", {Value(0.5f)})};
  // `plain` is served after the rewriting destination, so a rewrite that touched the shared
  // message or its encoded bytes would show here.
  EXPECT_EQ(plain.messages(), as_sent);
  EXPECT_EQ(before.messages(), as_sent);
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
  // Mute and enable differ for an OSC channel: a muted one still lets its messages through to the
  // destinations, a disabled one does not claim them and they go nowhere.
  for (const Case& c : {Case{"plain", false, true, true}, Case{"muted", true, true, true},
                        Case{"disabled", false, false, false}}) {
    Peer engine;
    // Assigned, not appended, because the fixture's configuration lives on from case to case and
    // the earlier engine must not stay in it.
    config.dest = {dest("engine", engine.port, {"/"})};
    config.input[0].channel[0].mute = c.mute;
    config.input[0].channel[0].enabled = c.enabled;
    auto loop = make();
    // Fresh queues for the loop that the next case makes, so that it shares none with this one.
    inbound = ovanti_rt::locked_queue<osc_in::Inbound>(1024, wake);
    tagged = ovanti_rt::locked_queue<osc_in::Tagged>(1024, wake);
    loop->net(sender, Message("/x"), std::nullopt, Clock::now());
    loop->deliver();
    EXPECT_EQ(engine.messages(100ms).size(), c.delivered ? 1u : 0u) << c.what;
  }
}

TEST_F(LoopTest, OnlyThisMachinesInputTableIsInForce) {
  auto ch = osc_channel("pads");
  ch.port = 0;
  // A second input table under another machine's name, beside the fixture's own.
  config.input.push_back(osc_input("stage", {ch}));
  auto loop = make();
  // The catch-all entry and the channel "osc" of the first table. "pads" is missing, so the other
  // machine's table adds nothing.
  ASSERT_EQ(loop->inputs().applied.size(), 2u);
  EXPECT_EQ(loop->inputs().applied[0].key, zelmor::inputs::CATCH_ALL_KEY);
  EXPECT_EQ(loop->inputs().applied[1].name, "osc");
}

// A channel's offset says how late its signals arrive: the aligned readers
// hold them for the alignment latency less that offset, once.
TEST_F(LoopTest, ADelayedInputIsHeldForTheAlignmentLatencyLessItsOffset) {
  Peer td;
  config.sync.signal_delay_ms = 400;
  // The signal is taken to be 100 ms late already, so it waits 400 - 100 = 300 ms from its
  // arrival.
  config.input[0].channel[0].offset_ms = 100;
  auto aligned = dest("td", td.port, {"/"});
  aligned.kind = config::DestKind::td;
  config.dest.push_back(aligned);
  auto loop = make();
  const Instant at = Clock::now();
  loop->net(sender, Message("/a"), std::nullopt, at);
  // The hold is set up as the message comes in; no turn or delivery is needed before the due time
  // can be asked for.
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
  // The third argument of `net` below picks the channel by number. This makes sure that 2 is the
  // pad; 1 is the shared channel.
  ASSERT_EQ(loop->inputs().applied.at(2).name, "pad");
  // One second back is more than the 400 ms delay, so all three signals are overdue and a single
  // turn releases them.
  const Instant t = Clock::now() - std::chrono::seconds(1);
  loop->net(sender, Message("/a/1"), 1, t);
  // This one and "/a/3" are both due at t + 500 ms. Emptying the first channel's tape before the
  // second's would put "/a/3" ahead of "/b/2".
  loop->net(sender, Message("/b/2"), 2, t + 100ms);
  loop->net(sender, Message("/a/3"), 1, t + 100ms);
  loop->turn(1ms);
  EXPECT_EQ(td.messages(), (std::vector<Message>{Message("/a/1"), Message("/b/2"), Message("/a/3")}));
}

TEST_F(LoopTest, SignalsOfKeyedDevicesAreAdmittedUnderTheirOwnRows) {
  Peer engine;
  config.dest.push_back(dest("engine", engine.port, {"/"}));
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  auto& apc = sync->inputs.entry("apc", zelmor::inputs::InputKind::midi);
  // The row stays in the table, disabled. Its device is refused outright and does not fall back on
  // the hub's own entry.
  apc.enabled = false;
  auto& phone = sync->inputs.entry("phone", zelmor::inputs::InputKind::device);
  phone.mute = true;
  // These lists tie a device's name to a key; the row of the same name then decides what becomes
  // of its signals.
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
  // Sent beside the refused message to show that the loop still delivers what comes from the same
  // sender.
  loop->net(sender, Message("/y"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(engine.messages(), std::vector<Message>{Message("/y")});
}

// The local rows follow the hub's own entry: a MIDI device with a row of
// its own plays its own file's rows, so a control bound there and in the
// local file fires once.
TEST_F(LoopTest, LocalRowsTakeOnlyTheSignalsOnTheHubsOwnEntry) {
  Peer out;
  config.dest.push_back(dest("out", out.port, {}));
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  // The row is left enabled, so the signal of "apc" is admitted. What keeps it from the local rows
  // is the entry it is admitted under.
  sync->inputs.entry("apc", zelmor::inputs::InputKind::midi);
  sync->midi.push_back({"apc", 7});
  auto row = [](std::string control, std::string action) {
    return zelmor_api::control::MappingRow{std::move(control), std::move(action), std::nullopt,
                                           std::nullopt,       std::nullopt,      std::nullopt};
  };
  // Both controls are bound in the local mapping and both signals are sent. Only "other" has no
  // row of its own, so it alone is on the hub's entry and fires its send, "/other".
  sync->mappings = {{"local",
                     "local",
                     {row("/zelmor/local/midi/apc/cc/1", "osc/out/apc"),
                      row("/zelmor/local/midi/other/cc/1", "osc/out/other")}}};
  loop->command(command::Sync{sync}, Clock::now());
  pending.push_back(Generated{0, Message("/zelmor/local/midi/apc/cc/1", {Value(1.0f)}), nullptr});
  pending.push_back(Generated{0, Message("/zelmor/local/midi/other/cc/1", {Value(1.0f)}), nullptr});
  loop->turn(1ms);
  loop->deliver();
  std::vector<std::string> sent;
  for (const Message& m : out.messages()) sent.push_back(m.address);
  EXPECT_EQ(sent, std::vector<std::string>{"/other"});
}

}  // namespace
}  // namespace zelmor::router
