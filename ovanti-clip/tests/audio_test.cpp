#include "ovanti-clip/audio.hpp"
#include "tests/support/eventually.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace ovanti_clip::audio {
namespace {

using namespace std::chrono_literals;

// A file whose frame f has left (f + 1) / 1e6 on every channel but the
// second, which has its negative; or nothing at all.
class FakeFile final : public AudioDecoder {
 public:
  FakeFile(std::uint64_t frames, std::uint16_t channels, bool silent = false)
      : frames_(frames), channels_(channels), silent_(silent) {}
  AudioInfo info() override { return {frames_, 0, 48000, channels_}; }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    at_ = frame;
    return {};
  }
  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    if (silent_ || at_ >= frames_) return std::nullopt;
    const std::uint64_t first = at_;
    const std::uint64_t n = std::min<std::uint64_t>(1000, frames_ - at_);
    for (std::uint64_t k = 0; k < n; ++k)
      for (std::uint16_t c = 0; c < channels_; ++c)
        samples.push_back(value(first + k) * (c == 1 ? -1.0f : 1.0f));
    at_ += n;
    return first;
  }
  static float value(std::uint64_t f) { return static_cast<float>(f + 1) / 1e6f; }

 private:
  std::uint64_t frames_;
  std::uint16_t channels_;
  bool silent_;
  std::uint64_t at_ = 0;
};

using zelmor_testing::eventually;

// The renderer says which blocks it wants; here the test does: the file's
// start up to block `end`.
Track track(std::uint64_t frames, std::uint16_t channels, bool silent = false, std::int64_t end = 3) {
  auto t = Track::start(std::make_unique<FakeFile>(frames, channels, silent));
  EXPECT_TRUE(t);
  t->shared().end.store(end);
  t->shared().ring();
  return std::move(*t);
}

// A decoder that takes its time over each block and says when it is in a
// call and when it is gone.
struct Slow final : AudioDecoder {
  std::shared_ptr<std::atomic<bool>> inside, gone;
  Slow(std::shared_ptr<std::atomic<bool>> in, std::shared_ptr<std::atomic<bool>> g)
      : inside(std::move(in)), gone(std::move(g)) {}
  ~Slow() override { gone->store(true); }
  AudioInfo info() override { return {48000, 0, 48000, 2}; }
  ovanti_base::Result<void> seek(std::uint64_t) override { return {}; }
  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    inside->store(true);
    std::this_thread::sleep_for(300ms);
    samples.assign(2000, 0.0f);
    return 0;
  }
};

TEST(ClipAudio, ATrackGoneLeavesNoThreadInItsDecoder) {
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  {
    auto t = Track::start(std::make_unique<Slow>(inside, gone));
    ASSERT_TRUE(t);
    t->shared().ring();
    ASSERT_TRUE(eventually([&] { return inside->load(); }));
  }
  // The decode call it was in has ended and the decoder with it.
  EXPECT_TRUE(gone->load());
}

TEST(ClipAudio, OrderOfWantedBlocks) {
  Shared s;
  s.blocks = 10;
  auto o = s.order(3, 5);
  EXPECT_EQ(std::vector<std::int64_t>(o.blocks.begin(), o.blocks.begin() + o.count),
            (std::vector<std::int64_t>{3, 4, 5, 0, 1, 2}));
  o = s.order(12, 5);  // past the file: only the loop's start
  EXPECT_EQ(o.count, 10u);
  EXPECT_EQ(o.blocks[0], 0);
  s.blocks = 100;
  EXPECT_EQ(s.order(0, 99).count, kWanted);
}

TEST(ClipAudio, GatherGivesStereoOfAnyFileAndFadesItsEnd) {
  struct Case {
    std::uint16_t channels;
    float right_sign;
  };
  for (const Case& c : {Case{1, 1.0f}, Case{2, -1.0f}, Case{6, -1.0f}}) {
    Track t = track(10000, c.channels);
    std::vector<float> out(2 * 200);
    ASSERT_TRUE(eventually([&] { return t.gather(4000, out); })) << c.channels;
    EXPECT_EQ(out[0], FakeFile::value(4000));
    EXPECT_EQ(out[1], c.right_sign * FakeFile::value(4000));
    EXPECT_EQ(out[2 * 199], FakeFile::value(4199));  // across the block edge at 4096
    std::vector<float> tail(2 * 100);
    ASSERT_TRUE(eventually([&] { return t.gather(9950, tail); }));
    EXPECT_FLOAT_EQ(tail[0], FakeFile::value(9950) * 50 / 64.0f);  // 50 frames from the end
    EXPECT_FLOAT_EQ(tail[2 * 49], FakeFile::value(9999) * 1 / 64.0f);
    EXPECT_EQ(tail[2 * 50], 0.0f);  // past the end
  }
}

TEST(ClipAudio, ThreeEmptyAnswersAreTheProblem) {
  Track t = track(10000, 2, true);
  ASSERT_TRUE(eventually([&] { return t.problem() == "the clip's audio gave no frames"; }));
  // What the empty answers left is stored as silence.
  std::vector<float> out(20, 1.0f);
  t.gather(0, out);
  for (float x : out) EXPECT_EQ(x, 0.0f);
}

ClipClock at_beat(double beat, double bpm = 120, bool playing = true) {
  return {beat, bpm, 4, playing};
}

// Renders blocks of 256 frames from `beat` on at the clock's tempo.
struct Player {
  Sound sound;
  double beat = 0;
  double bpm = 120;
  std::vector<float> render(std::uint32_t channels = 2, std::size_t frames = 256) {
    std::vector<float> out(frames * channels);
    const double next = beat + static_cast<double>(frames) / 48000 * bpm / 60;
    sound.render(at_beat(beat, bpm), at_beat(next, bpm), out, channels);
    beat = next;
    return out;
  }
};

