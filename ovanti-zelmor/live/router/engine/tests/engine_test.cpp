// The live engine offline: a surface of our own in a registry, mapping rows,
// and a clock the tests step.
#include "ovanti-zelmor/live/router/engine/engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::router {
namespace {

using namespace std::chrono_literals;
using ovanti_surface::ControlKind;
using zelmor_api::control::MappingRow;
using zelmor_api::state::InputKind;
namespace act = control::action;
using P = LiveMix::Param;

inputs::InputChannel audio(std::string name, std::string source) {
  inputs::InputChannel c = inputs::InputChannel::make(std::move(name), InputKind::audio);
  c.set_source(std::move(source));
  return c;
}

MappingRow row(std::string control, std::string action, std::optional<Response> response = std::nullopt,
               std::optional<std::array<float, 2>> range = std::nullopt) {
  return MappingRow{std::move(control), std::move(action), response, range, std::nullopt, std::nullopt};
}

const std::string drums = "local\u00b7drums", mic = "local\u00b7mic", keys = "local\u00b7keys";

// A hub with three channels, a surface "desk" of a model of its own, and a
// clock the test steps.
struct Rig {
  std::shared_ptr<surfaces::Surfaces> surfaces = surfaces::Surfaces::make();
  Engine engine{surfaces};
  SyncState sync;
  Engine::Instant t0 = std::chrono::steady_clock::now();
  std::chrono::milliseconds at{0};

