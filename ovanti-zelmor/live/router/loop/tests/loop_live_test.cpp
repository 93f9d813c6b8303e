// The router loop's live side: the tap, takes, steady flags, solo and mutes,
// surfaces, swaps and video parameters.
#include <set>

#include "ovanti-zelmor/live/router/loop/tests/loop_rig.hpp"
#include "zelmor-api-rings/rings.hpp"

namespace zelmor::router {
namespace {

using namespace loop_rig;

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
  EXPECT_EQ(loop->seen().size(), 2u);  // the hub's own hello is never shown
  EXPECT_FALSE(tap->take_event());     // no page is open

  tap->set_pages(1);
  loop->command(command::Watch{std::make_shared<std::map<std::string, std::uint32_t>>(
                    std::map<std::string, std::uint32_t>{{"/other", 1}})},
                now);
  loop->net(sender, Message("/x/y", {Value(1)}), std::nullopt, now);
  EXPECT_FALSE(tap->take_event());
  loop->command(command::Watch{std::make_shared<std::map<std::string, std::uint32_t>>(
                    std::map<std::string, std::uint32_t>{{"*", 1}})},
                now);
  loop->net(sender, Message("/x/y", {Value(true)}), std::nullopt, now);
  auto event = tap->take_event();
  ASSERT_TRUE(event);
  auto* osc = std::get_if<event::Osc>(&*event);
  ASSERT_TRUE(osc);
  EXPECT_EQ(osc->addr, "/x/y");
  EXPECT_EQ(osc->v, 1.0f);
  EXPECT_EQ(osc->src, "127.0.0.1:45000");
  EXPECT_TRUE(osc->channel.starts_with("local")) << osc->channel;

