/*
 * Runs a Player over scripted decoders whose frames are plain integers, so a test can tell from
 * the value which frame it got. The player decodes on a thread of its own while the test calls
 * step() with made-up clocks. Results that depend on that thread are therefore polled with
 * eventually(), and what must hold at once is checked directly. A Script shared with the decoder
 * lets a test change its behaviour while the player runs.
 */
#include "ovanti-clip/player.hpp"
#include "tests/support/eventually.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace ovanti_clip {
namespace {

using namespace std::chrono_literals;

// Frames are their own index; `gap` frames a decoder answers nothing at all.
struct Script {
  // Atomic because the test writes the switches while the decode thread reads them.
  std::atomic<int> nexts{0};
  std::atomic<bool> silent{false};
  std::atomic<bool> failing_seek{false};
};

class FakeDecoder final : public Decoder<int> {
 public:
  FakeDecoder(std::uint64_t frames, std::shared_ptr<Script> script)
      : frames_(frames), script_(std::move(script)) {}
  ClipInfo info() override { return {30, frames_}; }
  ovanti_base::Result<void> seek(std::uint64_t frame) override {
    // A refused seek leaves the read position where it was.
    if (script_->failing_seek) return ovanti_base::fail("seek refused");
    at_ = frame;
    return {};
  }
  std::optional<std::pair<std::uint64_t, int>> next() override {
    ++script_->nexts;
    if (script_->silent || at_ >= frames_) return std::nullopt;
    const std::uint64_t i = at_++;
    return std::make_pair(i, static_cast<int>(i));
  }

 private:
  std::uint64_t frames_;
  std::uint64_t at_ = 0;
  std::shared_ptr<Script> script_;
};

using zelmor_testing::eventually;

// At 30 fps and 120 BPM a frame lasts 1/15 beat.
ClipClock frame_clock(double frame, bool playing = true) {
  // Frame 3 is beat 0.2, exactly on a frame's edge; the small addition keeps rounding from landing
  // on frame 2.
  return {frame / 15.0 + 1e-6, 120, 4, playing};
}

Player<int> start(std::uint64_t frames, std::shared_ptr<Script> script = std::make_shared<Script>()) {
  auto p = Player<int>::start(std::make_unique<FakeDecoder>(frames, script), BeatMap{});
  EXPECT_TRUE(p);
  return std::move(*p);
}

// A decoder that takes its time over each frame and says when it is in a
// call and when it is gone.
struct Slow final : Decoder<int> {
  // Shared with the test, which still reads them after the decoder is destroyed.
  std::shared_ptr<std::atomic<bool>> inside, gone;
  Slow(std::shared_ptr<std::atomic<bool>> in, std::shared_ptr<std::atomic<bool>> g)
      : inside(std::move(in)), gone(std::move(g)) {}
  ~Slow() override { gone->store(true); }
  ClipInfo info() override { return {30, 100}; }
  ovanti_base::Result<void> seek(std::uint64_t) override { return {}; }
  std::optional<std::pair<std::uint64_t, int>> next() override {
    inside->store(true);
    // Long enough that the player is destroyed while this call is still running.
    std::this_thread::sleep_for(300ms);
    return std::make_pair(std::uint64_t{0}, 0);
  }
};

TEST(Player, APlayerGoneLeavesNoThreadInItsDecoder) {
  auto inside = std::make_shared<std::atomic<bool>>(false);
  auto gone = std::make_shared<std::atomic<bool>>(false);
  {
    auto p = Player<int>::start(std::make_unique<Slow>(inside, gone), BeatMap{});
    ASSERT_TRUE(p);
    // Without this wait the player could go before its thread ever entered the decoder, and the
    // test would prove nothing.
    ASSERT_TRUE(eventually([&] { return inside->load(); }));
  }
  // Read once, without polling: the player's destructor has to wait for the thread and destroy the
  // decoder before it returns.
  EXPECT_TRUE(gone->load());
}

TEST(Player, ShowsTheFrameTheBeatAsksFor) {
  auto player = start(60);
  Player<int>::Stepped s;
  // The assignment keeps the step that succeeded, since asking again at the same clock gives
  // unchanged.
  ASSERT_TRUE(eventually([&] { return (s = player.step(frame_clock(3))).step == Player<int>::Step::frame; }));
  EXPECT_EQ(s.index, 3u);
  EXPECT_EQ(*s.frame, 3);
  EXPECT_EQ(player.step(frame_clock(3)).step, Player<int>::Step::unchanged);
  // A stopped transport holds the frame: unchanged.
  EXPECT_EQ(player.step(frame_clock(20, false)).step, Player<int>::Step::unchanged);
}

TEST(Player, AJumpSeeksAndFillsTheWindowFromThere) {
  auto player = start(300);
  ASSERT_TRUE(eventually([&] { return player.step(frame_clock(0)).step != Player<int>::Step::not_ready; }));
  // Taken before the jump, so that the later comparison counts only seeks made after it.
  const auto seeks = player.seeks();
  // Far from the window, the frame is sought first; a loaded machine may give
  // the decode thread the time to get there before the first look.
  const auto first = player.step(frame_clock(110)).step;
  if (first != Player<int>::Step::frame) {
    EXPECT_EQ(first, Player<int>::Step::not_ready);
    ASSERT_TRUE(eventually([&] { return player.step(frame_clock(110)).step == Player<int>::Step::frame; }));
  }
  EXPECT_GT(player.seeks(), seeks);
  ASSERT_TRUE(eventually([&] {
    int from_window = 0;
    // The window is the wanted frame and the seven after it, 110 to 117; slots that are empty or
    // hold older frames add nothing.
    for (auto h : player.held()) from_window += h && *h >= 110 && *h < 118;
    return from_window == 8;
  }));
}

TEST(Player, AShortClipWrapsItsWindow) {
  auto player = start(5);
  ASSERT_TRUE(eventually([&] { return player.step(frame_clock(3)).step == Player<int>::Step::frame; }));
  ASSERT_TRUE(eventually([&] {
    int held = 0;
    for (auto h : player.held()) held += h.has_value();
    return held == 5;  // 3, 4, 0, 1, 2: the repeats are already held
  }));
  // Five frames last a third of a beat, so the clock for frame 5 is already back at the loop's
  // start, frame 0.
  EXPECT_TRUE(eventually([&] { return player.step(frame_clock(5)).step == Player<int>::Step::frame; }));
  EXPECT_EQ(player.step(frame_clock(5)).index, 0u);
}

TEST(Player, ProblemsBecomeTheStatusTextUntilAFrameDecodesAgain) {
  auto script = std::make_shared<Script>();
  script->silent = true;
  auto player = start(60, script);
  // No step has been made yet: the player decodes ahead from its start, and the problem shows
  // without being asked for a frame.
  ASSERT_TRUE(eventually([&] { return player.problem() == "the clip gave no frame"; }));
  EXPECT_EQ(player.step(frame_clock(2)).step, Player<int>::Step::not_ready);
  // Recovery needs the player to go on calling the decoder after an empty answer.
  script->silent = false;
  EXPECT_TRUE(eventually([&] { return player.step(frame_clock(2)).step == Player<int>::Step::frame; }));
  EXPECT_EQ(player.problem(), std::nullopt);

  auto seeking = std::make_shared<Script>();
  seeking->failing_seek = true;
  auto other = start(60, seeking);
  // The decoder's own error text comes through unchanged.
  ASSERT_TRUE(eventually([&] { return other.problem() == "seek refused"; }));
}

}  // namespace
}  // namespace ovanti_clip
