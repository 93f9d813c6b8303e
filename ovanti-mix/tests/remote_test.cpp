#include "ovanti-mix/remote.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ovanti_mix {
namespace {

using ovanti_time::timeline::Segment;
using ovanti_time::timeline::Timeline;

Timeline line(double bpm, double quantum = 4, std::uint64_t revision = 1) {
  Timeline t(Segment{ovanti_time::HostTime{1000}, 0.0, bpm, true}, quantum);
  t.revision = revision;
  return t;
}

TEST(Remote, TheMixerSeesOnlyTimelinesThatChanged) {
  auto [feed, mix] = remote(48000, 2, 48000, line(120));
  EXPECT_EQ(mix.timeline().segments[0].bpm, 120);
  feed.played(line(120));  // the same: nothing published
  EXPECT_EQ(mix.timeline().quantum, 4);
  feed.played(line(120, 3));  // only the quantum differs
  EXPECT_EQ(mix.timeline().quantum, 3);
  feed.played(line(130, 3));  // same revision, another tempo
  EXPECT_EQ(mix.timeline().segments[0].bpm, 130);
  feed.played(line(130, 3, 2));
  EXPECT_EQ(mix.timeline().revision, 2u);
  // Until the mixer reads the next one, the one it let go waits in the slot.
  feed.played(line(140, 3, 2));
  feed.played(line(150, 3, 2));
  EXPECT_EQ(mix.timeline().segments[0].bpm, 150);  // the newest; the one between was never taken
}

TEST(Remote, ANotANumberTempoAlwaysCountsAsChanged) {
  Timeline odd = line(120);
  odd.segments[0].bpm = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(timeline_changed(odd, odd));
  EXPECT_FALSE(timeline_changed(line(120), line(120)));
  Timeline two = line(120);
  two.segments.push_back(Segment{ovanti_time::HostTime{2000}, 4.0, 120, true});
  EXPECT_TRUE(timeline_changed(line(120), two));
}

TEST(Remote, AudioWrittenByTheMeshReachesTheMixersTape) {
  auto [feed, mix] = remote(48000, 2, 48000, line(120));
  std::vector<float> block(256, 0.25f);
  feed.audio().push(block, 5'000'000);
  mix.tape().pump();
  EXPECT_EQ(mix.tape().total(), 128u);
  EXPECT_EQ(feed.state(), mix.state());
  EXPECT_FALSE(mix.state()->follows.load());
  EXPECT_EQ(mix.state()->lag_ns.load(), 0u);
}

// Blocks at 48 kHz stamped as arriving on time; the beat each carries is
// where a 120 bpm timeline stands `shift` ns after that arrival.
struct Placed {
  std::pair<RemoteFeed, Remote> ends = remote(48000, 1, 48000, line(120));
  Timeline timeline = line(120);
  void write(std::int64_t shift, int blocks = 40) {
    std::vector<float> block(480, 0.1f);
    for (int b = 0; b < blocks; ++b) {
      const std::uint64_t at = 1'000'000'000 + static_cast<std::uint64_t>(b) * 10'000'000;
      const double beat = timeline.beat_at({static_cast<std::uint64_t>(static_cast<std::int64_t>(at) + shift)});
      ASSERT_EQ(ends.first.writer().push(at, block, beat), 0u);
      ends.second.pump(timeline);
    }
  }
};

TEST(Remote, TheNewestMarkAgainstThePlayedTimelineSetsUpstreamOrDelay) {
  {
    // The frame arrives 12 ms after the moment its beat names.
    Placed late;
    late.write(-12'000'000);
    EXPECT_NEAR(static_cast<double>(late.ends.second.upstream().as_nanos()), 12e6, 2e5);
    EXPECT_EQ(late.ends.second.ahead(), ovanti_base::Duration::zero());
  }
  {
    Placed early;
    early.write(12'000'000);
    EXPECT_EQ(early.ends.second.upstream(), ovanti_base::Duration::zero());
    EXPECT_NEAR(static_cast<double>(early.ends.second.ahead().as_nanos()), 12e6, 2e5);
    ovanti_tape::Read spec;
    spec.delay = ovanti_base::Duration::from_millis(20);
    EXPECT_NEAR(static_cast<double>(early.ends.second.read(spec).delay.as_nanos()), 32e6, 2e5);
  }
}

TEST(Remote, BlocksWithoutABeatOrAWholeFrameLeaveNoMark) {
  auto [feed, mix] = remote(48000, 2, 48000, line(120));
  std::vector<float> block(96, 0.1f);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (int b = 0; b < 40; ++b) {
    ASSERT_EQ(feed.writer().push(1'000'000'000 + b * 1'000'000ull, block, b % 2 ? nan : inf), 0u);
    mix.pump();
  }
  EXPECT_EQ(feed.writer().frames(), 40u * 48u);
  // One sample of two channels: nothing written, no mark.
  EXPECT_EQ(feed.writer().fill(std::span<const float>(block).first(1), 1.0), 1u);
  mix.pump();
  EXPECT_EQ(feed.writer().frames(), 40u * 48u);
  // The clock runs, but with no mark nothing is placed.
  EXPECT_TRUE(mix.tape().clock().locked);
  EXPECT_EQ(mix.upstream(), ovanti_base::Duration::zero());
  EXPECT_EQ(mix.ahead(), ovanti_base::Duration::zero());
}

TEST(Remote, TheEdgeReadAddsTheStreamDelayOnlyWhenAskedAndNeverGoesBelowTheFloor) {
  using ovanti_base::Duration;
  const Duration cap = Duration::from_millis(500);
  const auto added = Edge::read(true, Duration::from_millis(20), Duration::from_millis(30), Duration::from_millis(40), cap);
  const auto floored = Edge::read(false, Duration::from_millis(20), Duration::from_millis(30), Duration::from_millis(40), cap);
  EXPECT_EQ(added.delay, Duration::from_millis(50));
  EXPECT_EQ(floored.delay, Duration::from_millis(40));
  EXPECT_TRUE(added.minus_upstream);
  EXPECT_EQ(added.cap, cap);
  EXPECT_EQ(added.extra, Duration::zero());
}

}  // namespace
}  // namespace ovanti_mix