  // A device's short address is shown, and noted, under the canonical twin
  // that destinations get.
  const std::size_t noted = loop->seen().size();
  loop->net(sender, Message("/zelmor/My Phone/x", {Value(0.5f)}), std::nullopt, now);
  event = tap->take_event();
  ASSERT_TRUE(event);
  osc = std::get_if<event::Osc>(&*event);
  ASSERT_TRUE(osc);
  EXPECT_EQ(osc->addr, "/zelmor/local/dev/my-phone/x");
  loop->generated(Message("/zelmor/local/dev/my-phone/x", {Value(0.5f)}), now);
  EXPECT_EQ(loop->seen().size(), noted + 1);  // one address, noted twice
}

// A destination's rewrite and a mapping row's send are addresses the hub
// makes on the way out: the seen table has them beside what came in.
TEST_F(LoopTest, WhatTheHubMakesOnTheWayOutIsNotedBesideWhatCameIn) {
  Peer rewritten, mapped;
  auto d = dest("rewritten", rewritten.port, {"/a/"});
  d.rewrite = {config::Rewrite{"/a/", "/b/", std::nullopt, false}};
  config.dest.push_back(d);
  config.dest.push_back(dest("mapped", mapped.port, {}));
  adjust = [&](router::Setup& s) { s.console = ConsoleSide{}; };
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->mappings = {
      {"osc",
       "osc",
       {{"/slider/1", "osc/mapped/x", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
  loop->command(command::Sync{sync}, Clock::now());
  loop->net(sender, Message("/a/1", {Value(0.5f)}), std::nullopt, Clock::now());
  EXPECT_EQ(loop->seen().size(), 2u);  // "/a/1" as it came, "/b/1" as the rewrite made it
  loop->net(sender, Message("/slider/1", {Value(0.5f)}), std::nullopt, Clock::now());
  EXPECT_EQ(loop->seen().size(), 4u);  // "/slider/1", and "/x" the mapping sent
  loop->deliver();
  EXPECT_EQ(rewritten.messages(), std::vector<Message>{Message("/b/1", {Value(0.5f)})});
  EXPECT_EQ(mapped.messages(), std::vector<Message>{Message("/x", {Value(0.5f)})});
}

// The window's ring carries a message on the key of the channel it came in
// on, and the hub's own (its clock) on the catch-all's, which no channel row
// has: the window counts each against the row it belongs to.
TEST_F(LoopTest, TheWindowsRingKeysEachMessageByTheChannelItCameInOn) {
  auto pads = osc_channel("pads");
  pads.filter = std::vector<std::string>{"/pads/"};
  config.input[0].channel.push_back(pads);
  auto tap = std::make_shared<Tap>();
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.tap = tap;
    s.console = std::move(console);
  };
  auto loop = make();
  auto [producers, rings] = zelmor_api::ring::rings();
  rings.set_every_message(true);
  tap->attach_rings(std::move(producers));
  const auto now = Clock::now();
  loop->net(sender, Message("/pads/1", {Value(1.0f)}), std::nullopt, now);
  loop->net(sender, Message("/x/y", {Value(1.0f)}), std::nullopt, now);
  loop->generated(Message("/zelmor/local/clock/beat", {Value(2.0f)}), now);
  std::vector<zelmor_api::frames::AudioFrame> audio;
  std::vector<zelmor_api::frames::OscFrame> osc;
  rings.drain(audio, osc);
  const auto key_of = [&](std::string_view name) {
    for (const auto& a : loop->inputs().applied)
      if (a.name == name) return a.key;
    return zelmor::inputs::NO_KEY;
  };
  ASSERT_NE(key_of("pads"), key_of("osc"));
  std::map<std::string, std::uint32_t> keys;
  for (const auto& f : osc) keys[f.address] = f.key.value;
  EXPECT_EQ(keys, (std::map<std::string, std::uint32_t>{{"/pads/1", key_of("pads")},
                                                         {"/x/y", key_of("osc")},
                                                         {"/zelmor/local/clock/beat", zelmor::inputs::CATCH_ALL_KEY}}));
}

TEST_F(LoopTest, ARecordedTakeStartsWithTheHeldValuesAndGetsWhatIsRouted) {
  TakeRig rig;
  adjust = [&](router::Setup& s) { s.recording = rig.slot; };
  auto loop = make();
  loop->net(sender, Message("/fader", {Value(0.25f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/fader", {Value(0.75f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/zelmor/action/go", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/zelmor/hub/bye", {Value("x")}), std::nullopt, Clock::now());
  rig.start("one");
  loop->follow_recorder();
  loop->net(sender, Message("/zelmor/action/go", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/knob", {Value(1)}), std::nullopt, Clock::now());
  takes::Take one = rig.written(0, "one");
  EXPECT_EQ(addresses(one), (std::vector<std::string>{"/fader", "/zelmor/action/go", "/knob"}));
  EXPECT_EQ(one.events[0].message, Message("/fader", {Value(0.75f)}));
  EXPECT_EQ(one.events[0].t_us, 0u);
  EXPECT_EQ(one.delays.size(), 1u);
  ASSERT_EQ(one.origins.size(), 1u);
  EXPECT_TRUE(one.origins.begin()->second.ends_with(" 127.0.0.1:45000")) << one.origins.begin()->second;

  // Stopped and started again within one turn: a new take, seeded again;
  // the press was never held.
  **rig.slot->try_lock() = nullptr;
  rig.start("two");
  loop->follow_recorder();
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
    loop->generated(Message("/zelmor/local/midi/keys/raw", {Value(std::move(bytes))}), Clock::now());
  };
  unit({0xB0, 7, 10});
  unit({7, 90});  // running status: controller 7 moves again
  unit({0x90, 60, 100});
  unit({0x90, 62, 100, 0x80, 62, 0});
  loop->net(sender, Message("/fader", {Value(0.5f)}), std::nullopt, Clock::now());
  rig.start("one");
  loop->follow_recorder();
  unit({0xB0, 1, 5});
  takes::Take one = rig.written(0, "one");
  ASSERT_EQ(addresses(one), (std::vector<std::string>{"/fader", "/zelmor/local/midi/keys/raw",
                                                      "/zelmor/local/midi/keys/raw", "/zelmor/local/midi/keys/raw"}));
  EXPECT_EQ(one.events[1].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0xB0, 7, 90})}));
  EXPECT_EQ(one.events[2].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0x90, 60, 100})}));
  EXPECT_EQ(one.events[3].message, Message("/zelmor/local/midi/keys/raw", {Value(Bytes{0xB0, 1, 5})}));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(one.events[i].t_us, 0u);
}

// ---- What the router follows for the publishers and the plane ----------

// The video side's live parameters: the OSC addresses driving them, or
// nothing while its lock is busy.
struct DrivenVideo : zelmor_video::live::hub::VideoLive {
  std::optional<std::vector<std::string>> names = std::vector<std::string>{};
  std::optional<std::vector<std::string>> try_names() const override { return names; }
};

TEST_F(LoopTest, TheSteadyFlagsFollowWhatTakesTheClockAndTheLevelsAtMostEveryTenthOfASecond) {
  auto wanted = std::make_shared<steady::Wanted>();
  auto video = std::make_shared<DrivenVideo>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    s.wanted = wanted;
    ConsoleSide console;
    console.commands = std::move(commands_rx);
    console.video_live = video;
    s.console = std::move(console);
  };
  Peer clock_taker;
  auto loop = make();
  auto ring = std::make_shared<steady::Wake>();
  wanted->attach(ring);
  auto flags = [&] { return std::pair{wanted->clock.load(), wanted->audio.load()}; };
  auto with_mapping = [&](std::string name, std::string model, std::string control) {
    auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
    sync->mappings = {
        {std::move(name),
         std::move(model),
         {{std::move(control), "latch", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
    return std::shared_ptr<const SyncState>(std::move(sync));
  };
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
      // A row of the mapping that follows the hub's own signals takes what
      // its control's pattern matches; a mapping of another model does not.
      {[&] {
         loop->command(command::Sync{with_mapping("local", "local", "/zelmor/local/audio/main/p*")}, now);
       },
       {false, true}},
      {[&] { loop->command(command::Sync{with_mapping("local", "osc", "/zelmor/local/clock/beat")}, now); },
       {false, false}},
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
    loop->follow_steady(now + 50ms);  // within 100 ms of the last decision: nothing decided
    EXPECT_EQ(flags(), before);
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
  loop->command(command::Dests{list}, now);
  now += 100ms;
  loop->follow_steady(now);
  EXPECT_EQ(flags(), std::pair(false, false));
  video->names = std::vector<std::string>{};
  loop->follow_steady(now + 1ms);
  EXPECT_EQ(flags(), std::pair(false, true));

  // The turn decides too.
  loop->command(command::Dests{std::make_shared<std::vector<config::DestConfig>>()}, now);
  const auto deadline = Clock::now() + 20s;
  while (flags() != std::pair(false, false) && Clock::now() < deadline) loop->turn(1ms);
  EXPECT_EQ(flags(), std::pair(false, false));
}

// What the plane hears on the tap's control queue, by kind.
struct Heard {
  std::vector<std::vector<std::string>> soloed;
  std::vector<std::vector<std::pair<std::string, bool>>> in_live, out_live;
};
Heard heard_from(Tap& tap) {
  Heard h;
  while (auto e = tap.take_control()) {
    if (auto* s = std::get_if<event::Soloed>(&*e)) h.soloed.push_back(s->channels);
    if (auto* i = std::get_if<event::InLive>(&*e)) h.in_live.push_back(i->inputs);
    if (auto* o = std::get_if<event::OutLive>(&*e)) h.out_live.push_back(o->outputs);
  }
  return h;
}

config::ChannelConfig audio_channel(std::string name) {
  config::ChannelConfig ch;
  ch.name = std::move(name);
  ch.kind = config::InputKind::audio;
  ch.source = "Built-in Microphone";
  return ch;
}

// The device rows the plane was sent, oldest first.
std::vector<std::vector<dest_table::DeviceInfo>> devices_sent(Tap& tap) {
  std::vector<std::vector<dest_table::DeviceInfo>> out;
  while (auto e = tap.take_control())
    if (auto* d = std::get_if<event::Devices>(&*e)) out.push_back(d->devices);
  return out;
}

// The addresses the hub has seen reach the plane with no page or window
// open: a preview asked then answers from them.
TEST_F(LoopTest, SeenAddressesReachThePlaneWhileNothingWatches) {
  auto tap = std::make_shared<Tap>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.tap = tap;
    console.commands = std::move(commands_rx);
    s.console = std::move(console);
  };
  auto loop = make();
  ASSERT_FALSE(tap->observed());
  loop->net(sender, Message("/np/one", {Value(0.5f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/np/two", {Value(0.5f)}), std::nullopt, Clock::now());
  std::set<std::string> seen;
  const auto deadline = Clock::now() + 10s;
  while (!(seen.contains("/np/one") && seen.contains("/np/two")) && Clock::now() < deadline) {
    loop->turn(10ms);
    while (auto e = tap->take_control())
      if (auto* s = std::get_if<event::SeenAddrs>(&*e))
        for (const auto& row : s->changed) seen.insert(row.addr);
  }
  EXPECT_TRUE(seen.contains("/np/one"));
  EXPECT_TRUE(seen.contains("/np/two"));
}

// A device says hello every second or two: the plane hears of it again only
// when what it announces changed (a new port, new prefixes), so its row never
// shows where it no longer listens.
TEST_F(LoopTest, AHelloThatMovesAKnownDeviceReachesThePlaneAndOneThatRepeatsDoesNot) {
  Asked asked;
  auto tap = std::make_shared<Tap>();
  adjust = audio_and_console(asked, tap);
  auto loop = make();
  Peer first, moved;
  loop->net(sender, hello(first, "phone", "/a/"), std::nullopt, Clock::now());
  ASSERT_EQ(devices_sent(*tap).size(), 1u);
  loop->net(sender, hello(first, "phone", "/a/"), std::nullopt, Clock::now());
  EXPECT_TRUE(devices_sent(*tap).empty());
  loop->net(sender, hello(moved, "phone", "/a/"), std::nullopt, Clock::now());
  auto sent = devices_sent(*tap);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1u);
  EXPECT_EQ(sent[0][0].addr.port, moved.port);
  loop->net(sender, hello(moved, "phone", "/a/,/b/"), std::nullopt, Clock::now());
  sent = devices_sent(*tap);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][0].rules, (std::vector<std::string>{"/a/", "/b/"}));
}

// A gain in `main` moves the mix plan alone; one in `replays` feeds a monitor sum.
TEST_F(LoopTest, AGainEditHandsOverOnlyThePlansItMoves) {
  config.input = {osc_input("local", {audio_channel("mic")})};
  Asked asked;
  adjust = audio_and_console(asked, std::make_shared<Tap>());
  auto loop = make();
  const std::string mic = "local\u00B7mic";
  const std::size_t mixes = asked.mixes.size(), monitors = asked.monitors.size();
  loop->command(command::Gains{{{"main", mic, 0.5f}}}, Clock::now());
  ASSERT_EQ(asked.mixes.size(), mixes + 1);
  EXPECT_EQ(asked.mixes.back().inputs.back().gain, 0.5f);
  EXPECT_EQ(asked.monitors.size(), monitors);
  loop->command(command::Gains{{{"replays", mic, 0.25f}}}, Clock::now());
  EXPECT_EQ(asked.monitors.size(), monitors + 1);
}

// A worker that takes values gets a gain of `main` as one, resolved to the
// channel's place and slot, and no plan; what it refuses, and a gain of
// another mix, goes with a whole plan that holds it.
TEST_F(LoopTest, AGainOfMainReachesTheWorkerAsAValue) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  Asked asked;
  asked.take_values = true;
  adjust = audio_and_console(asked, std::make_shared<Tap>());
  auto loop = make();
  const std::string keys = "local\u00B7keys";
  ASSERT_FALSE(asked.mixes.empty());
  const std::vector<ovanti_mix::MixInput>& inputs = asked.mixes.back().inputs;
  const auto at =
      std::ranges::find_if(inputs, [&](const ovanti_mix::MixInput& in) { return in.label == keys; });
  ASSERT_NE(at, inputs.end());
  const auto place = static_cast<std::size_t>(at - inputs.begin());
  const std::int32_t slot = at->slot;
  const std::size_t mixes = asked.mixes.size(), monitors = asked.monitors.size();

  loop->command(command::Gains{{{"main", keys, 0.5f}}}, Clock::now());
  loop->command(command::Gains{{{"main", keys, 0.5f}}}, Clock::now());  // held already: nothing goes
  EXPECT_EQ(asked.values,
            (std::vector<ovanti_mix::ValueEdit>{{place, slot, ovanti_mix::ValueEdit::Param::gain, 0.5f}}));
  EXPECT_EQ(asked.mixes.size(), mixes);
  EXPECT_EQ(asked.monitors.size(), monitors);

  asked.take_values = false;
  loop->command(command::Gains{{{"main", keys, 0.25f}}}, Clock::now());
  ASSERT_EQ(asked.mixes.size(), mixes + 1);
  EXPECT_EQ(asked.mixes.back().inputs[place].gain, 0.25f);
  asked.take_values = true;
  loop->command(command::Gains{{{"replays", keys, 0.5f}}}, Clock::now());
  EXPECT_EQ(asked.values.size(), 1u);
  EXPECT_EQ(asked.monitors.size(), monitors + 1);
}

// A gain of a mix of the user's own or of `replays` that an output plays
// reaches the worker as a send, resolved to the mix's slot and the
// channel's, and no plan; the monitor plans made later hold it, and a muted
// crossing sends nothing.
TEST_F(LoopTest, AGainOfAUserMixReachesTheWorkerAsASend) {
  config.input = {osc_input("local", {audio_channel("mic"), audio_channel("keys")})};
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
  config::MixConfig band;
  band.name = "band";
  band.gains = {{mic, 1.0f}, {keys, 1.0f}};
  band.mute = {mic};
  config.mix.push_back(band);
  config::DestConfig phones;
  phones.name = "phones";
  phones.audio_out = "Headphones";
  phones.mix = "band";
  config::DestConfig booth = phones;
  booth.name = "booth";
  booth.mix = "replays";
  config.dest = {phones, booth};
  Asked asked;
  asked.take_values = true;
  adjust = audio_and_console(asked, std::make_shared<Tap>());
  auto loop = make();
  ASSERT_FALSE(asked.mixes.empty());
  ASSERT_FALSE(asked.monitors.empty());
  const std::vector<ovanti_mix::MixInput>& inputs = asked.mixes.back().inputs;
  const auto place_of = [&](const std::string& id) {
    return static_cast<std::size_t>(
        std::ranges::find_if(inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; }) -
        inputs.begin());
  };
  const std::size_t at = place_of(keys), muted = place_of(mic);
  ASSERT_LT(at, inputs.size());
  ASSERT_LT(muted, inputs.size());
  const std::int32_t slot = inputs[at].slot, mic_slot = inputs[muted].slot;
  const auto summed = [&](const ovanti_mix::MonitorPlan& plan, std::string_view mix = "band") {
    const auto entry = std::ranges::find_if(plan.entries, [&](const auto& e) { return e.mix == mix; });
    return entry == plan.entries.end() || !entry->sum ? ovanti_mix::MonitorSum{} : *entry->sum;
  };
  const std::uint64_t mix = summed(asked.monitors.back()).mix_slot;
  ASSERT_NE(mix, 0u);
  const std::size_t mixes = asked.mixes.size(), monitors = asked.monitors.size();

  loop->command(command::Gains{{{"band", keys, 0.5f}}}, Clock::now());
  loop->command(command::Gains{{{"band", mic, 0.25f}}}, Clock::now());
  using P = ovanti_mix::ValueEdit::Param;
  EXPECT_EQ(asked.values, (std::vector<ovanti_mix::ValueEdit>{{at, slot, P::send, 0.5f, mix},
                                                              {muted, mic_slot, P::send, 0.0f, mix}}));
  EXPECT_EQ(asked.mixes.size(), mixes);
  EXPECT_EQ(asked.monitors.size(), monitors);

  loop->command(command::Gains{{{"replays", keys, 0.25f}}}, Clock::now());
  ASSERT_EQ(asked.values.size(), 3u);
  EXPECT_EQ(asked.values.back(), (ovanti_mix::ValueEdit{at, slot, P::send, 0.25f, 0}));
  EXPECT_EQ(asked.monitors.size(), monitors);

  // What the worker refuses goes with a whole monitor plan, which holds
  // every send carried before.
  asked.take_values = false;
  loop->command(command::Gains{{{"band", keys, 0.75f}}}, Clock::now());
  ASSERT_EQ(asked.monitors.size(), monitors + 1);
  using Sent = std::vector<std::pair<std::int32_t, float>>;
  EXPECT_EQ(summed(asked.monitors.back()).gains, (Sent{{slot, 0.75f}}));
  EXPECT_EQ(summed(asked.monitors.back(), "replays").gains, (Sent{{slot, 0.25f}}));
  EXPECT_EQ(asked.values.size(), 3u);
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
  const std::size_t mixes = asked.mixes.size();

  loop->command(command::Solo{mic, true}, Clock::now());
  loop->command(command::Solo{mic, true}, Clock::now());  // already soloed: no follow
  loop->command(command::Solo{"local\u00B7nobody", true}, Clock::now());
  loop->command(command::Solo{keys, false}, Clock::now());  // never soloed
  loop->command(command::Solo{keys, true}, Clock::now());
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{mic}, {mic, keys}}));
  ASSERT_EQ(asked.monitors.size(), 3u);
  EXPECT_EQ(asked.monitors[1], asked.monitors[0]);
  EXPECT_EQ(asked.monitors[2], asked.monitors[0]);
  EXPECT_EQ(asked.mixes.size(), mixes);

  // A channel that leaves the mix takes its solo with it; one that stays keeps it.
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  std::erase_if(sync->inputs.channels, [](const inputs::InputChannel& c) { return c.name == "keys"; });
  loop->command(command::Sync{sync}, Clock::now());
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{mic}}));
  loop->command(command::Solo{mic, false}, Clock::now());
  EXPECT_EQ(heard_from(*tap).soloed, (std::vector<std::vector<std::string>>{{}}));
}

