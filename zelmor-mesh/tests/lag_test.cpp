#include "zelmor-mesh/lag.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelmor_mesh::lag {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
constexpr std::uint64_t kMs = 1'000'000;

// Samples 1..n ms, fed from the largest down so the ring's order is not the
// sorted one.
LagMeter meter_of(std::size_t n, std::int64_t shift_ns = 0) {
  LagMeter meter;
  for (std::size_t i = n; i >= 1; --i) meter.add(static_cast<std::int64_t>(i) * 1'000'000 + shift_ns);
  return meter;
}

TEST(LagMeter, RanksBySampleCount) {
  EXPECT_EQ(meter_of(31).p99_ns(), std::nullopt);
  EXPECT_EQ(meter_of(31).lag(), std::nullopt);
  EXPECT_EQ(meter_of(31).spread(), std::nullopt);
  // (samples, 0-based index of p99, of the low value)
  struct Case {
    std::size_t n;
    std::int64_t p99;
    std::int64_t least;
  };
  for (const Case c : {Case{32, 31, 0}, Case{100, 98, 1}, Case{150, 148, 1}, Case{256, 253, 2}}) {
    const LagMeter meter = meter_of(c.n);
    SCOPED_TRACE(c.n);
    EXPECT_EQ(meter.p99_ns(), (c.p99 + 1) * 1'000'000);
    EXPECT_EQ(meter.least_ns(), (c.least + 1) * 1'000'000);
    EXPECT_EQ(meter.lag(), milliseconds(c.p99 + 1 + 2));
    EXPECT_EQ(meter.spread(), milliseconds(c.p99 - c.least));
  }
}

TEST(LagMeter, KeepsTheLast256AndSignedSamples) {
  LagMeter meter = meter_of(256);
  // 256 samples of −3 ms push every earlier one out.
  for (int i = 0; i < 256; ++i) meter.add(-3'000'000);
  EXPECT_EQ(meter.p99_ns(), -3'000'000);
  EXPECT_EQ(meter.lag(), milliseconds(2));
  EXPECT_EQ(meter.spread(), milliseconds(0));

  // Early units widen the spread below zero; the lag still counts from 0.
  LagMeter early = meter_of(32, -20'000'000);  // −19 ms to +12 ms
  EXPECT_EQ(early.least_ns(), -19'000'000);
  EXPECT_EQ(early.lag(), milliseconds(14));
  EXPECT_EQ(early.spread(), milliseconds(31));

  // The cache goes with each new sample.
  early.add(100'000'000);
  EXPECT_EQ(early.p99_ns(), 100'000'000);
  early.clear();
  EXPECT_EQ(early.p99_ns(), std::nullopt);
}

TEST(LagMeter, ExtremesNeitherWrapNorOverflow) {
  LagMeter meter;
  for (int i = 0; i < 32; ++i) meter.add(i % 2 ? INT64_MAX : INT64_MIN);
  EXPECT_EQ(meter.lag(), Duration(INT64_MAX));
  EXPECT_EQ(meter.spread(), Duration(INT64_MAX));
}

