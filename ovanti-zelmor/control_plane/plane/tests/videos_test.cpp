// The store keeps its video channels' sources: a watched channel's camera
// opens on a worker and its answer lands at a later turn; the channel's row
// in the state and in `video_status` follows the camera, here a simulated
// one whose pictures the test delivers.
#include <gtest/gtest.h>

#include <thread>

#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/sim_camera.hpp"
#include "platform/video/simulated.hpp"
#include "video-cameras/cameras.hpp"

namespace zelmor::plane::videos_test {
namespace {

namespace pv = ovanti_platform::video;
namespace st = zelmor_api::state;
using namespace std::chrono_literals;

struct VideoHub {
  std::shared_ptr<pv::SimulatedCameras> sim = std::make_shared<pv::SimulatedCameras>();
  std::unique_ptr<Store> store;

  VideoHub() {
    sim->plug(testing::desk_cam());
    const config::Config c = testing::camera_config();
    StoreInit init;
    init.sync = Sync::from_config(c);
    init.setup = Setup::from_config(c);
    init.setup.io->video_providers =
        std::vector<std::shared_ptr<const zelmor_video_in::source::VideoProvider>>{
            std::make_shared<zelmor_video_cameras::Cameras>(sim)};
    store = Store::make(std::move(init));
  }

  const st::VideoKind& channel() {
    return std::get<st::VideoKind>(store->state().channel(st::channel_id("local", "cam")).second->kind);
  }
  template <typename F>
  bool turn_until(F done) {
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(5ms)) {
      store->tick(Clock::now());
      if (done()) return true;
    }
    return false;
  }
};

TEST(StoreVideos, AWatchedCameraOpensGoesLiveAndIsWaitedForWhenUnplugged) {
  VideoHub hub;
  hub.store->tick(Clock::now());
  EXPECT_EQ(hub.channel().status, "not shown: turn on a video out or open Video tab");
  EXPECT_FALSE(hub.sim->session_open("cam1"));

  const auto key = hub.store->videos().manager().opens().at(0).key();
  auto watching = hub.store->videos().wall().watch(key);
  ASSERT_TRUE(hub.turn_until([&] { return hub.sim->session_open("cam1"); }));
  ASSERT_TRUE(hub.turn_until([&] {
    return hub.sim->deliver("cam1", 100) == pv::SimulatedCameras::Delivered::output &&
           hub.channel().state == zelmor_api::video::VideoState::live;
  }));
  EXPECT_EQ(hub.channel().label, "Desk Cam");
  auto rows = hub.store->videos().status().list;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].channel, "local·cam");
  EXPECT_EQ(rows[0].width, 1280u);
  EXPECT_GE(rows[0].frames, 1u);
  EXPECT_TRUE(rows[0].last_ts.has_value());

  hub.sim->unplug("cam1");
  ASSERT_TRUE(hub.turn_until([&] { return hub.channel().status == "Desk Cam isn't plugged in"; }));
  EXPECT_EQ(hub.channel().state, zelmor_api::video::VideoState::gone);
  // Plugged in again, the back-off's next try opens it.
  hub.sim->plug(testing::desk_cam());
  ASSERT_TRUE(hub.turn_until([&] { return hub.sim->session_open("cam1"); }));

  // Nobody watches any more: closed after 2 s.
  watching.reset();
  ASSERT_TRUE(hub.turn_until([&] { return !hub.sim->session_open("cam1"); }));
  EXPECT_EQ(hub.channel().status, "not shown: turn on a video out or open Video tab");
}

}  // namespace
}  // namespace zelmor::plane::videos_test
