// The video-mix service on the GPU engine itself, on the CPU reference
// device: an NDI output gets pictures, the status reports the engine, the
// engine's release lets go of the output's sender name, and every engine
// runs on the one device the service opened.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovanti-zelmor/video/mixes/shaders.hpp"
#include "platform/gpu/gpu.hpp"
#include "video/tests/cpu_fixture.hpp"

namespace zelmor::video_mixes {
namespace {

using namespace std::chrono_literals;

struct Got {
  std::atomic<std::uint64_t> pictures{0};
  std::atomic<std::uint32_t> width{0};
  std::atomic<int> alive{0};
};

struct CountingSink final : driver::Sink {
  explicit CountingSink(std::shared_ptr<Got> got) : got(std::move(got)) { ++this->got->alive; }
  ~CountingSink() override { --got->alive; }
  std::expected<void, std::string> send(std::span<const std::uint8_t>, std::uint32_t width, std::uint32_t,
                                        engine::HostTime) override {
    got->width = width;
    ++got->pictures;
    return {};
  }
  std::optional<std::uint32_t> receivers() override { return 1; }
  void tuned(const driver::Tune&) override {}
  std::shared_ptr<Got> got;
};

template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

TEST(ShadersOnCpu, AnNdiOutputGetsTheEnginesPictures) {
  zelmor_video::test_support::OnCpu cpu;
  auto got = std::make_shared<Got>();
  Outs outs;
  outs.named = std::make_shared<SinkFactory>(
      [got](std::string_view) -> std::expected<std::unique_ptr<driver::Sink>, std::string> {
        return std::make_unique<CountingSink>(got);
      });
  Shaders shaders(zelmor_video::live::Live::make(), outs, nullptr,
                  gpu_engines([&cpu]() -> std::expected<zelmor_video::gpu::Gpu, std::string> { return cpu.gpu; }));
  sh::VideoOutput stage;
  stage.name = "stage";
  stage.ndi = "Stage";
  stage.size = std::array<std::uint32_t, 2>{64, 36};
  const std::vector<sh::VideoOutput> outputs{stage};

  EXPECT_TRUE(shaders.readers({}, outputs, {}).picture);
  shaders.picture = true;
  shaders.apply({}, outputs, {}, std::nullopt);
  ASSERT_TRUE(shaders.running());
  ASSERT_TRUE(eventually([&] { return got->pictures > 0; }));
  EXPECT_EQ(got->width, 64U);

  // The engine counts a frame just after it hands it to the outputs: the
  // sink can have the picture before the count shows it.
  auto list = shaders.status({}, outputs, std::nullopt, std::nullopt);
  ASSERT_TRUE(eventually([&] {
    list = shaders.status({}, outputs, std::nullopt, std::nullopt);
    return list.engine && list.engine->frames > 0;
  }));
  EXPECT_EQ(list.engine->adapter, cpu.gpu->adapter);
  ASSERT_EQ(list.outputs.size(), 1U);
  EXPECT_FALSE(list.outputs[0].error);
  EXPECT_FALSE(shaders.poll(Clock::now(), retry::Asks()));

  shaders.picture = false;
  shaders.apply({}, outputs, {}, std::nullopt);
  EXPECT_FALSE(shaders.running());
  EXPECT_EQ(got->alive, 0);
  EXPECT_FALSE(shaders.status({}, outputs, std::nullopt, std::nullopt).engine);
}

TEST(ShadersOnCpu, EnginesStartedAgainRunOnTheDeviceTheFirstOneOpened) {
  auto control = std::make_shared<ovanti_platform::gpu::CpuControl>();
  Shaders shaders(zelmor_video::live::Live::make(), Outs{}, nullptr, gpu_engines([&control] {
                    return std::expected<zelmor_video::gpu::Gpu, std::string>(
                        zelmor_video::test_support::OnCpu::make(control));
                  }));
  sh::VideoOutput stage;
  stage.name = "stage";
  stage.ndi = "Stage";
  const std::vector<sh::VideoOutput> outputs{stage};
  const std::uint64_t before = ovanti_platform::gpu::devices_made();
  for (bool picture : {true, false, true, false, true}) {
    shaders.picture = picture;
    shaders.apply({}, outputs, {}, std::nullopt);
    EXPECT_EQ(shaders.running(), picture);
  }
  EXPECT_EQ(ovanti_platform::gpu::devices_made() - before, 1U);
}

}  // namespace
}  // namespace zelmor::video_mixes
