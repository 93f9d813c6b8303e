#include <gtest/gtest.h>

#include "ovanti-surface-novation/launch_control_xl.hpp"
#include "ovanti-surface/recorder.hpp"
#include "ovanti-surface/testing.hpp"

namespace launch_control_xl_test {

using namespace ovanti_surface;
using namespace ovanti_surface_novation::launch_control_xl;
using Bytes = std::vector<std::uint8_t>;

constexpr HostTime kT{42};

std::unique_ptr<ActiveSurface> claimed(Recorder& out) {
  Driver driver;
  auto surface =
      driver.claim(Match{"launch-control-xl", {"a"}, {"a"}}, SurfaceCfg{"launch-control-xl", {}}, out);
  EXPECT_TRUE(surface);
  out.sent.clear();
  return std::move(*surface);
}

TEST(LaunchControlXl, TakesItsOwnPortsAndNotTheXl3s) {
  // Names as the port layer shows them: the ALSA client and port names the
  // PipeWire bridge carries, or the bare names.
  const std::pair<const char*, bool> names[] = {
      {"Launch Control XL:Launch Control XL MIDI 1", true},
      // A card name and a jack name cut to 31 bytes, as newer kernels make them.
      {"Launch Control XL:Launch Control XL Launch Contro", true},
      {"Launch Control XL 3:Launch Control XL 3 LCXL3 1 DAW", false},
      {"Launch Control XL", true},
      {"launch control xl 2", true},
      {"Launch Control XL 3", false},
      {"LCXL3 1 DAW In", false},
      {"Launch Control XL3:Launch Control XL3 MIDI 1", false},
      {"Launch Control", false},
  };
  for (const auto& [name, taken] : names) EXPECT_EQ(is_port(name), taken) << name;

  Driver driver;
  const auto m = driver.matches({{"Keys", "Launch Control XL:Launch Control XL MIDI 1"},
                                 {"Launch Control XL:other", "Launch Control XL:Launch Control XL MIDI 1"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, (Match{"launch-control-xl",
                             {"Launch Control XL:Launch Control XL MIDI 1"},
                             {"Launch Control XL:Launch Control XL MIDI 1"}}));
  // Without an output of the same name, the first that passes the test.
  EXPECT_EQ(driver.matches({{"Launch Control XL In"}, {"Keys", "Launch Control XL Out"}})->first.outputs,
            std::vector<std::string>{"Launch Control XL Out"});
  EXPECT_FALSE(driver.matches({{"Launch Control XL"}, {"Keys"}}));
  EXPECT_FALSE(driver.matches({{"Keys"}, {"Launch Control XL"}}));
}

TEST(LaunchControlXl, ClaimPinsTheFirstFactoryTemplate) {
  Recorder out;
  Driver driver;
  auto surface = driver.claim(Match{}, SurfaceCfg{}, out);
  ASSERT_TRUE(surface);
  EXPECT_EQ(out.sent,
            (std::vector<Bytes>{{0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0x08, 0xF7}, {0xB8, 0x00, 0x00}}));
  EXPECT_EQ(out.ports, (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ((*surface)->layout().name, "launch-control-xl");
  EXPECT_EQ((*surface)->layout().controls.size(), 56u);

  Recorder failing;
  failing.failing = {1};
  EXPECT_EQ(driver.claim(Match{}, SurfaceCfg{}, failing).error(), SurfaceError{"the port is gone"});
}

TEST(LaunchControlXl, Layout) {
  const Layout layout = make_layout();
  ASSERT_EQ(layout.pages.size(), 1u);
  EXPECT_EQ(layout.pages[0].name, "factory-1");
  EXPECT_EQ(layout.pages[0].controls.size(), 56u);
  struct C {
    std::uint16_t id;
    const char* path;
    const char* alias;
  };
  for (const C& c : {C{0, "knob/1/1", "knob/1"}, C{23, "knob/3/8", "knob/24"}, C{24, "fader/1", "fader/1"},
                     C{32, "button/focus/1", "focus/1"}, C{47, "button/control/8", "control/8"},
                     C{51, "button/right", "nav/right"}, C{55, "button/arm", "arm"}}) {
    EXPECT_EQ(layout.controls[c.id].path, c.path);
    EXPECT_EQ(layout.controls[c.id].alias, c.alias);
    EXPECT_EQ(layout.controls[c.id].id, c.id);
  }
  EXPECT_EQ(layout.controls[24].light, LightKind::none());
  EXPECT_EQ(layout.controls[0].light, LightKind::red_green(4));
  EXPECT_EQ(layout.controls[31].position, (Position{4, 8}));
  EXPECT_FALSE(layout.controls[48].position);
  EXPECT_FALSE(layout.by_path("knob/1"));
}

TEST(LaunchControlXl, Input) {
  Recorder out;
  auto s = claimed(out);
  const InputCase cases[] = {
      {{0xB0, 0x0D, 0x40}, {Move{0, kT, 0.5f}}},
      {{0xB5, 0x24, 0x7F}, {Move{15, kT, 1.0f}}},  // any channel
      {{0xB0, 0x38, 0x00}, {Move{23, kT, 0.0f}}},
      {{0xB0, 0x4D, 0x40, 0x54, 0x7F}, {Move{24, kT, 0.5f}, Move{31, kT, 1.0f}}},
      {{0xB0, 0x68, 0x7F, 0x6B, 0x00}, {Press{48, kT, 1.0f}, Release{51, kT}}},
      {{0x90, 0x29, 0x40}, {Press{32, kT, 0.5f}}},
      {{0x90, 0x29, 0x00}, {Release{32, kT}}},
      {{0x80, 0x3C, 0x40}, {Release{39, kT}}},
      {{0x90, 0x49, 0x7F, 0x5C, 0x7F, 0x6C, 0x7F},
       {Press{40, kT, 1.0f}, Press{47, kT, 1.0f}, Press{55, kT, 1.0f}}},
      {{0x90, 0x2D, 0x7F, 0xB0, 0x15, 0x7F, 0x0C, 0x7F, 0xC0, 0x01}, {}},  // unknown notes and controllers
      {{0xB0, 0x0D}, {}},
  };
  for (const InputCase& c : cases) EXPECT_EQ(decode(*s, c.bytes), c.want) << testing::PrintToString(c.bytes);
}

TEST(LaunchControlXl, RendersVelocityBytesOnlyWhenChanged) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[0] = Level{0, 0.5f, std::nullopt};
  state.lights[24] = Solid{Rgb{255, 255, 255}};  // a fader: no LED
  state.lights[33] = Solid{Rgb{255, 0, 0}};
  state.lights[48] = Solid{Rgb{128, 255, 0}};
  state.lights[52] = Solid{Rgb{63, 64, 0}};

  // The first render sends all 48 LEDs, dark ones with 0C.
  const auto n = s->render(state, out);
  ASSERT_TRUE(n);
  ASSERT_EQ(out.sent.size(), 1u);
  const Bytes& first = out.sent[0];
  EXPECT_EQ(*n, first.size());
  EXPECT_EQ(first.size(), 8u + 96 + 1);
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 8), (Bytes{0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x78, 0x08}));
  EXPECT_EQ(first.back(), 0xF7);
  auto pair = [&](std::size_t k) { return Bytes{first[8 + 2 * k], first[9 + 2 * k]}; };
  EXPECT_EQ(pair(0), (Bytes{0, 28}));    // a green level of 0.5
  EXPECT_EQ(pair(1), (Bytes{1, 12}));    // dark
  EXPECT_EQ(pair(24), (Bytes{24, 12}));  // focus/1: the LEDs after the knobs
  EXPECT_EQ(pair(25), (Bytes{25, 15}));  // full red
  // Pairs go in control order: up (LED 44) before device (LED 40).
  EXPECT_EQ(pair(40), (Bytes{44, 62}));  // up: red 2, green 3
  EXPECT_EQ(pair(44), (Bytes{40, 28}));  // device: red 0, green 1

  // The same state again: nothing.
  EXPECT_EQ(s->render(state, out), 0u);
  EXPECT_EQ(out.sent.size(), 1u);

  // One change: one pair.
  state.lights[0] = Solid{};
  EXPECT_EQ(s->render(state, out), 11u);
  EXPECT_EQ(out.sent.back(), (Bytes{0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x78, 0x08, 0x00, 0x0C, 0xF7}));
}

TEST(LaunchControlXl, FewerLightsRenderOnlyThose) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state{{Solid{Rgb{255, 0, 0}}, Solid{}}};
  EXPECT_EQ(s->render(state, out), 13u);
  EXPECT_EQ(out.sent.back(),
            (Bytes{0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x78, 0x08, 0x00, 0x0F, 0x01, 0x0C, 0xF7}));
}

TEST(LaunchControlXl, FollowsTheDevicesTemplate) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[0] = Solid{Rgb{255, 0, 0}};
  ASSERT_TRUE(s->render(state, out));

