// Reading a configuration of many tables: a machine configuration of N
// tables and rows, and an inputs file of N channel rows (whose rows are
// looked through for ones declared twice). Each must grow in step with N;
// the complexity line says how it grows.
#include <benchmark/benchmark.h>

#include <string>

#include "ovanti-zelmor/setup/config/files.hpp"

namespace {

using zelmor::config::files::Layer;
using zelmor::config::files::OpenedConfig;
using zelmor::config::files::Parts;

// Half plain tables of keys this hub does not read, half destination rows.
std::string machine(std::int64_t n) {
  std::string t = "[osc]\nlisten_port = 9000\n";
  for (std::int64_t i = 0; i < n / 2; ++i)
    t += "[extra" + std::to_string(i) + "]\nx = " + std::to_string(i) + "\n";
  for (std::int64_t i = 0; i < n / 2; ++i) {
    t += "[[dest]]\nname = \"d" + std::to_string(i) +
         "\"\nhost = \"127.0.0.1\"\nport = " + std::to_string(1000 + i % 60000) + "\n";
  }
  return t;
}

std::string inputs(std::int64_t n) {
  std::string t = "format = 1\n[[input]]\nname = \"local\"\n";
  for (std::int64_t i = 0; i < n; ++i)
    t += "[[input.channel]]\nname = \"c" + std::to_string(i) + "\"\nkind = \"osc\"\n";
  return t;
}

void read_machine(benchmark::State& state) {
  const std::string text = machine(state.range(0));
  const Parts parts{OpenedConfig::shipped_as(Layer::inputs, "default"),
                    OpenedConfig::shipped_as(Layer::outputs, "default"),
                    {},
                    {}};
  for (auto _ : state) {
    auto config = zelmor::config::files::parse_blamed(text, "bench", parts);
    if (!config) state.SkipWithError("the configuration does not read");
    benchmark::DoNotOptimize(config);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(read_machine)->RangeMultiplier(2)->Range(10000, 80000)->Complexity()->Unit(benchmark::kMillisecond);

void read_inputs(benchmark::State& state) {
  const std::string text = inputs(state.range(0));
  for (auto _ : state) {
    auto opened = OpenedConfig::parse(Layer::inputs, "default", false, text, std::nullopt);
    if (!opened) state.SkipWithError("the inputs file does not read");
    benchmark::DoNotOptimize(opened);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(read_inputs)->RangeMultiplier(2)->Range(10000, 80000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
