#include "ovanti-time/timeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovanti_time::timeline {
namespace {

constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kSecond = 1'000'000'000;

Timeline at120(double quantum = 4.0) { return Timeline(Segment{{0}, 0.0, 120.0, true}, quantum); }

TEST(Timeline, BeatAndTimeAreInverse) {
  const Timeline t = at120();
  EXPECT_DOUBLE_EQ(t.beat_at({500'000'000}), 1.0);
  EXPECT_EQ(t.time_at(1.0).nanos, 500'000'000u);
  // Before the first segment the line extrapolates backwards; time clamps at 0.
  const Timeline late(Segment{{kSecond}, 0.0, 120.0, true}, 4.0);
  EXPECT_DOUBLE_EQ(late.beat_at({0}), -2.0);
  EXPECT_EQ(late.time_at(-5.0).nanos, 0u);
  EXPECT_EQ(late.time_at(1e30).nanos, kTop);
}

TEST(Timeline, StepsAndNextBoundaries) {
  struct Case {
    double quantum;
    Unit unit;
    double step;
  };
  for (const Case& c : {Case{4, Unit::beat(), 1}, Case{4, Unit::bar(), 4}, Case{0, Unit::bar(), 4},
                        Case{-3, Unit::bar(), 4}, Case{NAN, Unit::bar(), 4}, Case{3, Unit::bars_of(2), 6},
                        Case{3, Unit::bars_of(0), 3}, Case{4, Unit::beats_of(0), 0.000001},
                        Case{4, Unit::beats_of(NAN), 0.000001}, Case{4, Unit::beats_of(1.5), 1.5}}) {
    EXPECT_DOUBLE_EQ(at120(c.quantum).step(c.unit), c.step) << c.quantum;
  }
  const Timeline t = at120();
  EXPECT_DOUBLE_EQ(t.next_bar(t.time_at(4.0)), 8.0);  // strictly after a boundary
  EXPECT_DOUBLE_EQ(t.next_bar(t.time_at(3.999)), 4.0);
  EXPECT_DOUBLE_EQ(t.next(t.time_at(4.2), Unit::beat()), 5.0);
}

TEST(Timeline, ChangesKeepTheBeatAndRewriteTheFuture) {
  const Timeline t = at120();
  const Timeline slow = t.with_change({kSecond}, Change::tempo(5));
  ASSERT_EQ(slow.segments.size(), 2u);
  EXPECT_EQ(slow.segments[1], (Segment{{kSecond}, 2.0, 20.0, true}));
  EXPECT_EQ(slow.revision, 1u);
  EXPECT_DOUBLE_EQ(t.with_change({kSecond}, Change::tempo(2000)).segments[1].bpm, 999.0);
  // A tempo that is not a number never enters.
  EXPECT_DOUBLE_EQ(t.with_change({kSecond}, Change::tempo(NAN)).segments[1].bpm, 120.0);
  EXPECT_DOUBLE_EQ(t.with_change({kSecond}, Change::tempo(INFINITY)).segments[1].bpm, 999.0);

  const Timeline stopped = slow.with_change({3 * kSecond}, Change::stop());
  EXPECT_EQ(stopped.segments.back(), (Segment{{3 * kSecond}, 2.0 + 2.0 / 3.0, 20.0, false}));
  EXPECT_FALSE(stopped.playing_at({4 * kSecond}));
  EXPECT_TRUE(stopped.playing_at({2 * kSecond}));

  // An earlier change drops the segments at and after its time.
  const Timeline rephased = stopped.with_change({kSecond / 2}, Change::beat(10));
  ASSERT_EQ(rephased.segments.size(), 2u);
  EXPECT_EQ(rephased.segments[1], (Segment{{kSecond / 2}, 10.0, 120.0, true}));
  EXPECT_EQ(rephased.revision, 3u);

  const Timeline three = stopped.with_change({5 * kSecond}, Change::quantum(3));
  EXPECT_EQ(three.segments, stopped.segments);
  EXPECT_DOUBLE_EQ(three.quantum, 3.0);
  EXPECT_EQ(three.revision, stopped.revision + 1);

  const Timeline started = t.with_change({kSecond}, Change::stop()).with_change({2 * kSecond}, Change::start());
  EXPECT_TRUE(started.playing_at({2 * kSecond}));
  EXPECT_DOUBLE_EQ(started.beat_at({2 * kSecond}), 4.0);
}

TEST(Timeline, ShiftedSaturates) {
  Timeline t = at120().with_change({kSecond}, Change::tempo(60));
  const Timeline back = t.shifted(-2 * static_cast<std::int64_t>(kSecond));
  EXPECT_EQ(back.segments[0].time.nanos, 0u);
  EXPECT_EQ(back.segments[1].time.nanos, 0u);
  EXPECT_EQ(back.revision, t.revision + 1);
  t.segments[1].time = {kTop - 10};
  EXPECT_EQ(t.shifted(100).segments[1].time.nanos, kTop);
  EXPECT_EQ(t.shifted(100).segments[0].time.nanos, 100u);
  EXPECT_EQ(t.shifted(std::numeric_limits<std::int64_t>::min()).segments[0].time.nanos, 0u);
}

}  // namespace
}  // namespace ovanti_time::timeline
