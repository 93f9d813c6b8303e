#include "video-in/health.hpp"

#include <gtest/gtest.h>

#include "ovanti-time/manual_clock.hpp"

namespace zelmor_video_in::health {
namespace {

constexpr std::uint64_t kMs = 1'000'000;

struct Writer : testing::Test {
  ovanti_time::ManualClock clock{ovanti_time::HostTime{1000 * kMs}};
  ring::FrameRing ring;
  FrameWriter writer{ring, clock};
  std::uint64_t push(std::uint64_t time) { return writer.push(time, 1920, 1080, color::kBlank, ring::Image{}); }
};

TEST_F(Writer, StampsRiseStrictly) {
  std::vector<std::uint64_t> stamps;
  for (std::uint64_t t : {100, 100, 90, 200}) stamps.push_back(push(t));
  EXPECT_EQ(stamps, (std::vector<std::uint64_t>{100, 101, 102, 200}));
  EXPECT_EQ((*ring.latest())->sequence, 3u);
  FrameWriter fresh{ring::FrameRing(), clock};
  EXPECT_EQ(fresh.push(0, 1, 1, 0, {}), 1u);
}

TEST_F(Writer, RateIsMeasuredBetweenReadingsASecondApart) {
  EXPECT_EQ(writer.edge()->health().line(), "opening");
  EXPECT_EQ(writer.edge()->health().fps, 0);
  for (int i = 0; i < 30; ++i) {
    clock.advance(1000 * kMs / 30);
    push(clock.now().nanos);
  }
  EXPECT_EQ(writer.edge()->health().fps, 30);
  for (int i = 0; i < 5; ++i) {
    clock.advance(100 * kMs);
    push(clock.now().nanos);
  }
  EXPECT_EQ(writer.edge()->health().fps, 30);  // 0.5 s later: the earlier rate stands
  EXPECT_EQ(writer.edge()->health().line(), "live · 1920×1080 · 30 fps");

  clock.advance(2500 * kMs);
  const Health stalled = writer.edge()->health();
  EXPECT_EQ(stalled.fps, 0);
  EXPECT_TRUE(stalled.stalled);
  EXPECT_EQ(stalled.line(), "no new frame for 2 s");
}

TEST_F(Writer, LinesForEveryState) {
  Health h;
  h.state = Live{};
  h.width = 1920;
  h.height = 1080;
  h.fps = 29.97f;
  h.note = "copying frames (the capture ran out of buffers)";
  EXPECT_EQ(h.line(), "live · 1920×1080 · 29.97 fps · copying frames (the capture ran out of buffers)");
  const std::pair<State, std::string> cases[] = {
      {Waiting{"starting FaceTime"}, "starting FaceTime"},
      {NeedsPermission{Permission::camera},
       "needs Camera permission (the video group: sudo usermod -aG video $USER, then log in again)"},
      {Gone{"unplugged"}, "gone: unplugged"},
      {Failed{"a panic"}, "failed: a panic"},
  };
  for (const auto& [state, line] : cases) {
    Health other;
    other.state = state;
    EXPECT_EQ(other.line(), line);
  }
  EXPECT_EQ(Health{}.noted("opening"), "opening");
  EXPECT_EQ(debug(Gone{"x"}), "Gone(\"x\")");

  writer.set_state(Gone{"unplugged"});
  EXPECT_EQ(writer.edge()->health().line(), "gone: unplugged");
  push(5);
  EXPECT_EQ(writer.edge()->state(), State{Live{}});
  writer.note("copying frames");
  EXPECT_EQ(writer.edge()->health().note, "copying frames");
}

}  // namespace
}  // namespace zelmor_video_in::health
