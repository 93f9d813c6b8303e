// The window's pictures on lavapipe (the engine's device) and Mesa's
// surfaceless OpenGL: a 1280×720 engine picture read back, uploaded and
// drawn, one new frame each time (a screen refresh apart, the wait not
// timed); and an unchanged thumbnail as each frame of the window meets it
// (nothing read, nothing uploaded); and, on a
// private Xvfb, a projector window presenting a 30 fps mix for 10 s: the
// processor time of its presenting thread and the display refreshes it
// missed against its own refresh estimate. Reported, never asserted.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/gui/video/output_windows/output_windows.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "platform/video/tests/xserver.hpp"
#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"
#include "platform/window/window.hpp"
#include "tests/support/thread_cpu.hpp"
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
      // A picture is read at most once a screen refresh: the wait for the
      // next one is left out of the time.
      std::this_thread::sleep_for(std::chrono::milliseconds(17));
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


void BM_ProjectorWindowPresentingThirtyFramesASecond(benchmark::State& state) {
  const auto& made = on_lavapipe();
  if (!made) return state.SkipWithError(made.error().c_str());
  ovanti_platform::video::testing::XServer x;
  if (std::string why = x.start(1280, 720); !why.empty()) return state.SkipWithError(why.c_str());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  auto display = ovanti_platform::window::open_x11();
  if (!display) return state.SkipWithError(display.error().to_string().c_str());
  zelmor_api::video::Wall wall;
  auto ring_of_output = ring::FrameRing::make(2);
  wall.set_outputs({{"projector", ring_of_output}});
  zelmor::gui::view::View view;
  view.display_names = {"screen"};
  zelmor_api::shaders::VideoOutput output;
  output.name = "projector";
  output.window = true;
  view.video_outputs = {output};
  zelmor::gui::output_windows::Hooks hooks;
  hooks.open = [&](const ovanti_platform::window::Spec& spec) { return (*display)->open(spec); };
  // Every display refresh the presenter reports, on its own thread.
  std::mutex lock;
  std::vector<std::uint64_t> ticks;
  auto heard = std::make_shared<ring::Listener>([&] {
    if (auto paced = ring_of_output.paced(ovanti_time::HostTime::now())) {
      std::lock_guard held(lock);
      ticks.push_back(paced->time.nanos);
    }
  });
  ring_of_output.on_refresh(heard);
  const std::optional<zelmor_video::gpu::Gpu> gpu = *made;
  double cpu = 0, presented = 0, missed = 0, period_ms = 0, pushed = 0;
  for (auto _ : state) {
    zelmor::gui::output_windows::VideoWindows windows;
    std::atomic<bool> producing{true};
    // The mix: a new 1280 × 720 engine picture every 33.3 ms, stamped now.
    std::jthread mix([&] {
      std::uint64_t n = 0;
      auto due = std::chrono::steady_clock::now();
      while (producing) {
        auto f = frame(*made, ++n);
        f.time = ovanti_time::HostTime::now().nanos;
        ring_of_output.push(std::move(f));
        due += std::chrono::microseconds(33'333);
        std::this_thread::sleep_until(due);
      }
    });
    const auto shown_for = [&](std::chrono::steady_clock::duration d) {
      const auto end = std::chrono::steady_clock::now() + d;
      while (std::chrono::steady_clock::now() < end) {
        (void)windows.show(view, wall, gpu, hooks);
        (*display)->wait(std::chrono::milliseconds(50));
      }
    };
    // A second to open and settle, then 10 s measured.
    shown_for(std::chrono::seconds(1));
    const auto from = zelmor_testing::thread_cpu_ns("ovanti-zelmor v");
    const std::uint64_t pushed_from = ring_of_output.pushed();
    {
      std::lock_guard held(lock);
      ticks.clear();
    }
    shown_for(std::chrono::seconds(10));
    const auto to = zelmor_testing::thread_cpu_ns("ovanti-zelmor v");
    pushed = static_cast<double>(ring_of_output.pushed() - pushed_from);
    producing = false;
    if (!from || !to) return state.SkipWithError("no presenting thread ran");
    cpu = static_cast<double>(*to - *from) / 1e9;
    std::lock_guard held(lock);
    const auto paced = ring_of_output.paced(ovanti_time::HostTime::now());
    const double period = paced ? static_cast<double>(paced->period.count()) : 16'666'667.0;
    period_ms = period / 1e6;
    presented = static_cast<double>(ticks.size());
    missed = 0;
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      const double gap = static_cast<double>(ticks[i] - ticks[i - 1]) / period;
      if (gap > 1.5) missed += std::round(gap) - 1;
    }
  }
  state.counters["cpu_percent"] = cpu / 10.0 * 100.0;
  state.counters["cpu_ms_per_refresh"] = presented > 0 ? cpu * 1000.0 / presented : 0;
  state.counters["refreshes"] = presented;
  state.counters["missed"] = missed;
  state.counters["period_ms"] = period_ms;
  state.counters["frames_pushed"] = pushed;
}
BENCHMARK(BM_ProjectorWindowPresentingThirtyFramesASecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
