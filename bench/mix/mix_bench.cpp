// One mixer block against the real-time budget: 128 frames of 16 stereo
// channels, each read from its own tape at its aligned time, summed into
// `main` and three slot mixes with gains and pans, every mix through its
// limiter (switched on). The budget is one block period at 48 kHz (2.67 ms);
// the target is under 2 % of it. The floor is a plain loop that sums the same
// 16 blocks into 4 mixes with a gain each, with nothing else. A second run
// has the sources' clocks 20 ppm off the hub's, so every tape is resampled.
//
// Writing the tapes is the capture side's work, so only `pump` and `poll`
// are timed (manual time per block).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ovanti-mix/core.hpp"
#include "tests/support/budget.hpp"
#include "ovanti-tape/ring.hpp"

namespace {

using namespace ovanti_mix;
using ovanti_tape::audio::AudioTape;
using ovanti_tape::audio::AudioWriter;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 128;
constexpr std::uint32_t kChannels = 2;
constexpr int kSources = 16;
constexpr int kSlotMixesUsed = 3;  // with `main`, four mixes
constexpr double kBudgetNs = 1e9 * kBlock / kRate;

// `phase` moves a source's frames that many frames later against the hub's.
std::uint64_t host_of(std::uint64_t frame, double ppm = 0, double phase = 0) {
  const double rate = kRate * (1.0 + ppm * 1e-6);
  return 1'000'000'000 +
         static_cast<std::uint64_t>(std::llround((static_cast<double>(frame) + phase) * 1e9 / rate));
}

struct Source {
  AudioWriter writer;
  std::uint64_t frames = 0;
  std::vector<float> block;
  double ppm = 0;  // how far this source's clock is off the hub's
  double phase = 0;
  void write() {
    writer.push(block, host_of(frames, ppm, phase));
    frames += kBlock;
  }
};

struct Setup {
  std::unique_ptr<Source> clock;
  std::vector<Source> sources;
  std::unique_ptr<Mixer> mixer;

  // `ppm` off the hub clock, the tapes are interpolated; on it, copied.
  explicit Setup(double ppm, double phase = 0) {
    auto [cw, cr] = ovanti_tape::audio::ring(kRate, kChannels);
    clock = std::make_unique<Source>(Source{std::move(cw), 0, std::vector<float>(kBlock * kChannels, 0.0f)});
    mixer = std::make_unique<Mixer>(kRate, kChannels, kBlock,
                                    AudioTape(std::move(cr), kChannels, kRate, 2 * kRate));
    MixPlan plan;
    plan.delay = Duration::from_millis(10);
    NamedTapes tapes;
    MonitorPlan monitor{{MonitorEntry{"main", std::nullopt}}};
    for (int m = 0; m < kSlotMixesUsed; ++m)
      monitor.entries.push_back({"mix " + std::to_string(m), MonitorSum{}});
    for (int s = 0; s < kSources; ++s) {
      // As the hub's inputs, the source writes into its tape's buffer itself.
      auto [w, tape] = AudioTape::with_writer(kRate, kChannels, kRate, 2 * kRate);
      std::vector<float> block(kBlock * kChannels);
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = 0.3f * std::sin(0.01f * (i + 37 * s));
      sources.push_back(Source{std::move(w), 0, std::move(block), ppm, phase});
      const std::string name = "tape " + std::to_string(s);
      tapes.emplace_back(name, std::move(tape));
      MixInput in;
      in.source = MixSource::tape(name);
      in.slot = s;
      in.gain = 0.5f + 0.02f * s;
      in.pan = -0.8f + 0.1f * s;
      plan.inputs.push_back(in);
      for (int m = 0; m < kSlotMixesUsed; ++m) {
        auto& sum = *monitor.entries[m + 1].sum;
        sum.mix_slot = static_cast<std::uint64_t>(m + 1);
        sum.gains.emplace_back(s, 0.25f + 0.1f * m);
        sum.pans.emplace_back(s, 0.05f * s - 0.4f);
      }
    }
    mixer->set_plan(plan, std::move(tapes));
    mixer->set_monitor(monitor);
    ChainLayout layout;
    layout.limiters.push_back({InsertAt::main(), true, 1.0f});
    for (int m = 0; m < kSlotMixesUsed; ++m)
      layout.limiters.push_back({InsertAt::mix(static_cast<std::uint64_t>(m + 1)), true, 1.0f});
    mixer->chains().apply(layout, {});
    // Warm up past the lead and the first ramps.
    for (int b = 0; b < 50; ++b) step();
  }

