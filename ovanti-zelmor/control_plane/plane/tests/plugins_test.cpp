// The plug-in slots on the store with a plug-in service of the test's own:
// names made unique, refusals in their words, what the router is sent, and
// the news a plug-in gives applied to its slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "ovanti-mix/chain.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane::plugins_test {
namespace {

using namespace setup_ops;
namespace zp = zelmor_api::plugins;

struct TestHost final : plugins::PluginHost {
  plugins::Listener listener;
  int loads = 0;
  std::vector<plugins::TransportState> told;
  // A plug-in without state, and what the last load was handed.
  bool stateless = false;
  plugins::LoadRequest last;
  ovanti_base::Result<zp::PluginList> scan(bool) override {
    zp::PluginList list;
    list.plugins.push_back({zp::PluginFormat::clap, "org.test.gain", "Gain", {}, "/test/gain.clap"});
    return list;
  }
  // While held, a load and a state save wait, as a plug-in slow to start
  // or to save keeps its thread; `waiting` counts those that wait now.
  std::atomic<bool> hold = false;
  std::atomic<int> waiting = 0;
  void wait_while_held() {
    ++waiting;
    for (int n = 0; hold && n < 20'000; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --waiting;
  }
  ovanti_base::Result<plugins::Loaded> load(plugins::LoadRequest request) override {
    wait_while_held();
    ++loads;
    last = request;
    plugins::Loaded l;
    if (stateless) l.stateless = "plugin does not support state";
    l.info = request.plugin;
    l.info.name = "Gain";
    l.params = {zp::PluginParam{1, "Gain", 0, 2, 1, 0.5, "1.00", false}};
    l.insert = std::make_unique<ovanti_mix::FixtureInsert>(static_cast<std::uint64_t>(loads), 1.0f);
    l.inlet = [](std::uint32_t, double) { return true; };
    l.latency = 64;
    return l;
  }
  ovanti_base::Result<std::vector<zp::PluginParam>> params(std::string_view) override { return {}; }
  // While held, a printed value waits (as a slow plug-in keeps its thread);
  // the values asked for, in order.
  std::atomic<bool> hold_texts = false;
  std::mutex asked_mutex;
  std::vector<double> asked;
  std::optional<std::string> text(std::string_view, std::uint32_t, double value) override {
    {
      std::lock_guard lock(asked_mutex);
      asked.push_back(value);
    }
    for (int n = 0; hold_texts && n < 10'000; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::to_string(value);
  }
  // The state it gives, how often it was asked, and whether it fails to.
  std::vector<std::uint8_t> bytes{1, 2, 3};
  std::atomic<int> saves = 0;
  std::atomic<bool> fail_save = false;
  ovanti_base::Result<std::vector<std::uint8_t>> save_state(std::string_view) override {
    wait_while_held();
    ++saves;
    if (stateless) return ovanti_base::fail("plugin does not support state");
    if (fail_save) return ovanti_base::fail("busy");
    return bytes;
  }
  // The states loaded into a running instance, and whether loading fails.
  std::vector<std::vector<std::uint8_t>> given;
  bool fail_load = false;
  ovanti_base::Result<void> load_state(std::string_view, std::vector<std::uint8_t> state) override {
    wait_while_held();
    if (fail_load) return ovanti_base::fail("the plugin refused it");
    given.push_back(std::move(state));
    return {};
  }
  std::vector<std::string> unloaded;
  void unload(std::string_view slot) override { unloaded.emplace_back(slot); }
  // Each rename asked, as (from, to).
  std::vector<std::pair<std::string, std::string>> renamed;
  void rename(std::string_view from, std::string_view to) override { renamed.emplace_back(from, to); }
  void transport(plugins::TransportState state) override { told.push_back(state); }
  ovanti_base::Result<void> editor(std::string_view, bool) override { return ovanti_base::fail("no window"); }
  void listen(plugins::Listener l) override { listener = std::move(l); }
};

struct PluginHome : Home {
  ovanti_rt::Receiver<router::RouterCmd> rx;
  std::unique_ptr<Exec> exec;
  Store* s = nullptr;
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();

  PluginHome() {
    auto [tx, r] = ovanti_rt::locked_queue<router::RouterCmd>(4096, nullptr);
    rx = std::move(r);
    exec = std::make_unique<Exec>(store_with_routing(std::move(tx)));
    s = &exec->lock().store;
    s->host_plugins(plugins::Hosting{host, nullptr, 2, 256, 48000});
  }
  void gain_on_main() {
    zelmor_api::ZelmorApiPluginLoadParams on_main;
    on_main.mix = "main";
    on_main.id = "org.test.gain";
    (void)load(on_main);
  }
  // The plane's turn over what the plug-ins said.
  void hear(std::vector<plugins::Heard> news, const std::string& slot = "main") {
    host->listener(slot, std::move(news));
    exec->plugin_heard();
  }
  zp::PluginSlot load(zelmor_api::ZelmorApiPluginLoadParams p) {
    auto slot = s->plugin_load(p);
    EXPECT_TRUE(slot) << slot.error().message;
    return slot ? *slot : zp::PluginSlot{};
  }
  std::vector<router::command::Param> params_sent() {
    std::vector<router::command::Param> out;
    while (auto cmd = rx.try_recv())
      if (auto* p = std::get_if<router::command::Param>(&*cmd)) out.push_back(*p);
    return out;
  }
  const zp::PluginSlot& slot(std::size_t i) { return s->state().plugins.at(i); }
};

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
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.25));
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.5));
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.75));
  EXPECT_EQ(std::tuple(h.slot(0).params[0].value, h.slot(0).params[0].text),
            std::tuple(0.75, std::optional<std::string>("1.00")));
  h.host->hold_texts = false;
  const auto want = std::optional(std::to_string(1.5));
  for (int n = 0; n < 5000 && h.slot(0).params[0].text != want; ++n) {
    h.s->tick(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(h.slot(0).params[0].text, want);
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

// Whether the store can be taken within a while: its lock is not held
// across a wait on the plug-ins.
bool store_free(Exec& exec) {
  auto taken = std::async(std::launch::async, [&] { (void)exec.lock(); });
  return taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

void until(const std::function<bool()>& done) {
  for (int n = 0; n < 10'000 && !done(); ++n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(PluginSlots, ALoadAndTheStatesItReadsWaitOnThePluginsWithoutTheStoreHeld) {
  PluginHome h;
  h.gain_on_main();
  h.host->hold = true;
  zelmor_api::ZelmorApiPluginLoadParams second;
  second.mix = "main";
  second.id = "org.test.gain";
  // The load reads the running slot's state first (an undo brings it back),
  // then loads: both wait on the plug-in, neither holds the store.
  auto done = std::async(std::launch::async, [&] {
    return h.exec->execute(ZelmorRequest(second), zelmor_api::history::Author::ws);
  });
  until([&] { return h.host->waiting > 0; });
  ASSERT_EQ(h.host->waiting, 1);
  EXPECT_TRUE(store_free(*h.exec));
  EXPECT_EQ(h.exec->lock()->state().plugins.size(), 1u);
  h.host->hold = false;
  auto answer = done.get();
  ASSERT_TRUE(answer) << answer.error().message;
  auto held = h.exec->lock();
  ASSERT_EQ(held->state().plugins.size(), 2u);
  EXPECT_EQ(held->state().plugins[1].name, "main-2");
  EXPECT_EQ(held->state().plugins[1].status, zp::PluginStatus::ready);
  EXPECT_EQ(h.host->loads, 2);
}

// Loads asked at once each keep the slot name they were asked under, in
// whatever order the plug-ins answer them.
TEST(PluginSlots, LoadsAskedAtOnceKeepTheirSlotsAndASlotStillLoadingIsRefused) {
  PluginHome h;
  h.gain_on_main();
  zelmor_api::ZelmorApiPluginLoadParams next;
  next.mix = "main";
  next.id = "org.test.gain";
  auto first = h.exec->asks(ZelmorRequest(next));
  auto second = h.exec->asks(ZelmorRequest(next));
  ASSERT_TRUE(first && second);

  auto into = next;
  into.slot = "main-2";
  auto refused = h.exec->execute(ZelmorRequest(into), zelmor_api::history::Author::ws);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "slot \"main-2\" is still loading");

  parts::Answer a = (*first)();
  parts::Answer b = (*second)();
  ASSERT_TRUE(h.exec->apply(ZelmorRequest(next), zelmor_api::history::Author::ws, std::move(b)));
  ASSERT_TRUE(h.exec->apply(ZelmorRequest(next), zelmor_api::history::Author::ws, std::move(a)));
  auto held = h.exec->lock();
  std::vector<std::string> names;
  for (const zp::PluginSlot& slot : held->state().plugins) names.push_back(slot.name);
  EXPECT_EQ(names, (std::vector<std::string>{"main", "main-3", "main-2"}));
  EXPECT_EQ(h.host->loads, 3);
}

TEST(PluginSlots, ARetryWaitsOnThePluginsWithoutTheStoreHeld) {
  PluginHome h;
  h.gain_on_main();
  h.hear({plugins::heard::Lost{"no memory", std::nullopt}});
  ASSERT_EQ(h.slot(0).status, zp::PluginStatus::failed);
  h.host->hold = true;
  auto done = std::async(std::launch::async, [&] {
    return h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiPluginRetryParams{"main"}),
                           zelmor_api::history::Author::ws);
  });
  until([&] { return h.host->waiting > 0; });
  EXPECT_TRUE(store_free(*h.exec));
  EXPECT_EQ(h.exec->lock()->state().plugins.at(0).status, zp::PluginStatus::failed);
  h.host->hold = false;
  auto answer = done.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(h.exec->lock()->state().plugins.at(0).status, zp::PluginStatus::ready);
  EXPECT_EQ(h.host->loads, 2);
}

// An undo that brings a slot back and a routing saved by hand: each waits
// on the plug-ins before its request runs, without the store held, and the
// request then takes what they gave.
TEST(PluginSlots, AnUndoAndASaveByHandWaitOnThePluginsWithoutTheStoreHeld) {
  using zelmor_api::history::Author;
  struct Case {
    const char* what;
    std::function<ZelmorRequest(PluginHome&)> before;
    std::size_t slots_meanwhile;
    std::function<void(PluginHome&)> then;
  };
  const std::vector<Case> cases{
      {"undo",
       [](PluginHome& h) {
         EXPECT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiPluginUnloadParams{"main"}), Author::ws));
         return ZelmorRequest(zelmor_api::ZelmorApiUndoParams{});
       },
       0,
       [](PluginHome& h) {
         ASSERT_EQ(h.exec->lock()->state().plugins.size(), 1u);
         EXPECT_EQ(h.slot(0).status, zp::PluginStatus::ready);
         // Loaded with the state it had when it went.
         EXPECT_EQ(h.host->last.state, (std::vector<std::uint8_t>{1, 2, 3}));
         EXPECT_EQ(h.host->loads, 2);
       }},
      {"save",
       [](PluginHome& h) {
         h.host->bytes = {9, 9};
         return ZelmorRequest(zelmor_api::ZelmorApiLayerSaveParams{zelmor_api::layers::Layer::routing, {}});
       },
       1,
       [](PluginHome& h) {
         const fs::path state = h.routing_path().parent_path() / "plugins" / "main.state";
         EXPECT_EQ(testing::read(state), std::string("\x09\x09"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginHome h;
    h.gain_on_main();
    ZelmorRequest request = c.before(h);
    h.host->hold = true;
    auto done = std::async(std::launch::async, [&] { return h.exec->execute(std::move(request), Author::ws); });
    until([&] { return h.host->waiting > 0; });
    EXPECT_EQ(h.host->waiting, 1);
    EXPECT_TRUE(store_free(*h.exec));
    EXPECT_EQ(h.exec->lock()->state().plugins.size(), c.slots_meanwhile);
    h.host->hold = false;
    auto answer = done.get();
    ASSERT_TRUE(answer) << answer.error().message;
    c.then(h);
  }
}

// The history moved between an undo's ask and its turn: the slot it loaded
// ahead was kept from other loads meanwhile, and goes when nothing takes it.
TEST(PluginSlots, AnUndosLoadKeepsItsSlotAndGoesWhenTheUndoLandsElsewhere) {
  using zelmor_api::history::Author;
  PluginHome h;
  h.gain_on_main();
  ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiPluginUnloadParams{"main"}), Author::ws));
  auto job = h.exec->asks(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}));
  ASSERT_TRUE(job);
  zelmor_api::ZelmorApiPluginLoadParams into;
  into.mix = "main";
  into.id = "org.test.gain";
  into.slot = "main";
  auto refused = h.exec->execute(ZelmorRequest(into), Author::ws);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "slot \"main\" is still loading");
  parts::Answer answer = (*job)();
  EXPECT_EQ(h.host->loads, 2);
  // Another edit came first: the undo takes that one back.
  into.slot = "other";
  ASSERT_TRUE(h.exec->execute(ZelmorRequest(into), Author::ws));
  h.host->unloaded.clear();
  ASSERT_TRUE(h.exec->apply(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ws, std::move(answer)));
  EXPECT_TRUE(h.exec->lock()->state().plugins.empty());
  EXPECT_EQ(h.host->unloaded, (std::vector<std::string>{"other", "main"}));
  // Free again for a load of its own.
  into.slot = "main";
  EXPECT_TRUE(h.exec->execute(ZelmorRequest(into), Author::ws));
}