// An engine whose controllers hold live values the test sets.
struct HoldingEngine : LiveEngine {
  void hold(const std::string& id, LiveMix::Param param, float value) { live_mix_.set(in_main, id, param, value); }
};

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
  HoldingEngine* held = engine.get();
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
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
  EXPECT_TRUE(input(mic).main_muted);  // in main alone
  EXPECT_FALSE(input(mic).main);
  EXPECT_EQ(input(keys).gain, 1.0f);

  // The plane lets go of the mic's live mute: both hear of it at once.
  loop->command(command::ReleaseInput{mic}, Clock::now());
  EXPECT_EQ(heard_from(*tap).in_live, std::vector<Held>{{}});
  EXPECT_FALSE(input(mic).main_muted);
  EXPECT_TRUE(input(mic).main);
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
  audio->outputs.clear();
  EXPECT_TRUE(held->set_out_mute(control::action::Pick::named("booth"), true));
  audio->outputs_busy = 1;
  loop->command(command::Dests{dests}, Clock::now());
  EXPECT_EQ(heard_from(*tap).out_live, (std::vector<Held>{{{"booth", true}}}));
  EXPECT_TRUE(audio->outputs.empty());
  loop->turn(0ms);
  EXPECT_EQ(audio->outputs, (std::vector<Held>{{{"booth", true}}}));
  loop->turn(0ms);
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
  auto registry = surfaces::Surfaces::make();
  const auto layout = control::mapping::layout_of("launch-control-xl");
  ASSERT_TRUE(layout);
  registry->add("launch-control-xl", "launch-control-xl", {"port"}, *layout);
  adjust = [&](router::Setup& s) {
    s.audio = audio;
    ConsoleSide console;
    console.surfaces = registry;
    s.console = std::move(console);
  };
  auto loop = make();
  loop->turn(0ms);
  auto gain = [&] {
    const auto& plan = asked.mixes.back();
    return std::ranges::find_if(plan.inputs, [](const auto& in) { return in.label == "local\u00B7mic"; })->gain;
  };
  auto light = [&] {
    const auto fader = *layout->by_path("fader/1");
    return registry->list().at(0).looks.at(fader.id);
  };
  const std::size_t before = asked.mixes.size();
  const std::string fader = "/zelmor/local/surface/launch-control-xl/fader/1";
  loop->generated(Message(fader, {Value(0.2f)}), Clock::now());  // far from unity: waits
  EXPECT_EQ(asked.mixes.size(), before);
  EXPECT_EQ(light(), ovanti_surface::Light(ovanti_surface::Solid{ovanti_surface::Rgb{64, 0, 0}}));
  loop->generated(Message(fader, {Value(0.74f)}), Clock::now());  // within 0.02 of unity: caught
  loop->generated(Message(fader, {Value(0.5f)}), Clock::now());
  ASSERT_GT(asked.mixes.size(), before);
  EXPECT_NEAR(gain(), zelmor_api::taper::gain_at(0.5f), 1e-4f);
  EXPECT_EQ(light(), ovanti_surface::Light(ovanti_surface::Solid{ovanti_surface::Rgb{0, 159, 0}}));
}

