#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "video/frame.hpp"
#include "video/tests/cpu_fixture.hpp"

namespace zelmor::gui::thumbs {
namespace {

namespace ring = zelmor_video_in::ring;
using zelmor_video::test_support::OnCpu;

// Keeps what was uploaded instead of making textures.
struct Kept final : Textures {
  std::vector<Picture> uploaded;
  std::vector<unsigned> dropped;
  unsigned upload(unsigned texture, const Picture& p) override {
    uploaded.push_back(p);
    return texture != 0 ? texture : static_cast<unsigned>(uploaded.size());
  }
  void drop(unsigned texture) override { dropped.push_back(texture); }
};

ring::VideoFrame engine_frame(const OnCpu& on, std::uint32_t w, std::uint32_t h, std::uint8_t shade,
                              std::uint64_t time) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, shade);
  auto picture = zelmor_video::frame::image(zelmor_video::frame::GpuFrame::make(on.gpu, on.picture(w, h, rgba)));
  return ring::VideoFrame{ring::Gpu{std::move(picture), ring::Layout::rgba}, time, time, w, h};
}

struct Page {
  kit::testing::Headless ui{{800, 600}};
  std::uint64_t now = 1'000'000;
  Presenter presenter;

  // One frame: refresh, then what `draw` paints.
  template <class F>
  auto frame(Thumbs& thumbs, F draw) {
    ImGui::NewFrame();
    ImGui::Begin("page");
    thumbs.refresh(now, presenter);
    auto drawn = draw();
    ImGui::End();
    ImGui::EndFrame();
    now += 16'000;
    return drawn;
  }

