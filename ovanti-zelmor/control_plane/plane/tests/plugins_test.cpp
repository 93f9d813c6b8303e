// The plug-in slots on the store with a plug-in service of the test's own:
// names made unique, refusals in their words, what the router is sent, and
// the news a plug-in gives applied to its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <tuple>

#include "ovanti-zelmor/control_plane/plane/tests/plugin_home.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane::plugins_test {
namespace {

TEST(PluginSlots, NamesRefusalsAndParameters) {
  PluginHome h;
  zelmor_api::ZelmorApiPluginLoadParams on_main;
  on_main.mix = "main";
  on_main.id = "org.test.gain";
  EXPECT_EQ(h.load(on_main).name, "main");
  EXPECT_EQ(h.load(on_main).name, "main-2");
  auto third = h.load(on_main);
  EXPECT_EQ(third.name, "main-3");
  EXPECT_EQ(std::tuple(third.status, third.plugin.path, third.latency_samples, third.latency_ms),
            std::tuple(zp::PluginStatus::ready, std::string("/test/gain.clap"), 64u, 1u));

  auto named = on_main;
  for (const char* bad : {"current", ".hidden"}) {
    named.slot = bad;
    auto refused = h.s->plugin_load(named);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("slot \"")) << refused.error().message;
  }
  zelmor_api::ZelmorApiPluginLoadParams nowhere;
  nowhere.id = "org.test.gain";
  EXPECT_EQ(h.s->plugin_load(nowhere).error().message, "give one of channel, mix or output");
  nowhere.output = "lights";
  EXPECT_TRUE(
      h.s->plugin_load(nowhere).error().message.starts_with("no output \"lights\" (outputs sent audio: "));

  (void)h.params_sent();
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 1.7));
  auto sent = h.params_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::tuple(sent[0].index, sent[0].value), std::tuple(1u, 2.0)) << "1.7 is held at 1.0: the plain maximum";
  EXPECT_EQ(h.s->plugin_set_param("main", 1, std::nan("")).error().message, "value must be a number 0..1");
  EXPECT_EQ(h.s->plugin_set_param("main", 7, 0.5).error().message, "main has no parameter 7; it has: 1 Gain");
  EXPECT_EQ(h.s->plugin_unload("nope").error().message,
            "no plugin slot \"nope\"; slots: main, main-2, main-3");
  EXPECT_EQ(h.s->plugin_retry("main").error().message, "slot main's plugin is running: nothing to retry");
}

TEST(PluginSlots, TheLinkTransportIsToldOnAChangeOrADriftPastAThirtySecondOfABeat) {
  PluginHome h;
  auto link = [](std::uint64_t ts, double beat, double bpm, bool playing, double quantum = 4) {
    zelmor_api::state::LinkStatus s;
    s.ts = ts, s.beat = beat, s.bpm = bpm, s.quantum = quantum, s.playing = playing;
    return s;
  };
  // 120 bpm: two beats a second.
  h.s->observe_link(link(1'000'000, 8.0, 120, true));
  h.s->observe_link(link(1'500'000, 9.0, 120, true));   // where the last one told would have it
  h.s->observe_link(link(2'000'000, 10.03, 120, true));  // 0.03 off: under 1/32
  h.s->observe_link(link(2'500'000, 11.2, 120, true));   // drifted
  h.s->observe_link(link(2'600'000, 11.4, 121, true));   // a new tempo
  h.s->observe_link(link(2'700'000, 11.6, 121, false));  // stopped
  h.s->observe_link(link(2'800'000, 11.6, 121, false, 3));
  ASSERT_EQ(h.host->told.size(), 5u);
  EXPECT_EQ(h.host->told[0], (plugins::TransportState{1'000'000, 8.0, 120, 4, true}));
  EXPECT_EQ(std::tuple(h.host->told[1].ts, h.host->told[2].bpm, h.host->told[3].playing, h.host->told[4].quantum),
            std::tuple(2'500'000u, 121.0, false, 3.0));

  // A new host hears where the beat is at once.
  auto next = std::make_shared<TestHost>();
  h.s->host_plugins(plugins::Hosting{next, nullptr, 2, 256, 48000});
  ASSERT_EQ(next->told.size(), 1u);
  EXPECT_EQ(next->told[0].quantum, 3.0);
}