TEST(Hold, RisesAtOnceAndFallsLateAtItsMoment) {
  Hold hold;
  EXPECT_FALSE(hold.started());
  const std::uint64_t t0 = 10'000 * kMs;
  hold.toward(milliseconds(40), t0, t0);
  EXPECT_EQ(hold.current(), milliseconds(40));

  // (target µs, now after start ms, fall moment after start ms, current after µs)
  struct Step {
    std::int64_t target;
    std::uint64_t now;
    std::uint64_t at;
    std::int64_t expect;
  };
  const std::vector<Step> steps = {
      {40'200, 100, 100, 40'000},      // within 250 µs above: nothing
      {40'300, 200, 200, 40'300},      // more: taken at once
      {36'000, 300, 300, 40'300},      // within 5 ms below: nothing
      {30'000, 2'400, 2'400, 40'300},  // before 2.5 s from the start: nothing
      {30'000, 2'600, 3'000, 40'300},  // waits for its bar time
      {30'000, 2'900, 9'000, 40'300},  // the moment first named holds
      {30'000, 3'000, 9'000, 30'000},  // falls at it
  };
  for (const Step& s : steps) {
    hold.toward(microseconds(s.target), t0 + s.now * kMs, t0 + s.at * kMs);
    EXPECT_EQ(hold.current(), microseconds(s.expect)) << s.target << " at " << s.now;
  }

  // A late unit 1.5 s after the fall undoes it, and the old value becomes
  // the floor.
  hold.late(t0 + 4'500 * kMs);
  EXPECT_EQ(hold.current(), microseconds(40'300));
  EXPECT_EQ(hold.floor(), microseconds(40'300));
  hold.toward(milliseconds(30), t0 + 9'000 * kMs, t0 + 9'000 * kMs);
  EXPECT_EQ(hold.current(), microseconds(40'300));
  // The floor lapses 20 s after the late unit that set it: the hold falls
  // to what the lags want again, at the next moment named.
  hold.toward(milliseconds(30), t0 + 24'400 * kMs, t0 + 24'400 * kMs);
  EXPECT_EQ(hold.current(), microseconds(40'300));
  hold.toward(milliseconds(30), t0 + 24'600 * kMs, t0 + 25'000 * kMs);
  EXPECT_EQ(hold.floor(), milliseconds(0));
  hold.toward(milliseconds(30), t0 + 25'000 * kMs, t0 + 25'000 * kMs);
  EXPECT_EQ(hold.current(), milliseconds(30));
}

TEST(Hold, ALateUnitWhoseLagIsKnownTakesBackOnlyWhatItNeeded) {
  Hold hold;
  hold.toward(milliseconds(104), 0, 0);
  hold.toward(milliseconds(4), 3'000 * kMs, 3'000 * kMs);
  ASSERT_EQ(hold.current(), milliseconds(4));
  // 7 ms late, half a second after the fall: the hold goes back to 9 ms
  // (its lag and the meter's margin), and that is the floor.
  hold.late(3'500 * kMs, milliseconds(7));
  EXPECT_EQ(hold.current(), milliseconds(9));
  EXPECT_EQ(hold.floor(), milliseconds(9));
  hold.toward(milliseconds(4), 4'000 * kMs, 4'000 * kMs);
  EXPECT_EQ(hold.current(), milliseconds(9));
  // A later one within the two seconds takes more, never above where it fell from.
  hold.late(4'500 * kMs, milliseconds(30));
  EXPECT_EQ(hold.current(), milliseconds(32));
  hold.late(4'900 * kMs, milliseconds(300));
  EXPECT_EQ(hold.current(), milliseconds(104));
  EXPECT_EQ(hold.floor(), milliseconds(104));
  // Given all back, the fall is forgotten: later units change nothing.
  hold.late(4'950 * kMs, milliseconds(500));
  EXPECT_EQ(hold.current(), milliseconds(104));
}

TEST(Hold, ALateUnitLongAfterTheFallChangesNothing) {
  Hold hold;
  hold.toward(milliseconds(40), 0, 0);
  hold.toward(milliseconds(30), 3'000 * kMs, 3'000 * kMs);
  ASSERT_EQ(hold.current(), milliseconds(30));
  hold.late(5'500 * kMs);
  EXPECT_EQ(hold.current(), milliseconds(30));
  EXPECT_EQ(hold.floor(), milliseconds(0));

  // A late unit clears a waiting fall, and from zero any target is taken.
  Hold waiting;
  waiting.toward(milliseconds(0), 0, 0);
  waiting.toward(microseconds(100), 10 * kMs, 10 * kMs);
  EXPECT_EQ(waiting.current(), microseconds(100));
  waiting.toward(milliseconds(20), 20 * kMs, 0);
  waiting.toward(milliseconds(10), 3'000 * kMs, 4'000 * kMs);
  waiting.late(3'100 * kMs);
  waiting.toward(milliseconds(10), 4'000 * kMs, 5'000 * kMs);
  EXPECT_EQ(waiting.current(), milliseconds(20));  // a new moment: 5 s
  waiting.toward(milliseconds(10), 5'000 * kMs, 9'000 * kMs);
  EXPECT_EQ(waiting.current(), milliseconds(10));
}

}  // namespace
}  // namespace zelmor_mesh::lag
