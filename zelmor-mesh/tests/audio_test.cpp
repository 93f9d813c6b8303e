/*
 * Pins the L16 format byte by byte: a channel count, a big-endian 32-bit rate, then interleaved
 * big-endian 16-bit samples. Encoding and decoding are each checked against literal bytes, so a
 * mistake made the same way in both would still show. The other tests fix what is refused and how
 * many frames fit a datagram.
 */
#include "zelmor-mesh/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace zelmor_mesh::audio {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(L16, EncodesTheWireBytes) {
  const std::vector<float> samples = {1.5F, -1.5F, 0.5F, -0.5F};
  Bytes out(13, 0xEE);
  EXPECT_EQ(encode_l16(samples, 2, 48'000, out), (Encoded{true, 13}));
  // Samples are clamped to ±1 and scaled by 32767, so 1.5 becomes 7F FF and -1.5 becomes 80 01.
  // 0.5 gives 16383.5, which rounds to 40 00.
  EXPECT_EQ(out, (Bytes{0x02, 0x00, 0x00, 0xBB, 0x80, 0x7F, 0xFF, 0x80, 0x01, 0x40, 0x00, 0xC0, 0x00}));

  std::vector<float> back(4);
  EXPECT_EQ(decode_l16(out, 2, back), (Decoded{2, 48'000, 2}));
  EXPECT_EQ(back, (std::vector<float>{1.0F, -1.0F, 16384.0F / 32767, -16384.0F / 32767}));

  // A non-number is silence, and -32768 decodes a little below −1.
  Bytes odd(7);
  EXPECT_TRUE(encode_l16(std::vector<float>{NAN}, 1, 8000, odd).done);
  EXPECT_EQ(odd[5], 0);
  EXPECT_EQ(odd[6], 0);
  const Bytes lowest = {1, 0, 0, 0x1F, 0x40, 0x80, 0x00};
  std::vector<float> one(1);
  ASSERT_TRUE(decode_l16(lowest, 1, one));
  EXPECT_LT(one[0], -1.0F);
}

TEST(L16, EncodeRefusesWithoutWriting) {
  struct Case {
    std::size_t samples;
    std::size_t channels;
    std::size_t room;
    Encoded expect;
  };
  // The size reported is 5 + 2 × samples even on refusal. 3 samples are no whole number of stereo
  // frames, 4 need 13 bytes, 0 channels count as 1, and 300 samples do not divide by the 255
  // channels that 300 is cut to.
  for (const Case c : {Case{0, 2, 5, {true, 5}}, Case{3, 2, 64, {false, 11}}, Case{4, 2, 10, {false, 13}},
                       Case{3, 0, 11, {true, 11}}, Case{300, 300, 605, {false, 605}}}) {
    const std::vector<float> samples(c.samples, 0.25F);
    Bytes out(c.room, 0xEE);
    EXPECT_EQ(encode_l16(samples, c.channels, 44'100, out), c.expect) << c.samples << "/" << c.channels;
    if (!c.expect.done) {
      EXPECT_EQ(out, Bytes(c.room, 0xEE));
    }
  }
  Bytes wide(2 * 255 + 5);
  ASSERT_TRUE(encode_l16(std::vector<float>(255), 300, 8000, wide).done);
  EXPECT_EQ(wide[0], 255);  // more than 255 channels are taken as 255
}

TEST(L16, DecodeMapsChannelsAndRefusesWhatDoesNotFit) {
  const Bytes mono = {1, 0, 0, 0xAC, 0x44, 0x40, 0x00, 0xC0, 0x00};
  std::vector<float> out(4);
  EXPECT_EQ(decode_l16(mono, 2, out), (Decoded{1, 44'100, 2}));
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[2], out[3]);
  EXPECT_GT(out[0], 0);
  EXPECT_LT(out[2], 0);

  const Bytes stereo = {2, 0, 0, 0xAC, 0x44, 0x40, 0x00, 0xC0, 0x00};
  std::vector<float> left(1);
  EXPECT_EQ(decode_l16(stereo, 0, left), (Decoded{2, 44'100, 1}));
  EXPECT_GT(left[0], 0);

  // The rate is not checked here; the mesh drops what lies outside its range.
  EXPECT_EQ(decode_l16(Bytes{3, 0xFF, 0xFF, 0xFF, 0xFF}, 2, {}), (Decoded{3, 0xFFFF'FFFF, 0}));
  // A header one byte short, zero channels, and 3 sample bytes where a stereo frame takes 4.
  for (const Bytes& refused :
       {Bytes{2, 0, 0, 0xBB}, Bytes{0, 0, 0, 0xBB, 0x80, 0, 0}, Bytes{2, 0, 0, 0xBB, 0x80, 0, 0, 0}}) {
    EXPECT_EQ(decode_l16(refused, 2, out), std::nullopt) << refused.size();
  }
  std::vector<float> short_out(3);
  EXPECT_EQ(decode_l16(mono, 2, short_out), std::nullopt);
}

// The counts fit 29 bytes of overhead: (1100 - 29) / 4 is 267 and (1100 - 29) / 2 is 535, rounded
// down. Sizes below 29 give 0 rather than wrapping round.
TEST(L16, FramesOfADatagram) {
  EXPECT_EQ(l16_frames(1100, 2), 267U);
  EXPECT_EQ(l16_frames(1100, 1), 535U);
  EXPECT_EQ(l16_frames(1100, 0), 535U);
  EXPECT_EQ(l16_frames(20, 2), 0U);
  EXPECT_EQ(l16_frames(29, 1), 0U);
  EXPECT_EQ(l16_frames(31, 1), 1U);
}

}  // namespace
}  // namespace zelmor_mesh::audio