// The test's mix worker and a beat clock at 120 BPM (a beat every 500 ms),
// its next beat at `beat_at`.
std::function<void(router::Setup&)> beating(std::shared_ptr<TestAudio> audio, const Instant& beat_at) {
  return [audio, &beat_at](router::Setup& s) {
    s.audio = audio;
    s.beat = [&beat_at](Instant at) -> std::optional<layers::switching::LinkReport> {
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
  Instant beat_at = Clock::now() + 100ms;
  adjust = beating(std::make_shared<TestAudio>(asked), beat_at);
  auto loop = make();
  auto muted = [&](const char* id) {
    const auto& plan = asked.mixes.back();
    return std::ranges::find_if(plan.inputs, [&](const auto& in) { return in.label == id; })->main_muted;
  };
  const std::string mic = "local\u00B7mic", keys = "local\u00B7keys";
  loop->net(sender, Message("/zelmor/action/mix/main/channel/keys/mute", {Value(1.0f)}), std::nullopt, Clock::now());
  loop->net(sender, Message("/zelmor/action/swap/mix/main/mic/keys/next/beat", {Value(1.0f)}), std::nullopt,
            Clock::now());
  ASSERT_TRUE(loop->next_due());
  EXPECT_NEAR(std::chrono::duration<double>(*loop->next_due() - beat_at).count(), 0.0, 0.005);
  EXPECT_FALSE(muted(mic.c_str()));
  // The mix as it will stand on the beat is armed for the beat's host time.
  ASSERT_FALSE(asked.armed_plans.empty());
  const auto& armed = asked.armed_plans.back();
  ASSERT_TRUE(armed);
  EXPECT_EQ(armed->at, ovanti_time::HostTime::from_instant(*loop->next_due()).nanos);
  auto armed_muted = [&](const std::string& id) {
    return std::ranges::find_if(armed->mix.inputs, [&](const auto& in) { return in.label == id; })->main_muted;
  };
  EXPECT_TRUE(armed_muted(mic));
  EXPECT_FALSE(armed_muted(keys));
  while (Clock::now() < beat_at) loop->turn(5ms);
  loop->turn(0ms);
  EXPECT_TRUE(muted(mic.c_str()));
  EXPECT_FALSE(muted(keys.c_str()));
  EXPECT_FALSE(asked.armed_plans.back());  // fired: nothing left to arm

  // 30 ms after a bar's line (beat 4): at once.
  beat_at = Clock::now() - 30ms;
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
  loop->turn(0ms);
  const auto heard = lights.messages(100ms);
  const auto armed = std::ranges::find(heard, swap + "/armed", &Message::address);
  ASSERT_NE(armed, heard.end()) << "no armed state sent on the beat";
  EXPECT_EQ(armed->args, (std::vector<Value>{Value(0)}));
}

// A signal whose address drives a live video parameter sets it, whatever
// its origin, when its first argument is a number.
TEST_F(LoopTest, OscDrivenVideoParametersFollowTheirAddress) {
  namespace live = zelmor_video::live;
  auto video = zelmor_video::live::hub::VideoLive::make();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.video_live = video;
    console.commands = std::move(commands_rx);
    s.console = std::move(console);
  };
  auto loop = make();
  const std::string address = "/zelmor/local/midi/apc/cc/1";
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::osc, address}};
  auto cells = video->live()->register_cells(entries);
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