// A history move that gives a running plug-in its state back, or puts
// another plug-in into a running slot, lands at once with the slot listed as
// loading: the plug-ins' work is done without the store held, calls on the
// slot are refused in words meanwhile, and it lands in a later turn. A move
// made before it lands wins, whatever the plug-ins answer first.
TEST(PluginSlots, AHistoryMoveThatReloadsARunningSlotLandsItAsLoadingWithoutTheStoreHeld) {
  using zelmor_api::history::Author;
  using Bytes = std::vector<std::uint8_t>;
  namespace heard = plugins::heard;
  struct Case {
    const char* what;
    // The edit the moves undo and redo, on the gain running on main.
    std::function<void(PluginHome&)> edit;
    // Undone, then (when set) redone before the undo's work is in.
    bool redo_meanwhile;
    std::string plugin_after;
    Bytes state_after;
    double value_after;
  };
  const auto edit_in_editor = [](PluginHome& h) {
    h.host->bytes = {'e', 'd'};
    h.hear({heard::Begin{}, heard::Touch{1}, heard::Value{1, 1.2}, heard::End{}});
  };
  const auto other_into_main = [](PluginHome& h) {
    zelmor_api::ZelmorApiPluginLoadParams other;
    other.mix = "main";
    other.slot = "main";
    other.path = "/test/other.clap";
    other.id = "org.test.other";
    ASSERT_TRUE(h.exec->execute(ZelmorRequest(other), Author::ws));
  };
  const std::vector<Case> cases{
      {"its state given back", edit_in_editor, false, "org.test.gain", {1, 2, 3}, 0.5},
      {"its state given back, then redone", edit_in_editor, true, "org.test.gain", {'e', 'd'}, 0.6},
      {"another plug-in put back", other_into_main, false, "org.test.gain", {1, 2, 3}, 0.5},
      {"another plug-in put back, then redone", other_into_main, true, "org.test.other", {1, 2, 3}, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PluginHome h;
    h.gain_on_main();
    c.edit(h);
    const int loads = h.host->loads;
    h.host->hold = true;
    ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiUndoParams{}), Author::ws));
    until([&] { return h.host->waiting > 0; });
    EXPECT_EQ(h.host->waiting, 1);
    EXPECT_TRUE(store_free(*h.exec));
    EXPECT_EQ(h.exec->lock()->state().plugins.at(0).status, zp::PluginStatus::loading);
    for (const ZelmorRequest& call :
         {ZelmorRequest(zelmor_api::ZelmorApiPluginSetParamParams{"main", 1, 0.9}),
          ZelmorRequest(zelmor_api::ZelmorApiPluginBypassParams{"main", true})}) {
      auto refused = h.exec->execute(call, Author::ws);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, "slot \"main\" is still loading");
    }
    if (c.redo_meanwhile) {
      ASSERT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiRedoParams{}), Author::ws));
    }
    (void)h.params_sent();
    h.host->hold = false;
    testing::settle(*h.exec);

    auto held = h.exec->lock();
    const zp::PluginSlot& slot = held->state().plugins.at(0);
    EXPECT_EQ(std::tuple(slot.name, slot.status, slot.plugin.id),
              std::tuple(std::string("main"), zp::PluginStatus::ready, c.plugin_after));
    EXPECT_EQ(slot.params.at(0).value, c.value_after);
    const documents::Doc doc = held->capture(false, true);
    ASSERT_TRUE(doc.plugins.at(0).state);
    EXPECT_EQ(doc.plugins[0].state->bytes, std::string(c.state_after.begin(), c.state_after.end()));
    // What the plug-ins hold in the end is what the last move put back.
    if (h.host->loads > loads) {
      EXPECT_EQ(h.host->last.state, std::optional(c.state_after));
    } else {
      ASSERT_FALSE(h.host->given.empty());
      EXPECT_EQ(h.host->given.back(), c.state_after);
    }
    held.lock.unlock();
    EXPECT_TRUE(h.exec->execute(ZelmorRequest(zelmor_api::ZelmorApiPluginSetParamParams{"main", 1, 0.25}),
                                Author::ws));
  }
}

