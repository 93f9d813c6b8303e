#include <gtest/gtest.h>

#include <thread>

#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/osc/shared_io/shared_io.hpp"

namespace zelmor::surfaces {
namespace {

using ovanti_surface::Light;
using ovanti_surface::Rgb;
using ovanti_surface::Solid;
using zelmor_api::control::Encoders;

ovanti_surface::Layout three_buttons() {
  ovanti_surface::Layout layout;
  for (const char* path : {"button/1", "button/2", "button/3"})
    ovanti_surface::add_control(layout, path, std::nullopt, ovanti_surface::ControlKind::button(),
                                ovanti_surface::LightKind::rgb(), std::nullopt);
  return layout;
}

// An engine with one surface table; lights and states as a test sets them.
struct Tables final : SurfaceTables {
  std::string name = "pads";
  std::vector<Light> lights = std::vector<Light>(3, Solid{});
  std::vector<std::optional<State>> states = std::vector<std::optional<State>>(3);
  std::vector<std::optional<std::vector<std::string>>> action_lists =
      std::vector<std::optional<std::vector<std::string>>>(3);
  std::size_t tables() const override { return 1; }
  std::string_view table_name(std::size_t) const override { return name; }
  const State* state(std::size_t, std::size_t i) const override { return states[i] ? &*states[i] : nullptr; }
  const std::vector<std::string>* actions(std::size_t, std::size_t i) const override {
    return action_lists[i] ? &*action_lists[i] : nullptr;
  }
  Light look(std::size_t, std::size_t j) const override { return lights[j]; }
};

TEST(Surfaces, AddReplacesByNameAndEveryChangeRaisesTheGeneration) {
  Surfaces s;
  s.add("pads", "launchpad-x", {"LPX MIDI"}, three_buttons());
  s.set_problem("pads", "odd");
  s.add("pads", "launchpad-x", {"LPX MIDI", "LPX DAW"}, three_buttons());
  const auto list = s.list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ports, (std::vector<std::string>{"LPX MIDI", "LPX DAW"}));
  EXPECT_EQ(list[0].slots.size(), 3u);
  EXPECT_EQ(list[0].looks, std::vector<Light>(3, Solid{}));
  EXPECT_FALSE(list[0].problem);
  EXPECT_EQ(list[0].looks_rev, 0u);
  s.remove("nobody");
  EXPECT_EQ(s.generation(), 3u);
  s.remove("pads");
  EXPECT_TRUE(s.list().empty());
}

TEST(Surfaces, AnUnpluggedSurfaceIsGoneUntilItIsClaimedAgain) {
  Surfaces s;
  s.add("pads", "launchpad-x", {"LPX MIDI"}, three_buttons());
  s.remove("nobody");
  EXPECT_TRUE(s.gone().empty()) << "only what was claimed goes";
  s.remove("pads");
  s.keep_gone("desk", "launch-control-xl");
  s.keep_gone("pads", "other");
  EXPECT_EQ(s.gone(), (std::vector<Gone>{{"pads", "launchpad-x"}, {"desk", "launch-control-xl"}}));
  s.add("pads", "launchpad-x", {"LPX MIDI"}, three_buttons());
  s.keep_gone("pads", "launchpad-x");
  EXPECT_EQ(s.gone(), (std::vector<Gone>{{"desk", "launch-control-xl"}})) << "a claimed surface is not gone";
}

TEST(Surfaces, UnopenedRecordsAreNewOnceUntilTheyChange) {
  Surfaces s;
  const std::vector<Unopened> records{
      {"launch-control-xl", "launch-control-xl", {"LCXL"}, "its output can't be opened: x"}};
  EXPECT_EQ(s.set_unopened(records), records);
  EXPECT_TRUE(s.set_unopened(records).empty());
  auto changed = records;
  changed[0].reason = "its output can't be opened: y";
  EXPECT_EQ(s.set_unopened(changed), changed);
  EXPECT_EQ(s.unopened(), changed);
  EXPECT_TRUE(s.set_unopened({}).empty());
  EXPECT_TRUE(s.unopened().empty());
}

TEST(Surfaces, SettingsTellTheirNewsOnlyWhenTheyDiffer) {
  Surfaces s;
  auto [tx, rx] = news::Wake::channel();
  s.settings_news().subscribe(tx);
  s.set_settings({{"twister", Encoders::relative}});
  EXPECT_TRUE(rx.try_take());
  s.set_settings({{"twister", Encoders::relative}});
  EXPECT_FALSE(rx.try_take());
  s.set_settings({{"twister", Encoders::absolute}});
  EXPECT_TRUE(rx.try_take());
  EXPECT_EQ(options_of(s.settings(), "twister"), (SurfaceOptions{{"encoders", "absolute"}}));
  EXPECT_TRUE(options_of(s.settings(), "other").empty());
  EXPECT_TRUE(options_of({{"twister", std::nullopt}}, "twister").empty());
}

TEST(Surfaces, TryWithHandsLooksAndStatesAndRaisesTheRevisionOnlyOnAChange) {
  Surfaces s;
  s.add("pads", "launchpad-x", {"LPX"}, three_buttons());
  EXPECT_EQ(s.looks_since("pads", 0), std::nullopt);
  Tables engine;
  engine.lights[1] = Solid{Rgb{255, 0, 0}};
  engine.states[2] = SurfaceTables::State{0.5f, std::nullopt, true};
  engine.action_lists[2] = std::vector<std::string>{"main.gain"};
  bool changed = false;
  {
    auto busy = s.hold_claimed();
    std::thread other([&] { EXPECT_FALSE(s.try_with(engine, changed)); });
    other.join();
    EXPECT_FALSE(changed);
  }
  EXPECT_TRUE(s.try_with(engine, changed));
  EXPECT_TRUE(changed);
  const auto looks = s.looks_since("pads", 0);
  ASSERT_TRUE(looks);
  EXPECT_EQ(looks->first, 1u);
  EXPECT_EQ(looks->second[1], (Light{Solid{Rgb{255, 0, 0}}}));
  EXPECT_EQ(s.looks_since("pads", 1), std::nullopt);
  const auto list = s.try_list();
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)[0].slots[2].value, 0.5f);
  EXPECT_TRUE((*list)[0].slots[2].waiting);
  EXPECT_EQ((*list)[0].slots[2].actions, std::vector<std::string>{"main.gain"});
  // The same looks again, and a table no surface has: nothing moves.
  changed = false;
  EXPECT_TRUE(s.try_with(engine, changed));
  engine.name = "gone";
  engine.lights[0] = Solid{Rgb{1, 2, 3}};
  EXPECT_TRUE(s.try_with(engine, changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(s.list()[0].looks_rev, 1u);
}

TEST(Surfaces, LooksMovedWakesOnceAndNeverWaits) {
  Surfaces s;
  s.looks_moved();  // no waker: nothing
  auto [tx, rx] = news::Wake::channel();
  s.on_looks(tx);
  s.looks_moved();
  s.looks_moved();
  EXPECT_TRUE(rx.try_take());
  EXPECT_FALSE(rx.try_take());
}

// The four users at once, as in a running hub (run under ThreadSanitizer):
// the host also sets the ports it holds, which the MIDI input reads.
TEST(Surfaces, FourThreadsAtOnce) {
  Surfaces s;
  shared_io::Wanted claimed_ports;
  auto [tx, rx] = news::Wake::channel();
  s.on_looks(tx);
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int i = 0; i < 300; ++i) {
      s.add("pads", "launchpad-x", {"LPX"}, three_buttons());
      claimed_ports.set({"LPX"});
      (void)s.looks_since("pads", 0);
      s.set_problem("pads", std::nullopt);
      (void)s.set_unopened({});
      if (i % 3 == 0) s.remove("pads");
    }
    stop = true;
  });
  std::thread engine([&] {
    Tables tables;
    std::uint32_t n = 0;
    while (!stop) {
      tables.lights[0] = Solid{Rgb{static_cast<std::uint8_t>(++n), 0, 0}};
      bool changed = false;
      if (s.try_with(tables, changed) && changed) s.looks_moved();
      (void)s.try_list();
      (void)s.generation();
    }
  });
  std::thread plane([&] {
    int i = 0;
    while (!stop) {
      s.set_settings({{"pads", (++i % 2) ? Encoders::relative : Encoders::absolute}});
      (void)s.list();
      (void)s.unopened();
    }
  });
  std::thread midi([&] {
    while (!stop) (void)claimed_ports.get();
  });
  host.join();
  engine.join();
  plane.join();
  midi.join();
  EXPECT_EQ(claimed_ports.get(), std::vector<std::string>{"LPX"});
}

}  // namespace
}  // namespace zelmor::surfaces