// A device's short address drives a parameter named by the address as sent
// and one named by its canonical twin, live and played back from a take.
TEST_F(LoopTest, AShortAddressDrivesByItselfAndByItsTwin) {
  namespace live = zelmor_video::live;
  auto video = zelmor_video::live::hub::VideoLive::make();
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.video_live = video;
    s.console = std::move(console);
  };
  auto loop = make();
  const std::vector<std::pair<live::Family, std::string>> entries{
      {live::Family::osc, "/zelmor/fader/2"}, {live::Family::osc, "/zelmor/local/dev/fader/2"}};
  auto cells = video->live()->register_cells(entries);
  loop->net(sender, Message("/zelmor/fader/2", {Value(0.4f)}), std::nullopt, Clock::now());
  EXPECT_EQ(cells[0]->value.load(), 0.4f);
  EXPECT_EQ(cells[1]->value.load(), 0.4f);
  loop->replayed(Message("/zelmor/fader/2", {Value(0.6f)}), std::nullopt, Clock::now());
  EXPECT_EQ(cells[0]->value.load(), 0.6f);
  EXPECT_EQ(cells[1]->value.load(), 0.6f);
}

// The video side's OSC cells as a test sees them; busy while `busy` > 0.
struct BusyOsc : zelmor_video::live::hub::VideoLive {
  int busy = 0;
  bool osc(std::string_view address, float value) override {
    if (busy > 0) return false;
    return VideoLive::osc(address, value);
  }
};

