/*
 * Checks the onset stage from its sizes up to its reaction to sound: band edges per sample rate,
 * the FFT on a known input, the time of each frame, and strengths for silence, a tone and a hit.
 * `Onset` keeps its ring and history between pushes, so within a test the order of the pushes is
 * part of the case.
 */
#include "ovanti-zelmor/beat/tracker/onset.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace zelmor::beat::onset {
namespace {

TEST(Onset, SizesFollowTheRate) {
  struct Case {
    std::uint32_t rate, hop, last_lo, last_hi;
  };
  // From 48 kHz up the window grows with the rate, so a bin stays 46.875 Hz wide and the bands are
  // the same; the last ends at floor(16000 / 46.875) = 341. At 44.1 kHz a bin is 43.07 Hz, which
  // gives 371.
  for (const Case& c : {Case{44100, 256, 308, 371}, Case{48000, 256, 308, 341}, Case{96000, 512, 308, 341},
                        Case{192000, 1024, 308, 341}}) {
    Onset o(c.rate);
    EXPECT_EQ(o.hop(), c.hop) << c.rate;
    EXPECT_EQ(o.window(), 4 * c.hop);
    ASSERT_EQ(o.bands().size(), 21u) << c.rate;
    EXPECT_EQ(o.bands()[0], std::make_pair(1u, 2u));
    EXPECT_EQ(o.bands()[5], std::make_pair(8u, 11u));
    EXPECT_EQ(o.bands().back(), std::make_pair(c.last_lo, c.last_hi)) << c.rate;
  }
}

TEST(Onset, FftRefusesSizesThatAreNotPowersOfTwo) {
  EXPECT_EQ(Fft::make(1000).error().to_string(), "FFT size 1000 is not a power of two");
  auto fft = Fft::make(8);
  ASSERT_TRUE(fft);
  // A unit impulse has a flat spectrum; a cosine at bin 1 lands in bins 1 and 7.
  std::vector<float> re(8, 0), im(8, 0);
  for (int i = 0; i < 8; ++i) re[i] = static_cast<float>(std::cos(2 * std::numbers::pi * i / 8));
  fft->forward(re, im);
  // The transform is not scaled: a cosine of amplitude 1 over 8 points puts 8 / 2 = 4 in each of
  // its two bins.
  EXPECT_NEAR(re[1], 4.0f, 1e-5);
  EXPECT_NEAR(re[7], 4.0f, 1e-5);
  EXPECT_NEAR(re[0], 0.0f, 1e-5);
  EXPECT_NEAR(re[3], 0.0f, 1e-5);
}

TEST(Onset, FramesFallWhereTheSampleCountSays) {
  Onset o(48000);
  std::vector<Frame> out;
  const double latency = 512.0 / 48000 - 0.002;
  std::vector<float> block(200, 0.0f);
  o.push(block, out, 10.0, 48000, latency);
  EXPECT_TRUE(out.empty());
  // An empty block must leave the hop count alone, and its start time must not reach any frame.
  o.push({}, out, 11.0, 48000, latency);
  EXPECT_TRUE(out.empty());
  // The next block completes the hop: its time comes from that block's start.
  o.push(block, out, 20.0, 48000, latency);
  ASSERT_EQ(out.size(), 1u);
  // The first block supplied 200 of the 256 samples, so the hop ends 56 samples into the second.
  EXPECT_DOUBLE_EQ(out[0].first, 20.0 + 56.0 / 48000 - latency);
  EXPECT_EQ(out[0].second, 0.0f);
}

TEST(Onset, SilenceAndBadSamplesGiveNothingAHitGivesMuch) {
  Onset o(48000);
  std::vector<Frame> out;
  std::vector<float> bad(4096, std::numeric_limits<float>::quiet_NaN());
  bad[7] = std::numeric_limits<float>::infinity();
  o.push(bad, out, 0, 48000, 0);
  // 4096 samples are 16 hops; bad samples still count towards time, but as silence.
  ASSERT_EQ(out.size(), 16u);
  for (const auto& f : out) EXPECT_EQ(f.second, 0.0f);

  // A steady tone settles near 0 after its start; a broadband hit stands out.
  out.clear();
  std::vector<float> tone(48000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * std::sin(2 * std::numbers::pi * 440.0 * i / 48000);
  // The tone fills 187 hops and leaves 128 samples over, which count towards the first hop of the
  // hit.
  o.push(tone, out, 0, 48000, 0);
  const float settled = out.back().second;
  EXPECT_LT(settled, 0.5f);
  out.clear();
  std::vector<float> hit(1024, 0.0f);
  // Alternating signs with a sudden start and a fast decay spread the energy over many bands at
  // once.
  for (std::size_t i = 0; i < hit.size(); ++i)
    hit[i] = (i % 2 ? 0.9f : -0.9f) * std::exp(-static_cast<float>(i) / 200);
  o.push(hit, out, 0, 48000, 0);
  float most = 0;
  for (const auto& f : out) most = std::max(most, f.second);
  // The floor of 0.05 demands a strength above 1 even when the tone has settled to 0.
  EXPECT_GT(most, 20 * std::max(settled, 0.05f));
}

TEST(Onset, FirstFramesAreZeroUntilTheWindowIsFull) {
  Onset o(48000);
  std::vector<Frame> out;
  std::vector<float> loud(1024, 0.5f);
  // The fourth frame has a full window and is really computed. This signal alternates at half the
  // sample rate, above the top band, so the bands hold only leakage, which is lower than in the
  // half-filled window of frame two: there is no rise.
  for (std::size_t i = 0; i < loud.size(); i += 2) loud[i] = -0.5f;
  o.push(loud, out, 0, 48000, 0);
  ASSERT_EQ(out.size(), 4u);
  for (const auto& f : out) EXPECT_EQ(f.second, 0.0f);
}

}  // namespace
}  // namespace zelmor::beat::onset
