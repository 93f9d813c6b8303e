// What the plug-in picker's model costs the main thread each frame it shows
// a catalogue of 2,000 scanned plug-ins (1,000 plug-ins of 200 vendors, each
// in both formats): the entries made afresh, the entries kept while the
// catalogue stays, and the list a tab and a search show.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/plugins/picker.hpp"

namespace {

namespace plugins = zelmor::gui::plugins;
using plugins::PluginFormat;
using plugins::PluginInfo;

std::vector<PluginInfo> catalogue() {
  std::vector<PluginInfo> out;
  for (int i = 0; i < 1000; ++i)
    for (const auto format : {PluginFormat::clap, PluginFormat::vst3}) {
      const bool clap = format == PluginFormat::clap;
      out.push_back({format, fmt::format("com.vendor{}.fx{}", i % 200, i), fmt::format("Écho Süß {:04}", (i * 7919) % 1000),
                     fmt::format("Vendor {}", i % 200), fmt::format("/usr/lib/{}/fx{}.{}", clap ? "clap" : "vst3", i,
                                                                   clap ? "clap" : "vst3")});
    }
  return out;
}

void BM_EntriesMadeAfresh(benchmark::State& state) {
  const auto all = catalogue();
  for (auto _ : state) benchmark::DoNotOptimize(plugins::Picker::entries(all));
}
BENCHMARK(BM_EntriesMadeAfresh)->Unit(benchmark::kMicrosecond);

void BM_EntriesKept(benchmark::State& state) {
  const auto all = catalogue();
  plugins::Picker p;
  p.entries_of(all);
  for (auto _ : state) benchmark::DoNotOptimize(p.entries_of(all).size());
}
BENCHMARK(BM_EntriesKept)->Unit(benchmark::kMicrosecond);

void BM_Listed(benchmark::State& state) {
  const auto all = catalogue();
  plugins::Picker p;
  p.search = state.range(0) == 0 ? "" : "  VENDOR 1 ";
  const auto& entries = p.entries_of(all);
  for (auto _ : state) benchmark::DoNotOptimize(p.listed(entries));
}
BENCHMARK(BM_Listed)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
