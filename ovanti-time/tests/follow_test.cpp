/*
 * Checks the delayed timeline and its delay curve with hand-computed times, all from an upstream
 * at 120 BPM. The cases cover a constant delay, the length and start of a slew, a change too small
 * to slew, the limit on points and a delay longer than the time before the upstream starts.
 */
#include "ovanti-time/follow.hpp"

#include <gtest/gtest.h>

namespace ovanti_time::follow {
namespace {

using namespace std::chrono_literals;
using timeline::Change;
using timeline::Segment;
using timeline::Timeline;

constexpr std::uint64_t kSecond = 1'000'000'000;

// Starts at 10 s on beat 0; a beat lasts 0.5 s and a bar of four beats 2 s.
Timeline at120() { return Timeline(Segment{{10 * kSecond}, 0.0, 120.0, true}, 4.0); }

TEST(Follow, ConstantDelayMovesEverySegment) {
  const Timeline up = at120().with_change({20 * kSecond}, Change::tempo(90));
  const Follow f(up, 50ms);
  // One second lies before the first upstream segment, yet the same delay applies.
  EXPECT_EQ(f.here({kSecond}).nanos, kSecond + 50'000'000);
  ASSERT_EQ(f.delayed().segments.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(f.delayed().segments[i].time.nanos, up.segments[i].time.nanos + 50'000'000);
    EXPECT_DOUBLE_EQ(f.delayed().segments[i].beat, up.segments[i].beat);
    EXPECT_DOUBLE_EQ(f.delayed().segments[i].bpm, up.segments[i].bpm);
  }
  EXPECT_EQ(f.delayed().revision, up.revision + 1);
  EXPECT_FALSE(f.slewing({15 * kSecond}));
}

TEST(Follow, SlewLengthIsEightBarsOrOnePerCent) {
  Follow big(at120(), 0ms);
  big.slew({20 * kSecond}, 1s);
  ASSERT_EQ(big.curve().size(), 3u);
  EXPECT_EQ(big.curve().back().time.nanos, 120 * kSecond);  // |Δ| ÷ 0.01 = 100 s
  EXPECT_EQ(big.target(), 1s);
  // Halfway along the ramp from 20 s to 120 s, so half of the 1 s change.
  EXPECT_EQ(big.delay_at({70 * kSecond}), 500ms);
  EXPECT_TRUE(big.slewing({70 * kSecond}));
  EXPECT_FALSE(big.slewing({120 * kSecond}));
  // A growing delay of slope 0.01 plays the upstream 1 % slower, then at tempo again.
  EXPECT_DOUBLE_EQ(big.delayed().in_force_at({70 * kSecond}).bpm, 0.99 * 120.0);
  EXPECT_DOUBLE_EQ(big.delayed().in_force_at({130 * kSecond}).bpm, 120.0);
  // The delayed beat has no jump where the slew begins and ends.
  for (std::uint64_t edge : {20 * kSecond, 120 * kSecond}) {
    // Two nanoseconds at this tempo are about 4e-9 beats, far inside the tolerance.
    EXPECT_NEAR(big.delayed().beat_at({edge - 1}), big.delayed().beat_at({edge + 1}), 1e-6);
  }
  // With the full second of delay reached, local 120 s plays upstream 119 s, which is beat 218.
  EXPECT_NEAR(big.delayed().beat_at({120 * kSecond}), at120().beat_at({119 * kSecond}), 1e-6);

  Follow small(at120(), 0ms);
  // One per cent alone would need just 1 s here, so the eight bars decide.
  small.slew({20 * kSecond}, 10ms);
  EXPECT_EQ(small.curve().back().time.nanos, 36 * kSecond);  // eight bars at 120 BPM
}

TEST(Follow, ShrinkingDelayWaitsForTheBarLine) {
  Follow f(at120(), 100ms);
  // Delayed beat 0 is at 10.1 s; 11.1 s is beat 2, mid-bar: the next bar line is beat 4 at 12.1 s.
  f.slew({11'100'000'000}, 90ms);
  ASSERT_GE(f.curve().size(), 2u);
  // A slew appends its start and then its end, so the last but one point is the start.
  EXPECT_EQ(f.curve()[f.curve().size() - 2].time.nanos, 12'100'000'000u);
  Follow g(at120(), 100ms);
  g.slew({11'100'000'000}, 110ms);
  EXPECT_EQ(g.curve()[g.curve().size() - 2].time.nanos, 11'100'000'000u);
}

TEST(Follow, SubNanosecondChangeIsAPlainStep) {
  Follow f(at120(), 100ms);
  f.slew({20 * kSecond}, std::chrono::nanoseconds{100'000'000});
  EXPECT_FALSE(f.slewing({20 * kSecond}));
  EXPECT_FALSE(f.slewing({19 * kSecond}));
  // The initial point and the step; a real slew would have added two points.
  EXPECT_EQ(f.curve().size(), 2u);
}

TEST(Follow, KeepsTheLast64Points) {
  Follow f(at120(), 0ms);
  // The slews lie 1000 s apart and last 16 s each, so none cuts another short. Without the limit
  // they would leave 201 points.
  for (int i = 1; i <= 100; ++i) f.slew({static_cast<std::uint64_t>(i) * 1000 * kSecond}, std::chrono::milliseconds{i});
  EXPECT_EQ(f.curve().size(), Follow::kMaxPoints);
  const Point first = f.curve().front();
  // The 64 points kept are the pairs of slews 69 to 100, so time 0 reads the 68 ms from which slew
  // 69 starts.
  EXPECT_EQ(f.delay_at({0}), std::chrono::nanoseconds{static_cast<std::int64_t>(first.delay)});
  EXPECT_EQ(f.target(), 100ms);
}

TEST(Follow, DelayBeyondTheStartClampsTheLookup) {
  const Follow f(Timeline(Segment{{0}, 0.0, 120.0, true}, 4.0), 5s);
  // The curve's own point at 0 falls before the delayed start and yields no segment.
  EXPECT_EQ(f.delayed().segments.front().time.nanos, 5 * kSecond);
  EXPECT_DOUBLE_EQ(f.delayed().beat_at({5 * kSecond}), 0.0);
  EXPECT_EQ(f.here({0}).nanos, 5 * kSecond);
}

}  // namespace
}  // namespace ovanti_time::follow
