#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-zelmor/midi/ump/translate.hpp"

namespace {

using namespace zelmor::ump;
using Bytes = std::vector<std::uint8_t>;

TEST(Scale, MinCentreMax) {
  struct C {
    std::uint32_t v;
    unsigned n, m;
    std::uint32_t out;
  };
  const C cases[] = {{0, 7, 32, 0},           {64, 7, 32, 0x80000000},     {65, 7, 32, 0x82082082},
                     {127, 7, 32, 0xFFFFFFFF}, {100, 7, 16, 0xC924},         {127, 7, 16, 0xFFFF},
                     {8192, 14, 32, 0x80000000}, {16383, 14, 32, 0xFFFFFFFF}, {0x100, 14, 32, 0x04000000}};
  for (const C& c : cases) EXPECT_EQ(scale_up(c.v, c.n, c.m), c.out) << c.v << " " << c.n << "→" << c.m;
  EXPECT_EQ(unit32(0x80000000), 0.5f);
  EXPECT_EQ(unit32(0xFFFFFFFF), 1.0f);
  EXPECT_EQ(unit16(0xFFFF), 1.0f);
  EXPECT_EQ(bipolar(scale_up(8192, 14, 32)), 0.0f);
  EXPECT_EQ(bipolar(0), -1.0f);
  EXPECT_EQ(bipolar(0xFFFFFFFF), 1.0f);
}

TEST(Scale, SevenAndFourteenBitsComeBackUnchanged) {
  for (std::uint32_t v = 0; v < 128; ++v) {
    Bytes out;
    Up up;
    const Bytes cc = {0xB0, 7, static_cast<std::uint8_t>(v)};
    down(*up.translate(cc), out);
    EXPECT_EQ(out, cc);
    EXPECT_EQ(wide_of(7, 32, unit32(scale_up(v, 7, 32))), scale_up(v, 7, 32)) << v;
  }
  for (std::uint32_t v = 0; v < 16384; v += 7) {
    Bytes out;
    Up up;
    const Bytes bend = {0xE3, static_cast<std::uint8_t>(v & 0x7F), static_cast<std::uint8_t>(v >> 7)};
    down(*up.translate(bend), out);
    EXPECT_EQ(out, bend);
    EXPECT_EQ(wide_of_bipolar(14, 32, bipolar(scale_up(v, 14, 32))), scale_up(v, 14, 32)) << v;
  }
}

TEST(Scale, FromUnit) {
  EXPECT_EQ(from_unit(32, std::nanf("")), 0u);
  EXPECT_EQ(from_unit(32, -0.3f), 0u);
  EXPECT_EQ(from_unit(32, 1.7f), 0xFFFFFFFFu);
  EXPECT_EQ(from_unit(32, 0.5f), 0x80000000u);
  EXPECT_EQ(from_unit(7, 0.25f), 32u);
  EXPECT_EQ(from_unit(16, 0.75f), 0xC000u);
  EXPECT_EQ(wide_of(7, 32, static_cast<float>(0.5 + 36.0 / 126.0)), 0xC9249249u);
}

std::vector<UmpMessage> up_all(Up& up, const std::vector<Bytes>& messages) {
  std::vector<UmpMessage> out;
  for (const Bytes& m : messages) up.message(m, [&](const UmpMessage& u) { out.push_back(u); });
  return out;
}

Voice2 only(Up& up, const std::vector<Bytes>& messages) {
  auto out = up_all(up, messages);
  EXPECT_EQ(out.size(), 1u);
  return out.empty() ? Voice2{} : std::get<Voice2>(out.back());
}

TEST(Up, Notes) {
  Up up;
  Voice2 off = only(up, {{0x90, 0x3C, 0x00}});
  EXPECT_EQ(off.kind, Voice2::Kind::note_off);
  EXPECT_EQ(off.velocity(), 0x8000);
  EXPECT_EQ(only(up, {{0x90, 0x3C, 0x7F}}).velocity(), 0xFFFF);
  EXPECT_EQ(only(up, {{0x90, 0x3C, 0x40}}).velocity(), 0x8000);
  EXPECT_TRUE(up_all(up, {{0xF0}, {}}).empty());
  EXPECT_EQ(up_all(up, {{0xF8}}).front(), UmpMessage(System{0, 0xF8, 0, 0}));
}

TEST(Up, BanksApplyToOneProgramChange) {
  Up up;
  Voice2 p = only(up, {{0xB0, 0x00, 0x02}, {0xB0, 0x20, 0x03}, {0xC0, 0x05}});
  EXPECT_EQ(p.program, 5);
  EXPECT_TRUE(p.bank_valid);
  EXPECT_EQ(p.bank_msb, 2);
  EXPECT_EQ(p.bank_lsb, 3);
  EXPECT_FALSE(only(up, {{0xC0, 0x06}}).bank_valid);
}

TEST(Up, Parameters) {
  Up up;
  Voice2 r = only(up, {{0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x00}, {0xB0, 0x06, 0x02}});
  EXPECT_EQ(r.kind, Voice2::Kind::registered);
  EXPECT_EQ(r.data, 0x04000000u);
  EXPECT_EQ(only(up, {{0xB0, 0x26, 0x40}}).data, scale_up(0x140, 14, 32));
  EXPECT_EQ(only(up, {{0xB0, 0x60, 0x00}}).data, 1u);
  Voice2 dec = only(up, {{0xB0, 0x61, 0x05}});
  EXPECT_EQ(dec.kind, Voice2::Kind::relative_registered);
  EXPECT_EQ(static_cast<std::int32_t>(dec.data), -5);

  Up null;
  Voice2 plain = only(null, {{0xB0, 0x65, 0x7F}, {0xB0, 0x64, 0x7F}, {0xB0, 0x06, 0x10}});
  EXPECT_EQ(plain.kind, Voice2::Kind::control_change);
  EXPECT_EQ(plain.note, 6);
  Voice2 nrpn = only(null, {{0xB0, 0x63, 0x7F}, {0xB0, 0x62, 0x7F}, {0xB0, 0x06, 0x10}});
  EXPECT_EQ(nrpn.kind, Voice2::Kind::assignable);
  EXPECT_EQ(nrpn.note, 127);
  EXPECT_EQ(nrpn.index, 127);
}

TEST(Down, Bytes) {
  auto bytes = [](const UmpMessage& m) {
    Bytes out;
    down(m, out);
    return out;
  };
  Voice2 on;
  on.kind = Voice2::Kind::note_on;
  on.note = 60;
  on.data = 0x0100u << 16;
  EXPECT_EQ(bytes(on), (Bytes{0x90, 60, 1}));
  Voice2 bend;
  bend.kind = Voice2::Kind::pitch_bend;
  bend.data = 0x80000000;
  EXPECT_EQ(bytes(bend), (Bytes{0xE0, 0x00, 0x40}));
  Voice2 rpn;
  rpn.kind = Voice2::Kind::registered;
  rpn.data = 0x04000000;
  EXPECT_EQ(bytes(rpn), (Bytes{0xB0, 0x65, 0, 0xB0, 0x64, 0, 0xB0, 0x06, 2, 0xB0, 0x26, 0}));
  Voice2 rel;
  rel.kind = Voice2::Kind::relative_assignable;
  rel.data = 0;
  EXPECT_TRUE(bytes(rel).empty());
  rel.data = static_cast<std::uint32_t>(-300);
  EXPECT_EQ(bytes(rel), (Bytes{0xB0, 99, 0, 0xB0, 98, 0, 0xB0, 97, 127}));
  EXPECT_TRUE(bytes(Utility{}).empty());
  EXPECT_EQ(bytes(System{0, 0xF2, 1, 2}), (Bytes{0xF2, 1, 2}));
  EXPECT_EQ(bytes(Voice1{0, 0xC3, 9, 0}), (Bytes{0xC3, 9}));
}

}  // namespace