TEST(PluginSlots, PlayingSlotsAreTheLiveEnginesTargetsWithTheValuesFirstGiven) {
  PluginHome h;
  zelmor_api::ZelmorApiPluginLoadParams on_main;
  on_main.mix = "main";
  on_main.id = "org.test.gain";
  (void)h.load(on_main);
  ASSERT_EQ(h.s->core().sync().router.plugins.size(), 1u);
  const sync::PluginTarget& target = h.s->core().sync().router.plugins[0];
  EXPECT_EQ(std::tuple(target.slot, target.plugin, target.params.size()), std::tuple("main", "Gain", 1u));
  EXPECT_NE(target.key, 0u);

  // What the router reports the engine moved stays out: it is always a little old.
  h.s->observe_plugin_params(router::event::PluginParams{{router::ParamMove{target.key, 1, 1.5}}, {}});
  EXPECT_EQ(h.s->core().sync().router.plugins[0].params[0].value, 0.5);
  // What the plug-in itself says goes in.
  h.hear({plugins::heard::Value{1, 0.5}});
  EXPECT_EQ(h.s->core().sync().router.plugins[0].params[0].value, 0.25);

  ASSERT_TRUE(h.s->plugin_unload("main"));
  EXPECT_TRUE(h.s->core().sync().router.plugins.empty());
}

TEST(PluginSlots, AChannelsChainCountsInItsAlignmentEachSlotRoundedOnItsOwn) {
  PluginHome h;
  zelmor_api::ZelmorApiPluginLoadParams on_mic;
  on_mic.channel = "mic";
  on_mic.id = "org.test.gain";
  (void)h.load(on_mic);  // 64 samples: 1 ms
  const std::string second = h.load(on_mic).name;
  h.hear({plugins::heard::Latency{200}}, second);  // 4 ms
  const auto& latency = h.s->core().sync().router.path_latency;
  ASSERT_TRUE(latency.contains("local·mic"));
  EXPECT_EQ(latency.at("local·mic"), 5u) << "264 samples are 5.5 ms, but each slot is rounded first";

  // A bypassed slot adds nothing.
  ASSERT_TRUE(h.s->plugin_bypass(second, true));
  EXPECT_EQ(h.s->core().sync().router.path_latency.at("local·mic"), 1u);
}

TEST(PluginSlots, WhatAPluginReportsReachesItsSlotOnce) {
  PluginHome h;
  zelmor_api::ZelmorApiPluginLoadParams on_main;
  on_main.mix = "main";
  on_main.id = "org.test.gain";
  (void)h.load(on_main);
  ASSERT_TRUE(h.host->listener);

  // A value as the slot already has it, to within 1e-9, changes nothing.
  const std::uint64_t rev = h.s->state().rev;
  h.hear({plugins::heard::Value{1, 1.0 + 1e-9}});
  EXPECT_EQ(h.s->state().rev, rev);
  h.hear({plugins::heard::Latency{480}});
  EXPECT_EQ(std::tuple(h.slot(0).latency_samples, h.slot(0).latency_ms), std::tuple(480u, 10u));

  h.hear({plugins::heard::Lost{"no memory", std::nullopt}});
  const std::uint64_t after_lost = h.s->state().rev;
  EXPECT_EQ(h.slot(0).status, zp::PluginStatus::failed);
  EXPECT_EQ(h.slot(0).error, "couldn't load on either thread: no memory");
  h.hear({plugins::heard::Lost{"again", std::nullopt}});
  EXPECT_EQ(h.slot(0).error, "couldn't load on either thread: no memory")
      << "a second report changes nothing";
  EXPECT_EQ(h.s->state().rev, after_lost);
}

