#include "ovanti-tape/head.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ovanti_tape::audio {
namespace {

const PlaceLimits kLimits{96, 48000, 0.001};

TEST(Place, SteersNearTargetsAndJumpsFarOnes) {
  struct Case {
    bool has_pos, force_steady;
    double cur, target, step;
    Placement want;
  };
  const Case cases[] = {
      // 1 frame off: steered by (1 ÷ 48000) of a nominal step
      {true, false, 1000, 1001, 1.0, {PlaceKind::steady, 0, 0, 1000, 1.0 + 1.0 / 48000}},
      // 200 frames off: a jump from the head's position
      {true, false, 1000, 1200, 1.0, {PlaceKind::jump, 1000, 1.0, 1200, 1.0}},
      // while splicing, a far target only steers, by at most max_step
      {true, true, 1000, 5000, 1.0, {PlaceKind::steady, 0, 0, 1000, 1.001}},
      {true, false, 1000, -300, 1.0, {}},
      {false, false, 0, -1, 1.0, {}},
      // the step never leaves 0.99–1.01 of nominal
      {false, false, 0, 50, 1.5, {PlaceKind::steady, 0, 0, 50, 1.01}},
      {true, false, 0, 500, 0.5, {PlaceKind::jump, 0, 0.99, 500, 0.99}},
      {true, false, 100, 100, 0.5, {PlaceKind::steady, 0, 0, 100, 0.99}},
  };
  for (const Case& c : cases) {
    const Placement p = place(c.has_pos, c.force_steady, kLimits, c.cur, c.target, c.step, 1.0);
    EXPECT_EQ(p.kind, c.want.kind) << c.target;
    EXPECT_DOUBLE_EQ(p.pos, c.want.pos) << c.target;
    EXPECT_DOUBLE_EQ(p.step, c.want.step) << c.target;
    EXPECT_DOUBLE_EQ(p.from_pos, c.want.from_pos) << c.target;
    EXPECT_DOUBLE_EQ(p.from_step, c.want.from_step) << c.target;
  }
}

TEST(Splice, LinearCrossfadeOver480Frames) {
  Splice s{0, 1, 0, 480, 480};
  std::vector<float> fresh(256, 1.0f), old(256, 0.0f);
  s.blend(fresh, old, 1);
  EXPECT_EQ(fresh[0], 0.0f);
  EXPECT_FLOAT_EQ(fresh[240], 0.5f);
  EXPECT_TRUE(s.advance(256));
  std::vector<float> second(256, 1.0f);
  s.blend(second, old, 1);
  EXPECT_FLOAT_EQ(second[0], 256.0f / 480);  // continues where the first block ended
  EXPECT_EQ(second[224], 1.0f);
  EXPECT_FALSE(s.advance(256));  // over in the second block

  Splice waiting{0, 1, 100, 480, 480};
  std::vector<float> a(200, 1.0f), b(200, 0.0f);
  waiting.blend(a, b, 1);
  EXPECT_EQ(a[99], 0.0f);
  EXPECT_EQ(a[100], 0.0f);
  EXPECT_FLOAT_EQ(a[101], 1.0f / 480);
  EXPECT_TRUE(waiting.advance(200));
  EXPECT_EQ(waiting.wait, 0u);
  EXPECT_EQ(waiting.remaining, 380u);
}

struct TapeFixture {
  AudioWriter writer;
  AudioTape tape;
  // A mono tape whose frame n holds the value n.
  static TapeFixture counting(std::size_t frames) {
    auto [w, r] = ring(frames, 1);
    TapeFixture f{std::move(w), AudioTape(std::move(r), 1, 48000, frames)};
    std::vector<float> v(frames);
    for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(i);
    f.writer.push(v, 0);
    f.tape.pump();
    return f;
  }
};

TEST(ModuleRead, DirectAndResampledReadsAgreeOnWholeSteps) {
  auto f = TapeFixture::counting(1000);
  std::vector<float> scratch(512), direct(64), resampled(64);
  EXPECT_EQ(read(f.tape, true, 64, scratch, direct, 100.7, 1.0), (ReadResult{true, true}));
  EXPECT_EQ(read(f.tape, false, 64, scratch, resampled, 100.0, 1.0), (ReadResult{true, true}));
  EXPECT_EQ(direct, resampled);
  EXPECT_EQ(direct[0], 100.0f);
  // the last frames need look-ahead the tape does not have
  EXPECT_EQ(read(f.tape, false, 64, scratch, resampled, 950.0, 1.0), (ReadResult{false, true}));
  // before the first frame: silence that is not sounding, from before the tape's start
  EXPECT_EQ(read(f.tape, false, 8, scratch, resampled, 2000.0, 1.0), (ReadResult{false, false}));
  // a scratch too small for the block gives silence
  std::vector<float> tiny(8);
  EXPECT_EQ(read(f.tape, false, 64, tiny, resampled, 100.0, 1.0), (ReadResult{false, false}));
}

// A resampled read finds its frames in place on the tape, or copies them out
// where they run over the end of the tape's buffer: both read alike.
TEST(ModuleRead, InPlaceAndAcrossTheBuffersEndReadAlike) {
  auto filled = [](std::size_t capacity) {
    auto [w, r] = ring(256, 2);
    TapeFixture f{std::move(w), AudioTape(std::move(r), 2, 48000, capacity)};
    std::vector<float> block(200);
    for (std::size_t frame = 0; frame < 1000; frame += 100) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = std::sin(0.05f * static_cast<float>(2 * frame + i));
      f.writer.push(block, 0);
      f.tape.pump();
    }
    return f;
  };
  auto wide = filled(2000);    // frame n at n: every window in one stretch
  auto wrapped = filled(300);  // frames 700..999 at n mod 300: a window over 900 runs over the end
  std::vector<float> scratch(512), a(128), b(128);
  for (const double pos : {720.6, 870.25, 884.5, 899.9, 905.1})
    for (const double step : {1.0, 1.0003, 0.995}) {
      EXPECT_EQ(read(wide.tape, false, 64, scratch, a, pos, step), (ReadResult{true, true})) << pos;
      EXPECT_EQ(read(wrapped.tape, false, 64, scratch, b, pos, step), (ReadResult{true, true})) << pos;
      EXPECT_EQ(a, b) << pos << " at " << step;
    }
}

