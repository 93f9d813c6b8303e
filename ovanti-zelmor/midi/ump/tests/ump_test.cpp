#include <gtest/gtest.h>

#include "ovanti-zelmor/midi/ump/ump.hpp"

namespace {

using namespace zelmor::ump;

std::optional<UmpMessage> of(std::uint32_t w0, std::uint32_t w1 = 0) {
  const std::uint32_t words[2] = {w0, w1};
  return decode(std::span<const std::uint32_t>(words, words_of(w0 >> 28) >= 2 ? 2 : 1));
}

TEST(Ump, DecodesWhatTheHubCarries) {
  EXPECT_EQ(of(0x20903C64), UmpMessage(Voice1{0, 0x90, 0x3C, 0x64}));
  EXPECT_EQ(of(0x22C105FF), UmpMessage(Voice1{2, 0xC1, 0x05, 0}));
  EXPECT_EQ(of(0x10F80000), UmpMessage(System{0, 0xF8, 0, 0}));
  EXPECT_EQ(of(0x13F27F7F), UmpMessage(System{3, 0xF2, 0x7F, 0x7F}));
  EXPECT_EQ(of(0x10F10A0B), UmpMessage(System{0, 0xF1, 0x0A, 0}));
  for (std::uint32_t none : {0x30000000u, 0x10F00000u, 0x10F70000u, 0x10800000u, 0x20F80000u, 0x20400000u,
                             0x00500000u, 0x50000000u, 0xD0000000u, 0xF0000000u, 0x40700000u})
    EXPECT_FALSE(of(none)) << std::hex << none;
}

TEST(Ump, RoundTripsMidi2Voice) {
  const auto on = of(0x40903C00, 0xFFFF0000);
  ASSERT_TRUE(on);
  const Voice2& v = std::get<Voice2>(*on);
  EXPECT_EQ(v.kind, Voice2::Kind::note_on);
  EXPECT_EQ(v.note, 60);
  EXPECT_EQ(v.velocity(), 0xFFFF);
  EXPECT_EQ(v.index, 0);
  EXPECT_EQ(v.attribute(), 0);
  const Ump back = encode(*on);
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.words[0], 0x40903C00u);
  EXPECT_EQ(back.words[1], 0xFFFF0000u);
  // Every kind comes back as the words it was read from.
  for (auto [w0, w1] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0x4283407F, 0x12345678}, {0x41A53C00, 0x80000000}, {0x4100407F, 0xDEADBEEF}, {0x41F13C03, 0},
           {0x41B50700, 0x82082082}, {0x4122017F, 7}, {0x41357F7F, 9}, {0x4144007F, 0xFFFFFFFF},
           {0x41C00001, 0x05000102}, {0x41C00000, 0x05000000}, {0x41D00000, 1}, {0x41E00000, 0x80000000},
           {0x41653C00, 42}}) {
    const auto m = of(w0, w1);
    ASSERT_TRUE(m) << std::hex << w0;
    const Ump u = encode(*m);
    EXPECT_EQ(u.words[0], w0) << std::hex << w0;
    EXPECT_EQ(u.words[1], w1) << std::hex << w0;
  }
}

TEST(Ump, UtilityDropsItsGroup) {
  const auto m = of(0x05200123);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<Utility>(*m).kind, Utility::Kind::jr_timestamp);
  EXPECT_EQ(encode(*m).words[0], 0x00200123u);
  EXPECT_EQ(encode(Utility{}).words[0], 0u);
}

TEST(Ump, WordsPerMessageType) {
  const std::uint8_t expected[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
  for (std::uint8_t t = 0; t < 16; ++t) EXPECT_EQ(words_of(t), expected[t]);
  std::vector<std::uint8_t> bytes;
  encode(Voice1{0, 0x90, 0x3C, 0x64}).append_bytes(bytes);
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x20, 0x90, 0x3C, 0x64}));
}

TEST(Ump, GathersWordsIntoPackets) {
  // A MIDI 2.0 note on (two words), a clock (one), a SysEx packet (two) and
  // the first word of a four-word packet that never completes.
  const std::vector<std::uint8_t> bytes = {0x40, 0x90, 0x3C, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x10,
                                           0xF8, 0x00, 0x00, 0x30, 0x01, 0x7E, 0x00, 0x00, 0x00,
                                           0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0x12, 0x34};
  Gather gather;
  std::vector<Ump> packets;
  for (std::size_t i = 0; 4 * i + 4 <= bytes.size(); ++i)
    if (auto p = gather.take(word_at(bytes, i))) packets.push_back(*p);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0], (Ump{{0x40903C00, 0xFFFF0000, 0, 0}, 2}));
  EXPECT_EQ(packets[1], (Ump{{0x10F80000, 0, 0, 0}, 1}));
  EXPECT_EQ(packets[2], (Ump{{0x30017E00, 0, 0, 0}, 2}));
  std::vector<std::uint32_t> words = {7};
  packets[0].append_words(words);
  EXPECT_EQ(words, (std::vector<std::uint32_t>{7, 0x40903C00, 0xFFFF0000}));
}

}  // namespace
