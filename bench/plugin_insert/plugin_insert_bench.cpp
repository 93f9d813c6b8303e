// A plug-in in the mix, against the real-time budget of one 128-frame block
// at 48 kHz (2.667 ms):
// - a stereo block through `HalvoInsert` running the built-in CLAP test gain
//   through its seat, against `FixtureInsert` (the plain gain loop the mix
//   had before plug-ins); the insert's overhead is the difference (target:
//   under 0.5 % of the budget);
// - a mixer block with eight such inserts on `main`, against the same block
//   with none (target: under 3 %);
// - the catalogue's scan of 50 CLAP bundles with a warm cache, against one
//   with no cache (every bundle loaded).
// The figures are printed at the end; each is the least of the repetitions.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "halvo-host/catalog.hpp"
#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "ovanti-mix/core.hpp"
#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/audio/plugins/insert.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelmor::plugins;
using halvo_host::clap::instance::ClapPluginInstance;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 128;
constexpr std::uint32_t kChannels = 2;
constexpr double kBudgetNs = 1e9 * kBlock / kRate;

double least(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

double cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

// The built-in CLAP gain, activated and in a seat, as the insert runs it.
struct GainInsert {
  std::unique_ptr<ClapPluginInstance> instance;
  std::unique_ptr<HalvoInsert> insert;

  explicit GainInsert(std::uint64_t tag) {
    auto entry = halvo_host::clap::entry::in_process(&fixture::gain_entry());
    instance = std::move(*ClapPluginInstance::from_entry(
        *entry, fixture::kGainId, "gain", halvo_host::replica::Static{fixture::kGainId, nullptr}));
    fixture::gain_seen().record = false;
    auto processor = std::move(*instance->activate(kRate, kBlock));
    auto seat = Seat::empty();
    seat->install(Live(std::move(processor), tag), TransportState{}, std::nullopt);
    insert = std::make_unique<HalvoInsert>(seat, kChannels, kBlock, tag);
  }
  ~GainInsert() {
    if (insert) insert->seat()->swap(std::nullopt);
    if (instance) instance->deactivate();
  }
};

std::vector<float> stereo_block() {
  std::vector<float> block(kBlock * kChannels);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  return block;
}

// Each iteration restores the block and runs the insert once; the restoring
// costs both runs the same, so it drops out of the difference.
void time_insert(benchmark::State& state, ovanti_mix::Insert& insert) {
  auto block = stereo_block();
  const auto fresh = block;
  for (auto _ : state) {
    std::copy(fresh.begin(), fresh.end(), block.begin());
    insert.process(block);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
}

void BM_FixtureInsert(benchmark::State& state) {
  ovanti_mix::FixtureInsert insert(1, 0.5f);
  time_insert(state, insert);
}
void BM_HalvoInsertClapGain(benchmark::State& state) {
  GainInsert gain(1);
  time_insert(state, *gain.insert);
}
BENCHMARK(BM_FixtureInsert)
    ->Iterations(200000)
    ->Repetitions(7)
    ->ReportAggregatesOnly()
    ->ComputeStatistics("min", least);
BENCHMARK(BM_HalvoInsertClapGain)
    ->Iterations(200000)
    ->Repetitions(7)
    ->ReportAggregatesOnly()
    ->ComputeStatistics("min", least);

// ---- a mixer block with eight inserts on `main` ----

std::uint64_t host_of(std::uint64_t frame) {
  return 1'000'000'000 + frame * 1'000'000'000 / kRate;
}

struct MixRig {
  std::optional<ovanti_tape::audio::AudioWriter> clock;
  std::vector<ovanti_tape::audio::AudioWriter> writers;
  std::unique_ptr<ovanti_mix::Mixer> mixer;
  std::vector<std::unique_ptr<GainInsert>> gains;
  std::vector<float> block = stereo_block();
  std::uint64_t frames = 0;

  explicit MixRig(int inserts) {
    using namespace ovanti_mix;
    auto [cw, cr] = ovanti_tape::audio::ring(kRate, kChannels);
    clock.emplace(std::move(cw));
    mixer = std::make_unique<Mixer>(
        kRate, kChannels, kBlock, ovanti_tape::audio::AudioTape(std::move(cr), kChannels, kRate, 2 * kRate));
    MixPlan plan;
    plan.delay = Duration::from_millis(10);
    NamedTapes tapes;
    for (int s = 0; s < 4; ++s) {
      auto [w, r] = ovanti_tape::audio::ring(kRate, kChannels);
      writers.push_back(std::move(w));
      const std::string name = "tape " + std::to_string(s);
      tapes.emplace_back(name, ovanti_tape::audio::AudioTape(std::move(r), kChannels, kRate, 2 * kRate));
      MixInput in;
      in.source = MixSource::tape(name);
      in.slot = s;
      in.gain = 0.5f;
      plan.inputs.push_back(in);
    }
    mixer->set_plan(plan, std::move(tapes));
    mixer->set_monitor(MonitorPlan{{MonitorEntry{"main", std::nullopt}}});
    ChainLayout layout;
    NewInserts made;
    for (int i = 0; i < inserts; ++i) {
      const auto tag = static_cast<std::uint64_t>(i + 1);
      gains.push_back(std::make_unique<GainInsert>(tag));
      layout.push(InsertAt::main(), tag, false);
      made.emplace_back(tag, std::move(gains.back()->insert));
    }
    mixer->chains().apply(layout, std::move(made));
    for (int b = 0; b < 50; ++b) step(nullptr);
  }
  ~MixRig() {
    // The inserts go before their instances.
    mixer.reset();
    for (auto& g : gains) g->instance->deactivate(), g->instance.reset();
  }
  void step(benchmark::State* state) {
    clock->push(block, host_of(frames));
    for (auto& w : writers) w.push(block, host_of(frames));
    frames += kBlock;
    const double t0 = cpu_ns();
    mixer->pump();
    const bool made = mixer->poll(host_of(frames));
    const double t1 = cpu_ns();
    if (state != nullptr) {
      if (!made) state->SkipWithError("no block was made");
      state->SetIterationTime((t1 - t0) / 1e9);
    }
  }
};

void BM_MixerBlock(benchmark::State& state) {
  MixRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) rig.step(&state);
}
BENCHMARK(BM_MixerBlock)
    ->Arg(0)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(20000)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->ComputeStatistics("min", least);

// ---- the catalogue's scan ----

struct Bundles {
  fs::path dir = fs::temp_directory_path() / ("zelmor-bench-bundles-" + std::to_string(::getpid()));
  Bundles() {
    fs::remove_all(dir);
    fs::create_directories(dir / "clap");
    for (int i = 0; i < 50; ++i)
      fs::copy_file(HALVO_CLAP_GAIN, dir / "clap" / ("gain-" + std::to_string(i) + ".clap"));
  }
  ~Bundles() { fs::remove_all(dir); }
};

void BM_CatalogScan(benchmark::State& state) {
  const bool cached = state.range(0) != 0;
  Bundles bundles;
  halvo_host::catalog::CatalogPaths paths{{bundles.dir / "clap"}, {}, std::nullopt};
  if (cached) {
    paths.cache = bundles.dir / "catalog-cache.json";
    halvo_host::catalog::PluginCatalog::load_or_scan_in(paths);
  }
  for (auto _ : state) {
    auto found = halvo_host::catalog::PluginCatalog::load_or_scan_in(paths);
    if (found.entries.size() != 50) state.SkipWithError("not every bundle was listed");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_CatalogScan)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly();

// Collects the least of the repetitions of the named runs, for the summary.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.aggregate_name != "min" && r.aggregate_name != "median") continue;
      const double ns = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (r.aggregate_name == "min" && r.run_name.function_name == "BM_FixtureInsert") fixture = ns;
      if (r.aggregate_name == "min" && r.run_name.function_name == "BM_HalvoInsertClapGain") halvo = ns;
      if (r.aggregate_name == "min" && name == "BM_MixerBlock/0") plain = ns;
      if (r.aggregate_name == "min" && name == "BM_MixerBlock/8") eight = ns;
      if (r.aggregate_name == "median" && name == "BM_CatalogScan/0") uncached = ns;
      if (r.aggregate_name == "median" && name == "BM_CatalogScan/1") cached = ns;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double fixture = 0, halvo = 0, plain = 0, eight = 0, uncached = 0, cached = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  const double overhead = summary.halvo - summary.fixture;
  std::printf(
      "\nHalvoInsert + CLAP gain: %.0f ns a block, FixtureInsert: %.0f ns; overhead %.0f ns = %.3f %% of the "
      "%.2f ms budget (target < 0.5 %%)\n",
      summary.halvo, summary.fixture, overhead, 100.0 * overhead / kBudgetNs, kBudgetNs / 1e6);
  std::printf(
      "mixer block: %.0f ns with no insert, %.0f ns with 8 on main = %.2f %% of the budget; the 8 inserts "
      "add %.2f %% (target < 3 %%)\n",
      summary.plain, summary.eight, 100.0 * summary.eight / kBudgetNs,
      100.0 * (summary.eight - summary.plain) / kBudgetNs);
  std::printf("catalogue scan of 50 bundles: %.3f ms uncached, %.3f ms cached (%.1fx faster)\n",
              summary.uncached / 1e6, summary.cached / 1e6,
              summary.cached > 0 ? summary.uncached / summary.cached : 0.0);
  return 0;
}
