#include <gtest/gtest.h>

#include "video/frame.hpp"
#include "video/tests/device_fixture.hpp"

namespace {

using namespace zelmor_video;
using test_support::Kind;
using test_support::OnDevice;
namespace device = ovanti_platform::gpu;

using Frames = OnDevice;
ZELMOR_ON_BOTH_DEVICES(Frames);

TEST_P(Frames, AThumbnailIsTheWholePictureScaledDown) {
  std::vector<std::uint8_t> red(320 * 180 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  auto image = frame::image(frame::GpuFrame::make(gpu, picture(320, 180, red)));
  auto thumb = image.thumbnail(160, 90);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), 57600u);
  EXPECT_EQ(std::vector<std::uint8_t>(thumb->end() - 4, thumb->end()),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  // The CPU device has no handle of its own; Vulkan gives its image.
  if (GetParam() == Kind::Cpu)
    EXPECT_EQ(image.native(), (frame::Native{5, nullptr}));
  else
    EXPECT_EQ(image.native().kind, 1u);
}

TEST_P(Frames, TheLastReleaseDropsTheTargetAndTheGpu) {
  std::weak_ptr<device::Texture> texture;
  std::weak_ptr<device::Device> dev;
  {
    auto target = gpu.target(2, 2, device::Format::Rgba8Unorm, true);
    texture = target.texture;
    dev = gpu->device;
    auto image = frame::image(frame::GpuFrame::make(gpu, std::move(target)));
    gpu = another();  // the engine moves on; the frame keeps its own Gpu
    auto copy = image;
    EXPECT_FALSE(texture.expired());
    EXPECT_FALSE(dev.expired());
  }
  EXPECT_TRUE(texture.expired());
  EXPECT_TRUE(dev.expired());
}

}  // namespace