// An OSC value that arrives while the cells are busy (a new setup
// registering them) is kept and lands once they are free: the last value of
// a fader that stopped moving meanwhile, never an older one after a newer.
TEST_F(LoopTest, AnOscValueHeldWhileTheCellsAreBusyLandsLater) {
  namespace live = zelmor_video::live;
  auto video = std::make_shared<BusyOsc>();
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.video_live = video;
    s.console = std::move(console);
  };
  auto loop = make();
  const std::string address = "/zelmor/local/midi/apc/cc/1";
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::osc, address}};
  auto cells = video->live()->register_cells(entries);
  video->busy = 1;
  loop->generated(Message(address, {Value(0.25f)}), Clock::now());
  loop->generated(Message(address, {Value(0.75f)}), Clock::now());
  loop->retry_held();
  EXPECT_TRUE(std::isnan(cells[0]->value.load())) << "nothing lands while busy";
  video->busy = 0;
  loop->retry_held();
  EXPECT_EQ(cells[0]->value.load(), 0.75f);
  loop->generated(Message(address, {Value(0.5f)}), Clock::now());
  loop->retry_held();
  EXPECT_EQ(cells[0]->value.load(), 0.5f);
}

// A loop with an XL's first fader mapped to a parameter of the video side.
struct FaderLoopTest : LoopTest {
  std::unique_ptr<Loop> fader_on(std::shared_ptr<zelmor_video::live::hub::VideoLive> video,
                                 const std::string& param) {
    auto registry = surfaces::Surfaces::make();
    registry->add("xl", "launch-control-xl", {"port"}, *control::mapping::layout_of("launch-control-xl"));
    adjust = [registry, video](router::Setup& s) {
      ConsoleSide console;
      console.surfaces = registry;
      console.video_live = video;
      s.console = std::move(console);
    };
    auto loop = make();
    auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
    sync->mappings = {{"xl", "launch-control-xl",
                       {{"fader/1", param, std::nullopt, std::nullopt, std::nullopt, std::nullopt}}}};
    loop->command(command::Sync{sync}, Clock::now());
    return loop;
  }
};

