#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-surface/surface.hpp"

namespace {

using namespace ovanti_surface;
using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> split(const Bytes& chunk) {
  std::vector<Bytes> out;
  messages(chunk, [&](std::span<const std::uint8_t> m) { out.emplace_back(m.begin(), m.end()); });
  return out;
}

TEST(Messages, CutsOneChunk) {
  struct C {
    const char* what;
    Bytes chunk;
    std::vector<Bytes> want;
  };
  const C cases[] = {
      {"running status", {0xB0, 0x07, 0x40, 0x08, 0x41}, {{0xB0, 0x07, 0x40}, {0xB0, 0x08, 0x41}}},
      {"a status inside a short message is its data",
       {0x90, 0x3C, 0xB0, 0x07, 0x40},
       {{0x90, 0x3C, 0xB0}, {0x90, 0x07, 0x40}}},
      {"truncated", {0x90, 0x3C}, {}},
      {"real time skipped", {0xF8, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
      {"real time inside a message", {0x90, 0x3C, 0xFE, 0x64}, {{0x90, 0x3C, 0x64}}},
      {"sysex then a note",
       {0xF0, 0x00, 0x20, 0xF7, 0x90, 0x3C, 0x64},
       {{0xF0, 0x00, 0x20, 0xF7}, {0x90, 0x3C, 0x64}}},
      {"sysex to the end", {0xF0, 0x00, 0x20}, {{0xF0, 0x00, 0x20}}},
      {"sysex keeps the running status",
       {0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0x3D, 0x65},
       {{0x90, 0x3C, 0x64}, {0xF0, 0x01, 0xF7}, {0x90, 0x3D, 0x65}}},
      {"system common clears the status", {0xF2, 0x01, 0x02, 0xB0, 0x07, 0x40}, {{0xB0, 0x07, 0x40}}},
      {"program change", {0xC0, 0x05}, {{0xC0, 0x05}}},
      {"channel pressure, running", {0xD1, 0x05, 0x06}, {{0xD1, 0x05}, {0xD1, 0x06}}},
      {"stray data", {0x07, 0x40}, {}},
      {"stray F7", {0x90, 0x3C, 0x64, 0xF7, 0x3D, 0x65}, {{0x90, 0x3C, 0x64}}},
  };
  for (const C& c : cases) EXPECT_EQ(split(c.chunk), c.want) << c.what;
}

TEST(Messages, NothingCarriesOverBetweenCalls) {
  EXPECT_EQ(split({0xB0, 0x07}), std::vector<Bytes>{});
  EXPECT_EQ(split({0x40, 0x08, 0x41}), std::vector<Bytes>{});
}

TEST(SevenBits, ByteOfValue) {
  const std::pair<float, int> cases[] = {{-1.0f, 0},
                                         {std::numeric_limits<float>::quiet_NaN(), 0},
                                         {0.004f, 1},
                                         {0.25f, 32},
                                         {0.5f, 64},
                                         {0.504f, 65},
                                         {0.75f, 96},
                                         {0.99f, 126},
                                         {1.0f, 127},
                                         {1.5f, 127},
                                         {std::numeric_limits<float>::infinity(), 127}};
  for (const auto& [v, want] : cases) EXPECT_EQ(byte7(v), want) << v;
}

TEST(SevenBits, ValueOfByte) {
  EXPECT_EQ(unit7(0), 0.0f);
  EXPECT_EQ(unit7(1), 0.0078125f);
  EXPECT_EQ(unit7(64), 0.5f);
  EXPECT_FLOAT_EQ(unit7(65), 0.5f + 1.0f / 126.0f);
  EXPECT_EQ(unit7(127), 1.0f);
  EXPECT_EQ(unit7(200), 1.0f);
  for (int b = 0; b < 128; ++b) EXPECT_EQ(byte7(unit7(static_cast<std::uint8_t>(b))), b);
}

TEST(ScaledColour, SolidAndLevel) {
  EXPECT_EQ(scaled(Solid{}), (Rgb{0, 0, 0}));
  EXPECT_EQ(scaled(Solid{Rgb{1, 2, 3}}), (Rgb{1, 2, 3}));
  EXPECT_EQ(scaled(Level{0, 0.5f, std::nullopt}), (Rgb{0, 127, 0}));
  EXPECT_EQ(scaled(Level{0, 2.0f, Rgb{10, 20, 255}}), (Rgb{10, 20, 255}));
  EXPECT_EQ(scaled(Level{0, -1.0f, Rgb{10, 20, 255}}), (Rgb{0, 0, 0}));
  EXPECT_EQ(scaled(Level{0, std::nanf(""), std::nullopt}), (Rgb{0, 0, 0}));
  // Only the shape differs: still another light.
  EXPECT_NE(Light(Level{1, 0.5f, std::nullopt}), Light(Level{2, 0.5f, std::nullopt}));
}

TEST(Layout, LooksUpByPathAndId) {
  Layout layout{"x",
                {Control{"knob/1/1", "knob/1", std::nullopt, false, LightKind::none(), ControlKind::knob(), 0,
                         std::nullopt},
                 Control{"fader/1", std::nullopt, std::nullopt, false, LightKind::none(),
                         ControlKind::fader(), 1, std::nullopt}},
                {Page{"Main", {0, 1}}}};
  ASSERT_TRUE(layout.by_path("fader/1"));
  EXPECT_EQ(layout.by_path("fader/1")->id, 1);
  EXPECT_FALSE(layout.by_path("knob/1"));  // an alias
  EXPECT_FALSE(layout.by_path("Fader/1"));
  ASSERT_TRUE(layout.control(1));
  EXPECT_EQ(layout.control(1)->path, "fader/1");
  EXPECT_FALSE(layout.control(2));
  EXPECT_EQ(FeedbackState::for_layout(layout).lights, (std::vector<Light>{Solid{}, Solid{}}));
  EXPECT_TRUE(FeedbackState::for_layout(Layout{}).lights.empty());
}

TEST(ControlKind, DebugForms) {
  EXPECT_EQ(debug(ControlKind::button()), "Button");
  EXPECT_EQ(debug(ControlKind::encoder()), "Encoder");
  EXPECT_EQ(debug(ControlKind::pad(true, Pressure::Poly)), "Pad { velocity: true, pressure: Poly }");
}

}  // namespace
