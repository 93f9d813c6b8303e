// A V4L2 camera as a picture source, over the recorded webcam behind the
// kernel's calls: its modes listed, its pictures stamped into its ring, and
// its vanishing seen as unplugging.
#include <gtest/gtest.h>

#include "platform/video/tests/fake_kernel.hpp"
#include "tests/support/eventually.hpp"
#include "video-cameras/cameras.hpp"

namespace {

namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
using ovanti_platform::video::testing::machine;
using zelmor_testing::eventually;

TEST(V4l2Camera, ListsItsModesAndWritesStampedFramesIntoItsRing) {
  auto kernel = machine();
  zelmor_video_cameras::Cameras cameras(ovanti_platform::video::v4l2_cameras(kernel));
  auto listed = cameras.list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].source, "camera:usb-046d_0825_ABC-video-index0");
  EXPECT_EQ(listed[0].name, "HD Webcam C270");
  EXPECT_EQ(listed[0].detail, "uvcvideo");
  // The YUYV and MJPEG modes of one size at one rate list once.
  const std::vector<src::Format> formats = {{1280, 720, 30}, {1280, 720, 10}, {640, 480, 30}, {640, 480, 15}};
  EXPECT_EQ(listed[0].formats, formats);
  EXPECT_EQ(listed[1].detail, "virtual camera");

  zelmor_video_in::ring::FrameRing ring;
  health::FrameWriter writer(ring);
  src::OpenRequest request;
  request.want = {640, 480, 15.0f};
  auto opened = cameras.open(listed[0].source, request, writer);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<src::VideoSource>>(opened));
  auto camera = std::move(std::get<std::unique_ptr<src::VideoSource>>(opened));
  EXPECT_EQ(camera->desc().format, (src::Format{640, 480, 15}));
  ASSERT_TRUE(eventually([&] { return kernel->streaming(); }));
  EXPECT_EQ(kernel->format().pixelformat, V4L2_PIX_FMT_YUYV);
  EXPECT_EQ(kernel->interval().denominator, 15000u);
  for (std::uint64_t micros : {2'000'000u, 2'066'666u})
    kernel->feed(std::vector<std::uint8_t>(640 * 480 * 2, 16), micros);
  ASSERT_TRUE(eventually([&] { return ring.pushed() == 2; }));
  auto latest = ring.latest();
  ASSERT_TRUE(latest);
  EXPECT_EQ((*latest)->time, 2'066'666'000u);
  EXPECT_EQ((*latest)->width, 640u);
  EXPECT_EQ(std::get<zelmor_video_in::ring::Memory>((*latest)->image).layout,
            zelmor_video_in::ring::Layout::uyvy);
  EXPECT_TRUE(std::holds_alternative<health::Live>(writer.edge()->state()));

  kernel->vanish();
  EXPECT_TRUE(eventually([&] { return writer.edge()->health().line() == "gone: unplugged"; }));
}

}  // namespace
