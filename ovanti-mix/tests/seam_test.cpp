#include "ovanti-mix/seam.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace ovanti_mix {
namespace {

std::vector<float> values(const Level& l, std::uint32_t frames) {
  std::vector<float> ones(frames, 1.0f), out(frames, 0.0f);
  bool first = true;
  l.add(out, ones, 1, first);
  return out;
}

TEST(Level, RampsAlongTheEqualPowerCurveAfterItsWait) {
  Level l;
  l.set(1.0f, 480, 100);
  const std::vector<float> v = values(l, 700);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(v[i], 0.0f) << i;
  EXPECT_NEAR(v[100 + 120], std::sin(std::numbers::pi / 8), 1e-6);
  EXPECT_NEAR(v[100 + 240], std::sin(std::numbers::pi / 4), 1e-6);
  EXPECT_EQ(v[580], 1.0f);
  EXPECT_EQ(v[699], 1.0f);

  // Across blocks: the ramp continues where the last block left it.
  Level a;
  a.set(1.0f, 480, 100);
  a.advance(256);
  EXPECT_EQ(a.wait, 0u);
  EXPECT_EQ(a.remaining, 480u - 156u);
  EXPECT_NEAR(values(a, 1)[0], v[256], 1e-6);
  a.advance(400);
  EXPECT_FALSE(a.ramping());
  EXPECT_EQ(a.from, 1.0f);
}

TEST(Level, ANewTargetStartsFromTheValueReached) {
  Level l;
  l.set(1.0f, 0, 0);  // no ramp: jumps
  EXPECT_EQ(values(l, 1)[0], 1.0f);
  l.set(0.0f, 480, 0);
  l.advance(240);
  const float reached = l.current();
  EXPECT_NEAR(reached, std::cos(std::numbers::pi / 4), 1e-6);
  l.set(0.5f, 480, 10);
  EXPECT_FLOAT_EQ(l.from, reached);
  const std::vector<float> v = values(l, 20);
  EXPECT_FLOAT_EQ(v[0], reached);  // waiting: holds, no jump
  EXPECT_FLOAT_EQ(v[10], reached);
  // Setting the same target again changes nothing.
  const Level before = l;
  l.set(0.5f, 480, 0);
  EXPECT_EQ(l.remaining, before.remaining);
  EXPECT_EQ(l.wait, before.wait);
}

TEST(Level, FirstWriterOverwritesAndLaterOnesAdd) {
  Level l;
  l.set(2.0f, 0, 0);
  std::vector<float> dst(4, 99.0f), src{1, 2, 3, 4};
  bool first = true;
  l.add(dst, src, 2, first);
  EXPECT_FALSE(first);
  EXPECT_EQ(dst, (std::vector<float>{2, 4, 6, 8}));
  l.add(dst, src, 2, first);
  EXPECT_EQ(dst, (std::vector<float>{4, 8, 12, 16}));
}

TEST(Pan, WeightsGlideAcrossTheBlock) {
  EXPECT_EQ(pan_weights(0.0f), (Pan{1.0f, 1.0f}));
  const Pan left = pan_weights(-1.0f);
  EXPECT_NEAR(left.left, std::numbers::sqrt2, 1e-6);
  EXPECT_NEAR(left.right, 0.0f, 1e-6);
  EXPECT_EQ(pan_weights(-7.0f), left);  // clamped
  const Pan right = pan_weights(1.0f);
  EXPECT_NEAR(right.right, std::numbers::sqrt2, 1e-6);

  // Hard left to centre over one stereo block of 256 frames.
  Level unity;
  unity.set(1.0f, 0, 0);
  std::vector<float> src(512, 1.0f), dst(512, 0.0f);
  bool first = true;
  unity.add_weighted(dst, src, 2, first, left, Pan{});
  EXPECT_NEAR(dst[0], std::numbers::sqrt2, 1e-6);
  EXPECT_NEAR(dst[1], 0.0f, 1e-6);
  EXPECT_NEAR(dst[256], (std::numbers::sqrt2 + 1.0) / 2, 1e-6);
  EXPECT_NEAR(dst[257], 0.5, 1e-6);

  // One channel ignores pan.
  std::vector<float> mono(4, 1.0f), out(4, 0.0f);
  first = true;
  unity.add_weighted(out, mono, 1, first, left, right);
  EXPECT_EQ(out, mono);
}

// The steady sums a channel goes into together come out bit for bit as
// each summed on its own: overwriting first, adding after, with the
// weights on the right samples, for any count of sums and any block tail.
TEST(Level, OnePassIntoManySumsMatchesEachSumOnItsOwn) {
  struct Case {
    std::uint32_t channels;
    std::size_t samples;
    Pan start, now;
  };
  const Pan left = pan_weights(-0.6f), right = pan_weights(0.3f);
  for (const Case& k : {Case{2, 256, left, left}, Case{2, 26, right, right}, Case{2, 256, {}, {}},
                        Case{1, 13, left, right}, Case{3, 27, left, right}}) {
    std::vector<float> src(k.samples);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = 0.37f * std::sin(0.7f * static_cast<float>(i)) - 0.01f;
    src[1] = src[k.samples - 1] = -0.0f;  // a signed zero keeps its sign where it overwrites
    for (std::size_t sums : {1u, 3u, 4u, 6u}) {
      std::vector<std::vector<float>> alone(sums, std::vector<float>(k.samples, 5.0f)), together = alone;
      std::vector<SumInto> into;
      for (std::size_t t = 0; t < sums; ++t) {
        Level l;
        l.set(0.2f + 0.3f * static_cast<float>(t), 0, 0);
        const bool write = t % 2 == 0;
        bool first = write;
        l.add_weighted(alone[t], src, k.channels, first, k.start, k.now);
        const std::optional<Pan> w = l.steady(k.channels, k.start, k.now);
        ASSERT_TRUE(w.has_value());
        into.push_back({together[t].data(), w->left, w->right, write});
      }
      add_into(src, into);
      for (std::size_t t = 0; t < sums; ++t)
        EXPECT_EQ(std::memcmp(alone[t].data(), together[t].data(), k.samples * sizeof(float)), 0)
            << k.channels << " channels, " << k.samples << " samples, sum " << t << " of " << sums;
    }
  }
  // A ramp, or a glide on stereo, is not steady.
  Level ramping;
  ramping.set(1.0f, 480, 0);
  EXPECT_FALSE(ramping.steady(2, {}, {}).has_value());
  Level still;
  still.set(0.5f, 0, 0);
  EXPECT_FALSE(still.steady(2, left, right).has_value());
  EXPECT_EQ(still.steady(1, left, right), (Pan{0.5f, 0.5f}));
}

TEST(Switch, BlendsOldAndNewWithEqualPower) {
  Switch s;
  s.set(0.5f, 0, 0);
  std::vector<float> out(2), old{1, 1}, fresh{1, 0};
  s.blend(out, old, fresh, 2);
  EXPECT_NEAR(out[0], 0.5 + std::sqrt(0.75), 1e-6);
  EXPECT_NEAR(out[1], std::sqrt(0.75), 1e-6);
}

}  // namespace
}  // namespace ovanti_mix