TEST(ClipAudio, AtTheClipsOwnTempoItPlaysTheFileAsItIs) {
  Player p{Sound(track(480000, 2, false, 12), BeatMap{std::nullopt, 120, 0}, 48000)};
  ASSERT_TRUE(eventually([&] {
    std::vector<float> probe(2 * 48000);
    return p.sound.track().gather(0, probe);
  }));
  std::vector<float> out;
  for (int i = 0; i < 8; ++i) out = p.render();
  EXPECT_NEAR(p.sound.current().speed, 1.0, 1e-9);
  EXPECT_FALSE(p.sound.previous().active);
  EXPECT_FLOAT_EQ(p.sound.current().gain, 1.0f);
  // The eighth block's first frame is the file's frame 7 × 256.
  EXPECT_NEAR(out[0], FakeFile::value(7 * 256), 1e-6);
  EXPECT_NEAR(out[1], -FakeFile::value(7 * 256), 1e-6);
}

TEST(ClipAudio, FasterTempoPlaysFasterAndARephaseCrossfades) {
  Player p{Sound(track(480000, 1, false, 12), BeatMap{std::nullopt, 120, 0}, 48000), 0, 180};
  ASSERT_TRUE(eventually([&] {
    std::vector<float> probe(2 * 48000);
    return p.sound.track().gather(0, probe);
  }));
  for (int i = 0; i < 4; ++i) p.render();
  EXPECT_NEAR(p.sound.current().speed, 1.5, 1e-9);
  p.beat += 0.5;     // half a beat later: more than 10 ms of audio
  p.render(2, 128);  // less than the 5 ms of the crossfade
  EXPECT_TRUE(p.sound.previous().active);
  EXPECT_GT(p.sound.previous().gain, 0.0f);
  EXPECT_LT(p.sound.current().gain, 1.0f);
  for (int i = 0; i < 2; ++i) p.render();
  EXPECT_FALSE(p.sound.previous().active);  // faded out within 5 ms
}

// A file of one level throughout.
struct Level final : AudioDecoder {
  std::uint64_t frames;
  std::uint32_t rate;
  std::uint64_t at = 0;
  Level(std::uint64_t n, std::uint32_t r) : frames(n), rate(r) {}
  AudioInfo info() override { return {frames, 0, rate, 2}; }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    at = frame;
    return {};
  }
  std::optional<std::uint64_t> next(std::vector<float>& samples) override {
    if (at >= frames) return std::nullopt;
    const std::uint64_t first = at, n = std::min<std::uint64_t>(1000, frames - at);
    samples.insert(samples.end(), 2 * n, 0.5f);
    at += n;
    return first;
  }
};

TEST(ClipAudio, AFileAsLongAsItsLoopPlaysOnAcrossTheSeam) {
  // One bar at 120 BPM is two seconds: the file is the loop. Across its
  // seam the level holds; a file a little shorter still fades into its gap.
  // At 128 BPM a bar of a 44.1 kHz file ends between two frames (82687.5):
  // a file that ends on either side of it is its loop too.
  struct Case {
    std::uint64_t frames;
    std::uint32_t rate;
    double bpm;
    float lowest;
  };
  for (const Case& c : {Case{96000, 48000, 120, 0.5f}, Case{95000, 48000, 120, 0.0f},
                        Case{82688, 44100, 128, 0.5f}, Case{82687, 44100, 128, 0.5f}}) {
    auto t = Track::start(std::make_unique<Level>(c.frames, c.rate));
    ASSERT_TRUE(t);
    Player p{Sound(std::move(*t), BeatMap{1u, c.bpm, 0}, 48000)};
    p.bpm = c.bpm;
    std::vector<float> tail(2 * 6000);
    ASSERT_TRUE(eventually([&] {
      p.beat = 3.6;
      std::vector<float> out = p.render();
      return p.sound.current().gain == 1.0f && out.back() == 0.5f &&
             p.sound.track().gather(static_cast<std::int64_t>(c.frames) - 6000, tail);
    })) << c.frames;
    p.beat = 3.8;  // 0.1 s before the seam
    float lowest = 1.0f;
    for (int i = 0; i < 40; ++i) {
      for (float x : p.render()) lowest = std::min(lowest, x);
    }
    EXPECT_NEAR(lowest, c.lowest, 1e-3) << c.frames;
  }
}

TEST(ClipAudio, FourOutputChannelsCarryLeftAndRightInTurn) {
  Player p{Sound(track(480000, 2, false, 12), BeatMap{std::nullopt, 120, 0}, 48000)};
  ASSERT_TRUE(eventually([&] {
    std::vector<float> probe(2 * 48000);
    return p.sound.track().gather(0, probe);
  }));
  std::vector<float> out;
  for (int i = 0; i < 4; ++i) out = p.render(4);
  EXPECT_EQ(out[0], out[2]);
  EXPECT_EQ(out[1], out[3]);
  EXPECT_EQ(out[1], -out[0]);
}

TEST(ClipAudio, AStoppedTransportFadesOut) {
  Player p{Sound(track(480000, 2, false, 12), BeatMap{std::nullopt, 120, 0}, 48000)};
  ASSERT_TRUE(eventually([&] {
    std::vector<float> probe(2 * 48000);
    return p.sound.track().gather(0, probe);
  }));
  for (int i = 0; i < 4; ++i) p.render();
  std::vector<float> out(512);
  p.sound.render(at_beat(p.beat, 120, false), at_beat(p.beat, 120, false), out, 2);
  EXPECT_FALSE(p.sound.current().active);
  EXPECT_EQ(out[511], 0.0f);
}

}  // namespace
}  // namespace ovanti_clip::audio
