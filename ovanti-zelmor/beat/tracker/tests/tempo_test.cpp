/*
 * Runs `Tempo` on artificial pulse trains and checks the lag limits, the prior, the period found,
 * stepping in pieces, and how reluctantly a period is given up. Most tests repeat the step with a
 * new noise seed each time, because scores build up over several steps. The rate used throughout,
 * 187.5 frames per second, is 48 kHz divided by a hop of 256.
 */
#include "ovanti-zelmor/beat/tracker/tempo.hpp"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace zelmor::beat::tempo {
namespace {

// An onset signal with a pulse every `period` frames and a little noise.
std::vector<float> pulses(double period, std::size_t n, std::uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> small(0.0f, 0.1f);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = small(random);
  // Positions are rounded down but t keeps its fraction, so the average spacing stays exact: a
  // period of 93.75 gives pulses at 3, 96, 190 and 284.
  for (double t = 3; t < n; t += period) x[static_cast<std::size_t>(t)] += 5.0f;
  return x;
}

TEST(Tempo, LagsFollowTheFrameRate) {
  Tempo t48(187.5), t44(172.265625);
  EXPECT_EQ(t48.min_lag(), 56u);
  // One beat at 60 BPM is 187.5 frames, rounded up to 188, and at 200 BPM 56.25, rounded down to
  // 56, so both ends of the range stay covered.
  EXPECT_EQ(t48.max_lag(), 188u);
  EXPECT_EQ(t44.min_lag(), 51u);
  EXPECT_EQ(t44.max_lag(), 173u);
  EXPECT_EQ(t48.history(), 1500u);
}

TEST(Tempo, PriorAroundTheHint) {
  EXPECT_NEAR(Tempo::prior(120, 120.0), 1.0, 1e-12);
  // An octave from the hint its narrow bump is practically 0, which leaves 0.3 * 0.249.
  EXPECT_NEAR(Tempo::prior(60, 120.0), 0.0748, 1e-4);
  EXPECT_NEAR(Tempo::prior(120, std::nullopt), 1.0, 1e-12);
  EXPECT_NEAR(Tempo::prior(60, std::nullopt), 0.249, 1e-3);
}

TEST(Tempo, TooFewOrFlatStrengthsChangeNothing) {
  Tempo t(187.5);
  // One strength short of the 566 needed.
  t.update(pulses(93.75, t.needed() - 1), std::nullopt);
  EXPECT_FALSE(t.period);
  // Each value equals its local mean, so nothing is left to correlate.
  t.update(std::vector<float>(1500, 0.7f), std::nullopt);
  EXPECT_FALSE(t.period);
  EXPECT_EQ(t.confidence, 0.0f);
}

TEST(Tempo, FindsThePeriodOfAPulse) {
  for (double bpm : {90.0, 120.0, 174.0 / 2, 150.0}) {
    Tempo t(187.5);
    const double period = 187.5 * 60 / bpm;
    for (int i = 0; i < 5; ++i) t.update(pulses(period, 1500, i), std::nullopt);
    ASSERT_TRUE(t.period) << bpm;
    EXPECT_NEAR(*t.period, period, 0.01 * period) << bpm;
    EXPECT_GT(t.confidence, 1.0f);
  }
}

// The tracker spreads a step over 16 frames: the pieces end exactly where
// one whole step does, and only the last piece changes the estimate.
TEST(Tempo, AStepInPiecesEndsAsAWholeStep) {
  Tempo whole(187.5), pieces(187.5);
  // 565 lags in 16 pieces, rounded up to 36 each: fifteen calls cover 540 and the sixteenth the
  // last 25.
  const std::uint32_t slice = (pieces.lags() + 15) / 16;
  for (int i = 0; i < 3; ++i) {
    const auto x = pulses(187.5 * 60 / 128, 1500, i);
    whole.update(x, 128.0);
    ASSERT_TRUE(pieces.start(x, 128.0));
    const auto before = pieces.period;
    int calls = 1;
    while (!pieces.advance(slice)) {
      EXPECT_EQ(pieces.period, before);
      ++calls;
    }
    EXPECT_EQ(calls, 16);
    EXPECT_FALSE(pieces.pending());
    // Exact equality is fair here, since both ways run the same arithmetic in the same order for
    // each lag.
    EXPECT_EQ(pieces.period, whole.period);
    EXPECT_EQ(pieces.confidence, whole.confidence);
  }
  EXPECT_FALSE(pieces.start(std::vector<float>(1500, 0.7f), std::nullopt));
  EXPECT_FALSE(pieces.pending());
}

TEST(Tempo, HoldsAgainstAFarPeakUntilItHasWonTwelveTimes) {
  Tempo t(187.5);
  // Periods of 112.5 and about 80.4 frames, far more than 4 % apart, so the change has to go
  // through the switch count.
  const double slow = 187.5 * 60 / 100, fast = 187.5 * 60 / 140;
  // After 20 steps only 0.8^20, about 1 %, of the starting zeros is left in the smoothed scores.
  for (int i = 0; i < 20; ++i) t.update(pulses(slow, 1500, i), std::nullopt);
  ASSERT_NEAR(*t.period, slow, 1.0);
  int steps = 0;
  while (std::abs(*t.period - fast) > 1.0 && steps < 100) {
    t.update(pulses(fast, 1500, 100 + steps), std::nullopt);
    ++steps;
  }
  EXPECT_GE(steps, 12);
  EXPECT_LT(steps, 100);
  // A change within 4 % is followed as soon as its smoothed score leads,
  // without waiting out the switch count.
  const double near = 187.5 * 60 / 143;
  int near_steps = 0;
  while (std::abs(*t.period - near) > 0.5 && near_steps < 100) {
    t.update(pulses(near, 1500, 500 + near_steps), std::nullopt);
    ++near_steps;
  }
  EXPECT_LT(near_steps, 12);
}

}  // namespace
}  // namespace zelmor::beat::tempo
