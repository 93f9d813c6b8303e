// The router loop with its neighbours: the resolver, the mix worker, the
// destinations' status, action states and the sync settings.
#include "ovanti-zelmor/live/router/loop/tests/loop_rig.hpp"

namespace zelmor::router {
namespace {

using namespace loop_rig;

// Each step feeds the loop one lookup outcome and compares the log with the lines that outcome
// must add. The steps share one loop, so a step's result depends on the state left by those before
// it and their order can't be changed.
TEST_F(LoopTest, LookupOutcomesAreLoggedOncePerChangeAndResolveAsksAgain) {
  config::DestConfig named = dest("td", 9001, {"/"});
  named.host = "stage.example";
  config::DestConfig literal = dest("lit", 9002, {"/"});
  literal.host = "10.0.0.5";
  // The order here fixes the indexes used below: `statics()[0]` is the named destination and
  // `statics()[1]` the literal address.
  config.dest = {named, literal};
  auto loop = make();
  const std::string warned = "destination td: stage.example doesn't resolve; retrying every 5 s";
  // One outcome and the exact log lines it must add. An empty list demands silence, as when the
  // same address or the same failure arrives twice in a row.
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
    // Marks the log's end before the step, so that lines of earlier steps don't count in the
    // comparison.
    const std::size_t from = g_lines.size();
    if (step.batch) {
      loop->apply_resolved(std::move(*step.batch));
    } else {
      // The command puts the named destination's lookup back to pending. That is why the failure
      // in the step after it is warned about anew, although the last answer before the command was
      // a failure too.
      loop->command(command::Resolve{}, Clock::now());
      EXPECT_EQ(loop->router().statics()[0].lookup, reach::Lookup::pending);
      EXPECT_EQ(loop->router().statics()[1].lookup, reach::Lookup::ok);  // an address is never looked up
    }
    EXPECT_EQ(lines_since(from), step.lines) << (g_lines.empty() ? "" : g_lines.back());
  }
  EXPECT_EQ(loop->router().statics()[0].addr, at("10.0.0.1", 9001));  // still sent to the last address
}

// Runs the real resolver against simulated names: the loop shares its host list and wake with it,
// and the answers come back through a queue that the loop empties in its turns.
TEST_F(LoopTest, HostNamesReachTheResolverAndResolveLooksThemUpAgainAtOnce) {
  auto names = std::make_shared<ovanti_platform::host::SimulatedHost>();
  names->set_names({{"stage.example", {IpAddr::v4(10, 0, 0, 1)}}});
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // `make()` applies this hook to the setup, so it has to be in place before the loop is made.
  adjust = [&](router::Setup& s) {
    s.hosts = std::make_shared<resolve::HostList>();
    s.kick = std::make_shared<resolve::Wake>();
    // The queue is made with the router's own wake. The receiving end stays in the setup, while
    // the sending end moves into the resolver.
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
    // The deadline turns a missing answer into a failed expectation instead of an endless loop.
    // The result is read from the address itself, so an answer that arrives in the last turn still
    // counts.
    const auto deadline = Clock::now() + 10s;
    while (loop->router().statics()[0].addr != want && Clock::now() < deadline) loop->turn(10ms);
    return loop->router().statics()[0].addr == want;
  };
  EXPECT_TRUE(turn_until(at("10.0.0.1", 9001)));
  // The new address must be in place before the command below. A kick that came first could look
  // up the old one, and with an hour between passes nothing would ask again before the deadline.
  names->set_names({{"stage.example", {IpAddr::v4(10, 0, 0, 2)}}});
  loop->command(command::Resolve{}, Clock::now());
  EXPECT_TRUE(turn_until(at("10.0.0.2", 9001)));
  EXPECT_EQ(lines_with("destination td now at 10.0.0.2:9001"), 1u);
  // Comes last, as both lookups above need the resolver running.
  stop->store(true);
}

TEST_F(LoopTest, TheMixWorkerFollowsTheSyncSettingsAndABusyLockIsTriedNextTurn) {
  Asked asked;
  adjust = [&](router::Setup& s) {
    s.engine = std::make_unique<TestEngine>(asked);
    s.audio = std::make_shared<TestAudio>(asked);
  };
  auto loop = make();
  // The first plans before the first turn: nothing of the OSC input is mixed.
  ASSERT_EQ(asked.mixes.size(), 1u);
  EXPECT_TRUE(asked.mixes[0].inputs.empty());
  ASSERT_EQ(asked.monitors.size(), 1u);
  EXPECT_EQ(asked.monitors[0].entries.size(), 1u);  // `main` alone

  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  inputs::InputChannel drums = inputs::InputChannel::make("drums", zelmor_api::state::InputKind::audio);
  drums.set_source("rtp:9000");
  sync->inputs.channels.push_back(drums);
  // Called once the channel has been added, so that the new row is numbered too.
  sync->inputs.number_keys();
  // Makes the worker refuse one hand-over. The plan from the command below is then held back, and
  // the next turn delivers it.
  asked.mix_busy = 1;
  loop->command(command::Sync{sync}, Clock::now());
  // Still the start-up plan alone: the refused one isn't recorded.
  EXPECT_EQ(asked.mixes.size(), 1u);
  loop->turn(0ms);
  ASSERT_EQ(asked.mixes.size(), 2u);
  // The OSC input is again left out, so the audio channel is the plan's one input, read from the
  // tape of its source.
  ASSERT_EQ(asked.mixes[1].inputs.size(), 1u);
  EXPECT_EQ(asked.mixes[1].inputs[0].source, ovanti_mix::MixSource::tape("rtp:9000"));
  loop->turn(0ms);
  EXPECT_EQ(asked.mixes.size(), 2u);  // handed: nothing pending
}

// Follows RTP destinations through both ways out: one that names no mix is a target of the program
// stream, one that names a mix gets a static stream of its own.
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
  EXPECT_EQ(lines_with("audio: RTP also to static destination 10.0.0.7:5004"), 1u);
  ASSERT_FALSE(asked.statics.empty());
  // A list was handed over, but an empty one: `pa` names no mix yet and so appears among the
  // targets below.
  EXPECT_TRUE(asked.statics.back().empty());
  ASSERT_FALSE(asked.targets.empty());
  EXPECT_EQ(asked.targets.back(),
            (std::vector<RtpTarget>{RtpTarget{at("10.0.0.7", 5004), 120.0f, output_key("pa")}}));

