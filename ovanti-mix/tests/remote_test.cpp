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
  EXPECT_EQ(mix.state()->bytes[24].load(), 0);
}

}  // namespace
}  // namespace ovanti_mix
