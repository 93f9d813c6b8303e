// The video sources' part on its own: a watched camera opens on a worker
// whose answer lands at a later turn, its live row follows, the engine gets
// it as a channel, and the listing reads the channels' sources in use.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zelmor::plane::store_videos_part_test