// A surface fader bound to a shader parameter lands in its cell, and the
// render thread is rung: also when the video side registers the cell only
// after the tables were compiled, and again when it registers it anew.
TEST_F(FaderLoopTest, ASurfaceFaderBoundToAShaderParameterSetsItsCell) {
  namespace live = zelmor_video::live;
  auto video = zelmor_video::live::hub::VideoLive::make();
  const std::string param = "video/screen/glow/gain";
  auto loop = fader_on(video, param);
  int rings = 0;
  video->live()->ring_with([&] { ++rings; });
  const std::vector<std::pair<live::Family, std::string>> entries{{live::Family::controller, param}};
  const std::string fader = "/zelmor/local/surface/xl/fader/1";
  for (int registration = 0; registration < 2; ++registration) {
    SCOPED_TRACE(registration);
    (void)video->live()->register_cells({});  // the old cell is dropped
    auto cells = video->live()->register_cells(entries);
    for (float v : {0.25f, 0.75f}) {
      const int before = rings;
      loop->generated(Message(fader, {Value(v)}), Clock::now());
      EXPECT_EQ(cells[0]->value.load(), v);
      EXPECT_EQ(rings, before + 1);
    }
  }
}

// The video side's controller values as a test sees them; busy while
// `busy` > 0.
struct BusyValues : zelmor_video::live::hub::VideoLive {
  std::vector<float> written;
  int busy = 0;
  bool try_write(const zelmor_video::live::hub::VideoWrite& write) override {
    if (busy-- > 0) return false;
    written.push_back(write.value);
    return true;
  }
};

