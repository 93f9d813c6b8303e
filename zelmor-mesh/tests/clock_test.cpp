/*
 * Checks the clock offset worked out from four-timestamp exchanges, the conversions built on it,
 * and the fit of a rate to pairs of times. ClockFeed takes the samples and publishes offset and
 * round trip into the ClockSync it shares with readers. It ignores samples until restart()
 * switches it on, so that call has to come first.
 */
#include "zelmor-mesh/clock.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "zelmor-mesh/drift.hpp"

namespace zelmor_mesh::clock {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct Fed {
  std::shared_ptr<ClockSync> sync = std::make_shared<ClockSync>();
  ClockFeed feed{sync};
};

TEST(ClockFeed, PublishesTheShortestRoundTripOfAgreeingSamples) {
  Fed f;
  EXPECT_EQ(f.sync->error(), std::chrono::nanoseconds(0)) << "before following the host time is the mesh time";
  f.feed.sample(1000, 1500, 1600, 1200);
  EXPECT_FALSE(f.sync->synced) << "nothing is taken while the clock is off";

  f.feed.restart();
  EXPECT_EQ(f.sync->restarts, 1u);
  EXPECT_EQ(f.sync->error(), std::chrono::nanoseconds::max()) << "on but not yet synced";
  // Sent at 1000, received at 1500, answered at 1600, back at 1200: the offset is ((1500 - 1000) +
  // (1600 - 1200)) / 2 = 450 and the round trip (1200 - 1000) - (1600 - 1500) = 100. The error is
  // half the round trip.
  f.feed.sample(1000, 1500, 1600, 1200);
  EXPECT_TRUE(f.sync->synced);
  EXPECT_EQ(f.sync->offset, 450);
  EXPECT_EQ(f.sync->round_trip, 100u);
  EXPECT_EQ(f.sync->error(), std::chrono::nanoseconds(50));

  // Round trips of 5, 3 and 3 ms: the first 3 ms sample wins.
  f.feed.restart();
  const std::uint64_t t = 1'000 * kMs;
  for (const auto& [trip, offset] : {std::pair{5 * kMs, 10}, {3 * kMs, 20}, {3 * kMs, 30}}) {
    // Half the trip each way, with no time spent at the far end, makes the measured offset exactly
    // the chosen one.
    const auto half = static_cast<std::int64_t>(trip / 2);
    f.feed.sample(t, static_cast<std::int64_t>(t) + offset + half, static_cast<std::int64_t>(t) + offset + half,
                  t + trip);
  }
  EXPECT_EQ(f.sync->offset, 20);
  EXPECT_EQ(f.sync->round_trip, 3 * kMs);
  EXPECT_EQ(f.sync->restarts, 2u);

  // An offset 2 ms away with 1 ms round trips agrees with none: the slots
  // start over and the new sample stands alone.
  f.feed.restart();
  f.feed.sample(t, static_cast<std::int64_t>(t), static_cast<std::int64_t>(t + kMs), t + 2 * kMs);
  const auto before = f.sync->restarts.load();
  const std::int64_t away = static_cast<std::int64_t>(t + 5 * kMs);
  // The sample before put the offset at -0.5 ms; this one puts it at 4.5 ms, also with a 1 ms
  // round trip.
  f.feed.sample(t, away, away + static_cast<std::int64_t>(kMs), t + 2 * kMs);
  EXPECT_EQ(f.sync->restarts, before + 1);
  int kept = 0;
  for (const auto& slot : f.feed.slots()) kept += slot.has_value();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(f.sync->offset, 4'500'000);
}

TEST(ClockSync, ConversionsSaturate) {
  ClockSync sync;
  sync.offset = 10;
  EXPECT_EQ(sync.to_mesh(std::numeric_limits<std::uint64_t>::max()), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(sync.to_host(5), 0u) << "before the offset";
  EXPECT_EQ(sync.to_host(25), 15u);
  sync.offset = -10;
  // Subtracting -10 passes the signed maximum, yet the unsigned result can hold it, so nothing is
  // cut off here.
  EXPECT_EQ(sync.to_host(std::numeric_limits<std::int64_t>::max()),
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 10);
}

TEST(RateFit, FitsAnExactLineAndNeedsEnoughSamples) {
  drift::RateFit fit;
  const std::int64_t x0 = 5'000'000'000;
  // A line with a slope 10 parts per million above 1.
  auto y_of = [](std::int64_t x) { return static_cast<std::uint64_t>(static_cast<double>(x) * 1.00001); };
  fit.add(x0, y_of(x0));
  fit.add(x0 + 10'000'000, y_of(x0 + 10'000'000));
  EXPECT_FALSE(fit.rate()) << "two samples";
  for (int i = 2; i < 300; ++i) {
    const std::int64_t x = x0 + std::int64_t{i} * 10'000'000;  // three seconds in all
    fit.add(x, y_of(x));
  }
  ASSERT_TRUE(fit.rate());
  EXPECT_NEAR(*fit.rate(), 1.00001, 1e-7);
  EXPECT_EQ(fit.restarts(), 0u);

  // Arrivals that walk 50 ms off the line start the fit over.
  for (int i = 300; i < 700; ++i) {
    const std::int64_t x = x0 + std::int64_t{i} * 10'000'000;
    // Each arrival is 0.5 ms further off the line than the one before, so 50 ms is reached after
    // 100 of these 400 samples.
    fit.add(x, y_of(x) + static_cast<std::uint64_t>(i - 300) * 500'000);
  }
  EXPECT_GE(fit.restarts(), 1u);
}

}  // namespace
}  // namespace zelmor_mesh::clock
