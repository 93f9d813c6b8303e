#include <gtest/gtest.h>

#include "ovanti-surface-generic/generic.hpp"
#include "ovanti-surface/recorder.hpp"
#include "ovanti-surface/testing.hpp"

namespace generic_test {

using namespace ovanti_surface;
using namespace ovanti_surface_generic;
using Bytes = std::vector<std::uint8_t>;

constexpr HostTime kT{42};

// Stands in for the hub's naming of devices, which keeps letters and digits.
std::string segment(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    else if (out.empty() || out.back() != '-')
      out.push_back('-');
  }
  return out;
}

std::unique_ptr<ActiveSurface> claimed(Recorder& out, const GenericDriver& driver = GenericDriver(segment),
                                       std::string port = "Desk") {
  auto surface = driver.claim(Match{"generic-desk", {port}, {port}}, SurfaceCfg{"generic-desk", {}}, out);
  EXPECT_TRUE(surface);
  return std::move(*surface);
}

TEST(Generic, MatchesOneInputWithARelatedOutput) {
  GenericDriver driver(segment);
  EXPECT_EQ(driver.matches({{"Desk"}, {"Keys", "Desk", "Desk CTRL"}})->first,
            (Match{"generic-desk", {"Desk"}, {"Desk"}}));
  EXPECT_EQ(driver.matches({{"Desk CTRL"}, {"Desk"}})->first.outputs, std::vector<std::string>{"Desk"});
  EXPECT_FALSE(driver.matches({{"Desk", "Desk 2"}, {"Desk"}}));
  EXPECT_FALSE(driver.matches({{"Desk"}, {"Keys"}}));
  EXPECT_FALSE(driver.matches({{}, {"Desk"}}));
  // The PipeWire bridge names both directions of a port alike.
  EXPECT_TRUE(driver.matches({{"Desk:Desk MIDI 1"}, {"Keys:Keys MIDI 1", "Desk:Desk MIDI 1"}}));
  // The model becomes an address segment and a file name: the port name is
  // made one, and stays whole in the match for display.
  const auto m = driver.matches({{"Studio/Desk #1 *.."}, {"Studio/Desk #1 *.. out"}});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first.model, "generic-studio-desk-1-");
  EXPECT_EQ(m->first.inputs, std::vector<std::string>{"Studio/Desk #1 *.."});
}

TEST(Generic, DefaultLayout) {
  Recorder out;
  auto s = claimed(out);
  EXPECT_TRUE(out.sent.empty());
  const Layout& layout = s->layout();
  EXPECT_EQ(layout.name, "generic-desk");
  ASSERT_EQ(layout.controls.size(), 256u);
  EXPECT_EQ(layout.controls[7].path, "cc/7");
  EXPECT_EQ(layout.controls[7].kind, ControlKind::knob());
  EXPECT_EQ(layout.controls[7].light, LightKind::none());
  EXPECT_EQ(layout.controls[188].path, "note/60");
  EXPECT_EQ(layout.controls[188].kind, ControlKind::pad(true, Pressure::None));
  EXPECT_EQ(layout.controls[188].light, LightKind::single());
  ASSERT_EQ(layout.pages.size(), 1u);
  EXPECT_EQ(layout.pages[0].name, "Main");
  EXPECT_EQ(layout.pages[0].controls.size(), 256u);
}

TEST(Generic, Input) {
  Recorder out;
  auto s = claimed(out);
  const InputCase cases[] = {
      {{0xB5, 0x07, 0x64}, {Move{7, kT, unit7(0x64)}}},
      {{0x94, 0x3C, 0x00}, {Release{188, kT}}},
      {{0x90, 0x3C, 0x40, 0x80, 0x3C, 0x40}, {Press{188, kT, 0.5f}, Release{188, kT}}},
      {{0xC0, 0x05}, {}},
      {{0xA0, 0x3C, 0x40, 0xE0, 0x00, 0x40}, {}},
      // A status byte inside a short message is its data; the running status stays 90.
      {{0x90, 0x3C, 0xB0, 0x07, 0x40}, {Press{188, kT, 1.0f}, Press{135, kT, 0.5f}}},
      {{0x90, 0xB0, 0x07}, {}},  // a status byte taken as the note is no note
  };
  for (const InputCase& c : cases) EXPECT_EQ(decode(*s, c.bytes), c.want) << testing::PrintToString(c.bytes);
}

