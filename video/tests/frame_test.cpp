#include <gtest/gtest.h>

#include "video/frame.hpp"
#include "video/tests/cpu_fixture.hpp"

namespace {

using namespace zelmor_video;
using test_support::OnCpu;
namespace device = ovanti_platform::gpu;

TEST(GpuFrame, AThumbnailIsTheWholePictureScaledDown) {
  OnCpu cpu;
  std::vector<std::uint8_t> red(320 * 180 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
  auto image = frame::image(frame::GpuFrame::make(cpu.gpu, cpu.picture(320, 180, red)));
  auto thumb = image.thumbnail(160, 90);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size(), 57600u);
  EXPECT_EQ(std::vector<std::uint8_t>(thumb->end() - 4, thumb->end()),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(image.native(), (frame::Native{5, nullptr}));
}

TEST(GpuFrame, TheLastReleaseDropsTheTargetAndTheGpu) {
  std::weak_ptr<device::Texture> texture;
  std::weak_ptr<device::Device> dev;
  {
    OnCpu cpu;
    auto target = cpu.gpu.target(2, 2, device::Format::Rgba8Unorm, true);
    texture = target.texture;
    dev = cpu.gpu->device;
    auto image = frame::image(frame::GpuFrame::make(cpu.gpu, std::move(target)));
    cpu = OnCpu{};  // the engine moves on; the frame keeps its own Gpu
    auto copy = image;
    EXPECT_FALSE(texture.expired());
    EXPECT_FALSE(dev.expired());
  }
  EXPECT_TRUE(texture.expired());
  EXPECT_TRUE(dev.expired());
}

}  // namespace
