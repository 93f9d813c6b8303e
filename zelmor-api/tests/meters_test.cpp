// The fader taper's points and rounding, and the meters' decay.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "zelmor-api-rings/frames.hpp"
#include "zelmor-api/frames/meters.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor_api {
namespace {

float db(float gain) {
  return 20.0f * std::log10(gain);
}

TEST(Taper, GainAtThePointsAndBetween) {
  using taper::gain_at;
  EXPECT_EQ(gain_at(0), 0);
  EXPECT_EQ(gain_at(-0.5f), 0);
  EXPECT_EQ(gain_at(std::nanf("")), 0);
  EXPECT_FLOAT_EQ(gain_at(0.02f), 0.0005f);
  EXPECT_FLOAT_EQ(gain_at(0.04f), 0.001f);
  EXPECT_FLOAT_EQ(gain_at(0.35f), 0.1f);
  EXPECT_NEAR(gain_at(0.5f), 0.23714f, 1e-5);
  EXPECT_FLOAT_EQ(gain_at(0.75f), 1.0f);
  EXPECT_NEAR(gain_at(1.0f), 1.99526f, 1e-5);
  EXPECT_EQ(gain_at(2.0f), gain_at(1.0f));
  // Rounded to a tenth of a dB: −52.3, not −52.258.
  EXPECT_NEAR(db(gain_at(0.1f)), -52.3f, 1e-4);
  EXPECT_NEAR(gain_at(0.1f), 0.0024266f, 1e-7);
}

TEST(Taper, GainFracAndBack) {
  using taper::gain_at;
  using taper::gain_frac;
  EXPECT_FLOAT_EQ(gain_frac(1.0f), 0.75f);
  EXPECT_FLOAT_EQ(gain_frac(0.1f), 0.35f);
  EXPECT_FLOAT_EQ(gain_frac(0.0005f), 0.02f);
  EXPECT_EQ(gain_frac(2.0f), 1.0f);  // +6.02 dB is above +6
  EXPECT_EQ(gain_frac(4.0f), 1.0f);
  EXPECT_EQ(gain_frac(0), 0);
  EXPECT_EQ(gain_frac(-1), 0);
  EXPECT_NEAR(gain_frac(gain_at(0.6f)), 0.6f, 1e-5);
  EXPECT_NEAR(gain_frac(gain_at(0.1f)), 0.0997f, 1e-4);
}

TEST(AudioMeter, PeakHoldsAndMeanSquareSmooths) {
  frames::AudioMeter m;
  m.packet(1'000'000, 0.5f, 0.25f);
  EXPECT_FLOAT_EQ(m.peak, 0.5f);
  EXPECT_FLOAT_EQ(m.ms, 0.0625f);  // no smoothing on the first packet
  m.packet(1'150'000, 0.1f, 0);
  EXPECT_NEAR(m.peak, 0.5 * std::exp(-1.0), 1e-6);  // 150 ms hold: e^-1
  EXPECT_NEAR(m.ms, 0.0625 * std::exp(-3.0), 1e-7);
  // A packet from before `last` counts as no time, and `last` stays.
  const float held = m.peak;
  m.packet(1'000'000, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(m.peak, held);
  EXPECT_EQ(m.last, 1'150'000u);
}

TEST(AudioMeter, LevelsThatAreNotNumbersCountAsSilence) {
  frames::AudioMeter m;
  m.packet(0, 0.5f, std::nanf(""));
  EXPECT_EQ(m.ms, 0);
  m.packet(10'000, std::nanf(""), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isfinite(m.peak));
  m.packet(15'000, std::numeric_limits<float>::infinity(), 0.1f);
  EXPECT_TRUE(std::isfinite(m.peak));
  EXPECT_TRUE(std::isfinite(m.ms));
  m.packet(20'000, 0.5f, 0.5f);
  EXPECT_GT(m.ms, 0);
  EXPECT_TRUE(std::isfinite(m.ms));
}

TEST(AudioMeter, MetersSharingADecayReadAsMetersOnTheirOwn) {
  // Meters fed in turn through one decay, each with its own time since its
  // last packet (one fed for the first time, one after a gap, two in step):
  // every one ends exactly as if fed alone.
  struct Feed {
    std::uint64_t t;
    float peak, rms;
  };
  const std::vector<std::vector<Feed>> meters = {{{1000, 0.5f, 0.2f}, {3667, 0.1f, 0.1f}, {6333, 0.0f, 0.0f}},
                                                 {{3667, 0.9f, 0.4f}, {6333, 0.2f, 0.1f}},
                                                 {{1000, 0.3f, 0.3f}, {3667, 0.3f, 0.3f}, {6333, 0.8f, 0.5f}},
                                                 {{1000, 0.3f, 0.3f}, {6333, 0.1f, 0.2f}}};
  std::vector<frames::AudioMeter> shared(meters.size()), alone(meters.size());
  frames::MeterDecay decay;
  for (std::uint64_t t : {1000u, 3667u, 6333u}) {
    for (std::size_t m = 0; m < meters.size(); ++m) {
      for (const Feed& f : meters[m]) {
        if (f.t != t) continue;
        shared[m].packet(f.t, f.peak, f.rms, decay);
        alone[m].packet(f.t, f.peak, f.rms);
      }
    }
  }
  for (std::size_t m = 0; m < meters.size(); ++m) EXPECT_EQ(shared[m], alone[m]) << m;
  EXPECT_GT(shared[0].peak, 0.0f);
  EXPECT_LT(shared[0].peak, 0.5f);
}

TEST(ClipLatch, KeepsTheLatestClip) {
  frames::Clipping c;
  c.feed(false, 5);
  EXPECT_EQ(c.last, std::nullopt);
  c.feed(true, 9);
  c.feed(true, 3);
  c.feed(false, 20);
  EXPECT_EQ(c.last, 9u);
}

TEST(Activity, CountsDecayOverASecond) {
  frames::Activity a;
  EXPECT_EQ(a.rate_at(0), 0);
  EXPECT_EQ(a.level(0), (std::pair<float, float>{0, 0}));
  a.note(1'000);
  EXPECT_FLOAT_EQ(a.level(1'000).first, 1);
  EXPECT_NEAR(a.level(1'000).second, 0.0488, 1e-4);
  a.note(1'000);
  a.note(1'000);
  EXPECT_FLOAT_EQ(a.count, 3);
  EXPECT_NEAR(a.rate_at(1'001'000), 3 / std::exp(1.0), 1e-5);
  EXPECT_NEAR(a.level(151'000).first, std::exp(-1.0), 1e-6);
  EXPECT_FLOAT_EQ(a.rate_at(0), 3);  // before the last message: no time elapsed
}

TEST(OscFrame, SteadyFlowsByTheirPrefix) {
  EXPECT_TRUE(frames::is_steady("/zelmor/local/clock/beat"));
  EXPECT_TRUE(frames::is_steady("/zelmor/local/audio/"));
  EXPECT_FALSE(frames::is_steady("/zelmor/local/clock"));
  EXPECT_FALSE(frames::is_steady("/zelmor/local/clocks/x"));
  EXPECT_FALSE(frames::is_steady("/zelmor/local/midi/x"));
  EXPECT_FALSE(frames::is_steady(""));
}

}  // namespace
}  // namespace zelmor_api