  // A user mix made while running, then named by the destination: its own
  // stream from its own slot, with the offset as its delay. A host name
  // gets one once it resolves; a busy hand-over is tried again next turn.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  ASSERT_TRUE(sync->crossings.make("band", {}));
  // The slot is read back from the crossings instead of being assumed, and the stream expected
  // below must carry the same one.
  const std::uint32_t slot = *sync->crossings.slot("band");
  loop->command(command::Sync{sync}, Clock::now());
  config::DestConfig band = rtp("pa", "10.0.0.7", 5004, 120);
  band.mix = "band";
  config::DestConfig named = rtp("hall", "hall.example", 5006, 0);
  named.mix = "replays";
  // Refuses the hand-over that the new destinations cause, so the list has to arrive with the turn
  // after it.
  asked.statics_busy = 1;
  loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>(std::vector{band, named})},
                Clock::now());
  // Counted after the refused attempt, so the one entry added next can be put down to the retry in
  // `turn`.
  const std::size_t handed = asked.statics.size();
  loop->turn(0ms);
  ASSERT_EQ(asked.statics.size(), handed + 1);
  // Just one stream, although two destinations name a mix: `hall.example` has no address yet. The
  // key is still that of `pa`, since keys follow the destination's name and not its mix.
  EXPECT_EQ(asked.statics.back(), (std::vector<StaticTarget>{StaticTarget{
                                      at("10.0.0.7", 5004), "band", slot, 120, output_key("pa")}}));
  // No turn is needed here: applying the answer hands over the longer list at once, as the lock is
  // no longer busy.
  loop->apply_resolved(resolve::Batch{{"hall", "hall.example", at("10.0.0.9", 5006)}});
  ASSERT_EQ(asked.statics.back().size(), 2u);
  EXPECT_EQ(asked.statics.back()[1],
            (StaticTarget{at("10.0.0.9", 5006), "replays", 0, 0, output_key("hall")}));
}