// A plug-in that asks to start again has its state read and is loaded again
// with it, both without the store held; its slot is listed as loading until
// the new instance lands with the values the slot had.
TEST(PluginSlots, APluginThatAsksToStartAgainLoadsAgainWithoutTheStoreHeld) {
  PluginHome h;
  h.gain_on_main();
  ASSERT_TRUE(h.s->plugin_set_param("main", 1, 0.75));
  (void)h.params_sent();
  h.host->bytes = {4, 4};
  h.host->hold = true;
  auto heard = std::async(std::launch::async, [&] { h.hear({plugins::heard::Restart{}}); });
  until([&] { return h.host->waiting > 0; });
  EXPECT_TRUE(store_free(*h.exec));
  h.host->hold = false;
  heard.get();
  EXPECT_EQ(h.exec->lock()->state().plugins.at(0).status, zp::PluginStatus::loading);
  testing::settle(*h.exec);
  auto held = h.exec->lock();
  EXPECT_EQ(held->state().plugins.at(0).status, zp::PluginStatus::ready);
  EXPECT_EQ(h.host->loads, 2);
  EXPECT_EQ(h.host->last.state, (std::optional<std::vector<std::uint8_t>>{{4, 4}}));
  EXPECT_EQ(held->state().plugins[0].params.at(0).value, 0.75);
  auto sent = h.params_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 1.5);
}

