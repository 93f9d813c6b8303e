// The cost an edit adds on the request path: copying a capture, and diffing
// the captures before and after one change, as the setup grows. A list whose
// keys all stay where they stand is compared in one walk, without a copy.
#include <benchmark/benchmark.h>

#include "ovanti-zelmor/setup/documents/diff.hpp"

namespace {

using namespace zelmor::documents;

Doc setup(int n) {
  Doc doc;
  for (int i = 0; i < n; ++i) {
    const std::string name = "ch" + std::to_string(i);
    doc.inputs.push_back(InputChannel::make(name, zelmor::inputs::InputKind::osc));
    doc.gains.push_back({"local·" + name, 1.0F});
    DestConfig dest;
    dest.name = "dest" + std::to_string(i);
    dest.filter = {"/zelmor/local"};
    doc.dests.push_back(std::move(dest));
    PluginItem slot;
    slot.name = "eq" + std::to_string(i);
    slot.point.channel = "local·" + name;
    for (std::uint32_t p = 0; p < 16; ++p) slot.values.emplace_back(p, 0.5);
    doc.plugins.push_back(std::move(slot));
  }
  doc.settings.vibe_text = std::string(4096, 'v');
  doc.routing_texts["default"] = std::string(4096, 'r');
  return doc;
}

void BM_CopyACapture(benchmark::State& state) {
  const Doc doc = setup(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Doc copy = doc;
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_CopyACapture)->Arg(16)->Arg(128)->Arg(1024);

void BM_DiffOneGainChange(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Doc before = setup(n);
  Doc after = before;
  after.gains[static_cast<std::size_t>(n / 2)].gain = 0.5F;
  for (auto _ : state) benchmark::DoNotOptimize(diff(before, after));
  state.SetComplexityN(n);
}
BENCHMARK(BM_DiffOneGainChange)->Arg(16)->Arg(128)->Arg(1024)->Complexity();

// A channel added in the middle and one taken out: the keys no longer stand
// where they stood, so the general walk runs. Target: under 0.5 ms at 1024.
void BM_DiffOneInsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Doc before = setup(n);
  Doc after = before;
  after.inputs.insert(after.inputs.begin() + n / 2, InputChannel::make("new", zelmor::inputs::InputKind::osc));
  after.gains.insert(after.gains.begin() + n / 2, Gain{"local·new", 1.0F});
  for (auto _ : state) benchmark::DoNotOptimize(diff(before, after));
  state.SetComplexityN(n);
}
BENCHMARK(BM_DiffOneInsert)->Arg(16)->Arg(128)->Arg(1024)->Complexity();

void BM_DiffOneRemoval(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Doc before = setup(n);
  Doc after = before;
  after.inputs.erase(after.inputs.begin() + n / 2);
  after.gains.erase(after.gains.begin() + n / 2);
  after.plugins.erase(after.plugins.begin() + n / 2);
  for (auto _ : state) benchmark::DoNotOptimize(diff(before, after));
  state.SetComplexityN(n);
}
BENCHMARK(BM_DiffOneRemoval)->Arg(16)->Arg(128)->Arg(1024)->Complexity();

}  // namespace

BENCHMARK_MAIN();
