#include "ovanti-zelmor/audio/worker/meters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zelmor::worker {
namespace {

constexpr double kBlockUs = 256 * 1e6 / 48000;

TEST(SmoothedTime, FollowsTheBlocksReanchorsOnAJumpAndStaysNearTheMeasuredStart) {
  SmoothedTime time(kBlockUs);
  EXPECT_EQ(time.window(), 188u);
  double now = 10e6;
  EXPECT_EQ(time.next(now), static_cast<std::uint64_t>(std::llround(now - kBlockUs)));
  // Blocks measured late by a varying amount: the line keeps the block
  // cadence, pulled back towards the earliest start of each window.
  std::uint64_t last = 0;
  for (int i = 1; i < 600; ++i) {
    now += kBlockUs;
    const double late = (i % 7) * 300.0;
    const std::uint64_t t = time.next(now + late);
    EXPECT_LE(static_cast<double>(t), now + late - kBlockUs + 100'000);
    last = t;
  }
  EXPECT_NEAR(static_cast<double>(last), now - kBlockUs, 2000);
  // A start 300 ms away re-anchors at once.
  now += 300'000;
  EXPECT_EQ(time.next(now), static_cast<std::uint64_t>(std::llround(now - kBlockUs)));
}

// The pass measures the block at every length (lane tails, the hand-over to
// the double total every 512 samples); a meter's pass leaves out the
// smallest and largest sample, and its peak and squares are the full
// pass's to the bit.
TEST(BlockStats, EveryLengthIsMeasuredAndAMetersPassMatchesTheFullOne) {
  for (std::size_t n : {0u, 1u, 7u, 8u, 256u, 511u, 512u, 513u, 1030u}) {
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) x[i] = 0.9f * std::sin(0.013f * static_cast<float>(i * i + 3));
    if (n > 5) x[5] = -1.25f;
    const BlockStats full = stats_of(x), level = level_stats_of(x);
    float lo = n ? x[0] : 0.0f, hi = lo, peak = 0.0f;
    double squares = 0;
    for (float v : x) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
      peak = std::max(peak, std::abs(v));
      squares += static_cast<double>(v) * v;
    }
    EXPECT_EQ(full.min, lo) << n;
    EXPECT_EQ(full.max, hi) << n;
    EXPECT_EQ(full.peak, peak) << n;
    EXPECT_NEAR(full.squares, squares, 1e-5 * squares) << n;
    EXPECT_EQ(level.peak, full.peak) << n;
    EXPECT_EQ(level.squares, full.squares) << n;
    EXPECT_EQ(level.rms(n), full.rms(n)) << n;
  }
}

TEST(LevelBatch, GoesOutOnItsEighthBlockOrThirtyThreeMillisecondsAfterItsFirst) {
  LevelBatch batch;
  const std::vector<float> block{-0.5f, 0.25f, 0.5f, -0.25f};
  const std::uint64_t ms = 1'000'000;
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(batch.add(block, 100 + i, i * ms));
  auto full = batch.add(block, 107, 7 * ms);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->filled, 8);
  EXPECT_EQ(full->t_us, 100u);
  EXPECT_EQ(full->slots[0], (LevelSlot{-0.5f, 0.5f, std::sqrt(0.15625f)}));

  EXPECT_FALSE(batch.add(block, 200, 100 * ms));
  auto late = batch.add(block, 201, 133 * ms);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->filled, 2);
  EXPECT_EQ(late->t_us, 200u);
}