// A routing switched to loads its slots before it lands: the routing
// running now plays on meanwhile, and the store is never held for them.
TEST(PluginSlots, ARoutingSwitchedToLoadsItsSlotsBeforeItLandsWithoutTheStoreHeld) {
  PluginHome h;
  const fs::path other = h.routing_path().parent_path().parent_path() / "other" / "routing.toml";
  fs::create_directories(other.parent_path());
  testing::write(other, "format = 1\n\n[[plugin]]\nname = \"g\"\nmix = \"main\"\nid = \"org.test.gain\"\n");
  h.host->hold = true;
  ASSERT_TRUE(h.exec->lock()->routing_switch_late("other", zelmor_api::layers::SwitchAt::now, 0, 0));
  until([&] {
    h.exec->lock()->realised();
    return h.host->waiting > 0;
  });
  EXPECT_EQ(h.host->waiting, 1);
  EXPECT_TRUE(store_free(*h.exec));
  EXPECT_EQ(h.exec->lock()->routing().running().name, "default");
  EXPECT_TRUE(h.exec->lock()->state().plugins.empty());
  h.host->hold = false;
  testing::settle(*h.exec);
  auto held = h.exec->lock();
  EXPECT_EQ(held->routing().running().name, "other");
  ASSERT_EQ(held->state().plugins.size(), 1u);
  EXPECT_EQ(held->state().plugins[0].name, "g");
  EXPECT_EQ(held->state().plugins[0].status, zp::PluginStatus::ready);
  EXPECT_EQ(h.host->loads, 1);
}

