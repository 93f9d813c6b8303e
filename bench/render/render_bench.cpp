// One mix drawn from a memory source through N looks (N = 1, 4, 8) and read
// back whole by one output every turn, in pictures a second: on the CPU
// reference device, whose passes are reference copies (so the figure is the
// engine's own cost), and on lavapipe, which runs the looks' real shaders.
// Aims on 8 cores: lavapipe at 1920×1080 at least 30 a second with 1 look
// and 10 with 8; the engine's own time per turn on the CPU device at 64×36
// with 8 looks under 0.5 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/gpu/cpu.hpp"
#include "platform/gpu/lavapipe.hpp"
#include "platform/gpu/vulkan.hpp"
#include "video/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace device = ovanti_platform::gpu;
namespace ring = zelmor_video_in::ring;
using namespace zelmor_video;
using namespace zelmor_video::engine;

constexpr const char* LOOK = R"(
@fragment fn main(in: Frag) -> @location(0) vec4f {
  let c = zelmor_pixel(in.uv);
  return vec4f(1.0 - c.r, c.g * 0.9, c.b, 1.0);
}
)";

// A look of 16 float parameters, each one read.
std::string sixteen_params() {
  std::string header = R"(/*{"INPUTS": [)";
  std::string body;
  for (int i = 0; i < 16; ++i) {
    header += std::string(i ? ", " : "") + R"({"NAME": "p)" + std::to_string(i) + R"(", "TYPE": "float"})";
    body += " + params.p" + std::to_string(i);
  }
  header += "]}*/\n";
  return header + "@fragment fn main(in: Frag) -> @location(0) vec4f {\n  let c = zelmor_pixel(in.uv);\n  return vec4f(c.r" +
         body + ", c.g, c.b, 1.0);\n}\n";
}

std::optional<gpu::Gpu> on(bool vulkan) {
  if (!vulkan) {
    static auto control = std::make_shared<device::CpuControl>();
    gpu::own_on_cpu(*control);
    auto made = gpu::Gpu::make(*device::cpu_instance(control));
    return made ? std::optional(*made) : std::nullopt;
  }
  if (device::use_lavapipe()) return std::nullopt;
  auto instance = device::vulkan_instance({});
  auto made = gpu::Gpu::make(*instance);
  return made ? std::optional(*made) : std::nullopt;
}

void BM_Render(benchmark::State& state, bool vulkan, std::uint32_t width, std::uint32_t height,
               bool params = false) {
  auto gpu = on(vulkan);
  if (!gpu) {
    state.SkipWithError("no device");
    return;
  }
  const fs::path folder = fs::temp_directory_path() / ("zelmor-render-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "look.wgsl") << (params ? sixteen_params() : std::string(LOOK));
  {
    FrameRing cam = FrameRing::make(4), mix = FrameRing::make(6);
    Engine engine = Engine::with_live(*gpu, live::Live::make());
    engine::Setup setup;
    setup.sources = {{"cam", cam}};
    OutputSetup out;
    out.name = "wall";
    out.ring = mix;
    out.slots = {{"a", "cam"}};
    for (int k = 0; k < state.range(0); ++k) {
      NodeSetup look;
      look.name = "look " + std::to_string(k);
      look.path = folder / "look.wgsl";
      // Every parameter set, a quarter of them driven live, the rest fixed
      // or on the beat: what the turn binds each frame.
      for (int i = 0; params && i < 16; ++i) {
        ParamSetup p;
        p.name = "p" + std::to_string(i);
        if (i % 4 == 0) p.drive = drive::Controller{};
        else if (i % 4 == 1) p.drive = drive::Beat{};
        else p.value = 0.01F * static_cast<float>(i);
        look.params.push_back(std::move(p));
      }
      out.nodes.push_back(std::move(look));
    }
    setup.outputs = {out};
    engine.set(setup);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t{width} * height * 4, 128);
    gpu::Readback readback;
    std::vector<std::uint8_t> rows;
    std::uint64_t now = 1'000'000'000;
    auto clock = [](HostTime at) { return Clock{at, static_cast<double>(at.nanos) / 1e9, 0, 120, 4, 0}; };
    std::uint64_t pictures = 0;
    // The first turns make targets and let the driver compile its pipelines.
    for (int warm = 0; warm < 4; ++warm) {
      now += 16'000'000;
      cam.push({ring::Memory{bytes, std::size_t{width} * 4, ring::Layout::rgba}, now, 0, width, height,
                zelmor_video_in::color::kBlank});
      Turn turn{std::nullopt, clock, HostTime{now}, false, true};
      engine.render(turn);
      if (auto latest = mix.latest())
        if (const auto* image = std::get_if<ring::Gpu>(&(*latest)->image))
          if (const auto* picture = frame::engine_picture(image->image))
            gpu->read_format_into(readback, picture->target.view, width, height, gpu::Format::Rgba8Unorm,
                                  rows);
    }
    for (auto _ : state) {
      now += 16'000'000;
      cam.push({ring::Memory{bytes, std::size_t{width} * 4, ring::Layout::rgba}, now, 0, width, height,
                zelmor_video_in::color::kBlank});
      Turn turn{std::nullopt, clock, HostTime{now}, false, true};
      engine.render(turn);
      auto latest = mix.latest();
      const auto* image = latest ? std::get_if<ring::Gpu>(&(*latest)->image) : nullptr;
      const auto* picture = image ? frame::engine_picture(image->image) : nullptr;
      if (!picture || !gpu->read_format_into(readback, picture->target.view, width, height,
                                             gpu::Format::Rgba8Unorm, rows)) {
        state.SkipWithError("no picture");
        break;
      }
      ++pictures;
    }
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

BENCHMARK_CAPTURE(BM_Render, cpu_1080p, false, 1920, 1080)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Render, cpu_64x36, false, 64, 36)->Arg(8)->Unit(benchmark::kMicrosecond);
// Two pixels a side leave the reference device next to nothing to draw: the
// engine's own time per turn with the device's per-pixel work taken out.
BENCHMARK_CAPTURE(BM_Render, cpu_2x2, false, 2, 2)->Arg(8)->Unit(benchmark::kMicrosecond);
// The same with 16 parameters set on each of the 8 looks: the turn's
// binding of parameters to their settings beside the bare turn above.
BENCHMARK_CAPTURE(BM_Render, cpu_2x2_params_16, false, 2, 2, true)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Render, lavapipe_1080p, true, 1920, 1080)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
