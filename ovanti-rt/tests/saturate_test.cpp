#include "ovanti-base/saturate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-base/duration.hpp"

namespace ovanti_base {
namespace {

constexpr auto kU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kI64 = std::numeric_limits<std::int64_t>::max();
constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr auto kInf = std::numeric_limits<double>::infinity();

TEST(Saturate, FloatToIntegerClampsAndNaNGivesZero) {
  EXPECT_EQ(saturate_cast<std::uint64_t>(kNaN), 0u);
  EXPECT_EQ(saturate_cast<std::int64_t>(kNaN), 0);
  EXPECT_EQ(saturate_cast<std::uint64_t>(-1.5), 0u);
  EXPECT_EQ(saturate_cast<std::uint64_t>(18446744073709551616.0), kU64);  // 2^64
  EXPECT_EQ(saturate_cast<std::uint64_t>(kInf), kU64);
  EXPECT_EQ(saturate_cast<std::int64_t>(9223372036854775808.0), kI64);  // 2^63
  EXPECT_EQ(saturate_cast<std::int64_t>(-kInf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturate_cast<std::int64_t>(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturate_cast<std::uint32_t>(4294967295.9), 4294967295u);
  EXPECT_EQ(saturate_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(saturate_cast<std::uint8_t>(300.0f), 255);
}

TEST(Saturate, RoundsHalfAwayFromZero) {
  EXPECT_EQ(saturate_round<std::int64_t>(2.5), 3);
  EXPECT_EQ(saturate_round<std::int64_t>(-2.5), -3);
  EXPECT_EQ(saturate_round<std::int64_t>(kNaN), 0);
  EXPECT_EQ(saturate_floor<std::int64_t>(-0.5), -1);
}

TEST(Duration, SaturatesInsteadOfWrapping) {
  EXPECT_EQ(Duration::max().as_nanos(), kU64);
  EXPECT_EQ(Duration::from_secs(600ull * 365 * 86400).as_nanos(), kU64);  // beyond 584 years
  EXPECT_EQ(Duration::from_millis(1500).as_nanos(), 1'500'000'000u);
  EXPECT_EQ(Duration::max().saturating_add(Duration::from_nanos(1)), Duration::max());
  EXPECT_EQ(Duration::from_millis(20).saturating_sub(Duration::from_millis(50)), Duration::zero());
  EXPECT_EQ(Duration::from_millis(1200).saturating_sub(Duration::from_millis(300)),
            Duration::from_millis(900));
  EXPECT_EQ(Duration::from_millis(700).saturating_add(Duration::from_millis(800)),
            Duration::from_millis(1500));
  EXPECT_EQ(Duration::from_secs_f64(kNaN), Duration::zero());
  EXPECT_EQ(Duration::from_secs_f64(-3.0), Duration::zero());
  EXPECT_EQ(Duration::from_secs_f64(1e30), Duration::max());
  EXPECT_EQ(Duration::from_secs_f64(0.25), Duration::from_millis(250));
  EXPECT_EQ(Duration::max().to_chrono(), std::chrono::nanoseconds::max());
}

}  // namespace
}  // namespace ovanti_base
