// What an idle hub holds: `BM_IdleHub` starts the built hub with no real
// devices in a temporary home and a private network namespace three times
// (idle_memory.py), and after 8 seconds of idling reads its resident memory
// and threads. Its counters are the medians in MB, the aim under 16; the
// resident memory by mapping (the program's code and data, the heap, other
// anonymous memory, the largest libraries) is printed beside.
// ZELMOR_BIN names another hub to measure.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/script_figures.hpp"

namespace {

void BM_IdleHub(benchmark::State& state) {
  const char* set = std::getenv("ZELMOR_BIN");
  const std::string hub = set && *set ? set : ZELMOR_HUB;
  for (auto _ : state) {
    const nlohmann::json figures =
        zelmor_bench::script_figures("ZELMOR_BIN='" + hub + "' python3 '" + ZELMOR_IDLE_MEMORY + "' --runs 3");
    if (!figures.is_object() || !figures.contains("rss_mb")) {
      state.SkipWithError("the hub did not run (idle_memory.py says why)");
      return;
    }
    state.counters["rss_mb"] = figures["rss_mb"].get<double>();
    state.counters["pss_mb"] = figures["pss_mb"].get<double>();
    state.counters["threads"] = figures["threads"].get<double>();
    std::string mappings;
    for (const auto& [kind, mb] : figures["mappings_mb"].items())
      mappings += fmt::format("{}{} {}", mappings.empty() ? "" : ", ", kind, mb.dump());
    std::fprintf(stderr, "idle hub: %.2f MB resident (runs %s), %d threads; by mapping (MB): %s\n",
                 figures["rss_mb"].get<double>(), figures["rss_runs_mb"].dump().c_str(),
                 figures["threads"].get<int>(), mappings.c_str());
  }
}
BENCHMARK(BM_IdleHub)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
