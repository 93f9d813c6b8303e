#include <gtest/gtest.h>

#include "video-in/jitter.hpp"
#include "video-in/refresh.hpp"

namespace zelmor_video_in {
namespace {

using ovanti_time::HostTime;
constexpr std::uint64_t kMs = 1'000'000;

TEST(Vsync, FollowsWakesLearnsThePeriodAndRephasesAfterLateWakes) {
  refresh::Vsync v;
  const std::uint64_t base = 1000 * kMs;
  auto [first, sixty] = v.frame(HostTime{base});
  EXPECT_EQ(first, HostTime{base});
  EXPECT_EQ(sixty.count(), 16'666'667);
  EXPECT_EQ(v.frame(HostTime{base + kMs}).first, HostTime{base});  // a second wake for one refresh
  EXPECT_EQ(v.period(), std::nullopt);

  refresh::Vsync g;
  constexpr std::uint64_t p = 16'666'667;  // the grid the estimator starts from
  std::uint64_t grid = base;
  for (int i = 0; i < 6; ++i, grid += p) EXPECT_EQ(g.frame(HostTime{grid}).first, HostTime{grid});
  grid -= p;
  ASSERT_EQ(g.period(), std::chrono::nanoseconds(p));
  grid += p;
  EXPECT_EQ(g.frame(HostTime{grid + 2 * kMs}).first, HostTime{grid + 250'000});  // an eighth of the error
  grid += 250'000;
  for (int i = 1; i <= 8; ++i) {
    grid += p;
    const auto f = g.frame(HostTime{grid + 6 * kMs}).first;
    EXPECT_EQ(f, HostTime{i < 8 ? grid : grid + 6 * kMs}) << i;
  }
  EXPECT_EQ(g.late_wakes(), 0u);
  const std::uint64_t later = grid + 6 * kMs + 46 * kMs;
  EXPECT_EQ(g.frame(HostTime{later}).first, HostTime{later});  // a stall restarts the grid
}

struct Arrivals : testing::Test {
  ring::FrameRing ring = ring::FrameRing::make(1);
  jitter::Jitter j;
  ring::Paced pace{1, HostTime{0}, std::chrono::nanoseconds(10 * kMs)};
  ring::FrameRef at(std::uint64_t t) {
    ring::VideoFrame f;
    f.time = t;
    f.width = f.height = 2;
    ring.push(std::move(f));
    return *ring.latest();
  }
  void arrive(std::uint64_t t, std::int64_t period_ms = 10) {
    pace.period = std::chrono::nanoseconds(period_ms * static_cast<std::int64_t>(kMs));
    j.arrived(at(t), pace, HostTime{t + kMs});
  }
};

TEST_F(Arrivals, RecordsEachFrameOnceAndNothingWithoutAPeriod) {
  const ring::FrameRef f = at(5 * kMs);
  j.arrived(f, pace, HostTime{6 * kMs});
  j.arrived(f, pace, HostTime{6 * kMs});
  EXPECT_EQ(j.count(), 1u);
  j.arrived(at(7 * kMs), ring::Paced{1, HostTime{0}, std::chrono::nanoseconds(0)}, HostTime{8 * kMs});
  EXPECT_EQ(j.count(), 1u);
  EXPECT_EQ(j.period(), static_cast<std::int64_t>(10 * kMs));
}

TEST_F(Arrivals, SteadyPhasesNeverBufferAndPickTheNewestAtTheDeadline) {
  for (std::uint64_t i = 1; i <= 8; ++i) arrive(i * 10 * kMs + 3 * kMs);
  EXPECT_EQ(j.point(), std::nullopt);
  EXPECT_FALSE(j.buffering());
  EXPECT_EQ(j.pick(HostTime{55 * kMs})->second, HostTime{53 * kMs});  // the deadline unchanged
  EXPECT_EQ(j.pick(HostTime{1})->second, HostTime{33 * kMs});         // all newer: the oldest held
  EXPECT_EQ(j.held(), 6u);
  for (std::uint64_t i = 9; i <= 60; ++i) arrive(i * 10 * kMs + 3 * kMs + (i % 3) * 10'000);  // within 1 %
  EXPECT_FALSE(j.buffering());
  const ring::FrameRef stranger = at(1);
  j.shown(stranger);
  EXPECT_EQ(j.held(), 6u);
  j.release();
  EXPECT_EQ(j.pick(HostTime{1}), nullptr);
}

TEST_F(Arrivals, WanderingPhasesBufferByOneToTwoPeriodsAboveThePeak) {
  // Arrivals that wander over 4 ms of the 10 ms period, straddling no cut at first.
  for (std::uint64_t i = 1; i <= 40; ++i) arrive(i * 10 * kMs + (i % 5) * kMs);
  ASSERT_TRUE(j.point());
  ASSERT_TRUE(j.buffering());
  const std::int64_t e = 10 * kMs;
  EXPECT_GE(*j.delay(), j.peak() + e - e / 4);
  EXPECT_LT(*j.delay(), j.peak() + 2 * e + e / 4);
  // The pick looks back by the delay.
  const auto* p = j.pick(HostTime{400 * kMs + 4 * kMs});
  ASSERT_NE(p, nullptr);
  EXPECT_LE(p->second.nanos, 404 * kMs - static_cast<std::uint64_t>(*j.delay()));
  const ring::FrameRef shown = p->first;
  j.shown(shown);
  EXPECT_EQ(j.pick(HostTime{0})->first, shown);  // everything older is let go
}

TEST_F(Arrivals, ADoubledPaceKeepsTheNominalPeriodForARunOf120) {
  std::uint64_t t = 10 * kMs;
  for (int i = 0; i < 10; ++i, t += 10 * kMs) arrive(t);
  for (int i = 0; i < 120; ++i, t += 10 * kMs) arrive(t, 20);
  EXPECT_EQ(j.period(), static_cast<std::int64_t>(10 * kMs));
  EXPECT_EQ(j.count(), 130u);
  arrive(t += 10 * kMs, 10);  // one at the nominal period ends the run
  for (int i = 0; i < 120; ++i, t += 10 * kMs) arrive(t, 20);
  EXPECT_EQ(j.period(), static_cast<std::int64_t>(10 * kMs));
  arrive(t += 10 * kMs, 20);  // the 121st re-anchors
  EXPECT_EQ(j.period(), static_cast<std::int64_t>(20 * kMs));
  EXPECT_EQ(j.count(), 1u);

  j.clear();
  arrive(t += 20 * kMs, 20);
  EXPECT_EQ(j.count(), 1u);
  EXPECT_EQ(j.period(), static_cast<std::int64_t>(20 * kMs));
}

}  // namespace
}  // namespace zelmor_video_in
