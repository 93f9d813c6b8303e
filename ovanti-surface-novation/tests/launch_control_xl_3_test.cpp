#include <gtest/gtest.h>

#include "ovanti-surface-novation/launch_control_xl_3.hpp"
#include "ovanti-surface/recorder.hpp"
#include "ovanti-surface/testing.hpp"

namespace launch_control_xl_3_test {

using namespace ovanti_surface;
using namespace ovanti_surface_novation::launch_control_xl_3;
using Bytes = std::vector<std::uint8_t>;

constexpr HostTime kT{42};

std::unique_ptr<ActiveSurface> claimed_xl3(Recorder& out) {
  auto surface = Driver().claim(Match{}, SurfaceCfg{}, out);
  EXPECT_TRUE(surface);
  out.sent.clear();
  return std::move(*surface);
}

Bytes led(std::uint8_t address, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return {0xF0, 0x00, 0x20, 0x29, 0x02, 0x15, 0x01, 0x53, address, r, g, b, 0xF7};
}

TEST(LaunchControlXl3, DawKeysPairPorts) {
  const std::pair<const char*, std::optional<std::string>> keys[] = {
      {"LCXL3 1 DAW In", "1"},
      {"LCXL3 1 DAW Out", "1"},
      {"LCXL3 12 DAW In", "12"},
      {"LCXL3 1 MIDI In", std::nullopt},
      {"MIDIIN2 (LCXL3 1)", "1"},
      {"MIDIOUT2 (LCXL3 1)", "1"},
      {"LCXL3 DAW In", ""},
      // As the PipeWire bridge shows them: the ALSA client, then the port,
      // named from the card and the jack and cut to 31 bytes.
      {"LCXL3 1:LCXL3 1 DAW", "1"},
      {"Launch Control XL 3:Launch Control XL 3 LCXL3 1 DAW", "1"},
      {"Launch Control XL 3:Launch Control XL 3 LCXL3 1 MID", std::nullopt},
      {"Launch Control XL 3:Launch Control XL 3 DAW", std::nullopt},
  };
  for (const auto& [name, key] : keys) EXPECT_EQ(daw_key(name), key) << name;

  Driver driver;
  const auto m =
      driver.matches({{"LCXL3 1 MIDI In", "LCXL3 1 DAW In"}, {"LCXL3 1 MIDI Out", "LCXL3 1 DAW Out"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, (Match{"launch-control-xl-3", {"LCXL3 1 DAW In"}, {"LCXL3 1 DAW Out"}}));
  EXPECT_TRUE(driver.matches({{"MIDIIN2 (LCXL3 1)"}, {"MIDIOUT2 (LCXL3 1)"}}));
  // The bridge gives a port's two directions one name.
  const std::string daw = "Launch Control XL 3:Launch Control XL 3 LCXL3 1 DAW";
  EXPECT_TRUE(driver.matches({{daw}, {"Launch Control XL 3:Launch Control XL 3 LCXL3 1 MID", daw}}));
  EXPECT_FALSE(driver.matches({{"LCXL3 1 DAW In"}, {"LCXL3 2 DAW Out"}}));
  EXPECT_FALSE(driver.matches({{"LCXL3 1 MIDI In"}, {"LCXL3 1 DAW Out"}}));
}

TEST(LaunchControlXl3, ClaimSwitchesToDawMode) {
  Recorder out;
  auto surface = Driver().claim(Match{}, SurfaceCfg{}, out);
  ASSERT_TRUE(surface);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xF0, 0x00, 0x20, 0x29, 0x02, 0x15, 0x02, 0x7F, 0xF7},
                                          {0xB6, 0x45, 0x00},
                                          {0xB6, 0x48, 0x00},
                                          {0xB6, 0x49, 0x00},
                                          {0xB6, 0x46, 0x00}}));
  const Layout& layout = (*surface)->layout();
  EXPECT_EQ(layout.name, "launch-control-xl-3");
  ASSERT_EQ(layout.controls.size(), 58u);
  EXPECT_EQ(layout.pages.at(0).name, "daw");
  EXPECT_EQ(layout.controls[32].path, "button/1/1");
  EXPECT_EQ(layout.controls[32].alias, "button/1/1");
  EXPECT_EQ(layout.controls[47].position, (Position{6, 8}));
  EXPECT_EQ(layout.controls[51].path, "button/track-right");
  EXPECT_EQ(layout.controls[56].alias, "function");
  EXPECT_EQ(layout.controls[57].light, LightKind::none());

  // The claim stops at the first failed send.
  Recorder failing;
  failing.failing = {2};
  EXPECT_FALSE(Driver().claim(Match{}, SurfaceCfg{}, failing));
  EXPECT_EQ(failing.calls, 3u);
}