  template <class F, class P>
  bool until(Thumbs& thumbs, F draw, P done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      frame(thumbs, draw);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(Thumbs, ReadsAMixsEnginePicturesBackAtTheDrawnSizeOnlyWhenANewerFrameCame) {
  OnCpu on;
  zelmor_api::video::Wall wall;
  auto mix = ring::FrameRing::make(2);
  wall.set_mixes({{"stage", mix}});
  auto kept = std::make_shared<Kept>();
  Thumbs thumbs = Thumbs::with_wall(wall, on.gpu, kept);
  std::atomic<int> repaints{0};
  thumbs.set_repainter([&] { ++repaints; });
  Page page;
  const kit::Rect area{{0, 0}, {200, 200}};
  const auto draw = [&] { return thumbs.paint_mix("stage", area); };

  EXPECT_EQ(page.frame(thumbs, draw), area) << "nothing to show yet: the whole rect";
  EXPECT_TRUE(mix.listened()) << "a drawn mix is listened to, so the engine renders it";
  ASSERT_TRUE(mix.push(engine_frame(on, 4, 2, 90, 1)));
  ASSERT_TRUE(page.until(thumbs, draw, [&] { return thumbs.uploads() == 1; }));
  EXPECT_EQ(repaints.load(), 1) << "the picture read asks for the one frame that shows it; the push itself none";
  // 4 × 2 into a square: the aspect kept, centred; read back at that size.
  EXPECT_EQ(page.frame(thumbs, draw), (kit::Rect{{0, 50}, {200, 150}}));
  ASSERT_EQ(kept->uploaded.size(), 1U);
  EXPECT_EQ(kept->uploaded[0].width, 200U);
  EXPECT_EQ(kept->uploaded[0].height, 100U);
  EXPECT_EQ(kept->uploaded[0].rgba[0], 90);

  for (int i = 0; i < 20; ++i) page.frame(thumbs, draw);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) page.frame(thumbs, draw);
  EXPECT_EQ(thumbs.uploads(), 1U) << "an unchanged picture is neither read nor uploaded again";

  // A ring filled faster than the screen shows is read for its newest
  // frame, a frame of the window for each picture read.
  for (std::uint8_t shade = 100; shade <= 200; shade += 10)
    ASSERT_TRUE(mix.push(engine_frame(on, 4, 2, shade, shade)));
  ASSERT_TRUE(page.until(thumbs, draw, [&] { return kept->uploaded.back().rgba[0] == 200; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  page.frame(thumbs, draw);
  EXPECT_EQ(repaints.load(), static_cast<int>(thumbs.uploads()));

  // Drawn larger: the same frame is read again at the new size.
  const auto uploaded = thumbs.uploads();
  const kit::Rect larger{{0, 0}, {400, 400}};
  ASSERT_TRUE(page.until(thumbs, [&] { return thumbs.paint_mix("stage", larger); },
                         [&] { return thumbs.uploads() == uploaded + 1; }));
  EXPECT_EQ(kept->uploaded.back().width, 400U);
  EXPECT_EQ(kept->uploaded.back().rgba[0], 200);

  // Not drawn for a second: let go, nothing listens any more.
  page.now += 1'100'000;
  page.frame(thumbs, [] { return 0; });
  EXPECT_EQ(kept->dropped, (std::vector<unsigned>{1}));
  EXPECT_FALSE(mix.listened());
}

TEST(Thumbs, MemoryFramesGoUpAsTheyAreAndOtherDevicesPicturesAreSaidSo) {
  OnCpu on;
  OnCpu other;
  zelmor_api::video::Wall wall;
  const zelmor_api::frames::ChannelKey key{7};
  auto preview = ring::FrameRing::make(2);
  wall.set_preview(key, preview);
  auto out = ring::FrameRing::make(2);
  wall.set_outputs({{"beamer", out}});
  auto kept = std::make_shared<Kept>();
  Thumbs thumbs = Thumbs::with_wall(wall, on.gpu, kept);
  Page page;
  const kit::Rect area{{10, 10}, {110, 110}};
  const auto draw = [&] {
    return std::pair{thumbs.paint(key, area, kit::Rgba{}, kit::Rgba{}), thumbs.paint_output("beamer", area)};
  };
  EXPECT_FALSE(thumbs.has_picture(key));
  page.frame(thumbs, draw);
  EXPECT_TRUE(wall.watched(key)) << "a drawn preview watches its channel";

  // BGRA, one row of 2 pixels with a stride of 12 bytes.
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
      std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 0, 0, 0, 0});
  ASSERT_TRUE(preview.push({ring::Memory{bytes, 12, ring::Layout::bgra}, 1, 0, 2, 1}));
  EXPECT_TRUE(thumbs.has_picture(key));
  ASSERT_TRUE(out.push(engine_frame(other, 2, 2, 50, 1)));
  ASSERT_TRUE(page.until(thumbs, draw, [&] { return thumbs.trouble("beamer").has_value(); }));
  EXPECT_EQ(thumbs.trouble("beamer"), "its pictures are on another GPU device");
  ASSERT_EQ(kept->uploaded.size(), 1U) << "the preview only";
  EXPECT_EQ(kept->uploaded[0].rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
  const auto [in, beamer] = page.frame(thumbs, draw);
  EXPECT_EQ(in, (kit::Rect{{10, 35}, {110, 85}}));
  EXPECT_EQ(beamer, area) << "no picture of the output: the whole rect";

  thumbs.set_visible(false);
  EXPECT_FALSE(out.listened());
  EXPECT_FALSE(wall.watched(key));
}

// Each frame of the window is a refresh of its display for the rings drawn
// in the last one, the engine's pace for them: the page's own picture under
// the page's display, the thumbnails under theirs, and a projector showing
// the same mix does not tug at the pace the thumbnail set.
TEST(Thumbs, EachFrameIsARefreshTickOfTheRingsDrawnInTheLastOne) {
  using ovanti_time::HostTime;
  zelmor_api::video::Wall wall;
  auto stage = ring::FrameRing::make(2);
  auto beamer = ring::FrameRing::make(2);
  auto side = ring::FrameRing::make(2);
  wall.set_mixes({{"stage", stage}});
  wall.set_outputs({{"beamer", beamer}, {"side", side}});
  Thumbs thumbs = Thumbs::with_wall(wall, std::nullopt, std::make_shared<Kept>());
  Page page;
  const kit::Rect area{{0, 0}, {100, 100}};
  const auto both = [&] { return std::pair{thumbs.paint_mix("stage", area), thumbs.paint_output("beamer", area)}; };

  page.frame(thumbs, both);
  EXPECT_FALSE(stage.paced(HostTime::now())) << "nothing drawn before the first frame";
  const auto paced = [](const ring::FrameRing& r) { return r.paced(HostTime::now()); };
  ASSERT_TRUE(page.until(thumbs, both, [&] { return paced(stage) && paced(stage)->ticks >= 3; }))
      << "a mix shown only as a thumbnail is paced by the window's frames";
  ASSERT_TRUE(paced(beamer));
  EXPECT_FALSE(paced(side)) << "an output not drawn hears of no refresh";

  // Frames a few ms apart, as a display without a refresh to wait for draws
  // when asked: not a refresh each, or the engine would render the mix for
  // every one, faster than its picture is read.
  const auto burst = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < burst) {
    page.frame(thumbs, both);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  for (const auto* r : {&stage, &beamer}) {
    EXPECT_GE(paced(*r)->period, std::chrono::milliseconds(12));
    EXPECT_LE(paced(*r)->period, std::chrono::milliseconds(45));
  }

  // Which display drives each: the page's for its picture, another for the thumbnail.
  const ring::Tick tick{paced(stage)->time, paced(stage)->period};
  EXPECT_TRUE(page.presenter.report(beamer, {paced(beamer)->time, paced(beamer)->period}));
  EXPECT_FALSE(page.presenter.report(stage, tick));

  // A projector of the same mix, a display of its own at the same rate, is
  // ignored while the thumbnails keep reporting.
  Presenter projector;
  EXPECT_FALSE(projector.report(stage, {HostTime{tick.time.nanos + 5'000'000}, tick.period}));
  EXPECT_EQ(paced(stage)->time, tick.time);

  // Drawn no more: its ticks stop, though the picture is kept a while.
  page.frame(thumbs, [&] { return thumbs.paint_output("beamer", area); });
  const auto ticks = paced(stage)->ticks;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(40);
  while (std::chrono::steady_clock::now() < end) page.frame(thumbs, [&] { return thumbs.paint_output("beamer", area); });
  EXPECT_EQ(stage.paced(tick.time)->ticks, ticks);
}

TEST(Thumbs, WithoutAWallEveryPaintIsThePlaceholder) {
  Thumbs none;
  Page page;
  const kit::Rect area{{0, 0}, {64, 36}};
  EXPECT_EQ(page.frame(none, [&] { return none.paint_output_rounded("x", area, 12); }), area);
  EXPECT_FALSE(none.gpu().has_value());
  EXPECT_FALSE(none.has_picture({1}));
}

}  // namespace
}  // namespace zelmor::gui::thumbs