TEST(PluginSlots, APrintedValueIsAskedOffThePlaneOneAskAtATimeAndOnlyTheNewest) {
  PluginHome h;
  h.gain_on_main();
  h.host->hold_texts = true;
  // The plug-in keeps its thread on the first text: the edits answer all
  // the same, showing the text it printed last.
  // The history's capture holds a text as settled while it is the one
  // asked for, and as waiting while a newer value waits to be asked.
  const auto settled = [&] { return h.s->capture(false, true).plugins.at(0).settled_ids; };
  EXPECT_EQ(settled(), std::vector<std::uint32_t>{1});
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.25));
  EXPECT_EQ(settled(), std::vector<std::uint32_t>{1}) << "being asked";
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.5));
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.75));
  EXPECT_EQ(std::tuple(h.slot(0).params[0].value, h.slot(0).params[0].text),
            std::tuple(0.75, std::optional<std::string>("1.00")));
  EXPECT_EQ(settled(), std::vector<std::uint32_t>{}) << "a newer value waits to be asked";
  h.host->hold_texts = false;
  const auto want = std::optional(std::to_string(1.5));
  for (int n = 0; n < 5000 && h.slot(0).params[0].text != want; ++n) {
    h.s->tick(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(h.slot(0).params[0].text, want);
  EXPECT_EQ(settled(), std::vector<std::uint32_t>{1});
  std::lock_guard lock(h.host->asked_mutex);
  EXPECT_EQ(h.host->asked, (std::vector<double>{0.5, 1.5})) << "the value between was never asked for";
}

// What a run journaled from `from` on, as (method, author) pairs.
std::vector<std::pair<std::string, zelmor_api::history::Author>> journaled(Store& s, std::size_t from) {
  std::vector<std::pair<std::string, zelmor_api::history::Author>> out;
  for (std::size_t n = from; n < s.history().entries().size(); ++n)
    out.emplace_back(std::string(s.history().entries()[n].request.method()), s.history().entries()[n].author);
  return out;
}

TEST(PluginSlots, AnEditInThePluginsOwnEditorIsOneGestureOfItsUserUndoneAtOnce) {
  using zelmor_api::history::Author;
  PluginHome h;
  h.gain_on_main();
  (void)h.params_sent();
  const std::size_t from = h.s->history().entries().size();
  const std::size_t entries = h.s->history().list().entries.size();

  // The gain (0..2) dragged from 1.0 through three values, plain as the plug-in says them.
  namespace heard = plugins::heard;
  h.hear({heard::Begin{}, heard::Touch{1}, heard::Value{1, 1.2}, heard::Value{1, 1.4}, heard::Value{1, 1.6},
          heard::End{}});
  EXPECT_EQ(journaled(*h.s, from),
            (std::vector<std::pair<std::string, Author>>{{"gesture_begin", Author::gui},
                                                         {"plugin_set_param", Author::gui},
                                                         {"plugin_set_param", Author::gui},
                                                         {"plugin_set_param", Author::gui},
                                                         {"gesture_end", Author::gui}}));
  EXPECT_NEAR(h.slot(0).params[0].value, 0.8, 1e-12);
  EXPECT_EQ(h.slot(0).touched, (zp::Touched{1, 1}));
  EXPECT_TRUE(h.params_sent().empty()) << "the plug-in has its own values already";
  EXPECT_NEAR(h.s->core().sync().router.plugins.at(0).params[0].value, 0.8, 1e-12)
      << "the live engine hears them";
  auto list = h.s->history().list();
  ASSERT_EQ(list.entries.size(), entries + 1);
  EXPECT_EQ(std::tuple(list.entries.back().label, list.entries.back().author),
            std::tuple(std::string("main Gain"), Author::gui));

  // One undo takes the whole drag back, and the plug-in is told.
  ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ctl));
  EXPECT_EQ(h.slot(0).params[0].value, 0.5);
  auto sent = h.params_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 1.0);
}

TEST(PluginSlots, AStateIsReadAgainAfterAnEditInItsEditorAndCapturesReadItWithoutAskingThePlugin) {
  using zelmor_api::history::Author;
  PluginHome h;
  h.gain_on_main();
  auto state_in = [](const documents::Doc& doc) {
    return doc.plugins.at(0).state ? doc.plugins.at(0).state->bytes : std::string("none");
  };
  EXPECT_EQ(state_in(h.s->capture(false, true)), "\x01\x02\x03") << "the state it loaded with";

  // The editor changes what no parameter shows: read once its edit ends.
  namespace heard = plugins::heard;
  h.host->bytes = {'e', 'd'};
  const int saves = h.host->saves;
  h.hear({heard::Begin{}, heard::Touch{1}, heard::Value{1, 1.2}, heard::End{}});
  EXPECT_EQ(h.host->saves, saves + 1);
  const documents::Doc doc = h.s->capture(true, true);
  EXPECT_EQ(h.host->saves, saves + 1) << "a capture asks no plug-in";
  EXPECT_EQ(state_in(doc), "ed");
  EXPECT_EQ(doc.plugins[0].state->values, (std::vector<std::pair<std::uint32_t, double>>{{1, 0.6}}));

  // A read that fails keeps the state last read.
  h.host->fail_save = true;
  h.hear({heard::Begin{}, heard::Touch{1}, heard::End{}});
  EXPECT_EQ(state_in(h.s->capture(false, true)), "ed");

  // An unload keeps the state read just before it, and its undo loads the
  // plug-in back with it.
  h.host->fail_save = false;
  h.host->bytes = {'u'};
  ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiPluginUnloadParams{"main"}), Author::ctl));
  ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ctl));
  ASSERT_EQ(h.s->state().plugins.size(), 1u);
  EXPECT_EQ(h.host->last.state, std::optional(std::vector<std::uint8_t>{'u'}));
}