TEST(AudioFrame, AnOnsetNeedsEightBlocksBeforeItAndComesAtMostEveryHundredMilliseconds) {
  Onset onset;
  const std::vector<float> quiet(512, 0.0f), loud(512, 0.3f);
  std::uint64_t t = 1'000'000;
  EXPECT_FALSE(audio_frame(loud, 2, t, onset).onset);  // fewer than 8 blocks seen
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(audio_frame(quiet, 2, t += 5333, onset).onset);
  auto frame = audio_frame(loud, 2, t += 5333, onset);
  EXPECT_TRUE(frame.onset);
  EXPECT_FLOAT_EQ(frame.peak, 0.3f);
  EXPECT_FLOAT_EQ(frame.rms, 0.3f);
  for (int i = 0; i < 8; ++i) (void)audio_frame(quiet, 2, t + 1, onset);
  EXPECT_FALSE(audio_frame(loud, 2, t + 50'000, onset).onset);
  for (int i = 0; i < 8; ++i) (void)audio_frame(quiet, 2, t + 50'001, onset);
  EXPECT_TRUE(audio_frame(loud, 2, t + 150'000, onset).onset);
}

TEST(AudioFrame, TenMonoFramesMakeSlicesOfOneOneOneTwoOneOneOneTwoWithBothChannelsTheSame) {
  std::vector<float> mono(10);
  for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = static_cast<float>(i + 1) / 10;
  Onset onset;
  const auto frame = audio_frame(mono, 1, 0, onset);
  // Slice 3 holds 0.4 and 0.5; slice 7 holds 0.9 and 1.0.
  const std::array<std::array<float, 3>, 8> want{{{0.1f, 0.1f, 0.1f},
                                                  {0.2f, 0.2f, 0.2f},
                                                  {0.3f, 0.3f, 0.3f},
                                                  {0.4f, 0.5f, std::sqrt((0.16f + 0.25f) / 2)},
                                                  {0.6f, 0.6f, 0.6f},
                                                  {0.7f, 0.7f, 0.7f},
                                                  {0.8f, 0.8f, 0.8f},
                                                  {0.9f, 1.0f, std::sqrt((0.81f + 1.0f) / 2)}}};
  for (std::size_t k = 0; k < 8; ++k) {
    const auto& slice = frame.wave[k];
    EXPECT_FLOAT_EQ(slice.first.min, want[k][0]) << k;
    EXPECT_FLOAT_EQ(slice.first.max, want[k][1]) << k;
    EXPECT_FLOAT_EQ(slice.first.rms, want[k][2]) << k;
    EXPECT_EQ(slice.second.min, slice.first.min) << k;
    EXPECT_EQ(slice.second.max, slice.first.max) << k;
    EXPECT_EQ(slice.second.rms, slice.first.rms) << k;
  }
}

TEST(AudioFrame, AStereoBlockKeepsEachChannelApartInEverySlice) {
  // 16 frames: the left channel a rising ramp, the right a square of ±0.5,
  // and a third channel the summary never reads.
  std::vector<float> block;
  for (int i = 0; i < 16; ++i) {
    block.push_back(static_cast<float>(i) / 16);
    block.push_back(i % 2 == 0 ? 0.5f : -0.5f);
    block.push_back(9.0f);
  }
  Onset onset;
  const auto frame = audio_frame(block, 3, 0, onset);
  static_assert(sizeof(frame.wave) == 192);
  for (std::size_t k = 0; k < 8; ++k) {
    const float a = static_cast<float>(2 * k) / 16, b = static_cast<float>(2 * k + 1) / 16;
    const auto& slice = frame.wave[k];
    EXPECT_FLOAT_EQ(slice.first.min, a) << k;
    EXPECT_FLOAT_EQ(slice.first.max, b) << k;
    EXPECT_FLOAT_EQ(slice.first.rms, std::sqrt((a * a + b * b) / 2)) << k;
    EXPECT_FLOAT_EQ(slice.second.min, -0.5f) << k;
    EXPECT_FLOAT_EQ(slice.second.max, 0.5f) << k;
    EXPECT_FLOAT_EQ(slice.second.rms, 0.5f) << k;
  }
}

TEST(AudioFrame, AnEmptyBlockGivesSilentSlices) {
  Onset onset;
  const auto frame = audio_frame({}, 2, 0, onset);
  for (const auto& slice : frame.wave) {
    EXPECT_EQ(slice.first.max, 0.0f);
    EXPECT_EQ(slice.second.rms, 0.0f);
  }
}

TEST(Meters, ASlotHoldsItsPeakWithDecayAndLatchesClips) {
  Meters meters;
  EXPECT_EQ(meters.slot(7).last_us, -1);
  meters.packet(7, 1'000'000, false, 0.8f, 0.5f);
  EXPECT_EQ(meters.slot(7).last_us, 1'000'000);
  EXPECT_FLOAT_EQ(meters.slot(7).peak, 0.8f);
  EXPECT_EQ(meters.slot(7).clip_us, -1);
  // 150 ms later a quiet block: the held peak has fallen by e.
  meters.packet(7, 1'150'000, true, 0.0f, 0.0f);
  EXPECT_NEAR(meters.slot(7).peak, 0.8f / std::exp(1.0f), 1e-4);
  EXPECT_EQ(meters.slot(7).clip_us, 1'150'000);
  meters.mix(0, 2'000'000, 0.5f, 0.3f, 0.25f);
  EXPECT_FLOAT_EQ(meters.mix_meter(0).peak, 0.5f);
  EXPECT_FLOAT_EQ(meters.reduction(0).peak, 0.25f);
}

TEST(Meters, EveryChannelKeyHasItsOwnMeterHoweverLarge) {
  Meters meters;
  // Keys past a byte, and keys sharing a place's home, each metered apart.
  const std::vector<std::pair<std::uint32_t, float>> keys = {
      {7, 0.1f}, {263, 0.2f}, {300, 0.3f}, {7 + Meters::kSlots, 0.4f}, {70'000, 0.5f}};
  meters.next_block();
  for (const auto& [key, peak] : keys) meters.packet(key, 1'000'000, key == 300, peak, peak / 2);
  for (const auto& [key, peak] : keys) {
    EXPECT_FLOAT_EQ(meters.slot(key).peak, peak) << key;
    EXPECT_EQ(meters.slot(key).clip_us, key == 300 ? 1'000'000 : -1) << key;
  }
  EXPECT_EQ(meters.slot(264).last_us, -1);
}

TEST(Meters, AChannelGoneForABlockLeavesItsMeterToANewOneThatStartsClean) {
  Meters meters;
  // The table full of channels, one of them loud and clipping.
  meters.next_block();
  for (std::uint32_t key = 0; key < Meters::kSlots; ++key)
    meters.packet(key, 1'000'000, key == 5, key == 5 ? 0.9f : 0.1f, 0.05f);
  // A new channel while all are live has no meter; the others keep theirs.
  meters.packet(1000, 1'000'000, false, 0.3f, 0.1f);
  EXPECT_EQ(meters.slot(1000).last_us, -1);
  // Channel 5 removed: two blocks later the new channel meters alone.
  for (std::uint64_t t : {1'010'000u, 1'020'000u}) {
    meters.next_block();
    for (std::uint32_t key = 0; key < Meters::kSlots; ++key)
      if (key != 5) meters.packet(key, t, false, 0.1f, 0.05f);
  }
  meters.packet(1000, 1'020'000, false, 0.3f, 0.1f);
  EXPECT_FLOAT_EQ(meters.slot(1000).peak, 0.3f);
  EXPECT_EQ(meters.slot(1000).clip_us, -1);
  EXPECT_EQ(meters.slot(5).last_us, -1);
}

}  // namespace
}  // namespace zelmor::worker
