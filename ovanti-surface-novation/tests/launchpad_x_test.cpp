#include <gtest/gtest.h>

#include "ovanti-surface-novation/launchpad_x.hpp"
#include "ovanti-surface/recorder.hpp"
#include "ovanti-surface/testing.hpp"

namespace launchpad_x_test {

using namespace ovanti_surface;
using namespace ovanti_surface_novation::launchpad_x;
using Bytes = std::vector<std::uint8_t>;

constexpr HostTime kT{42};
const Bytes kLightHeader = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x03};

std::unique_ptr<ActiveSurface> claimed_lpx(Recorder& out) {
  auto surface = Driver().claim(Match{}, SurfaceCfg{}, out);
  EXPECT_TRUE(surface);
  out.sent.clear();
  return std::move(*surface);
}

// An 80-LED batch, every LED black, in LED order.
Bytes blackout() {
  Bytes b = kLightHeader;
  for (int i = 0; i < 64; ++i)
    b.insert(b.end(), {0x03, static_cast<std::uint8_t>(10 * (8 - i / 8) + i % 8 + 1), 0, 0, 0});
  for (int i = 64; i < 72; ++i) b.insert(b.end(), {0x03, static_cast<std::uint8_t>(i + 27), 0, 0, 0});
  for (int i = 72; i < 80; ++i)
    b.insert(b.end(), {0x03, static_cast<std::uint8_t>(89 - 10 * (i - 72)), 0, 0, 0});
  b.push_back(0xF7);
  return b;
}

TEST(LaunchpadX, MidiKeysPairPorts) {
  const std::pair<const char*, std::optional<std::string>> keys[] = {
      {"LPX MIDI In", "lpx midi"},
      {"LPX MIDI Out", "lpx midi"},
      {"LPX MIDI In 2", "lpx midi 2"},
      {"LPX DAW In", std::nullopt},
      {"MIDIIN2 (LPX MIDI)", "midi2 (lpx midi)"},
      {"MIDIOUT2 (LPX MIDI)", "midi2 (lpx midi)"},
      {"LPX MIDI", std::nullopt},
      {"LPX MIDI Thru", std::nullopt},
      // As the PipeWire bridge shows them: the ALSA client, then the port.
      {"Launchpad X:Launchpad X LPX MIDI In", "launchpad x:launchpad x lpx midi"},
      {"Launchpad X:Launchpad X LPX DAW In", std::nullopt},
  };
  for (const auto& [name, key] : keys) EXPECT_EQ(midi_key(name), key) << name;

  Driver driver;
  const auto m = driver.matches({{"LPX DAW In", "LPX MIDI In"}, {"LPX DAW Out", "LPX MIDI Out"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first, (Match{"launchpad-x", {"LPX MIDI In"}, {"LPX MIDI Out"}}));
  EXPECT_TRUE(driver.matches({{"MIDIIN2 (LPX MIDI)"}, {"MIDIOUT2 (LPX MIDI)"}}));
  // The bridge gives a port's two directions one name.
  EXPECT_EQ(driver
                .matches({{"Launchpad X:Launchpad X LPX MIDI In"},
                          {"Launchpad X:Launchpad X LPX DAW In", "Launchpad X:Launchpad X LPX MIDI In"}})
                ->first.outputs,
            std::vector<std::string>{"Launchpad X:Launchpad X LPX MIDI In"});
  EXPECT_FALSE(driver.matches({{"LPX DAW In"}, {"LPX DAW Out"}}));
  EXPECT_FALSE(driver.matches({{"LPX MIDI In"}, {"LPX MIDI Out 2"}}));
}

TEST(LaunchpadX, ClaimAsksSetsAndBlacksOut) {
  Recorder out;
  auto surface = Driver().claim(Match{}, SurfaceCfg{}, out);
  ASSERT_TRUE(surface);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x00, 0xF7},
                                          {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0xF7},
                                          {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x01, 0xF7},
                                          {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0x00, 0x01, 0xF7},
                                          blackout()}));
  EXPECT_EQ(out.sent.back().size(), 408u);

  for (std::size_t failing_call = 0; failing_call < 5; ++failing_call) {
    Recorder failing;
    failing.failing = {failing_call};
    EXPECT_FALSE(Driver().claim(Match{}, SurfaceCfg{}, failing)) << failing_call;
    EXPECT_EQ(failing.calls, failing_call + 1);
  }
}

TEST(LaunchpadX, Layout) {
  const Layout layout = make_layout();
  EXPECT_EQ(layout.name, "launchpad-x");
  ASSERT_EQ(layout.controls.size(), 144u);
  EXPECT_EQ(layout.pages.at(0).name, "programmer");
  struct C {
    std::uint16_t id;
    const char* path;
    const char* alias;
  };
  for (const C& c : {C{0, "pad/8/1", "slot/1"}, C{63, "pad/1/8", "slot/64"},
                     C{64, "pad/8/1/pressure", "pressure/1"}, C{127, "pad/1/8/pressure", "pressure/64"},
                     C{128, "button/up", "nav/up"}, C{135, "button/capture", "nav/capture"},
                     C{136, "button/scene/1", "scene/1"}, C{143, "button/scene/8", "scene/8"}}) {
    EXPECT_EQ(layout.controls[c.id].path, c.path);
    EXPECT_EQ(layout.controls[c.id].alias, c.alias);
  }
  EXPECT_EQ(layout.controls[0].position, (Position{2, 1}));
  EXPECT_EQ(layout.controls[0].kind, ControlKind::pad(true, Pressure::Poly));
  EXPECT_EQ(layout.controls[135].position, (Position{1, 8}));
  EXPECT_EQ(layout.controls[143].position, (Position{9, 9}));
  EXPECT_FALSE(layout.controls[64].position);
}

