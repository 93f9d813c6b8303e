// The window's pictures on lavapipe (the engine's device) and Mesa's
// surfaceless OpenGL: a 1280×720 engine picture read back, uploaded and
// drawn, one new frame each time; and an unchanged thumbnail as each frame
// of the window meets it (nothing read, nothing uploaded).
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <chrono>
#include <thread>

#include "ovanti-zelmor/gui/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/thumbs/thumbs.hpp"
#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"
#include "platform/window/window.hpp"
#include "video/frame.hpp"

namespace {

namespace gpu = zelmor_video::gpu;
namespace device = ovanti_platform::gpu;
namespace ring = zelmor_video_in::ring;
using zelmor::gui::thumbs::Thumbs;
constexpr std::uint32_t W = 1280, H = 720;

const std::expected<gpu::Gpu, std::string>& on_lavapipe() {
  static const std::expected<gpu::Gpu, std::string> made = []() -> std::expected<gpu::Gpu, std::string> {
    if (auto missing = device::use_lavapipe()) return std::unexpected(*missing);
    return gpu::Gpu::make(*device::vulkan_instance({.validation = false, .said = {}}));
  }();
  return made;
}

ring::VideoFrame frame(const gpu::Gpu& g, std::uint64_t n) {
  std::vector<std::uint8_t> texels(std::size_t{W} * H * 4, static_cast<std::uint8_t>(n));
  auto target = g.target(W, H, device::Format::Rgba8Unorm, false);
  g->device->write_texture(target.texture, texels, W * 4);
  return {ring::Gpu{zelmor_video::frame::image(zelmor_video::frame::GpuFrame::make(g, target)), ring::Layout::rgba},
          n, n, W, H};
}

struct Window {
  std::unique_ptr<ovanti_platform::window::Headless> display;
  std::unique_ptr<ovanti_platform::window::Window> window;
  std::optional<zelmor::gui::kit::testing::Headless> ui;
  std::uint64_t now = 1'000'000;

  std::optional<std::string> open() {
    auto d = ovanti_platform::window::open_headless();
    if (!d) return d.error().to_string();
    display = std::move(*d);
    auto w = display->open({.title = "bench", .size = {1280, 720}});
    if (!w) return w.error().to_string();
    window = std::move(*w);
    ui.emplace(ImVec2(1280, 720));
    return std::nullopt;
  }
  void draw(Thumbs& thumbs) {
    ImGui::NewFrame();
    ImGui::Begin("page");
    thumbs.refresh(now);
    benchmark::DoNotOptimize(thumbs.paint_mix("stage", {{0, 0}, {1280, 720}}));
    ImGui::End();
    ImGui::Render();
    now += 16'000;
  }
};

template <class F>
void with_thumbs(benchmark::State& state, F run) {
  const auto& made = on_lavapipe();
  if (!made) return state.SkipWithError(made.error().c_str());
  Window w;
  if (auto why = w.open()) return state.SkipWithError(why->c_str());
  zelmor_api::video::Wall wall;
  auto mix = ring::FrameRing::make(2);
  wall.set_mixes({{"stage", mix}});
  Thumbs thumbs = Thumbs::with_wall(wall, *made);
  w.draw(thumbs);
  run(w, thumbs, mix, *made);
}

void BM_EnginePictureReadBackUploadedDrawn(benchmark::State& state) {
  with_thumbs(state, [&](Window& w, Thumbs& thumbs, ring::FrameRing& mix, const gpu::Gpu& g) {
    std::uint64_t n = 0;
    for (auto _ : state) {
      state.PauseTiming();
      mix.push(frame(g, ++n));
      state.ResumeTiming();
      const std::uint64_t before = thumbs.uploads();
      while (thumbs.uploads() == before) w.draw(thumbs);
    }
  });
}
BENCHMARK(BM_EnginePictureReadBackUploadedDrawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedThumbnailPerFrame(benchmark::State& state) {
  with_thumbs(state, [&](Window& w, Thumbs& thumbs, ring::FrameRing& mix, const gpu::Gpu& g) {
    mix.push(frame(g, 1));
    while (thumbs.uploads() == 0) w.draw(thumbs);
    for (auto _ : state) w.draw(thumbs);
    if (thumbs.uploads() != 1) state.SkipWithError("an unchanged picture was uploaded again");
  });
}
BENCHMARK(BM_UnchangedThumbnailPerFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