  Rig() {
    sync.inputs.channels = {audio("drums", "rtp:9000"), audio("mic", "rtp:9002"), audio("keys", "rtp:9004")};
    sync.inputs.number_keys();
    sync.offered = control::offers::Offered::of("warm", {"warm", "cold"}, {},
                                                {vibes::VibeOffer{"drop", vibes::OfferKind::knob, {}}});
    ovanti_surface::Layout layout;
    for (auto [path, kind] : {std::pair{"fader/1", ControlKind::fader()},
                              {"knob/1", ControlKind::knob()},
                              {"button/1", ControlKind::button()},
                              {"button/2", ControlKind::button()},
                              {"pad/1", ControlKind::pad(true, ovanti_surface::Pressure::Channel)},
                              {"pad/1/pressure", ControlKind::knob()},
                              {"enc/1", ControlKind::encoder()}})
      ovanti_surface::add_control(layout, path, std::nullopt, kind, {}, std::nullopt);
    layout.controls.back().ring = true;
    surfaces->add("desk", "desk-model", {"desk port"}, layout);
  }
  void map(std::vector<MappingRow> rows, std::string name = "desk", std::string model = "desk-model") {
    std::erase_if(sync.mappings, [&](const auto& m) { return m.name == name; });
    sync.mappings.push_back({std::move(name), std::move(model), std::move(rows)});
    engine.set_sync(sync);
    engine.compile();
  }
  Applied move(std::string_view control, float v, std::chrono::milliseconds after = 10ms) {
    at += after;
    return engine.apply("/zelmor/local/surface/desk/" + std::string(control), t0 + at, v);
  }
  Applied action(std::string_view text, float v) { return engine.osc(*act::Action::parse(text), v); }
  std::optional<float> gain(const std::string& id, std::string_view mix = in_main) const {
    return engine.live_mix().value(engine.plan(), mix, id, P::gain);
  }
  bool muted(const std::string& id) const {
    return engine.live_mix().value(engine.plan(), in_main, id, P::mute) == 1.0f;
  }
};

TEST(EngineTables, RowsBindWhatTheHubHasNowAndDeafOnesActAfterTheRebuildThatResolvesThem) {
  Rig rig;
  rig.sync.offered.knobs.clear();
  rig.map({row("fader/1", "mix/main/channel/#2/gain"), row("no/such", "mix/main/channel/#1/gain"),
           row("knob/1", "not an action"), row("knob/1", "knob/drop"),
           row("fader/1", "mix/main/channel/keys/mute"),
           row("button/1", "mix/main/channel/remote\u00b7x/gain"),
           row("button/2", "mix/mon/channel/#1/gain")});
  const Table& t = rig.engine.bound_tables().at(0);
  ASSERT_EQ(t.bounds.size(), 5u);
  // By control index; one control's rows in row order.
  EXPECT_EQ(t.bounds[0].target, Target(targets::Mix{mic, std::nullopt, MixParam::gain}));
  EXPECT_EQ(t.bounds[1].target, Target(targets::Mix{keys, std::nullopt, MixParam::mute}));
  EXPECT_EQ(t.bounds[2].target, Target(targets::Deaf{}));  // knob not offered
  EXPECT_EQ(t.bounds[3].target, Target(targets::Deaf{}));  // no such channel
  EXPECT_EQ(t.bounds[4].target, Target(targets::Deaf{}));  // no user mix `mon`
  EXPECT_EQ(t.actions[1], (std::vector<std::string>{"not an action", "knob/drop"}));
  EXPECT_TRUE(rig.move("knob/1", 0.5f).knob_values.empty());

  rig.sync.offered.knobs = {"drop"};
  rig.sync.crossings.user_mixes = {mixes::UserMix{"mon", 1, {{drums, 0.5f}}}};
  rig.engine.set_sync(rig.sync);
  EXPECT_EQ(rig.move("knob/1", 0.6f).knob_values,
            (std::vector<std::pair<std::string, float>>{{"drop", 0.6f}}));
  EXPECT_EQ(rig.engine.bound_tables()[0].bounds[4].target,
            Target(targets::Mix{drums, "mon", MixParam::gain}));

  EXPECT_EQ(action_name("local\u00b7drums"), "drums");
  EXPECT_EQ(action_name("stage\u00b7drums"), "stage\u00b7drums");
  Chain chain;
  EXPECT_TRUE(chain.enter("/a"));
  EXPECT_FALSE(chain.enter("/a"));
  EXPECT_EQ(chain.entered.size(), 1u);
}

// Learning a mapping needs to see a control move before anything is mapped
// to it.
TEST(EngineMoves, AControlThatDrivesNothingIsStillRead) {
  Rig rig;
  rig.map({row("fader/1", "mix/main/channel/#1/gain")});
  rig.move("knob/1", 0.4f);
  const auto& t = rig.engine.bound_tables()[0];
  const auto at = static_cast<std::size_t>(std::ranges::find(t.controls, "knob/1") - t.controls.begin());
  ASSERT_LT(at, t.states.size());
  EXPECT_EQ(t.states[at].value, 0.4f);
  EXPECT_TRUE(t.states[at].moved);
  EXPECT_FALSE(t.states[at].waiting);
}

// A move of one gain or pan of `main` carries the value it set for the
// worker, resolved to the channel's place and slot in the plan, and marks no
// whole mix changed.
TEST(EngineMoves, AMoveOfMainCarriesTheValueItSetsForTheWorker) {
  Rig rig;
  rig.map({row("fader/1", "mix/main/channel/#2/gain", Response::jump),
           row("knob/1", "mix/main/channel/#3/pan", Response::jump)});
  const auto& inputs = rig.engine.plan().inputs;
  ASSERT_EQ(inputs.size(), 3u);
  const Applied gain = rig.move("fader/1", 0.5f);
  EXPECT_FALSE(gain.mix_changed);
  ASSERT_TRUE(gain.mix_value);
  EXPECT_EQ(gain.mix_value->place, 1u);
  EXPECT_EQ(gain.mix_value->slot, inputs[1].slot);
  EXPECT_EQ(gain.mix_value->param, ovanti_mix::ValueEdit::Param::gain);
  EXPECT_EQ(gain.mix_value->value, *rig.engine.live_mix().main().at(mic).gain);
  EXPECT_EQ(rig.engine.composed().inputs[1].gain, gain.mix_value->value);
  const Applied pan = rig.move("knob/1", 0.0f);
  ASSERT_TRUE(pan.mix_value);
  EXPECT_EQ(pan.mix_value->place, 2u);
  EXPECT_EQ(pan.mix_value->param, ovanti_mix::ValueEdit::Param::pan);
  EXPECT_EQ(pan.mix_value->value, -1.0f);
}

TEST(EngineMoves, APickupFaderWaitsUntilItCatchesItsGainAndKeepsThatAcrossRebuilds) {
  Rig rig;
  rig.map({row("fader/1", "mix/main/channel/#1/gain")});
  rig.action("mix/main/channel/#1/gain", 0.3f);
  const float start = *rig.gain(drums);
  EXPECT_TRUE(rig.move("fader/1", 0.9f).fired.empty());
  rig.move("fader/1", 0.6f);
  EXPECT_EQ(rig.gain(drums), start);  // still waiting
  EXPECT_TRUE(rig.engine.bound_tables()[0].states[0].waiting);
  rig.move("fader/1", 0.315f);  // within 0.02
  EXPECT_NEAR(*rig.gain(drums), 0.315f, 0.01f);
  // A rebuild keeps the caught state: the next move follows at once.
  rig.engine.set_outputs({"td"});
  rig.move("fader/1", 0.5f);
  EXPECT_NEAR(*rig.gain(drums), 0.5f, 0.01f);
  // Moved elsewhere: it waits again, and catches by passing it.
  rig.action("mix/main/channel/#1/gain", 0.8f);
  rig.move("fader/1", 0.45f);
  EXPECT_NEAR(*rig.gain(drums), 0.8f, 0.01f);
  rig.move("fader/1", 0.9f);  // from 0.45 to 0.9 passes 0.8
  EXPECT_NEAR(*rig.gain(drums), 0.9f, 0.01f);
}

TEST(EngineMoves, SwitchValueAndScaleRules) {
  Rig rig;
  rig.map({row("button/1", "mix/main/channel/#1/gain", Response::pickup, std::array{0.0f, 0.75f}),
           row("button/2", "mix/main/channel/#2/mute"),
           row("pad/1", "mix/main/channel/#3/mute", Response::momentary), row("knob/1", "vibe/next"),
           row("fader/1", "knob/drop", Response::scale),
           row("enc/1", "mix/main/channel/#1/gain", Response::reset)});
  // A button writes the top of its range on press and the bottom on release.
  rig.move("button/1", 1.0f);
  EXPECT_NEAR(*rig.gain(drums), 0.75f, 0.01f);
  rig.move("button/1", 0.0f);
  EXPECT_EQ(*rig.gain(drums), 0.0f);
  // Toggle flips on presses only; momentary holds while pressed.
  rig.move("button/2", 1.0f);
  EXPECT_TRUE(rig.muted(mic));
  rig.move("button/2", 0.0f);
  EXPECT_TRUE(rig.muted(mic));
  rig.move("button/2", 1.0f);
  EXPECT_FALSE(rig.muted(mic));
  rig.move("pad/1", 0.7f);
  EXPECT_TRUE(rig.muted(keys));
  rig.move("pad/1", 0.0f);
  EXPECT_FALSE(rig.muted(keys));
  // A knob's first reading fires no trigger; crossing 0.5 upwards does.
  EXPECT_TRUE(rig.move("knob/1", 0.9f).vibe_switches.empty());
  EXPECT_TRUE(rig.move("knob/1", 0.2f).vibe_switches.empty());
  const Applied fired = rig.move("knob/1", 0.7f);
  EXPECT_EQ(fired.vibe_switches, std::vector<std::string>{"cold"});
  EXPECT_EQ(fired.fired,
            (std::vector<std::pair<std::string, float>>{{"vibe/next", 1.0f}, {"vibe/next", 0.0f}}));
  // Scale: the first move only notes where the knob is; then the target
  // travels its share of the way.
  rig.action("knob/drop", 0.4f);
  EXPECT_TRUE(rig.move("fader/1", 0.8f).knob_values.empty());
  rig.move("fader/1", 0.7f);
  EXPECT_NEAR(rig.engine.knob("drop"), 0.35f, 1e-5f);
  // A reset lets the live gain go: the saved gain plays again.
  rig.move("enc/1", 1.0f);  // a surface's first reading fires nothing
  rig.move("enc/1", 0.0f);
  const Applied reset = rig.move("enc/1", 1.0f);
  EXPECT_TRUE(reset.mix_changed);
  EXPECT_FALSE(rig.engine.live_mix().main().contains(drums));
}

TEST(EngineLatches, APressHoldsWhatItPutUntilTheNextPress) {
  Rig rig;
  rig.map({row("button/2", "latch", Response::toggle),
           row("button/1", "mix/main/channel/#1/gain", std::nullopt, std::array{0.0f, 0.75f}),
           row("pad/1", "knob/drop"), row("pad/1/pressure", "knob/drop")});
  // Latch off: the release writes the bottom of the range.
  rig.move("button/1", 1.0f);
  rig.move("button/1", 0.0f);
  EXPECT_EQ(*rig.gain(drums), 0.0f);

  rig.move("button/2", 1.0f);
  rig.move("button/2", 0.0f);
  ASSERT_TRUE(rig.engine.bound_tables()[0].latch_on);
  rig.move("button/1", 1.0f);
  rig.move("button/1", 0.0f);
  EXPECT_NEAR(*rig.gain(drums), 0.75f, 0.01f);  // held where the press put it
  rig.move("button/1", 1.0f);                   // the next press lets it go
  rig.move("button/1", 0.0f);
  EXPECT_EQ(*rig.gain(drums), 0.0f);

  // The pressure rises to 0.8 and falls to 0 over 60 ms as the pad is let
  // go: the largest value of the last 150 ms is held.
  rig.move("pad/1", 1.0f);
  for (float p : {0.3f, 0.6f, 0.8f}) rig.move("pad/1/pressure", p, 20ms);
  for (float p : {0.5f, 0.2f, 0.0f}) rig.move("pad/1/pressure", p, 20ms);
  const Applied let_go = rig.move("pad/1", 0.0f, 5ms);
  EXPECT_EQ(rig.engine.knob("drop"), 0.8f);
  EXPECT_EQ(let_go.knob_values, (std::vector<std::pair<std::string, float>>{{"drop", 0.8f}}));
  rig.move("pad/1/pressure", 0.1f);  // latched: the pressure does not reach it
  EXPECT_EQ(rig.engine.knob("drop"), 0.8f);
}

TEST(EngineLiveMix, TaperPanDeadZoneAndSavedEdits) {
  Rig rig;
  rig.engine.set_sync(rig.sync);
  LiveMix live;
  const ovanti_mix::MixPlan plan = rig.engine.plan();
  live.set(in_main, drums, P::gain, 0.75f);
  EXPECT_EQ(live.main().at(drums).gain, 1.0f);
  EXPECT_FLOAT_EQ(*live.value(plan, in_main, drums, P::gain), 0.75f);
  for (auto [position, pan] : {std::pair{0.5f, 0.0f}, {0.5039f, 0.0f}, {0.505f, 0.01f}, {1.0f, 1.0f}}) {
    live.set(in_main, mic, P::pan, position);
    EXPECT_NEAR(*live.main().at(mic).pan, pan, 1e-6f) << position;
  }
  // A saved gain edit drops the live gain and keeps a live pan.
  rig.action("mix/main/channel/#1/gain", 0.2f);
  rig.action("mix/main/channel/#1/pan", 0.75f);
  rig.sync.main_gains[drums] = 0.5f;
  rig.engine.set_sync(rig.sync);
  const Over& over = rig.engine.live_mix().main().at(drums);
  EXPECT_EQ(over.gain, std::nullopt);
  EXPECT_EQ(over.pan, 0.5f);
  EXPECT_EQ(rig.engine.composed().inputs[0].gain, 0.5f);
}

TEST(EngineLiveMix, UserMixSendsAndOutputMutesLieOverThePlans) {
  Rig rig;
  rig.sync.crossings.user_mixes = {mixes::UserMix{"mon", 1, {{drums, 0.5f}, {mic, 0.25f}}}};
  rig.sync.dest_mixes = {"mon"};
  rig.engine.set_sync(rig.sync);
  ovanti_mix::MonitorPlan monitor;
  ovanti_mix::MonitorSum sum;
  sum.gains = {{0, 0.5f}, {1, 0.25f}};
  monitor.entries = {{"main", std::nullopt}, {"mon", sum}};
  EXPECT_TRUE(rig.action("mix/mon/channel/drums/gain", 0.75f).monitor_changed);
  EXPECT_TRUE(rig.action("mix/mon/channel/mic/mute", 1.0f).monitor_changed);
  EXPECT_TRUE(rig.action("mix/mon/channel/mic/pan", 1.0f).monitor_changed);
  const ovanti_mix::MonitorPlan laid = rig.engine.compose_monitor(monitor);
  EXPECT_EQ(laid.entries[1].sum->gains, (std::vector<std::pair<std::int32_t, float>>{{0, 1.0f}, {1, 0.0f}}));
  EXPECT_EQ(laid.entries[1].sum->pans, (std::vector<std::pair<std::int32_t, float>>{{1, 1.0f}}));
  EXPECT_EQ(rig.gain(drums, "mon"), 0.75f);
  EXPECT_EQ(rig.gain(keys, "mon"), std::nullopt);  // does not cross into it
  // The saved send changes: its live gain goes, the live mute of another stays.
  rig.sync.crossings.user_mixes[0].gains[drums] = 0.6f;
  rig.engine.set_sync(rig.sync);
  EXPECT_FALSE(rig.engine.live_mix().sends().contains({"mon", drums}));
  EXPECT_TRUE(rig.engine.live_mix().sends().contains({"mon", mic}));

  EXPECT_FALSE(rig.engine.set_audio_outs({{"booth", false}, {"hall", true}}));
  EXPECT_TRUE(rig.action("out/booth/mute", 1.0f).outs_changed);
  EXPECT_FALSE(rig.action("out/#2/mute", 1.0f).outs_changed);  // saved muted already: nothing kept
  EXPECT_EQ(rig.engine.held_outputs(), (std::vector<std::pair<std::string, bool>>{{"booth", true}}));
  EXPECT_TRUE(rig.engine.set_audio_outs({{"booth", true}, {"hall", true}}));  // the saved mute changed
  EXPECT_TRUE(rig.engine.held_outputs().empty());
}

TEST(EngineActions, ActionMessagesRunWithTheirValue) {
  Rig rig;
  rig.engine.set_sync(rig.sync);
  rig.engine.set_outputs({"td", "lights"});
  std::vector<std::string> switches;
  for (float v : {1.0f, 1.0f, 0.0f, 1.0f})
    for (std::string& s : rig.action("vibe/next", v).vibe_switches) switches.push_back(s);
  EXPECT_EQ(switches, (std::vector<std::string>{"cold", "cold"}));
  EXPECT_TRUE(rig.action("mix/main/channel/#1/mute", 0.6f).mix_changed);
  EXPECT_TRUE(rig.muted(drums));
  EXPECT_TRUE(rig.action("mix/main/channel/#1/mute", 0.5f).mix_changed);
  EXPECT_FALSE(rig.muted(drums));
  rig.action("mix/main/channel/#1/gain", 2.5f);
  EXPECT_EQ(rig.gain(drums), 1.0f);
  EXPECT_TRUE(rig.action("mix/main/channel/#1/gain", std::numeric_limits<float>::quiet_NaN()).empty());
  EXPECT_FALSE(act::Action::parse("osc/#0/x"));  // no action: counted and dropped
  EXPECT_TRUE(rig.action("osc/#3/x", 1.0f).sends.empty());
  EXPECT_EQ(rig.action("osc/#2/x", 0.25f).sends, (std::vector<Applied::Send>{{"lights", "/x", 0.25f}}));
  EXPECT_TRUE(rig.action("latch", 1.0f).empty());
  EXPECT_TRUE(rig.action("knob/nope", 1.0f).knob_values.empty());
  EXPECT_EQ(rig.action("knob/drop", 0.7f).knob_values,
            (std::vector<std::pair<std::string, float>>{{"drop", 0.7f}}));
}

TEST(EngineActions, AnOscMappingForwardsThroughItsRangeAndMovesItsOtherTargets) {
  Rig rig;
  rig.engine.set_outputs({"td"});
  rig.map({row("/slider/*", "osc/#1/x", std::nullopt, std::array{1.0f, 0.0f}),
           row("/slider/1", "mix/main/channel/#1/gain", Response::jump)},
          "phone", "osc");
  using ovanti_osc::types::Message;
  using ovanti_osc::types::Value;
  const Applied a =
      rig.engine.apply_osc("phone", Message("/slider/1", {Value("hello"), Value(0.25f)}), rig.t0);
  ASSERT_EQ(a.row_sends.size(), 1u);
  EXPECT_EQ(a.row_sends[0].second, Message("/x", {Value("hello"), Value(0.75f)}));
  EXPECT_NEAR(*rig.gain(drums), 0.25f, 0.01f);
  EXPECT_EQ(a.fired.front(), (std::pair<std::string, float>{"osc/#1/x", 0.75f}));
  // The same value again forwards but moves nothing; a string alone only forwards.
  const Applied again = rig.engine.apply_osc("phone", Message("/slider/1", {Value(0.25f)}), rig.t0);
  EXPECT_EQ(again.row_sends.size(), 1u);
  EXPECT_FALSE(again.mix_changed);
  EXPECT_FALSE(rig.engine.apply_osc("phone", Message("/slider/1", {Value("x")}), rig.t0).mix_changed);
  EXPECT_TRUE(rig.engine.apply_osc("other", Message("/slider/1", {Value(0.5f)}), rig.t0).empty());
}

// An OSC table finds the controls an address moves, literal ones by their
// text and patterns by matching, in control order.
TEST(EngineActions, AnOscTableFindsItsLiteralAndPatternedControlsInControlOrder) {
  Table t;
  t.kind = Table::Kind::osc;
  t.controls = {"/slider/*", "/b", "/slider/1", "/a/{x,y}", "/slider/10", "/a/x", "/s?ider/1"};
  t.index_controls();
  const std::pair<std::string_view, std::vector<std::size_t>> cases[] = {
      {"/slider/1", {0, 2, 6}}, {"/slider/10", {0, 4}}, {"/a/x", {3, 5}}, {"/a/y", {3}},
      {"/b", {1}},              {"/slider/", {0}},      {"/c", {}},        {"/slider/1/2", {}},
  };
  std::vector<std::size_t> found{99};
  for (const auto& [address, expected] : cases) {
    t.matching(address, found);
    EXPECT_EQ(found, expected) << address;
  }
}

TEST(EngineSwaps, DueSwapsFireInOrderAtTheirInstantAndTheMainMixSwapSteps) {
  Rig rig;
  rig.engine.set_sync(rig.sync);
  for (const char* id : {"drums", "keys"}) rig.action(std::string("mix/main/channel/") + id + "/mute", 1.0f);
  const Swap next = *Swap::of("swap/mix/main/drums/mic/keys/next/bar");
  EXPECT_EQ(rig.engine.swap_current(next), 1u);
  const auto line = rig.t0 + 100ms;
  rig.engine.add_due(line, next);
  rig.engine.add_due(line, *Swap::of("swap/mix/main/drums/mic/keys/prev/bar"));
  ASSERT_EQ(rig.engine.swap_due(), line);
  // The mix as it will stand on the line, with the engine's own unchanged.
  auto on_line = rig.engine.mix_on_line();
  ASSERT_TRUE(on_line);
  EXPECT_EQ(on_line->first, line);
  EXPECT_TRUE(rig.muted(keys));
  EXPECT_TRUE(rig.engine.fire_due(line - 1ns).empty());
  const Applied fired = rig.engine.fire_due(line);
  EXPECT_TRUE(fired.mix_changed);
  // next (mic → keys), then prev (keys → mic).
  EXPECT_FALSE(rig.muted(mic));
  EXPECT_TRUE(rig.muted(keys));
  EXPECT_EQ(rig.engine.swap_due(), std::nullopt);
}

}  // namespace
}  // namespace zelmor::router