// A new source for a channel and an audio mix's removal may take a chain
// out: the state each plug-in has just then is read before, and the undo
// puts it back, though no edit of the plug-in's told of it.
TEST(UndoRedo, AnEditThatMayDropAChainKeepsItsPluginsStatesAsTheyAre) {
  using zelmor_api::history::Author;
  using zelmor_api::shaders::MixKind;
  struct Case {
    const char* what;
    std::function<void(zelmor_api::ZelmorApiPluginLoadParams&)> on;
    std::function<ZelmorRequest()> edit;
  };
  const std::vector<Case> cases = {
      {"update_input with a source", [](auto& p) { p.channel = "mic"; },
       [] {
         zelmor_api::ZelmorApiUpdateInputParams change;
         change.input = "mic";
         change.source = "Speakers";
         return ZelmorRequest(change);
       }},
      {"remove_mix of an audio mix", [](auto& p) { p.mix = "band"; },
       [] { return ZelmorRequest(zelmor_api::ZelmorApiRemoveMixParams{MixKind::audio, "band"}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginHome h;
    ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiAddMixParams{"band", MixKind::audio, {}}),
                                Author::ctl));
    zelmor_api::ZelmorApiPluginLoadParams load;
    load.id = "org.test.gain";
    c.on(load);
    const std::string name = h.load(load).name;
    h.host->bytes = {'n'};
    ASSERT_TRUE(h.exec->execute(c.edit(), Author::ctl));
    ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ctl));
    const documents::Doc doc = h.s->capture(true, true);
    const auto item = std::ranges::find(doc.plugins, name, &documents::PluginItem::name);
    ASSERT_NE(item, doc.plugins.end());
    ASSERT_TRUE(item->state);
    EXPECT_EQ(item->state->bytes, "n");
    if (h.host->loads > 1) {
      EXPECT_EQ(h.host->last.state, std::optional(std::vector<std::uint8_t>{'n'}));
    }
  }
}

TEST(PluginSlots, AnUndoGivesARunningPluginBackTheStateItsEditorChangedOrItsValuesAlone) {
  using zelmor_api::history::Author;
  namespace heard = plugins::heard;
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> logged;
  lines = &logged;
  logger::set_writer_for_tests([](std::string_view line) { lines->emplace_back(line); });
  PluginHome h;
  h.gain_on_main();
  (void)h.params_sent();
  auto edit_in_editor = [&](std::vector<std::uint8_t> bytes, double value) {
    h.host->bytes = std::move(bytes);
    h.hear({heard::Begin{}, heard::Touch{1}, heard::Value{1, value}, heard::End{}});
  };
  auto undo = [&] {
    ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ctl));
    testing::settle(*h.exec);
  };

  edit_in_editor({'e', 'd'}, 1.2);
  undo();
  EXPECT_EQ(h.host->given, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}})) << "the state it loaded with";
  EXPECT_EQ(h.slot(0).params[0].value, 0.5);
  ASSERT_EQ(h.params_sent().size(), 1u) << "the values follow the state";

  // A plug-in that refuses the state has its values put back alone.
  edit_in_editor({'x'}, 1.4);
  h.host->fail_load = true;
  logged.clear();
  undo();
  logger::set_writer_for_tests(nullptr);
  EXPECT_EQ(h.host->given.size(), 1u);
  EXPECT_EQ(h.slot(0).params[0].value, 0.5);
  EXPECT_EQ(h.params_sent().size(), 1u);
  EXPECT_TRUE(std::ranges::any_of(logged, [](const std::string& line) {
    return line.find("plugins: main's values put back without its state: the plugin refused it") !=
           std::string::npos;
  })) << ::testing::PrintToString(logged);
}

