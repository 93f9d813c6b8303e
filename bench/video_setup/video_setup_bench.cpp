// The video setup put into the engine on the plane thread: 8 video mixes of
// 4 looks each and 4 outputs, applied as they stand and installed with one
// look's amount changed (the comparison, the join of the routing and the
// looks, the readers and the engine's setup). Target under 1 ms each.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace {

using namespace zelmor;
namespace sh = zelmor_api::shaders;

constexpr int kMixes = 8, kLooks = 4, kOutputs = 4;

struct Setup {
  std::unique_ptr<plane::Store> store;
  std::vector<sh::VideoMix> looks;
  std::vector<routing::MixSlots> mixes;
  std::vector<sh::VideoOutput> outputs;

  Setup() {
    const config::Config config;
    plane::StoreInit init;
    init.sync = plane::Sync::from_config(config);
    init.setup = plane::Setup::from_config(config);
    store = plane::Store::make(std::move(init));
    for (int m = 0; m < kMixes; ++m) {
      const std::string name = fmt::format("mix{}", m);
      mixes.push_back(
          {name, {{"cam", "local\u00B7cam"}, {"plate", fmt::format("local\u00B7plate{}", m)}}, std::nullopt});
      sh::VideoMix chain;
      chain.name = name;
      for (int l = 0; l < kLooks; ++l)
        chain.shaders.push_back(
            sh::ShaderSlot{.name = fmt::format("look{}", l), .file = fmt::format("look{}.wgsl", l)});
      looks.push_back(std::move(chain));
    }
    for (int o = 0; o < kOutputs; ++o)
      outputs.push_back(sh::VideoOutput{.name = fmt::format("out{}", o), .mix = fmt::format("mix{}", o)});
    store->video_edits().install_video(looks, mixes, outputs);
  }
};

void BM_ApplyVideoUnchanged(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.store->video_edits().apply_video();
}
BENCHMARK(BM_ApplyVideoUnchanged)->Unit(benchmark::kMicrosecond);

void BM_InstallVideoOneLookChanged(benchmark::State& state) {
  Setup s;
  float amount = 1.0F;
  for (auto _ : state) {
    amount = amount == 1.0F ? 0.5F : 1.0F;
    std::vector<sh::VideoMix> looks = s.looks;
    looks[3].shaders[2].amount = amount;
    s.store->video_edits().install_video(std::move(looks), s.mixes, s.outputs);
  }
}
BENCHMARK(BM_InstallVideoOneLookChanged)->Unit(benchmark::kMicrosecond);

void BM_InstallVideoEqualLists(benchmark::State& state) {
  Setup s;
  for (auto _ : state) s.store->video_edits().install_video(s.looks, s.mixes, s.outputs);
}
BENCHMARK(BM_InstallVideoEqualLists)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