// A routing that loads its running slot's name anew loads it under a name of
// its own while the running one plays: called off meanwhile, that one goes
// and the running slot stays as it was; landed, it takes the slot's name.
TEST(PluginSlots, ARoutingSwitchLoadsBesideTheRunningSlotAndACancelLeavesItAsItWas) {
  PluginHome h;
  h.gain_on_main();
  const fs::path routings = h.routing_path().parent_path().parent_path();
  testing::write(routings / "own" / "routing.toml",
                 "format = 1\n\n[[plugin]]\nname = \"main\"\nmix = \"main\"\nid = \"org.test.gain\"\n"
                 "state = \"plugins/main.state\"\n");
  testing::write(routings / "own" / "plugins" / "main.state", "\x09");
  const auto running = [&] { return std::make_pair(h.slot(0).status, h.s->state().plugins.size()); };

  h.host->hold = true;
  ASSERT_TRUE(h.exec->lock()->routing_switch_late("own", zelmor_api::layers::SwitchAt::now, 0, 0));
  until([&] {
    h.exec->lock()->realised();
    return h.host->waiting > 0;
  });
  ASSERT_TRUE(h.exec->lock()->layer_cancel(zelmor_api::layers::Layer::routing));
  h.host->hold = false;
  testing::settle(*h.exec);
  {
    auto held = h.exec->lock();
    EXPECT_EQ(held->routing().running().name, "default");
    EXPECT_EQ(running(), std::make_pair(zp::PluginStatus::ready, std::size_t{1}));
    EXPECT_EQ(h.host->loads, 2);
    ASSERT_EQ(h.host->unloaded.size(), 1u);
    EXPECT_NE(h.host->unloaded[0], "main") << "the running slot's own instance stays";
    EXPECT_EQ(h.host->last.slot, h.host->unloaded[0]);
    EXPECT_TRUE(h.host->renamed.empty());
  }

  ASSERT_TRUE(h.exec->lock()->routing_switch_late("own", zelmor_api::layers::SwitchAt::now, 0, 0));
  testing::settle(*h.exec);
  auto held = h.exec->lock();
  EXPECT_EQ(held->routing().running().name, "own");
  EXPECT_EQ(running(), std::make_pair(zp::PluginStatus::ready, std::size_t{1}));
  EXPECT_EQ(h.host->loads, 3);
  ASSERT_EQ(h.host->renamed.size(), 1u);
  EXPECT_EQ(h.host->renamed[0], std::make_pair(h.host->last.slot, std::string("main")));
  EXPECT_EQ(h.host->unloaded.size(), 1u) << "the displaced instance goes with the rename";
}