TEST(LaunchControlXl3, Input) {
  Recorder out;
  auto s = claimed_xl3(out);
  const InputCase cases[] = {
      {{0xBF, 0x4D, 0x41}, {Step{0, kT, 1}}},
      {{0xBF, 0x4D, 0x3F}, {Step{0, kT, -1}}},
      {{0xBF, 0x4D, 0x40}, {}},
      {{0xBF, 0x4D, 0x00}, {Step{0, kT, -64}}},
      {{0xBF, 0x64, 0x7F}, {Step{23, kT, 63}}},
      {{0xBF, 0x0D, 0x40, 0x24, 0x7F}, {Move{0, kT, 0.5f}, Move{23, kT, 1.0f}}},
      {{0xBF, 0x05, 0x7F, 0x0C, 0x00}, {Move{24, kT, 1.0f}, Move{31, kT, 0.0f}}},
      {{0xB0, 0x25, 0x7F, 0x34, 0x00}, {Press{32, kT, 1.0f}, Release{47, kT}}},
      {{0xB0, 0x6A, 0x7F, 0x68, 0x00, 0x41, 0x01},
       {Press{48, kT, 1.0f}, Release{56, kT}, Press{54, kT, 1.0f}}},
      {{0xB6, 0x3F, 0x7F}, {Press{57, kT, 1.0f}}},
      {{0xB0, 0x0D, 0x40}, {}},  // a knob on the wrong channel
      {{0xB1, 0x25, 0x7F}, {}},  // a button on the wrong channel
      {{0x90, 0x25, 0x7F}, {}},  // notes are not read
      {{0xBF, 0x65, 0x41}, {}},
  };
  for (const InputCase& c : cases) EXPECT_EQ(decode(*s, c.bytes), c.want) << testing::PrintToString(c.bytes);
}

TEST(LaunchControlXl3, RendersOneMessageALightOnItsPages) {
  Recorder out;
  auto s = claimed_xl3(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[0] = Solid{Rgb{255, 128, 1}};
  state.lights[24] = Solid{Rgb{255, 255, 255}};  // a fader: no LED
  state.lights[57] = Solid{Rgb{255, 255, 255}};  // shift: no LED

  // The first render: 24 knobs, 16 buttons and 9 named ones.
  EXPECT_EQ(s->render(state, out), 13u * 49);
  ASSERT_EQ(out.sent.size(), 49u);
  EXPECT_EQ(out.sent[0], led(0x0D, 0x7F, 0x40, 0x00));
  EXPECT_EQ(out.sent[1], led(0x0E, 0, 0, 0));
  EXPECT_EQ(out.sent[24], led(37, 0, 0, 0));
  EXPECT_EQ(out.sent[40], led(106, 0, 0, 0));
  EXPECT_EQ(out.sent[48], led(104, 0, 0, 0));

  out.sent.clear();
  EXPECT_EQ(s->render(state, out), 0u);
  EXPECT_TRUE(out.sent.empty());

  state.lights[1] = Level{0, 0.5f, std::nullopt};
  EXPECT_EQ(s->render(state, out), 13u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{led(0x0E, 0, 0x3F, 0)}));
}

TEST(LaunchControlXl3, RendersNothingOffItsPages) {
  Recorder out;
  auto s = claimed_xl3(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  ASSERT_TRUE(s->render(state, out));

  EXPECT_EQ(decode(*s, {0xB6, 0x1E, 0x03}), (std::vector<SurfaceEvent>{PageChanged{3}}));
  out.sent.clear();
  state.lights[0] = Solid{Rgb{255, 0, 0}};
  EXPECT_EQ(s->render(state, out), 0u);
  EXPECT_TRUE(out.sent.empty());

  // Back on page 1: every LED again.
  EXPECT_EQ(decode(*s, {0xB6, 0x1E, 0x01}), (std::vector<SurfaceEvent>{PageChanged{1}}));
  EXPECT_EQ(s->render(state, out), 13u * 49);
  // From page 1 to page 2 the records hold.
  EXPECT_EQ(decode(*s, {0xB6, 0x1E, 0x02}), (std::vector<SurfaceEvent>{PageChanged{2}}));
  EXPECT_EQ(s->render(state, out), 0u);
  EXPECT_EQ(s->page(), 0u);
}

TEST(LaunchControlXl3, FailedSendKeepsItsRecordAndReleaseLeavesDawMode) {
  Recorder out;
  auto s = claimed_xl3(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  out.failing = {out.calls + 2};
  EXPECT_EQ(s->render(state, out).error(), SurfaceError{"the port is gone"});
  out.sent.clear();
  // The two sent before the failure hold; the third goes again.
  ASSERT_EQ(s->render(state, out), 13u * 47);
  EXPECT_EQ(out.sent[0], led(15, 0, 0, 0));

  out.sent.clear();
  out.fail_all = true;
  s->release(out);
  out.fail_all = false;
  s->release(out);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xF0, 0x00, 0x20, 0x29, 0x02, 0x15, 0x02, 0x00, 0xF7}}));
  EXPECT_EQ(s->render(state, out), 13u * 49);
}

}  // namespace launch_control_xl_3_test