// A fader move held while the video cells are busy lands before the moves
// that came after it: the parameter ends where the fader stopped.
TEST_F(FaderLoopTest, AHeldShaderParameterMoveLandsBeforeTheMovesAfterIt) {
  auto video = std::make_shared<BusyValues>();
  auto loop = fader_on(video, "video/screen/glow/gain");
  video->busy = 1;
  const std::string fader = "/zelmor/local/surface/xl/fader/1";
  loop->generated(Message(fader, {Value(0.25f)}), Clock::now());
  loop->generated(Message(fader, {Value(0.75f)}), Clock::now());
  loop->retry_held();
  EXPECT_EQ(video->written, (std::vector<float>{0.25f, 0.75f}));
}

// The video side's live routes as a test sees them; busy while `busy` > 0.
struct RecordedRoutes : zelmor_video::live::hub::VideoLive {
  std::vector<zelmor_video::live::hub::Write> written;
  int busy = 0;
  bool try_apply(const zelmor_video::live::hub::Write& write) override {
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
  auto routes = std::make_shared<RecordedRoutes>();
  auto [commands_tx, commands_rx] = ovanti_rt::locked_queue<RouterCmd>(16, wake);
  adjust = [&](router::Setup& s) {
    ConsoleSide console;
    console.tap = tap;
    console.video_live = routes;
    console.commands = std::move(commands_rx);
    s.console = std::move(console);
  };
  auto loop = make();
  auto sync = std::make_shared<SyncState>(SyncState::from_config(config));
  sync->video.mixes = {control::swap::SetupMix{"screen", {{"a", 1.0f}, {"b", 0.0f}}, {}, {"video/screen/a", "video/screen/b"}}};
  loop->command(command::Sync{sync}, Clock::now());
  while (tap->take_control()) {
  }
  routes->busy = 1;
  loop->net(sender, Message("/zelmor/action/swap/video/screen/shader/a/b/next/now", {Value(1.0f)}), std::nullopt,
            Clock::now());
  EXPECT_TRUE(routes->written.empty());  // busy: held for the next turn
  std::this_thread::sleep_for(25ms);
  loop->turn(0ms);
  using zelmor_video::live::hub::Driver;
  EXPECT_EQ(routes->written,
            (std::vector<zelmor_video::live::hub::Write>{
                zelmor_video::live::hub::Value{"video/screen/a", 0.0f, Driver::controller},
                zelmor_video::live::hub::Value{"video/screen/b", 1.0f, Driver::controller}}));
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
  // The moment is 20 ms by the router's clock: a try whose turns a loaded
  // machine held past it tells nothing, and is made again on a loop of its own.
  struct Try : LoopTest {
    Peer before, after;
    void TestBody() override {}
  };
  auto stamp = [](Instant at) { return ovanti_time::HostTime::from_instant(at).nanos; };
  std::unique_ptr<Try> rig;
  std::unique_ptr<Loop> loop;
  std::shared_ptr<SyncState> sync;
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 50) << "no try's turns came within 20 ms of the edge";
    loop.reset();
    rig = std::make_unique<Try>();
    rig->config.dest.push_back(dest("a", rig->before.port, {"/zelmor/local/clock/"}));
    loop = rig->make();
    sync = std::make_shared<SyncState>(SyncState::from_config(rig->config));
    auto list = std::make_shared<std::vector<config::DestConfig>>(
        std::vector{dest("b", rig->after.port, {"/zelmor/local/clock/"})});
    const Instant edge = Clock::now() - 10ms;
    loop->command(command::Arm{Switch{sync, list, edge}}, Clock::now());
    loop->turn(0ms);  // the switch goes live
    rig->pending.push_back(Generated{stamp(edge - 5ms), Message("/zelmor/local/clock/old"), nullptr});
    loop->turn(0ms);
    const bool in_time = Clock::now() - edge < 20ms;
    loop->deliver();
    if (!in_time) {
      rig->before.messages();
      rig->after.messages();
      continue;
    }
    EXPECT_EQ(rig->before.messages(), std::vector<Message>{Message("/zelmor/local/clock/old")});
    EXPECT_TRUE(rig->after.messages().empty());
    break;
  }
  // 25 ms after the edge the moment is gone: the new destinations take it.
  const Instant late_edge = Clock::now() - 25ms;
  auto back = std::make_shared<std::vector<config::DestConfig>>(
      std::vector{dest("a", rig->before.port, {"/zelmor/local/clock/"})});
  loop->command(command::Arm{Switch{sync, back, late_edge}}, Clock::now());
  loop->turn(0ms);
  rig->pending.push_back(Generated{stamp(late_edge - 5ms), Message("/zelmor/local/clock/new"), nullptr});
  loop->turn(0ms);
  loop->deliver();
  EXPECT_EQ(rig->before.messages(), std::vector<Message>{Message("/zelmor/local/clock/new")});
  EXPECT_TRUE(rig->after.messages().empty());
}

}  // namespace
}  // namespace zelmor::router