  bool step() {
    clock->write();
    for (Source& s : sources) s.write();
    mixer->pump();
    return mixer->poll(host_of(clock->frames));
  }
  // Feeds one block to every tape, then times the mixer making it.
  void timed_block(benchmark::State& state) {
    clock->write();
    for (Source& s : sources) s.write();
    const auto t0 = std::chrono::steady_clock::now();
    mixer->pump();
    const bool made = mixer->poll(host_of(clock->frames));
    const auto t1 = std::chrono::steady_clock::now();
    if (!made) state.SkipWithError("no block was made");
    benchmark::DoNotOptimize(mixer->main().data());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
};

void BM_MixerBlock(benchmark::State& state) {
  Setup setup(static_cast<double>(state.range(0)));
  for (auto _ : state) {
    setup.timed_block(state);
  }
}
// As the worker meets a block: between two blocks the machine ran other
// work for 2.7 ms, so the tapes, rings and buffers come from memory rather
// than from the core's caches. Each iteration first walks a buffer larger
// than the caches (untimed).
// The second argument puts the sources that many hundredths of a frame off
// the hub's frames, which a capture on its own clock always is: every tape is
// interpolated, on one set of coefficients per block.
void BM_MixerBlockCold(benchmark::State& state) {
  Setup setup(static_cast<double>(state.range(0)), static_cast<double>(state.range(1)) / 100.0);
  std::vector<std::uint64_t> other(4u << 20);  // 32 MB
  std::uint64_t tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < other.size(); i += 8) other[i] += ++tick;
    benchmark::ClobberMemory();
    setup.timed_block(state);
  }
}
// The argument is the sources' clock error in ppm: 0 for tapes on the hub's
// clock, 20 for tapes that must be resampled.
// On a shared machine the median and the least of several runs say more than one run.
double least(const std::vector<double>& v) {
  return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}
BENCHMARK(BM_MixerBlock)
    ->Arg(0)
    ->Arg(20)
    ->UseManualTime()
    ->Repetitions(7)
    ->ReportAggregatesOnly()
    ->ComputeStatistics("min", least);

BENCHMARK(BM_MixerBlockCold)
    ->Args({0, 0})
    ->Args({0, 37})
    ->Args({20, 0})
    ->UseManualTime()
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly()
    ->ComputeStatistics("min", least);

void BM_PlainSum(benchmark::State& state) {
  std::vector<std::vector<float>> in(kSources, std::vector<float>(kBlock * kChannels));
  for (int s = 0; s < kSources; ++s)
    for (std::size_t i = 0; i < in[s].size(); ++i) in[s][i] = 0.3f * std::sin(0.01f * (i + 37 * s));
  std::vector<std::vector<float>> out(kSlotMixesUsed + 1, std::vector<float>(kBlock * kChannels));
  for (auto _ : state) {
    for (std::size_t m = 0; m < out.size(); ++m) {
      float* o = out[m].data();
      std::fill(o, o + kBlock * kChannels, 0.0f);
      for (int s = 0; s < kSources; ++s) {
        const float g = 0.5f + 0.01f * s + 0.1f * m;
        const float* x = in[s].data();
        for (std::size_t i = 0; i < kBlock * kChannels; ++i) o[i] += x[i] * g;
      }
    }
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainSum)->Repetitions(7)->ReportAggregatesOnly()->ComputeStatistics("min", least);

}  // namespace

int main(int argc, char** argv) {
  return zelmor_bench::run_with_budget(argc, argv, kBudgetNs, "block");
}
