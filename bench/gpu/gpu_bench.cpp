// The GPU layer on Vulkan, on lavapipe (Mesa's software driver, so that
// every machine measures the same device): one full-screen pass at
// 1920×1080 and one 1920×1080 read-back into memory, each per second. The
// aim on 8 cores: 120 passes and 60 read-backs a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <vector>

#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"
#include "video/gpu.hpp"

namespace {

namespace gpu = zelmor_video::gpu;
namespace device = ovanti_platform::gpu;
constexpr std::uint32_t W = 1920, H = 1080;

// One Gpu for the process, without the validation layer; or why not.
const std::expected<gpu::Gpu, std::string>& on_lavapipe() {
  static const std::expected<gpu::Gpu, std::string> made = []() -> std::expected<gpu::Gpu, std::string> {
    if (auto missing = device::use_lavapipe()) return std::unexpected(*missing);
    return gpu::Gpu::make(*device::vulkan_instance({.validation = false, .said = {}}));
  }();
  return made;
}

// A 1920×1080 picture with something in it to sample.
gpu::Target source(const gpu::Gpu& g) {
  std::vector<std::uint8_t> texels(std::size_t{W} * H * 4);
  for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 7);
  auto target = g.target(W, H, device::Format::Rgba8Unorm, false);
  g->device->write_texture(target.texture, texels, W * 4);
  return target;
}

void BM_FullScreenPass(benchmark::State& state) {
  const auto& made = on_lavapipe();
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  const auto& g = *made;
  auto picture = source(g);
  auto target = g.target(W, H, device::Format::Rgba8Unorm, true);
  gpu::Binds binds;
  // As the render thread does: it never waits for the pass it submitted,
  // only, to keep a bounded queue, for the one two turns before.
  std::vector<std::uint64_t> submitted;
  for (auto _ : state) {
    auto encoder = g->device->encoder("zelmor-video frame");
    g.pass_timed(*encoder, g->copy_rgba, binds.get_with(g, picture.view, {}, 0), target.view);
    submitted.push_back(g->device->submit(encoder->finish()));
    if (submitted.size() > 2 && !g->device->poll(submitted[submitted.size() - 3], std::chrono::seconds(5)))
      state.SkipWithError("the pass did not finish");
  }
  if (!g->device->poll(std::nullopt, std::chrono::seconds(5)))
    state.SkipWithError("the passes did not finish");
  state.SetItemsProcessed(state.iterations());
  state.counters["passes/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FullScreenPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Readback(benchmark::State& state) {
  const auto& made = on_lavapipe();
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  const auto& g = *made;
  auto picture = source(g);
  gpu::Readback readback;
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    if (!g.read_format_into(readback, picture.view, W, H, device::Format::Bgra8Unorm, out))
      state.SkipWithError("the read-back failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * W * H * 4);
  state.counters["read-backs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Readback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