// The hand-over is a pair: the names of the devices that follow the music, and the delay in
// milliseconds.
TEST_F(LoopTest, TheDeviceDelayReachesTheOutputsWithEverySyncAndABusyLockIsTriedAgain) {
  Asked asked;
  adjust = [&](router::Setup& s) { s.audio = std::make_shared<TestAudio>(asked); };
  auto loop = make();
  ASSERT_FALSE(asked.delays.empty());
  EXPECT_EQ(asked.delays.back().second, 0u);

  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->device_delay_ms = 35;
  sync->follow["desk"] = config::DeviceFollow::music;
  asked.delays_busy = 1;
  // Taken before the command, unlike a count taken after it, so the check that follows shows the
  // busy lock kept the new delay back.
  const std::size_t handed = asked.delays.size();
  loop->command(command::Sync{sync}, Clock::now());
  EXPECT_EQ(asked.delays.size(), handed);  // busy: nothing handed
  loop->turn(0ms);
  ASSERT_EQ(asked.delays.size(), handed + 1);
  EXPECT_EQ(asked.delays.back(), (std::pair<std::vector<std::string>, std::uint32_t>{{"desk"}, 35}));
}

// Arms one switch an hour ahead and then the same one already due. Two peers show which
// destination list is live at each point.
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
  asked.arm_busy = 1;
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->armed_name = "chorus";
  auto list = std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("b", after.port, {"/"})});

  loop->command(command::Arm{Switch{sync, list, Clock::now() + 1h}}, Clock::now());
  EXPECT_EQ(asked.armed, (std::vector<std::optional<std::string>>{"chorus"}));
  // This counter includes the refused request, so the retry makes it 2, and staying at 2 a turn
  // later shows that the request was then accepted.
  EXPECT_EQ(asked.arms, 1);
  loop->turn(0ms);  // the worker's lock was busy: handed over again
  EXPECT_EQ(asked.arms, 2);
  loop->turn(0ms);
  EXPECT_EQ(asked.arms, 2);
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(before.messages(), std::vector<Message>{Message("/x")});  // not due yet

  // The due time has already passed, so the very next turn puts the new list in place; no sleep is
  // needed.
  loop->command(command::Arm{Switch{sync, list, Clock::now() - 1ms}}, Clock::now());
  loop->turn(0ms);
  loop->net(sender, Message("/y"), std::nullopt, Clock::now());
  loop->deliver();
  EXPECT_EQ(after.messages(), std::vector<Message>{Message("/y")});
  // Waits 50 ms for a stray packet, as silence can't be shown by an immediate look.
  EXPECT_TRUE(before.messages(50ms).empty());

  // An `Arm` without a switch disarms, which the worker sees as an empty name.
  loop->command(command::Arm{}, Clock::now());
  EXPECT_EQ(asked.armed.back(), std::nullopt);
}

// Publishes the status twice in each state: the first may log, the second must add nothing.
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
  loop->publish_status(Clock::now() + 2s);
  EXPECT_EQ(lines_with(warning), 1u);
  EXPECT_EQ(lines_with("destination h ("), 0u);  // no host: shown in the status, not warned about

  auto list =
      std::make_shared<std::vector<config::DestConfig>>(std::vector{dest("a", good.port, {"/"}), hostless});
  loop->command(command::Dests{list}, Clock::now());
  // Gives the replaced destination something to send before the status is looked at, so the
  // recovery rests on a real delivery to the new port.
  loop->net(sender, Message("/x"), std::nullopt, Clock::now());
  loop->deliver();
  loop->publish_status(Clock::now());
  loop->publish_status(Clock::now() + 1s);
  EXPECT_EQ(lines_with("destination a: sending again"), 1u);
  EXPECT_EQ(lines_with(warning), 1u);
}