TEST(LaunchpadX, Input) {
  Recorder out;
  auto s = claimed_lpx(out);
  const InputCase cases[] = {
      {{0x90, 81, 0x7F}, {Press{0, kT, 1.0f}}},
      {{0x90, 18, 0x40}, {Press{63, kT, 0.5f}}},
      {{0x90, 19, 0x7F, 90, 0x7F, 10, 0x7F}, {}},
      {{0x90, 81, 0x00, 0x80, 18, 0x40}, {Release{0, kT}, Release{63, kT}}},
      {{0xB0, 91, 0x7F, 98, 0x00}, {Press{128, kT, 1.0f}, Release{135, kT}}},
      {{0xB0, 89, 0x7F, 19, 0x00}, {Press{136, kT, 1.0f}, Release{143, kT}}},
      {{0xB0, 99, 0x7F, 90, 0x7F, 81, 0x7F}, {}},
  };
  for (const InputCase& c : cases) EXPECT_EQ(decode(*s, c.bytes), c.want) << testing::PrintToString(c.bytes);
}

TEST(LaunchpadX, PressureFollowsThePad) {
  Recorder out;
  auto s = claimed_lpx(out);
  EXPECT_EQ(decode(*s, {0xA0, 81, 40, 81, 40}), (std::vector<SurfaceEvent>{Move{64, kT, unit7(40)}}));
  EXPECT_EQ(decode(*s, {0x80, 81, 0}), (std::vector<SurfaceEvent>{Release{0, kT}, Move{64, kT, 0.0f}}));
  // No pressure since: the release alone.
  EXPECT_EQ(decode(*s, {0x80, 81, 0}), (std::vector<SurfaceEvent>{Release{0, kT}}));
}

TEST(LaunchpadX, RendersOneBatchOfWhatChanged) {
  Recorder out;
  auto s = claimed_lpx(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[64] = Solid{Rgb{255, 0, 0}};  // pad/8/1's pressure: shown on pad/8/1
  state.lights[128] = Solid{Rgb{0, 0, 255}};
  state.lights[143] = Level{0, 1.0f, std::nullopt};

  // The claim left every LED sent black: only the lit ones go.
  EXPECT_EQ(s->render(state, out), 23u);
  Bytes want = kLightHeader;
  want.insert(want.end(), {0x03, 81, 0x7F, 0, 0, 0x03, 91, 0, 0, 0x7F, 0x03, 19, 0, 0x7F, 0});
  want.push_back(0xF7);
  EXPECT_EQ(out.sent, std::vector<Bytes>{want});

  out.sent.clear();
  EXPECT_EQ(s->render(state, out), 0u);
  EXPECT_TRUE(out.sent.empty());

  // The pad's own light wins over its pressure's.
  state.lights[0] = Solid{Rgb{0, 0, 255}};
  EXPECT_EQ(s->render(state, out), 13u);
  EXPECT_EQ(out.sent.back(), (Bytes{0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x03, 0x03, 81, 0, 0, 0x7F, 0xF7}));

  // A batch the port refuses is sent again whole: all 80 lights.
  state.lights[1] = Solid{Rgb{255, 255, 255}};
  out.fail_all = true;
  EXPECT_FALSE(s->render(state, out));
  out.fail_all = false;
  EXPECT_EQ(s->render(state, out), 7u + 80 * 5 + 1);
  EXPECT_EQ(s->render(state, out), 0u);
}

TEST(LaunchpadX, ReleasePutsBackWhatTheDeviceFirstAnswered) {
  struct C {
    const char* what;
    std::optional<std::uint8_t> layout;
    std::vector<Bytes> after_blackout;
  };
  const Bytes off = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0E, 0x00, 0xF7};
  const Bytes setting = {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0x02, 0x03, 0xF7};
  const C cases[] = {
      {"layout 5", 5, {setting, off, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x00, 0x05, 0xF7}}},
      {"programmer mode already", 127, {setting}},
      {"an unknown layout", 2, {setting, off}},
  };
  for (const C& c : cases) {
    Recorder out;
    auto s = claimed_lpx(out);
    std::vector<SurfaceEvent> answers =
        decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x00, *c.layout, 0xF7});
    // The setting's answer, a second layout answer (ignored) and its own.
    const auto more = decode(*s, {0xF0, 0x00, 0x20, 0x29, 0x02, 0x0C, 0x0B, 0x82, 0x03, 0xF7, 0xF0, 0x00,
                                  0x20, 0x29, 0x02, 0x0C, 0x00, 0x01, 0xF7});
    answers.insert(answers.end(), more.begin(), more.end());
    EXPECT_EQ(answers, (std::vector<SurfaceEvent>{Answered{}, Answered{}})) << c.what;
    out.fail_all = true;
    s->release(out);  // every failure passed over
    out.fail_all = false;
    out.sent.clear();
    s->release(out);
    std::vector<Bytes> want{blackout()};
    want.insert(want.end(), c.after_blackout.begin(), c.after_blackout.end());
    EXPECT_EQ(out.sent, want) << c.what;
  }

  // No answers: programmer mode off alone.
  Recorder out;
  auto s = claimed_lpx(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[0] = Solid{Rgb{2, 2, 2}};
  ASSERT_TRUE(s->render(state, out));
  out.sent.clear();
  s->release(out);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{blackout(), off}));
  // Forgotten records: every LED again.
  EXPECT_EQ(s->render(state, out), 408u);
}

}  // namespace launchpad_x_test