// A source's NaN or infinite samples are read as silence, directly or
// through the filter (which spreads them over its taps): the frames around
// them come through as they were.
TEST(ModuleRead, SamplesThatAreNoNumberReadAsSilence) {
  auto [w, r] = ring(1000, 1);
  TapeFixture f{std::move(w), AudioTape(std::move(r), 1, 48000, 1000)};
  std::vector<float> v(1000);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::sin(0.01f * static_cast<float>(i));
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (std::size_t i = 0; i < 3; ++i) v[500 + i] = bad[i];
  f.writer.push(v, 0);
  f.tape.pump();
  struct Case {
    bool direct;
    double step;
    std::size_t spread;  // frames either side the read may silence too
  };
  for (const Case c : {Case{true, 1.0, 0}, Case{false, 1.0, 16}, Case{false, 1.0003, 16}}) {
    std::vector<float> scratch(512), out(128);
    read(f.tape, c.direct, 128, scratch, out, 440.0, c.step);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_TRUE(std::isfinite(out[i])) << i << (c.direct ? " direct" : " resampled");
      if (i >= 60 && i < 63) EXPECT_EQ(out[i], 0.0f) << i;
      // clear of the filter's reach the samples are the tape's
      if (i + c.spread + 1 < 60 || i > 62 + c.spread)
        EXPECT_NEAR(out[i], std::sin(0.01f * static_cast<float>(440.0 + i * c.step)), 2e-3) << i;
    }
  }
}

TEST(AudioHead, JumpSplicesSecondJumpOnlySteers) {
  auto f = TapeFixture::counting(4000);
  AudioHead head(Read{}, 256, 1, 1.01);
  std::vector<float> out(256);

  Placement p = head.place(kLimits, false, 100, 1.0, 1.0);
  EXPECT_EQ(p.kind, PlaceKind::steady);
  head.read_into(f.tape, p, false, true, 0, out);
  EXPECT_EQ(head.next(), 356.0);
  EXPECT_FALSE(head.splicing());
  EXPECT_FLOAT_EQ(out[0], 100.0f);

  p = head.place(kLimits, false, 1500, 1.0, 1.0);
  ASSERT_EQ(p.kind, PlaceKind::jump);
  head.read_into(f.tape, p, false, true, 0, out);
  EXPECT_TRUE(head.splicing());
  EXPECT_NEAR(out[0], 356.0f, 1e-3);  // weight 0: still the old position
  EXPECT_NEAR(out[240], 356 + 240 + (1740 - 596) * 0.5f, 1e-2);

  // a second far jump during the splice is only steered
  p = head.place(kLimits, false, 3000, 1.0, 1.0);
  EXPECT_EQ(p.kind, PlaceKind::steady);
  EXPECT_DOUBLE_EQ(p.pos, 1756.0);
  EXPECT_DOUBLE_EQ(p.step, 1.001);
  head.read_into(f.tape, p, false, true, 0, out);
  EXPECT_FALSE(head.splicing());
}