// A destination sent RTP shows its audio in its status: the packet rate and
// errors of its static stream's sender, or just its port without one. A
// worker whose lock is busy puts the status off. The statuses go to the
// plane whether or not anything observes the live feed.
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
  // Nothing observes the tap: the statuses come all the same, since the
  // plane's periodic look runs on them.
  ASSERT_FALSE(tap->observed());
  while (tap->take_event()) {
  }
  // Empties the tap and keeps the newest status rows. No value means that no status was published
  // since the last call.
  auto rows = [&]() -> std::optional<std::vector<reach::DestStatus>> {
    std::optional<std::vector<reach::DestStatus>> out;
    while (auto event = tap->take_event()) {
      if (auto* status = std::get_if<event::DestStatus>(&*event)) out = status->rows;
    }
    return out;
  };
  const Instant t0 = Clock::now();
  // Puts off one status. The second call with the same `t0` must still publish, so a status that
  // was put off doesn't count as done.
  asked.reach_busy = 1;
  loop->publish_status(t0);
  EXPECT_FALSE(rows().has_value());
  reach::Reach sender;
  sender.sent = 100;
  asked.senders[at("10.0.0.7", 5004)] = sender;
  loop->publish_status(t0);
  ASSERT_TRUE(rows().has_value());
  // Moves the rate's starting point to 2 s with the count still at 100. The next status then sees
  // 50 more packets in 1 s, which is 50.0 per second; measured from `t0` it would be about 16.7.
  loop->publish_status(t0 + 2s);
  (void)rows();
  sender.sent = 150;
  sender.ok_at = t0 + 3s;
  asked.senders[at("10.0.0.7", 5004)] = sender;
  loop->publish_status(t0 + 3s);
  const auto list = rows();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].rtp, (reach::RtpStatus{5004, 50.0f, std::nullopt}));
  EXPECT_EQ((*list)[0].state, "ok");
  // `mon` names no mix and has no sender of its own, so it shows its port with a rate of 0.
  EXPECT_EQ((*list)[1].rtp, (reach::RtpStatus{5006, 0.0f, std::nullopt}));
  EXPECT_FALSE((*list)[2].rtp.has_value());
}