// The hub starting with a routing whose plug-ins are slow to start: its
// slots are listed as loading at once, every call on them is refused in
// words, a save meanwhile keeps their states, and they land in a later turn.
TEST(PluginSlots, AtStartTheRoutingsSlotsAreListedAsLoadingAndLandWithoutTheStoreHeld) {
  PluginHome h;
  testing::write(h.routing_path(),
                 "format = 1\n\n[[plugin]]\nname = \"g\"\nmix = \"main\"\nid = \"org.test.gain\"\n"
                 "state = \"plugins/g.state\"\n\n[[plugin]]\nname = \"lost\"\nmix = \"nowhere\"\n"
                 "id = \"org.test.gain\"\n");
  const fs::path state = h.routing_path().parent_path() / "plugins" / "g.state";
  fs::create_directories(state.parent_path());
  testing::write(state, std::string("\x09\x09"));
  Exec started(h.store_with_routing());
  h.host->hold = true;
  started.lock()->host_plugins(plugins::Hosting{h.host, nullptr, 2, 256, 48000});
  until([&] { return h.host->waiting > 0; });
  EXPECT_EQ(h.host->waiting, 1);
  EXPECT_TRUE(store_free(started));
  const auto listed = [&] {
    std::vector<std::tuple<std::string, zp::PluginStatus>> out;
    for (const zp::PluginSlot& slot : started.lock()->state().plugins) out.emplace_back(slot.name, slot.status);
    return out;
  };
  using Listed = std::vector<std::tuple<std::string, zp::PluginStatus>>;
  EXPECT_EQ(listed(), (Listed{{"g", zp::PluginStatus::loading}, {"lost", zp::PluginStatus::loading}}));

  zelmor_api::ZelmorApiPluginLoadParams into;
  into.mix = "main";
  into.id = "org.test.gain";
  into.slot = "g";
  zelmor_api::ZelmorApiPluginMoveParams move;
  move.slot = "g";
  move.index = 1;
  for (const ZelmorRequest& call :
       {ZelmorRequest(zelmor_api::ZelmorApiPluginSetParamParams{"g", 1, 0.5}),
        ZelmorRequest(zelmor_api::ZelmorApiPluginParamsParams{"g"}),
        ZelmorRequest(zelmor_api::ZelmorApiPluginBypassParams{"g", true}),
        ZelmorRequest(zelmor_api::ZelmorApiPluginUnloadParams{"g"}),
        ZelmorRequest(zelmor_api::ZelmorApiPluginRetryParams{"g"}),
        ZelmorRequest(zelmor_api::ZelmorApiPluginEditorParams{"g", true}), ZelmorRequest(move),
        ZelmorRequest(into)}) {
    auto refused = started.execute(call, zelmor_api::history::Author::ws);
    ASSERT_FALSE(refused) << static_cast<int>(call.operation());
    EXPECT_EQ(refused.error().message, "slot \"g\" is still loading");
  }
  // A routing saved meanwhile writes the states the slots were read with.
  testing::write(state, std::string("\x01"));
  auto saved = started.lock()->routing_files().write();
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(testing::read(state), std::string("\x09\x09"));
  EXPECT_NE(testing::read(*saved).find("name = \"lost\""), std::string::npos);

  h.host->hold = false;
  testing::settle(started);
  EXPECT_EQ(listed(), (Listed{{"g", zp::PluginStatus::ready}, {"lost", zp::PluginStatus::missing}}));
  EXPECT_EQ(h.host->loads, 1);
  EXPECT_EQ(h.host->last.state, (std::optional<std::vector<std::uint8_t>>{{9, 9}}));
  auto held = started.lock();
  EXPECT_TRUE(held->state().plugins[1].error->starts_with("no mix \"nowhere\"")) << *held->state().plugins[1].error;
  ASSERT_TRUE(held->plugin_set_param("g", 1, 0.25));
}

