#include <gtest/gtest.h>

#include "ovanti-surface-djtt/twister.hpp"
#include "ovanti-surface/recorder.hpp"
#include "ovanti-surface/testing.hpp"

namespace twister_test {

using namespace ovanti_surface;
using namespace ovanti_surface_djtt::twister;
using Bytes = std::vector<std::uint8_t>;

constexpr HostTime kT{42};

std::unique_ptr<ActiveSurface> claimed(Recorder& out,
                                       std::vector<std::pair<std::string, std::string>> options = {}) {
  auto surface = Driver().claim(Match{}, SurfaceCfg{"midi-fighter-twister", std::move(options)}, out);
  EXPECT_TRUE(surface);
  out.sent.clear();
  return std::move(*surface);
}

TEST(Twister, TakesItsPorts) {
  const std::pair<const char*, bool> names[] = {
      {"Midi Fighter Twister", true},
      {"Midi Fighter Twister:Midi Fighter Twister MIDI 1", true},
      {"Midi Fighter Twister:Midi Fighter Twister Midi Fight", true},
      {"MFT Twister", true},
      {"Midi Fighter 3D", false},
      {"Twister", false},
  };
  for (const auto& [name, taken] : names) EXPECT_EQ(is_port(name), taken) << name;
  Driver driver;
  EXPECT_EQ(
      driver.matches({{"Keys", "Midi Fighter Twister"}, {"Midi Fighter Twister", "Midi Fighter Twister 2"}})
          ->first,
      (Match{"midi-fighter-twister", {"Midi Fighter Twister"}, {"Midi Fighter Twister"}}));
  EXPECT_FALSE(driver.matches({{"Midi Fighter Twister"}, {"Keys"}}));
}

TEST(Twister, ClaimSelectsBankOneAndReadsTheEncoderSetting) {
  Recorder out;
  auto s = Driver().claim(Match{}, SurfaceCfg{"midi-fighter-twister", {}}, out);
  ASSERT_TRUE(s);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xB3, 0x00, 0x7F}}));
  EXPECT_EQ((*s)->page(), 0u);

  const std::pair<std::vector<std::pair<std::string, std::string>>, bool> settings[] = {
      {{}, false},
      {{{"encoders", "relative"}}, false},
      {{{"encoders", "absolute"}}, true},
      {{{"encoders", "Absolute"}}, false},
      {{{"colour", "absolute"}, {"encoders", "absolute"}, {"encoders", "relative"}}, true},
  };
  for (const auto& [options, absolute] : settings) {
    Recorder r;
    auto twister = Driver().claim(Match{}, SurfaceCfg{"t", options}, r);
    ASSERT_TRUE(twister);
    EXPECT_EQ(static_cast<Twister&>(**twister).absolute(), absolute);
  }

  Recorder failing;
  failing.fail_all = true;
  EXPECT_EQ(Driver().claim(Match{}, SurfaceCfg{}, failing).error(), SurfaceError{"the port is gone"});
}

TEST(Twister, Layout) {
  const Layout layout = make_layout();
  EXPECT_EQ(layout.name, "midi-fighter-twister");
  ASSERT_EQ(layout.controls.size(), 134u);
  EXPECT_EQ(layout.controls[5].path, "encoder/1/2/2");
  EXPECT_EQ(layout.controls[5].alias, "encoder/6");
  EXPECT_TRUE(layout.controls[5].ring);
  EXPECT_EQ(layout.controls[63].path, "encoder/4/4/4");
  EXPECT_EQ(layout.controls[80].path, "push/2/1/1");
  EXPECT_EQ(layout.controls[80].resets, 16);
  EXPECT_FALSE(layout.controls[80].ring);
  EXPECT_EQ(layout.controls[128].path, "button/left/1");
  EXPECT_EQ(layout.controls[133].alias, "side/right/3");
  EXPECT_FALSE(layout.controls[133].position);
  ASSERT_EQ(layout.pages.size(), 4u);
  EXPECT_EQ(layout.pages[1].name, "bank/2");
  ASSERT_EQ(layout.pages[1].controls.size(), 38u);
  EXPECT_EQ(
      std::vector<std::uint16_t>(layout.pages[1].controls.begin(), layout.pages[1].controls.begin() + 4),
      (std::vector<std::uint16_t>{16, 80, 17, 81}));
  EXPECT_EQ(layout.pages[1].controls.back(), 133);
}

