// The video sources' part on its own: a watched camera opens on a worker
// whose answer lands at a later turn, its live row follows, the engine gets
// it as a channel, and the listing reads the channels' sources in use; a
// source a worker opens while the part goes is closed with the part.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovanti-zelmor/control_plane/plane/store_video.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/sim_camera.hpp"
#include "video-cameras/cameras.hpp"

namespace zelmor::plane::store_videos_part_test {
namespace {

namespace pv = ovanti_platform::video;
using namespace std::chrono_literals;

TEST(VideosPart, AWatchedCameraOpensOnAWorkerAndShowsItsRow) {
  auto sim = std::make_shared<pv::SimulatedCameras>();
  sim->plug(testing::desk_cam());
  const std::vector<inputs::InputChannel> channels =
      Sync::from_config(testing::camera_config()).router.inputs.channels;

  parts::Videos videos(std::vector<std::shared_ptr<const zelmor_video_in::source::VideoProvider>>{
      std::make_shared<zelmor_video_cameras::Cameras>(sim)});
  EXPECT_FALSE(videos.ndi_runtime());
  videos.apply(channels, Clock::now());
  ASSERT_EQ(videos.in_use().size(), 1u);
  EXPECT_EQ(videos.in_use()[0].first, "camera:cam1");
  // Not watched: nothing reads it, nothing opens.
  const routing::Routing routing;
  videos.hand_readers(routing, channels, {}, Clock::now());
  videos.turn(Clock::now(), nullptr);
  EXPECT_FALSE(sim->session_open("cam1"));

  auto watching = videos.wall().watch(videos.manager().opens().at(0).key());
  const auto turn_until = [&](auto done) {
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      videos.hand_readers(routing, channels, {}, Clock::now());
      videos.turn(Clock::now(), nullptr);
      if (done()) return true;
    }
    return false;
  };
  ASSERT_TRUE(turn_until([&] { return sim->session_open("cam1"); }));
  ASSERT_TRUE(turn_until([&] {
    Present p;
    videos.present(p);
    return sim->deliver("cam1", 100) == pv::SimulatedCameras::Delivered::output && p.videos.size() == 1 &&
           p.videos[0].second.state == zelmor_api::video::VideoState::live;
  }));
  Present p;
  videos.present(p);
  EXPECT_EQ(p.videos[0].first, "cam");
  EXPECT_EQ(p.videos[0].second.label, "Desk Cam");
  ASSERT_EQ(videos.channels().size(), 1u);
  EXPECT_EQ(videos.channels()[0].name, "cam");
  EXPECT_EQ(videos.status().list.size(), 1u);
}

// A camera provider whose opening waits until the test lets it finish, with
// a count of the sources it opened that are still open.
struct SlowCameras final : zelmor_video_in::source::VideoProvider {
  struct Source final : zelmor_video_in::source::VideoSource {
    Source(const SlowCameras& by, std::shared_ptr<zelmor_video_in::health::Edge> e) : by(by), e(std::move(e)) {
      ++by.still_open;
    }
    ~Source() override { --by.still_open; }
    zelmor_video_in::source::SourceDesc desc() const override { return {"camera:cam1", "Slow Cam", std::nullopt}; }
    const std::shared_ptr<zelmor_video_in::health::Edge>& edge() const override { return e; }
    const SlowCameras& by;
    std::shared_ptr<zelmor_video_in::health::Edge> e;
  };

  std::string_view id() const override { return "slow"; }
  std::span<const zelmor_video_in::source::SourceKind> kinds() const override { return kinds_; }
  std::vector<zelmor_video_in::source::SourceInfo> list() const override { return {}; }
  std::variant<std::unique_ptr<zelmor_video_in::source::VideoSource>, zelmor_video_in::source::OpenError> open(
      std::string_view, const zelmor_video_in::source::OpenRequest&,
      zelmor_video_in::health::FrameWriter writer) const override {
    entered = true;
    finish.wait(false);
    ++made;
    return std::make_unique<Source>(*this, writer.edge());
  }

  mutable std::atomic<bool> entered{false}, finish{false};
  mutable std::atomic<int> made{0}, still_open{0};

 private:
  zelmor_video_in::source::SourceKind kinds_[1] = {zelmor_video_in::source::SourceKind::camera};
};

TEST(VideosPart, ASourceOpenedWhileThePartGoesClosesWithIt) {
  auto cameras = std::make_shared<SlowCameras>();
  const std::vector<inputs::InputChannel> channels =
      Sync::from_config(testing::camera_config()).router.inputs.channels;
  auto videos = std::make_unique<parts::Videos>(
      std::vector<std::shared_ptr<const zelmor_video_in::source::VideoProvider>>{cameras});
  videos->apply(channels, Clock::now());
  auto watching = videos->wall().watch(videos->manager().opens().at(0).key());
  videos->hand_readers(routing::Routing{}, channels, {}, Clock::now());
  videos->turn(Clock::now(), nullptr);
  for (auto until = Clock::now() + 10s; !cameras->entered && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(cameras->entered);

  // The opening finishes only once the part has begun to go.
  std::jthread late([&] {
    std::this_thread::sleep_for(100ms);
    cameras->finish = true;
    cameras->finish.notify_all();
  });
  videos.reset();
  EXPECT_EQ(cameras->made, 1);
  EXPECT_EQ(cameras->still_open, 0);
}

}  // namespace
}  // namespace zelmor::plane::store_videos_part_test