TEST(Generic, RendersNotesAsVelocities) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  // A claim sends nothing and the first render only what differs from dark.
  EXPECT_EQ(s->render(state, out), 0u);

  state.lights[188] = Solid{Rgb{30, 60, 90}};
  state.lights[7] = Solid{Rgb{255, 255, 255}};  // a knob: nothing to light
  EXPECT_EQ(s->render(state, out), 3u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0x90, 0x3C, 0x3C}}));
  EXPECT_EQ(s->render(state, out), 0u);

  state.lights[188] = Level{0, 1.0f, std::nullopt};
  state.lights[129] = Level{0, 0.5f, Rgb{1, 2, 3}};
  out.sent.clear();
  EXPECT_EQ(s->render(state, out), 6u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0x90, 0x01, 0x40}, {0x90, 0x3C, 0x7F}}));
}

TEST(Generic, AFailedRenderIsRepeatedWhole) {
  Recorder out;
  auto s = claimed(out);
  FeedbackState state = FeedbackState::for_layout(s->layout());
  state.lights[128] = Solid{Rgb{3, 3, 3}};
  state.lights[129] = Solid{Rgb{6, 6, 6}};
  out.failing = {1};
  EXPECT_FALSE(s->render(state, out));
  out.sent.clear();
  EXPECT_EQ(s->render(state, out), 6u);
  EXPECT_EQ(out.sent, (std::vector<Bytes>{{0x90, 0x00, 0x03}, {0x90, 0x01, 0x06}}));
}

TEST(Generic, ReleaseSendsEveryNoteOff) {
  Recorder out;
  auto s = claimed(out);
  out.failing = {5};
  s->release(out);
  ASSERT_EQ(out.sent.size(), 127u);
  EXPECT_EQ(out.sent.front(), (Bytes{0x80, 0x00, 0x00}));
  EXPECT_EQ(out.sent.back(), (Bytes{0x80, 0x7F, 0x00}));
}

TEST(Generic, NotesInPaths) {
  const std::pair<const char*, std::optional<std::uint8_t>> paths[] = {
      {"note/0", 0},
      {"note/+60", 60},
      {"note/060", 60},
      {"note/127", 127},
      {"note/128", std::nullopt},
      {"note/", std::nullopt},
      {"note/-1", std::nullopt},
      {"note/6x", std::nullopt},
      {"cc/60", std::nullopt},
  };
  for (const auto& [path, note] : paths) EXPECT_EQ(note_of(path), note) << path;
}

TEST(Generic, LayoutDefinitions) {
  LayoutFile file{"desk",
                  {"Desk"},
                  {PadDef{"kick", true, true, 1, 2}},
                  {ButtonDef{"play", std::nullopt, true}},
                  {KnobDef{"cc/7", "volume"}, KnobDef{"note/60", std::nullopt}},
                  {KnobDef{"fader/1", std::nullopt}}};
  const Layout layout = file.to_layout("generic-desk");
  ASSERT_EQ(layout.controls.size(), 5u);
  EXPECT_EQ(layout.controls[0], (Control{"pad/1/2", "kick", std::nullopt, false, LightKind::rgb(),
                                         ControlKind::pad(true, Pressure::None), 0, Position{1, 2}}));
  EXPECT_EQ(layout.controls[1].path, "button/play");
  EXPECT_EQ(layout.controls[1].light, LightKind::single());
  EXPECT_EQ(layout.controls[2].alias, "volume");
  EXPECT_EQ(layout.controls[4].kind, ControlKind::fader());
  EXPECT_EQ(layout.pages.at(0).controls, (std::vector<std::uint16_t>{0, 1, 2, 3, 4}));

  // By the surface's name first, else by the port.
  GenericDriver driver(segment);
  driver.definitions = {{"other", LayoutFile{"other", {"Nothing"}, {}, {}, {}, {}}}, {"elsewhere", file}};
  Recorder out;
  auto s = claimed(out, driver, "My Desk");
  EXPECT_EQ(s->layout().controls.size(), 5u);
  EXPECT_EQ(static_cast<GenericSurface&>(*s).definition(), file);
  // Only exact cc/<n> and note/<n> paths receive events, whatever their kind.
  EXPECT_EQ(decode(*s, {0xB0, 0x07, 0x7F, 0x90, 0x3C, 0x7F, 0x90, 0x3D, 0x7F}),
            (std::vector<SurfaceEvent>{Move{2, kT, 1.0f}, Press{3, kT, 1.0f}}));
  driver.definitions = {{"generic-desk", LayoutFile{"by-name", {}, {}, {}, {}, {}}}, {"elsewhere", file}};
  EXPECT_EQ(static_cast<GenericSurface&>(*claimed(out, driver, "My Desk")).definition()->name, "by-name");
  driver.definitions = {{"elsewhere", file}};
  EXPECT_FALSE(static_cast<GenericSurface&>(*claimed(out, driver, "Keys")).definition());
}

}  // namespace generic_test