TEST(Twister, Input) {
  struct C {
    bool absolute;
    Bytes bytes;
    std::vector<SurfaceEvent> want;
  };
  const C cases[] = {
      {false, {0xB0, 0x05, 0x41}, {Step{5, kT, 1}}},
      {false, {0xB0, 0x05, 0x3F}, {Step{5, kT, -1}}},
      {false, {0xB0, 0x05, 0x40}, {}},
      {false, {0xB0, 0x05, 0x00}, {Step{5, kT, -64}}},
      {true, {0xB0, 0x05, 0x40}, {Move{5, kT, 0.5f}}},
      {true, {0xB0, 0x3F, 0x7F}, {Move{63, kT, 1.0f}}},
      {false, {0xB1, 0x10, 0x7F, 0x10, 0x00}, {Press{80, kT, 1.0f}, Release{80, kT}}},
      {false, {0xB3, 0x0E, 0x7F, 0x1F, 0x00}, {Press{128, kT, 1.0f}, Release{133, kT}}},
      {false, {0xB3, 0x02, 0x00}, {}},
      {false, {0xB0, 0x40, 0x41, 0xB2, 0x05, 0x41, 0xB3, 0x04, 0x7F, 0x90, 0x05, 0x41}, {}},
  };
  for (const C& c : cases) {
    Recorder out;
    auto s = claimed(out, {{"encoders", c.absolute ? "absolute" : "relative"}});
    EXPECT_EQ(decode(*s, c.bytes), c.want) << testing::PrintToString(c.bytes);
  }
}

TEST(Twister, FollowsTheBank) {
  Recorder out;
  auto s = claimed(out);
  EXPECT_EQ(decode(*s, {0xB3, 0x02, 0x7F}), (std::vector<SurfaceEvent>{PageChanged{2}}));
  EXPECT_EQ(s->page(), 2u);
  EXPECT_TRUE(decode(*s, {0xB3, 0x01, 0x00}).empty());
  EXPECT_EQ(s->page(), 2u);
}

TEST(Twister, RendersRingHueAndBrightness) {
  struct C {
    const char* what;
    Light light;
    std::vector<Bytes> want;
  };
  const C cases[] = {
      {"a level without colour",
       Level{0, 0.5f, std::nullopt},
       {{0xB0, 0, 0x40}, {0xB1, 0, 0}, {0xB2, 0, 0x2F}, {0xB5, 0, 0x5F}}},
      {"solid red", Solid{Rgb{255, 0, 0}}, {{0xB0, 0, 0}, {0xB1, 0, 85}, {0xB2, 0, 47}, {0xB5, 0, 95}}},
      {"solid green", Solid{Rgb{0, 255, 0}}, {{0xB0, 0, 0}, {0xB1, 0, 43}, {0xB2, 0, 47}, {0xB5, 0, 95}}},
      {"solid blue, dim", Solid{Rgb{0, 0, 51}}, {{0xB0, 0, 0}, {0xB1, 0, 1}, {0xB2, 0, 23}, {0xB5, 0, 71}}},
      {"solid without colour", Solid{}, {{0xB0, 0, 0}, {0xB1, 0, 0}, {0xB2, 0, 17}, {0xB5, 0, 65}}},
      {"a coloured level",
       Level{0, 1.0f, Rgb{255, 0, 255}},
       {{0xB0, 0, 0x7F}, {0xB1, 0, 106}, {0xB2, 0, 47}, {0xB5, 0, 95}}},
  };
  for (const C& c : cases) {
    Recorder out;
    auto s = claimed(out);
    FeedbackState state{{c.light}};
    EXPECT_EQ(s->render(state, out), 12u) << c.what;
    EXPECT_EQ(out.sent, c.want) << c.what;
    out.sent.clear();
    EXPECT_EQ(s->render(state, out), 0u) << c.what;
  }
}

TEST(Twister, SendsOnlyTheValuesThatChanged) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  EXPECT_EQ(s->render(state, out), 3u * 4 * 64);  // pushes and side buttons have no lights
  out.sent.clear();
  state.lights[63] = Solid{Rgb{255, 0, 0}};
  EXPECT_EQ(s->render(state, out), 9u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xB1, 63, 85}, {0xB2, 63, 47}, {0xB5, 63, 95}}));

  // A failed send stops the render; what went before it is kept.
  state.lights[0] = Solid{Rgb{0, 255, 0}};
  out.sent.clear();
  out.failing = {out.calls + 1};
  EXPECT_FALSE(s->render(state, out));
  EXPECT_EQ(s->render(state, out), 6u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xB1, 0, 43}, {0xB2, 0, 47}, {0xB5, 0, 95}}));
}

TEST(Twister, ReleaseResetsEveryEncoder) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  ASSERT_TRUE(s->render(state, out));
  out.sent.clear();
  out.failing = {out.calls};  // the first fails; the rest still go
  s->release(out);
  ASSERT_EQ(out.sent.size(), 255u);
  EXPECT_EQ(out.sent[0], (Bytes{0xB1, 0, 0}));
  EXPECT_EQ(out.sent[1], (Bytes{0xB2, 0, 0x2F}));
  EXPECT_EQ(out.sent[2], (Bytes{0xB5, 0, 0x5F}));
  EXPECT_EQ(out.sent.back(), (Bytes{0xB5, 63, 0x5F}));
  EXPECT_EQ(s->render(state, out), 3u * 4 * 64);
}

}  // namespace twister_test
