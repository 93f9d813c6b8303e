#include "ovanti-time/host_time.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ovanti-time/manual_clock.hpp"

namespace ovanti_time {
namespace {

using source::native::Timebase;
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

TEST(Timebase, ScalesTicksExactlyIn128Bits) {
  EXPECT_EQ(Timebase::of(125, 3).to_nanos(3), 125u);
  EXPECT_EQ(Timebase::of(125, 3).to_nanos(4), 166u);  // truncated
  // ticks × numer exceeds 64 bits, the quotient does not
  const std::uint64_t ticks = std::uint64_t{1} << 58;
  EXPECT_EQ(Timebase::of(125, 3).to_nanos(ticks),
            static_cast<std::uint64_t>((unsigned __int128)ticks * 125 / 3));
  EXPECT_EQ(Timebase::of(0, 3), Timebase::of(1, 1));
  EXPECT_EQ(Timebase::of(125, 0), Timebase::of(1, 1));
  EXPECT_EQ(Timebase::of(1000, 1).to_nanos(kTop), kTop);
}

TEST(HostTime, FromMicros) {
  EXPECT_EQ(HostTime::from_micros(1).nanos, 1000u);
  EXPECT_EQ(HostTime::from_micros(0).nanos, 0u);
}

TEST(HostTime, NowIsMonotonic) {
  const HostTime a = HostTime::now(), b = RealClock{}.now();
  EXPECT_LE(a, b);
  EXPECT_GT(a.nanos, 0u);
}

TEST(HostTime, InstantConversionsSaturateAroundTheAnchor) {
  const Instant i0 = Instant(std::chrono::nanoseconds(5'000'000'000));
  const bridge::Pair anchor{i0, HostTime{1'000}};
  // earlier than the anchor by more than its host time: 0, not a wrapped value
  EXPECT_EQ(bridge::from_instant(anchor, i0 - std::chrono::nanoseconds(1'001)).nanos, 0u);
  EXPECT_EQ(bridge::from_instant(anchor, i0 - std::chrono::nanoseconds(400)).nanos, 600u);
  EXPECT_EQ(bridge::from_instant(anchor, i0 + std::chrono::nanoseconds(7)).nanos, 1'007u);

  const bridge::Pair high{i0, HostTime{kTop - 10}};
  EXPECT_EQ(bridge::from_instant(high, i0 + std::chrono::nanoseconds(11)).nanos, kTop);
  const bridge::Pair low{Instant::min(), HostTime{0}};
  EXPECT_EQ(bridge::from_instant(low, Instant::max()).nanos, kTop);

  // a host time no instant can hold maps to the anchor instant
  EXPECT_EQ(bridge::to_instant(high, HostTime{0}), i0);
}

TEST(HostTime, RoundTripsThroughInstantOnBothSidesOfTheAnchor) {
  const HostTime h0 = bridge::pair().host;
  for (std::int64_t d : {-1'000'000'000LL, -1LL, 0LL, 1LL, 3'000'000'000LL}) {
    const HostTime h{static_cast<std::uint64_t>(static_cast<std::int64_t>(h0.nanos) + d)};
    EXPECT_EQ(HostTime::from_instant(h.instant()), h) << d;
  }
}

TEST(HostTime, MicrosSinceEpoch) {
  EXPECT_EQ(micros_since(HostTime{5'000}, HostTime{4'000}), 0u);
  EXPECT_EQ(micros_since(HostTime{5'000}, HostTime{5'000 + 2'000'001'999}), 2'000'001u);
  EXPECT_EQ(micros_since_epoch(HostTime{0}), 0u);
}

TEST(ManualClock, StepsByHand) {
  ManualClock c(HostTime{10});
  const Clock& as_clock = c;
  c.advance(5);
  EXPECT_EQ(as_clock.now().nanos, 15u);
  c.set(HostTime{3});
  EXPECT_EQ(as_clock.now().nanos, 3u);
}

}  // namespace
}  // namespace ovanti_time