// A routing that lands while the hub's start-up load is out, with a slot of
// a loading slot's name: the slot stays listed as loading, without the
// store held, and the start-up's load lands it when it is the one the
// routing asks; else the routing's own is made once that one is in.
TEST(PluginSlots, ARoutingThatLandsDuringTheStartUpLoadTakesItsSlotWithoutTheStoreHeld) {
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "the same load" : "a state of its own");
    PluginHome h;
    const std::string table =
        "format = 1\n\n[[plugin]]\nname = \"g\"\nmix = \"main\"\nid = \"org.test.gain\"\n"
        "state = \"plugins/g.state\"\n";
    testing::write(h.routing_path(), table);
    testing::write(h.routing_path().parent_path() / "plugins" / "g.state", "\x09");
    const fs::path other = h.routing_path().parent_path().parent_path() / "other";
    testing::write(other / "routing.toml", table);
    testing::write(other / "plugins" / "g.state", same ? "\x09" : "\x05");
    Exec started(h.store_with_routing());
    h.host->hold = true;
    started.lock()->host_plugins(plugins::Hosting{h.host, nullptr, 2, 256, 48000});
    until([&] { return h.host->waiting > 0; });
    ASSERT_TRUE(started.lock()->routing_switch_late("other", zelmor_api::layers::SwitchAt::now, 0, 0));
    until([&] {
      auto held = started.lock();
      held->realised();
      return held->routing().running().name == "other";
    });
    EXPECT_TRUE(store_free(started));
    {
      auto held = started.lock();
      EXPECT_EQ(held->routing().running().name, "other");
      ASSERT_EQ(held->state().plugins.size(), 1u);
      EXPECT_EQ(held->state().plugins[0].status, zp::PluginStatus::loading);
    }
    EXPECT_EQ(h.host->loads, 0);
    h.host->hold = false;
    testing::settle(started);
    auto held = started.lock();
    ASSERT_EQ(held->state().plugins.size(), 1u);
    EXPECT_EQ(held->state().plugins[0].status, zp::PluginStatus::ready);
    EXPECT_EQ(h.host->loads, same ? 1 : 2);
    EXPECT_EQ(h.host->last.state,
              (std::optional<std::vector<std::uint8_t>>{{same ? std::uint8_t{9} : std::uint8_t{5}}}));
  }
}

