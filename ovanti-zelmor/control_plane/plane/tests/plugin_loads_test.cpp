// The plug-in slots' loads on the store, which wait on the plug-ins without
// the store held: loads asked at once, retries, undos and saves by hand,
// history moves, restarts, routing switches (loaded beside the running
// slots before they land, called off leaving those as they were), the
// start-up load, and the routing's autosave of states.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "ovanti-zelmor/control_plane/plane/tests/plugin_home.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::plane::plugins_test {
namespace {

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