TEST(PluginSlots, ARoutingSwitchKeepsARunningPluginItSharesAndLoadsOneWithAStateOfItsOwn) {
  PluginHome h;
  h.gain_on_main();
  (void)h.params_sent();
  const fs::path routings = h.routing_path().parent_path().parent_path();
  // Two routings with the running gain on main: one bypassed at another
  // value and with no state, one with a state the plug-in does not have.
  testing::write(routings / "shared" / "routing.toml",
          "format = 1\n\n[[plugin]]\nname = \"main\"\nmix = \"main\"\nid = \"org.test.gain\"\n"
          "bypass = true\nparams = { \"1\" = 0.25 }\n");
  testing::write(routings / "own" / "routing.toml",
          "format = 1\n\n[[plugin]]\nname = \"main\"\nmix = \"main\"\nid = \"org.test.gain\"\n"
          "state = \"plugins/main.state\"\n");
  testing::write(routings / "own" / "plugins" / "main.state", "\x09");
  auto switch_to = [&](const std::string& name) {
    ASSERT_TRUE(h.exec->lock()->routing_switch_late(name, zelmor_api::layers::SwitchAt::now, 0, 0));
    testing::settle(*h.exec);
    ASSERT_EQ(h.exec->lock()->state().layers.routing.current, name);
  };

  switch_to("shared");
  EXPECT_EQ(h.host->loads, 1) << "the shared plug-in was loaded again";
  ASSERT_EQ(h.slot(0).status, zp::PluginStatus::ready);
  EXPECT_TRUE(h.slot(0).bypass);
  EXPECT_EQ(h.slot(0).params[0].value, 0.125) << "0.25 of the gain's 0..2";
  auto sent = h.params_sent();
  ASSERT_EQ(sent.size(), 1u) << "the plug-in is told the routing's value";
  EXPECT_EQ(sent[0].value, 0.25);

  switch_to("own");
  EXPECT_EQ(h.host->loads, 2);
  EXPECT_EQ(h.host->last.state, std::optional(std::vector<std::uint8_t>{9}));
  EXPECT_FALSE(h.slot(0).bypass);
}

TEST(PluginSlots, APluginsOwnMovesOutsideAnEditAreEditsOfTheirOwnAndAStillClickLeavesNone) {
  using zelmor_api::history::Author;
  PluginHome h;
  h.gain_on_main();
  namespace heard = plugins::heard;
  const std::size_t entries = h.s->history().list().entries.size();

  // A click that moves nothing opens no gesture.
  std::size_t from = h.s->history().entries().size();
  h.hear({heard::Begin{}, heard::Touch{1}, heard::End{}});
  EXPECT_TRUE(journaled(*h.s, from).empty());

  // A move without an edit around it is one request, without a gesture; a
  // new parameter list with a changed value is one too, labelled by the slot
  // when nothing was grabbed.
  h.hear({heard::Value{1, 0.4}});
  EXPECT_EQ(journaled(*h.s, from),
            (std::vector<std::pair<std::string, Author>>{{"plugin_set_param", Author::gui}}));
  EXPECT_NEAR(h.slot(0).params[0].value, 0.2, 1e-12);

  from = h.s->history().entries().size();
  std::vector<zp::PluginParam> params = h.slot(0).params;
  params[0].value = 0.9;
  h.hear({heard::Begin{}, heard::Params{params}, heard::End{}});
  EXPECT_EQ(
      journaled(*h.s, from),
      (std::vector<std::pair<std::string, Author>>{
          {"gesture_begin", Author::gui}, {"plugin_set_param", Author::gui}, {"gesture_end", Author::gui}}));
  EXPECT_EQ(h.slot(0).params[0].value, 0.9);
  auto list = h.s->history().list();
  ASSERT_EQ(list.entries.size(), entries + 2);
  EXPECT_EQ(list.entries.back().label, "main in its editor");
}

TEST(PluginSlots, APluginWithoutStateKeepsItsValuesInTheRoutingAndHasThemBeforeItPlays) {
  for (const bool stateless : {true, false}) {
    SCOPED_TRACE(stateless ? "without state" : "with state");
    PluginHome h;
    h.host->stateless = stateless;
    h.gain_on_main();
    EXPECT_EQ(h.slot(0).kept_as_params, stateless);
    ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.25));  // Gain 0..2: a plain 0.5

    auto path = h.s->routing_files().write();
    ASSERT_TRUE(path) << path.error();
    const std::string text = testing::read(*path);
    EXPECT_EQ(text.find("params = { 1 = 0.5 }") != std::string::npos, stateless) << text;
    EXPECT_EQ(text.find("state = \"plugins/main.state\"") != std::string::npos, !stateless) << text;

    // The routing read back by a hub that starts again: values where there
    // is no state.
    h.host->last = {};
    Exec again(h.store_with_routing());
    again.lock()->host_plugins(plugins::Hosting{h.host, nullptr, 2, 256, 48000});
    testing::settle(again);
    auto held = again.lock();
    EXPECT_EQ(h.host->last.state.has_value(), !stateless);
    using Values = std::vector<std::pair<std::uint32_t, double>>;
    EXPECT_EQ(h.host->last.params, (stateless ? Values{{1, 0.5}} : Values{}));
    EXPECT_EQ(held->state().plugins.at(0).status, zp::PluginStatus::ready);
  }
}

}  // namespace
}  // namespace zelmor::plane::plugins_test