TEST(PluginSlots, TheRoutingsAutosaveAsksTheStatesOffThePlaneAndWritesThemWhenAnswered) {
  PluginHome h;
  h.gain_on_main();
  const int saves = h.host->saves;
  h.host->bytes = {7, 7};
  h.host->hold = true;
  {
    auto held = h.exec->lock();
    ASSERT_TRUE(held->plugin_bypass("main", true));
    // Its deadline has come: the turn asks and goes on.
    held->tick(Clock::now() + std::chrono::minutes(1));
  }
  until([&] { return h.host->waiting > 0; });
  EXPECT_EQ(h.host->waiting, 1);
  EXPECT_TRUE(store_free(*h.exec));
  h.host->hold = false;
  until([&] { return h.host->saves > saves; });
  const fs::path state = h.routing_path().parent_path() / "plugins" / "main.state";
  for (int n = 0; n < 5000 && !fs::exists(state); ++n) {
    h.exec->lock()->tick(Clock::now() + std::chrono::minutes(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(testing::read(state), std::string("\x07\x07"));
}

// A state the plug-in fails to give at a save: its values are written instead.
TEST(PluginSlots, AFailedSaveOfStateWritesTheValues) {
  PluginHome h;
  h.gain_on_main();
  h.s->plugins().set_state_ask(
      [](const std::string&) -> std::expected<std::vector<std::uint8_t>, std::string> {
        return std::unexpected(std::string("getState failed (1)"));
      });
  auto path = h.s->routing_files().write();
  ASSERT_TRUE(path) << path.error();
  const std::string text = testing::read(*path);
  EXPECT_NE(text.find("params = { 1 = 1.0 }"), std::string::npos) << text;
  EXPECT_EQ(text.find("state ="), std::string::npos) << text;
}

}  // namespace
}  // namespace zelmor::plane::plugins_test
