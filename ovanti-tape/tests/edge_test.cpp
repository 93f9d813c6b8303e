/*
 * Checks the short gain ramp that joins audio to silence, and the adapter that pulls blocks from a
 * source on demand. The fade is stateful: audio blocks raise its level and leave a last frame
 * behind, and gap blocks replay that frame at a falling level. The tests therefore feed audio
 * first and then ask for silence, often across several calls.
 */
#include "ovanti-tape/edge.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "ovanti-tape/pull.hpp"

namespace ovanti_tape::audio {
namespace {

TEST(EdgeFade, LengthIsFiveMilliseconds) {
  EXPECT_EQ(EdgeFade::for_rate(2, 48000).len(), 240u);
  // 5 ms at 44,100 Hz is 220.5 frames, rounded down; the rates below would reach 0 but for a floor
  // of 1.
  EXPECT_EQ(EdgeFade::for_rate(2, 44100).len(), 220u);
  EXPECT_EQ(EdgeFade::for_rate(2, 300).len(), 1u);
  EXPECT_EQ(EdgeFade::for_rate(0, 100).len(), 1u);
}

TEST(EdgeFade, FirstBlockFadesIn) {
  auto fade = EdgeFade::for_rate(1, 48000);
  std::vector<float> block(300, 1.0f);
  fade.audio(block);
  // Frame i gets gain((i + 1) / 240), so index 239 is the first at full level.
  EXPECT_FLOAT_EQ(block[0], EdgeFade::gain(1.0f / 240));
  EXPECT_NEAR(block[238], EdgeFade::gain(239.0f / 240), 1e-6);
  EXPECT_EQ(block[239], 1.0f);
  EXPECT_EQ(block[299], 1.0f);
  EXPECT_EQ(fade.level(), 1.0f);
}

TEST(EdgeFade, GapFadesTheHeldFrameOutThenSilence) {
  auto fade = EdgeFade::for_rate(2, 48000);
  std::vector<float> full(2 * 300, 1.0f);
  full[598] = 0.5f;  // the held (last) frame
  full[599] = -0.5f;
  fade.audio(full);
  std::vector<float> out(2 * 30);
  fade.silence(out, 48);  // a 48-frame gap: fade over 48 frames
  EXPECT_FLOAT_EQ(out[0], 0.5f * EdgeFade::gain(47.0f / 48));
  EXPECT_FLOAT_EQ(out[1], -0.5f * EdgeFade::gain(47.0f / 48));
  // a second call continues the same fade
  fade.silence(out, 1000);
  // The first call used 30 gap frames, so this one opens at (47 - 30) / 48.
  EXPECT_FLOAT_EQ(out[0], 0.5f * EdgeFade::gain(17.0f / 48));
  EXPECT_EQ(out[2 * 17], 0.0f);  // frame 48 of the gap: silence
  EXPECT_EQ(fade.level(), 0.0f);
}

TEST(EdgeFade, GapDuringFadeInStartsFromThatLevel) {
  auto fade = EdgeFade::for_rate(1, 48000);
  std::vector<float> half(120, 1.0f);
  fade.audio(half);
  EXPECT_NEAR(fade.level(), 0.5f, 1e-6);
  std::vector<float> out(1);
  fade.silence(out, 1000);
  // Only one gain applies: the held frame is the input sample from before the fade-in scaled it.
  EXPECT_NEAR(out[0], EdgeFade::gain(0.5f * 239 / 240), 1e-6);
  // a block shorter than one frame neither ends the gap nor changes the held frame
  auto stereo = EdgeFade::for_rate(2, 48000);
  std::vector<float> one{0.25f};
  stereo.audio(one);
  EXPECT_TRUE(stereo.in_gap());
}

struct Source final : PullSource {
  int renders = 0;
  bool stopped = false;
  bool render(std::span<float> out, double, double) override {
    ++renders;
    std::fill(out.begin(), out.end(), 0.5f);
    return stopped;
  }
  void stop() override { stopped = true; }
  bool done() const override { return stopped; }
};

TEST(PullTape, RendersOnDemandAndForwardsStop) {
  auto src = std::make_unique<Source>();
  Source* s = src.get();
  PullTape tape(std::move(src));
  tape.set_upstream(Duration::from_millis(3));
  std::vector<float> out(4);
  EXPECT_FALSE(tape.read(out, 0, 20833.3));
  EXPECT_EQ(out[3], 0.5f);
  tape.stop();
  EXPECT_TRUE(tape.done());
  EXPECT_TRUE(tape.read(out, 0, 20833.3));
  // The read after the stop still renders, and its true return is the source's own.
  EXPECT_EQ(s->renders, 2);
  EXPECT_EQ(tape.upstream().nanos(), 3'000'000u);
}

}  // namespace
}  // namespace ovanti_tape::audio
