/*
 * Checks the arithmetic that turns a musical beat into a clip's frame, then the two classes that
 * carry a BeatMap along. Most cases share one clip of 60 frames and a clock at 120 BPM, so a beat
 * is half a second or 15 frames and the whole clip lasts four beats. No test starts a thread or
 * waits, so the expected values can be worked out by hand.
 */
#include "ovanti-clip/map.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace ovanti_clip {
namespace {

const ClipInfo two_seconds{30, 60};  // 2 s at 30 fps

ClipClock at(double beat, bool playing = true, double quantum = 4) {
  return {beat, 120, quantum, playing};
}

TEST(BeatMap, FramesOnTheBeat) {
  // beat, bars, frame: the clip's own length loops every 4 beats; 2 bars
  // loop every 8 and hold the last frame past the clip's end.
  struct Row {
    double beat;
    std::optional<std::uint32_t> bars;
    std::uint64_t frame;
  };
  // Beat 5 of a four-beat loop is beat 1, 0.5 s in: frame 15. Beat -1 wraps to beat 3, frame 45.
  // With two bars beat 5 is 2.5 s in, which would be frame 75 and is held at 59.
  for (const Row& r : {Row{5, std::nullopt, 15}, Row{0, std::nullopt, 0}, Row{4, std::nullopt, 0},
                       Row{3.99, std::nullopt, 59}, Row{-1, std::nullopt, 45}, Row{5, 2u, 59},
                       Row{7.9, 2u, 59}, Row{8, 2u, 0}, Row{2, 0u, 30}}) {
    const BeatMap map{r.bars, 120, 0};
    EXPECT_EQ(frame_at(map, at(r.beat), two_seconds), r.frame) << r.beat << " bars " << r.bars.value_or(0);
  }
  EXPECT_DOUBLE_EQ((BeatMap{std::nullopt, 120, 0}).loop_beats(two_seconds, 4), 4.0);
  EXPECT_DOUBLE_EQ((BeatMap{2u, 120, 0}).loop_beats(two_seconds, 4), 8.0);
  EXPECT_DOUBLE_EQ((BeatMap{std::nullopt, 120, 0}).position(-1, two_seconds, 4), 3.0);
}

TEST(BeatMap, ZeroTempoAndQuantumTakeTheirDefaults) {
  const BeatMap zero{2u, 0, 0};
  EXPECT_EQ(frame_at(zero, at(5, true, 0), two_seconds), frame_at(BeatMap{2u, 120, 0}, at(5), two_seconds));
  // Two bars making 8 beats pin the default quantum at 4.
  EXPECT_DOUBLE_EQ(zero.loop_beats(two_seconds, 0), 8.0);
}

TEST(BeatMap, LoopFrames) {
  EXPECT_EQ((BeatMap{std::nullopt, 120, 0}).loop_frames(two_seconds, 4), 60u);
  EXPECT_EQ((BeatMap{2u, 120, 0}).loop_frames(two_seconds, 4), 60u);  // limited to the clip
  EXPECT_EQ((BeatMap{std::nullopt, 120, 0}).loop_frames({0, 0}, 4), 1u);
  // Four beats at 240 BPM take one second, half the clip.
  EXPECT_EQ((BeatMap{1u, 240, 0}).loop_frames(two_seconds, 4), 30u);
}

TEST(BeatMap, UntilNext) {
  const BeatMap map{std::nullopt, 120, 0};
  // The middle of frame 15 at 30 fps and 120 BPM: half a frame to go.
  const double middle = (15.5 / 30.0) * 2.0;
  ASSERT_TRUE(map.until_next(at(middle), two_seconds));
  EXPECT_NEAR(*map.until_next(at(middle), two_seconds), 1.0 / 60, 1e-9);
  EXPECT_FALSE(map.until_next(at(middle, false), two_seconds));
  EXPECT_FALSE(map.until_next(at(middle), {0, 60}));
}

TEST(Follow, AStoppedTransportHoldsTheLastFrame) {
  Follow f(BeatMap{std::nullopt, 120, 0});
  EXPECT_EQ(f.frame(at(1), two_seconds), 15u);
  // Beat 3 by itself gives 45, as the next call shows; the 15 comes from the call before.
  EXPECT_EQ(f.frame(at(3, false), two_seconds), 15u);
  EXPECT_EQ(f.frame(at(3), two_seconds), 45u);
  Follow fresh(BeatMap{std::nullopt, 120, 0});
  EXPECT_EQ(fresh.frame(at(1, false), two_seconds), 15u);  // nothing to hold yet
}

TEST(LiveMap, SetRaisesGenOnlyOnChange) {
  LiveMap live(BeatMap{std::nullopt, 120, 0});
  EXPECT_EQ(live.gen(), 0u);
  const BeatMap next{4u, 90, 1.5};
  EXPECT_TRUE(live.set(next));
  EXPECT_FALSE(live.set(next));
  EXPECT_EQ(live.gen(), 1u);
  EXPECT_EQ(live.get(), next);
  EXPECT_TRUE(live.set(BeatMap{std::nullopt, 90, 1.5}));  // bars back to absent
  EXPECT_FALSE(live.get().bars);
  // NaN equals nothing, itself included, so setting the same map twice counts as two changes; with
  // the two accepted sets above, that makes 4.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(live.set(BeatMap{std::nullopt, nan, 1.5}));
  EXPECT_TRUE(live.set(BeatMap{std::nullopt, nan, 1.5}));
  EXPECT_EQ(live.gen(), 4u);
}

}  // namespace
}  // namespace ovanti_clip