TEST_F(LoopTest, ActionStatesAreSentWhenTheyChangeAndAllAgainToANewAudience) {
  Asked asked;
  // Each row is a name, then active, then armed: `drop` starts active and `fill` idle, and neither
  // is armed.
  asked.states = {{"drop", 1, 0}, {"fill", 0, 0}};
  adjust = [&](router::Setup& s) { s.engine = std::make_unique<TestEngine>(asked); };
  Peer lights;
  config.dest.push_back(dest("lights", lights.port, {"/zelmor/action/"}));
  auto loop = make();
  Instant now = Clock::now();
  // Reads `now` by reference, so each `now +=` below moves the time the loop is given.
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
  // An empty watch changes no action, yet any state may have moved with a command, so the loop
  // looks again and sends the one value that differs.
  loop->command(command::Watch{}, now);
  EXPECT_EQ(published(), std::vector<Message>{state("/zelmor/action/fill/armed", 1)});
  now += 30ms;
  // The list is the same as before, but handing it over counts as a new audience: all four values
  // go out, changed or not.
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
  // Records the call under its number `n`, so the list below tells which of the two inlets
  // received a value.
  auto inlet = [&](int n) {
    return Inlet([&asked, n](std::uint32_t id, double value) {
      asked.calls.push_back(fmt::format("inlet {}: {} {}", n, id, value));
      return true;
    });
  };
  // While an inlet is set for 7, a value goes to it first and then to the engine. The second inlet
  // replaces the first, and after `nullopt` the engine alone gets the value.
  loop->command(command::Inlet{7, inlet(1)}, Clock::now());
  loop->command(command::Param{7, 2, 0.5}, Clock::now());
  loop->command(command::Inlet{7, inlet(2)}, Clock::now());
  loop->command(command::Param{7, 3, 0.25}, Clock::now());
  loop->command(command::Inlet{7, std::nullopt}, Clock::now());
  loop->command(command::Param{7, 2, 1}, Clock::now());
  loop->command(command::ReleaseDest{"mon"}, Clock::now());
  loop->command(command::ReleaseDest{"other"}, Clock::now());
  loop->command(command::ReleaseInput{"mic"}, Clock::now());
  loop->command(command::Solo{"keys", true}, Clock::now());
  // The order matters as much as the content. The three releases above add two "surfaces" entries
  // between them.
  EXPECT_EQ(asked.calls,
            (std::vector<std::string>{"inlet 1: 2 0.5", "engine param 7 2 0.5", "inlet 2: 3 0.25",
                                      "engine param 7 3 0.25", "engine param 7 2 1", "surfaces", "surfaces",
                                      "solo keys true"}));

  // The MIDI output ports the generators have open are copied when they change.
  opened->present[1].set({{"port-1", "Synth"}});
  loop->retry_held();
  EXPECT_EQ(loop->present_ports(), (shared_io::Present::List{{"port-1", "Synth"}}));
}

// Works through the delay sums on a bare `SyncState`, with no loop. The fields set in one step
// stay set for the next, so the 10 ms of path latency is part of each later alignment.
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
  EXPECT_EQ(s.aligned_ms(), 90u);
  EXPECT_EQ(s.read(1).delay, ovanti_base::Duration::from_millis(90));
  EXPECT_EQ(s.read(1).cap, ovanti_base::Duration::from_millis(5000));
  EXPECT_EQ(s.read(0).cap, ovanti_base::Duration::max());

  // A per-app channel arrives as late as its tap plus its own offset; routes chain.
  s.inputs.channels = {channel("tap", InputKind::audio, 100), channel("a", InputKind::audio, 20, "tap"),
                       channel("b", InputKind::audio, 30, "tap"), channel("synth", InputKind::midi, 900)};
  // `b` is fed by `a` here, so its offset runs along the whole chain: 100 + 20 + 30 = 150, not the
  // 130 its `of` would suggest. The alignment takes the latest channel plus path latency: 150 + 10
  // = 160.
  s.app_routes = {{"a", "tap", "", 0, false}, {"b", "a", "", 0, false}};
  EXPECT_EQ(s.local_offset("a"), 120u);
  EXPECT_EQ(s.local_offset("b"), 150u);
  EXPECT_EQ(s.aligned_ms(), 160u);  // the MIDI channel is not present
  // Once listed here the MIDI channel counts as present and becomes the latest: 900 + 10 = 910.
  s.midi = {{"synth", 1}};
  EXPECT_EQ(s.aligned_ms(), 910u);

  // Plug-in latency adds to a channel's offset uncapped; the alignment is capped.
  s.inputs.channels = {channel("slow", InputKind::osc, 4990)};
  s.path_latency = {{"local·slow", 20}};
  // 4990 + 20 = 5010 goes past the limit and stands, while the alignment, 5020 with the path
  // latency, is cut to 5000.
  EXPECT_EQ(s.local_offset("slow"), 5010u);
  EXPECT_EQ(s.aligned_ms(), 5000u);
  s.inputs.channels = {channel("x", InputKind::audio, 4000), channel("y", InputKind::audio, 3000)};
  s.app_routes = {{"y", "x", "", 0, false}};
  // 4000 + 3000 would be 7000, so the offset of a route is held to 5000 as well.
  EXPECT_EQ(s.app_offset("x", "y"), 5000u);
}

}  // namespace
}  // namespace zelmor::router
