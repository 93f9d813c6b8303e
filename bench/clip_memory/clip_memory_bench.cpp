// What a video clip playing in a video mix costs a hub: `BM_ClipMemory`
// starts the built hub with no real devices in a temporary home and a private
// network namespace (clip_memory.py), once with its mix empty and once with a
// clip in it, and reads the difference of their resident memory after 15
// seconds of playing, three times over. Its counters are the medians in MB:
// a 10 s 1280 × 720 clip, the aim at most 40; a 2 s 4000 × 3000 one, decoded
// at the size the 1920 × 1080 mix draws, the aim at most 300.
// ZELMOR_BIN names another hub to measure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/script_figures.hpp"

namespace {

void BM_ClipMemory(benchmark::State& state) {
  const char* set = std::getenv("ZELMOR_BIN");
  const std::string hub = set && *set ? set : ZELMOR_HUB;
  for (auto _ : state) {
    const nlohmann::json figures =
        zelmor_bench::script_figures("ZELMOR_BIN='" + hub + "' python3 '" + ZELMOR_CLIP_MEMORY + "' --runs 3");
    if (!figures.is_object() || figures.empty()) {
      state.SkipWithError("the hub did not run (clip_memory.py says why)");
      return;
    }
    for (const auto& [name, figure] : figures.items()) {
      state.counters[name + "_mb"] = figure["mb"].get<double>();
      state.counters[name + "_anonymous_mb"] = figure["anonymous_mb"].get<double>();
      state.counters[name + "_fps"] = figure["fps"].get<double>();
      std::fprintf(stderr, "%s: %.1f MB (runs %s), %.1f MB of it anonymous, playing at %.1f fps\n", name.c_str(),
                   figure["mb"].get<double>(), figure["runs_mb"].dump().c_str(),
                   figure["anonymous_mb"].get<double>(), figure["fps"].get<double>());
    }
  }
}
BENCHMARK(BM_ClipMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
