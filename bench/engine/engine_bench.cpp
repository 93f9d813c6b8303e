// The engine's per-setup and per-status costs on the CPU reference device:
// applying a setup equal to the running one (8 mixes of 4 looks each, every
// look kept) and refreshing the status list when nothing changed, which
// must allocate nothing. The aim: under 50 µs each.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "ovanti-rt/alloc_count.hpp"
#include "platform/gpu/cpu.hpp"
#include "video/engine.hpp"

namespace {

namespace fs = std::filesystem;
namespace device = ovanti_platform::gpu;
using namespace zelmor_video;
using namespace zelmor_video::engine;

// Everything a run needs before timing starts: a temporary folder with one shader, an engine on
// the CPU device, and a setup of 8 sources and 8 mixes. The constructor applies the setup once, so
// the first timed call of either benchmark already finds it running.
struct Rig {
  fs::path folder = fs::temp_directory_path() / ("zelmor-engine-bench-" + std::to_string(::getpid()));
  std::shared_ptr<device::CpuControl> control = std::make_shared<device::CpuControl>();
  // Optional because an Engine can only be made from the Gpu that the constructor body builds.
  // Declared after `control`, it is destroyed before it.
  std::optional<Engine> engine;
  engine::Setup setup;

  Rig() {
    fs::create_directories(folder);
    // The stream is a temporary, closed at the end of this statement, so the shader is complete on
    // disk before `set` runs below.
    std::ofstream(folder / "look.fs") << R"(/*{"INPUTS": [{"NAME": "gain", "TYPE": "float"}, {"NAME": "on", "TYPE": "bool"}]}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * gain * float(on); }
)";
    gpu::own_on_cpu(*control);
    auto made = gpu::Gpu::make(*device::cpu_instance(control));
    engine.emplace(Engine::with_live(*made, live::Live::make()));
    for (int s = 0; s < 8; ++s) setup.sources.push_back({"cam " + std::to_string(s), FrameRing()});
    for (int m = 0; m < 8; ++m) {
      OutputSetup mix;
      mix.name = "mix " + std::to_string(m);
      // Slot names must match the source names above. "cam 0" feeds the `key` of all mixes, and in
      // mix 0 both slots.
      mix.slots = {{"in", "cam " + std::to_string(m)}, {"key", "cam 0"}};
      for (int k = 0; k < 4; ++k) {
        NodeSetup look;
        look.name = "look " + std::to_string(k);
        look.path = folder / "look.fs";
        look.params = {{drive::Controller{}, "gain", std::nullopt, std::nullopt, std::nullopt},
                       {drive::Fixed{}, "on", 1.0F, std::nullopt, std::nullopt}};
        mix.nodes.push_back(std::move(look));
      }
      setup.outputs.push_back(std::move(mix));
    }
    engine->set(setup);
  }
  ~Rig() {
    // With an error code, a failed removal throws no filesystem_error, which would end the process
    // from a destructor.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
};

void BM_SetUnchanged(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) rig.engine->set(rig.setup);
  state.counters["compiled nodes"] = static_cast<double>(rig.engine->next_node());
}
BENCHMARK(BM_SetUnchanged)->Unit(benchmark::kMicrosecond);

void BM_StatusUnchanged(benchmark::State& state) {
  Rig rig;
  std::vector<OutputStatus> list;
  // One untimed refresh first, so the growth of the empty list isn't counted.
  rig.engine->status_into(list);
  std::uint64_t allocations = 0, rounds = 0;
  for (auto _ : state) {
    const auto before = ovanti_rt::allocations();
    benchmark::DoNotOptimize(rig.engine->status_into(list));
    allocations += ovanti_rt::allocations() - before;
    ++rounds;
  }
  // Divided as doubles, so a rare allocation still shows: 1 in 1,000 rounds reads 0.001, not 0.
  state.counters["allocations per refresh"] = static_cast<double>(allocations) / static_cast<double>(rounds);
}
BENCHMARK(BM_StatusUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
