#include "ovanti-zelmor/beat/tracker/tracker.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clicks.hpp"

namespace zelmor::beat {
namespace {

using testing::ClickTrack;
using testing::make;

constexpr double kStart = 1000.0;  // host seconds of the first sample

// Feeds the samples in blocks of 256 with times, as the feed does.
void feed(Tracker& tracker, const std::vector<float>& samples, std::uint32_t rate, double start = kStart) {
  for (std::size_t at = 0; at < samples.size(); at += 256) {
    const std::size_t n = std::min<std::size_t>(256, samples.size() - at);
    tracker.push(std::span<const float>(samples.data() + at, n), true,
                 start + static_cast<double>(at) / rate);
  }
}

// How far the heard beat lies from the track's beats, in seconds.
double phase_error(const Heard& heard, double first, double period) {
  double d = std::fmod(heard.beat_time - (kStart + first), period);
  if (d > period / 2) d -= period;
  if (d < -period / 2) d += period;
  return std::abs(d);
}

// The tempo is held within 1 % of the played one, and the beat within 25 ms.
// The tempo prior centres on 120 BPM: a fast track may be heard at half its
// tempo, which a scale by 2 puts right (the octave fix the person has).
struct Case {
  const char* name;
  ClickTrack track;
  bool octave = false;
};
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
class Hears : public ::testing::TestWithParam<Case> {};

TEST_P(Hears, TempoAndBeat) {
  const ClickTrack& track = GetParam().track;
  const auto made = make(track);
  Tracker tracker(track.rate);
  feed(tracker, made.samples, track.rate);
  if (GetParam().octave) {
    ASSERT_TRUE(tracker.heard(0));
    EXPECT_NEAR(tracker.heard(0)->tempo, track.bpm / 2, 0.01 * track.bpm / 2);
    tracker.scale(2);
  }
  const auto heard = tracker.heard(0);
  ASSERT_TRUE(heard);
  EXPECT_NEAR(heard->tempo, track.bpm, 0.01 * track.bpm);
  EXPECT_TRUE(heard->locked);
  EXPECT_LT(phase_error(*heard, track.first, 60.0 / track.bpm), 0.025);
}

INSTANTIATE_TEST_SUITE_P(
    ClickTracks, Hears,
    ::testing::Values(Case{"bpm90", {.bpm = 90}}, Case{"bpm120", {.bpm = 120}},
                      Case{"bpm174", {.bpm = 174}, true}, Case{"swing", {.bpm = 120, .swing = 0.66}},
                      Case{"noise", {.bpm = 120, .noise = 0.05}},
                      Case{"swing_noise_44k", {.bpm = 90, .rate = 44100, .swing = 0.62, .noise = 0.05}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tracker, NothingBeforeEnoughFrames) {
  const auto made = make({.bpm = 120, .seconds = 2.5});
  Tracker tracker(48000);
  feed(tracker, made.samples, 48000);
  EXPECT_FALSE(tracker.heard(0));
  EXPECT_FALSE(tracker.estimator().period);
}

TEST(Tracker, BlocksWithoutTimeFollowThePrevious) {
  Tracker tracker(48000);
  std::vector<float> block(256, 0.0f);
  tracker.push(block, true, 50.0);
  tracker.push(block, false, 0.0);
  EXPECT_DOUBLE_EQ(tracker.clock(), 50.0 + 512.0 / 48000);
}

TEST(Tracker, Taps) {
  Tracker tracker(48000);
  tracker.tap(10.0);  // a first tap without a grid is only stored
  EXPECT_FALSE(tracker.heard(0));
  tracker.tap(10.5);
  auto heard = tracker.heard(0);
  ASSERT_TRUE(heard);
  EXPECT_DOUBLE_EQ(heard->tempo, 120.0);
  EXPECT_TRUE(heard->locked);
  EXPECT_GE(heard->confidence, 0.5f);
  EXPECT_DOUBLE_EQ(heard->beat_time, 10.5);

  // Held for 30 s even in silence.
  std::vector<float> silence(48000 * 20, 0.0f);
  feed(tracker, silence, 48000, 0.0);
  EXPECT_TRUE(tracker.locked());

  // 2.5 s later a new series starts; one tap with a grid only re-anchors.
  tracker.tap(13.0);
  heard = tracker.heard(0);
  EXPECT_DOUBLE_EQ(heard->tempo, 120.0);
  EXPECT_DOUBLE_EQ(heard->beat_time, 13.0);
  // 240 BPM is refused: the period stays, the anchor moves.
  tracker.tap(13.25);
  heard = tracker.heard(0);
  EXPECT_DOUBLE_EQ(heard->tempo, 120.0);
  EXPECT_DOUBLE_EQ(heard->beat_time, 13.25);
}

TEST(Tracker, NudgeAndScale) {
  Tracker tracker(48000);
  tracker.scale(2);  // no grid: nothing
  EXPECT_FALSE(tracker.heard(0));
  tracker.tap(1.0);
  tracker.tap(1.6);  // 100 BPM
  tracker.nudge(0.01);
  auto heard = tracker.heard(0);
  EXPECT_DOUBLE_EQ(heard->beat_time, 1.61);
  EXPECT_DOUBLE_EQ(heard->nudge, 0.01);
  tracker.scale(2);
  EXPECT_NEAR(tracker.heard(0)->tempo, 200.0, 1e-9);
  tracker.scale(2);
  EXPECT_NEAR(tracker.heard(0)->tempo, 200.0, 1e-9);

  Tracker slow(48000);
  slow.tap(1.0);
  slow.tap(1.0 + 60.0 / 70);
  slow.scale(0.5);
  EXPECT_NEAR(slow.heard(0)->tempo, 60.0, 1e-9);
}

TEST(Tracker, LosingTheMusicUnlocks) {
  const auto made = make({.bpm = 120, .seconds = 15});
  Tracker tracker(48000);
  feed(tracker, made.samples, 48000);
  ASSERT_TRUE(tracker.locked());
  std::vector<float> silence(48000 * 10, 0.0f);
  feed(tracker, silence, 48000, kStart + 15);
  EXPECT_FALSE(tracker.locked());
  EXPECT_TRUE(tracker.heard(0));  // the grid stays
}

// A recording made with sox: clicks whose tempo glides from 100 to 110 BPM.
TEST(Tracker, SoxRecordingWithATempoEnvelope) {
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("zelmor-beat-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto raw = dir / "glide.raw";
  // One 1 kHz pip per beat: each beat's length follows the envelope, so the
  // pips are made one by one and joined; the tempo glides 100 → 110 BPM.
  std::string cmd = "cd '" + dir.string() +
                    "' && set -e; files=''; i=0; while [ $i -lt 40 ]; do "
                    "len=$(echo \"60/(100+$i/4)\" | bc -l); "
                    "sox -q -n -r 48000 -c 1 -b 16 p$i.wav synth 0.015 sine 1000 fade 0 0.015 0.012 pad 0 "
                    "$(echo \"$len-0.015\" | bc -l); files=\"$files p$i.wav\"; i=$((i+1)); done; "
                    "sox -q $files -t raw -e floating-point -b 32 -r 48000 -c 1 glide.raw";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(raw, std::ios::binary);
  std::vector<float> samples;
  float x;
  while (in.read(reinterpret_cast<char*>(&x), sizeof x)) samples.push_back(x);
  std::filesystem::remove_all(dir);
  ASSERT_GT(samples.size(), 48000u * 20);

  // The beats where the pips were made.
  std::vector<double> beats;
  double t = 0;
  for (int i = 0; i < 40; ++i) {
    beats.push_back(kStart + t);
    t += std::floor(60.0 / (100 + i / 4.0) * 48000) / 48000;
  }
  Tracker tracker(48000);
  feed(tracker, samples, 48000);
  const auto heard = tracker.heard(0);
  ASSERT_TRUE(heard);
  // The last beats were played at 109.75 BPM.
  EXPECT_NEAR(heard->tempo, 109.75, 0.02 * 109.75);
  EXPECT_LT(testing::nearest(beats, heard->beat_time), 0.025);
}

}  // namespace
}  // namespace zelmor::beat
