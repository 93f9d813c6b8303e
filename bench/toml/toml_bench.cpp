// Parsing and rendering a ~100 KB setup file with our lossless document,
// beside toml++ parsing the same text; prints both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <toml++/toml.h>

#include "ovanti-toml/document.hpp"

namespace {

// A machine configuration as people write them, grown to ~100 KB: comments,
// every value kind, inline tables, arrays of tables with nested rows.
std::string setup_text() {
  std::string t =
      "# zelmor.toml — generated for the benchmark\n"
      "mode = \"run\"   # run | replay | mesh\n"
      "hide_announced = false\n\n"
      "[osc]\nport = 9000\nbind = \"0.0.0.0\"\nextra_ports = [9001, 9002, 9003]\n\n"
      "[audio]\nsample_rate = 48_000\nbuffer_frames = 256   # small\ngain_db = -3.5\n\n";
  int i = 0;
  while (t.size() < 100 * 1024) {
    const std::string n = std::to_string(i);
    t += "# input " + n + "\n[[input]]\nname = \"input-" + n + "\"\ndevice = 'Device \"" + n +
         "\"'\ngain = 0.7500000298023224\nenabled = true\n";
    for (int c = 0; c < 2; ++c) {
      t += "\n  [[input.channel]]\n  name = \"" + std::string(c ? "R" : "L") + "\"\n  index = " + std::to_string(c) +
           "\n  filter = [\"/in/" + n + "/*\", \"-/in/" + n + "/noise\"]   # routed\n";
    }
    t += "\n[[dest]]\nname = \"dest-" + n + "\"\nhost = \"10.0.0." + std::to_string(i % 250) + "\"\nport = " +
         std::to_string(7000 + i) + "\nlatency_ms = 12.25\nextra = { bundle = true, max_size = 1_472, tags = [\"a\", 'b'] }\n"
         "started = 2024-03-01T19:30:00Z\n\n";
    ++i;
  }
  return t;
}

const std::string& text() {
  static const std::string t = setup_text();
  return t;
}

void ours_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = ovanti_toml::Document::parse(text());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(ours_parse)->Unit(benchmark::kMicrosecond);

void ours_render(benchmark::State& state) {
  auto doc = ovanti_toml::Document::parse(text());
  for (auto _ : state) {
    auto out = doc->render();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(ours_render)->Unit(benchmark::kMicrosecond);

void tomlpp_parse(benchmark::State& state) {
  for (auto _ : state) {
    auto table = toml::parse(text());
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(tomlpp_parse)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration for the ratio.
class Keeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> us;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) us[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  auto check = ovanti_toml::Document::parse(text());
  if (!check || check->render() != text()) {
    std::fprintf(stderr, "the benchmark's text does not round-trip\n");
    return 1;
  }
  Keeper keeper;
  benchmark::RunSpecifiedBenchmarks(&keeper);
  const double ours = keeper.us["ours_parse"], peer = keeper.us["tomlpp_parse"];
  if (ours > 0 && peer > 0) {
    std::printf("\n%zu bytes: parse ours %.1f us, toml++ %.1f us; ours/toml++ = %.2f (target <= 1.00); render %.1f us\n",
                text().size(), ours, peer, ours / peer, keeper.us["ours_render"]);
  }
  benchmark::Shutdown();
  return 0;
}