  // The same template again changes nothing but still reports it.
  EXPECT_EQ(decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0x08, 0xF7}),
            (std::vector<SurfaceEvent>{PageChanged{8}}));
  EXPECT_EQ(s->render(state, out), 0u);

  // The user template 0: every LED again, to template 0.
  EXPECT_EQ(decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0x00, 0xF7}),
            (std::vector<SurfaceEvent>{PageChanged{0}}));
  EXPECT_EQ(s->page(), 0u);
  EXPECT_EQ(s->render(state, out), 105u);
  EXPECT_EQ(out.sent.back()[7], 0x00);
  EXPECT_EQ(out.sent.back()[9], 0x0F);

  // Short or foreign SysEx is no report.
  EXPECT_TRUE(decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x11, 0x77, 0xF7}).empty());
  EXPECT_TRUE(decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x77, 0x01, 0xF7}).empty());

  out.sent.clear();
  s->release(out);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xB0, 0x00, 0x00}}));
  // After the release every LED goes again.
  EXPECT_EQ(s->render(state, out), 105u);
}

TEST(LaunchControlXl, AFailedRenderIsRepeatedWholeAndReleaseIgnoresFailures) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  out.fail_all = true;
  EXPECT_EQ(s->render(state, out).error(), SurfaceError{"the port is gone"});
  out.fail_all = false;
  // The device got none of it: the next render sends every light.
  EXPECT_EQ(s->render(state, out), 105u);
  EXPECT_EQ(s->render(state, out), 0u);
  out.fail_all = true;
  s->release(out);  // no failure to see
  out.fail_all = false;
  // The release forgot every record: the next render sends them all.
  EXPECT_EQ(s->render(state, out), 105u);
}

}  // namespace launch_control_xl_test