TEST(AudioHead, RestartPlacesAfresh) {
  auto f = TapeFixture::counting(2000);
  AudioHead head(Read{}, 128, 1, 1.0);
  EXPECT_EQ(head.place(kLimits, true, 500, 1.0, 1.0).kind, PlaceKind::steady);  // not playing: no splice
  EXPECT_EQ(head.place(kLimits, true, -5, 1.0, 1.0).kind, PlaceKind::none);
  std::vector<float> out(128);
  head.read_into(f.tape, head.place(kLimits, false, 500, 1.0, 1.0), false, true, 0, out);
  // playing: a restart is a jump from where the head was, even to a near target
  const Placement p = head.place(kLimits, true, 630, 1.2, 1.0);
  EXPECT_EQ(p, (Placement{PlaceKind::jump, 628, 1.01, 630, 1.01}));
}

TEST(AudioHead, ARestartDuringASpliceWaitsForItToEndAndNeverSteps) {
  // A counting tape: a head reading at unity moves by 1 a frame, and a
  // splice from 228 to 1100 over 480 frames adds 872 / 480 a frame. Had the
  // fresh side jumped again under the running seam, the blend would step by
  // its weight times that jump.
  auto f = TapeFixture::counting(6000);
  std::uint64_t written = 6000;
  const auto moves = [&] {  // the writer restarts the tape's clock
    std::vector<float> v(64);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(written + i);
    written += v.size();
    f.writer.push_moved(v, 1'000'000'000);
    f.tape.pump();
  };
  AudioHead head(Read{}, 128, 1, 1.0);
  std::vector<float> heard, out(128);
  const auto read = [&](double target) {
    head.read_into(f.tape, head.place(kLimits, f.tape.moves() != head.moves_seen(), target, 1.0, 1.0), false,
                   true, 0, out);
    heard.insert(heard.end(), out.begin(), out.end());
  };
  read(100);
  moves();
  read(1100);  // a splice from 228
  ASSERT_TRUE(head.splicing());
  // It moves again mid-seam: the head goes on steering, and the move waits.
  moves();
  EXPECT_EQ(head.place(kLimits, true, 3000, 1.0, 1.0).kind, PlaceKind::steady);
  while (head.splicing()) read(3000);
  EXPECT_NE(head.moves_seen(), f.tape.moves());
  // Once the seam has ended, the move is a splice of its own from where the head is.
  const Placement p = head.place(kLimits, true, 3000, 1.0, 1.0);
  ASSERT_EQ(p.kind, PlaceKind::jump);
  EXPECT_DOUBLE_EQ(p.from_pos, head.next());
  read(3000);
  EXPECT_TRUE(head.splicing());
  EXPECT_EQ(head.moves_seen(), f.tape.moves());
  while (head.splicing()) read(head.next());
  float steepest = 0;
  for (std::size_t i = 129; i < heard.size(); ++i) steepest = std::max(steepest, std::abs(heard[i] - heard[i - 1]));
  EXPECT_LT(steepest, 1.0f + 2000.0f / 480.0f);
}

TEST(AudioHead, WaitFollowsItsReadSpec) {
  const AudioHead head(Read{Duration::from_millis(50), Duration::from_millis(5), Duration::max(), true}, 64,
                       2, 1.0);
  EXPECT_EQ(head.wait(Duration::from_millis(20)), Duration::from_millis(35));
}

}  // namespace
}  // namespace ovanti_tape::audio

#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-tape/edge.hpp"
#include "ovanti-tape/resample.hpp"

namespace ovanti_tape::audio {
namespace {

// Everything a mix worker or a network receiver does per block, after set-up.
TEST(RealTimePaths, AllocateNothingAfterSetUp) {
  auto f = TapeFixture::counting(4000);
  AudioHead head(Read{}, 256, 1, 1.01);
  Converter conv(2, 2048);
  conv.reset(44100, 48000);
  auto fade = EdgeFade::for_rate(2, 48000);
  std::vector<float> out(256), stereo_in(2 * 441, 0.1f), stereo_out(2 * 480);
  const auto before = ovanti_rt::allocations();
  double target = 100;
  for (int i = 0; i < 10; ++i, target += 256) {
    head.read_into(f.tape, head.place(kLimits, false, i == 5 ? target + 500 : target, 1.0, 1.0), false, true,
                   0, out);
    conv.push(stereo_in);
    conv.pull(stereo_out);
    fade.audio(stereo_out);
    fade.silence(stereo_out, 100);
  }
  EXPECT_EQ(ovanti_rt::allocations(), before);
}

}  // namespace
}  // namespace ovanti_tape::audio
