// The plug-in host's cost on the audio thread: a 128-frame stereo block with
// one parameter change through `ClapAudioProcessor::process` and the
// built-in gain plug-in, against the gain's own loop called directly over the
// same block and change. `budget_share` is a block's CPU time over the
// block's real-time budget at 48 kHz (2.667 ms); the host's overhead is the
// difference, printed at the end with its share of the budget (target: under
// 0.2 %).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "ovanti-rt/alloc_count.hpp"

namespace {

using namespace halvo_host;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kBlock = 128;
constexpr double kBudgetNs = kBlock * 1e9 / kRate;
constexpr std::uint32_t kChangeAt = 64;

double cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

double g_direct_ns = 0;
double g_host_ns = 0;

void fill(process::AudioBuffer& b) {
  for (std::size_t c = 0; c < b.channel_count(); ++c) {
    float v = 0.25f;
    const auto samples = *b.channel_mut(c);
    for (auto& s : samples) s = (v = -v);
  }
}

// The plug-in's loop alone: the block in two runs around the change.
void BM_GainLoopDirect(benchmark::State& state) {
  process::AudioBuffer in(2, kBlock), out(2, kBlock);
  fill(in);
  const float* ins[2] = {in.channel(0)->data(), in.channel(1)->data()};
  float* outs[2] = {out.channel_mut(0)->data(), out.channel_mut(1)->data()};
  float gain = 1.0f;
  const double began = cpu_ns();
  for (auto _ : state) {
    fixture::apply_gain(ins, outs, 2, 0, kChangeAt, gain);
    gain = gain == 1.0f ? 0.5f : 1.0f;
    fixture::apply_gain(ins, outs, 2, kChangeAt, kBlock, gain);
    benchmark::DoNotOptimize(outs[0][kBlock - 1]);
    benchmark::ClobberMemory();
  }
  g_direct_ns = (cpu_ns() - began) / static_cast<double>(state.iterations());
  state.counters["budget_share"] = g_direct_ns / kBudgetNs;
}
BENCHMARK(BM_GainLoopDirect)->MinTime(2.0);

// The same block through the host: the change queued on the instance's ring,
// turned into a CLAP event, the audio copied through the plug-in's ports.
void BM_GainThroughHost(benchmark::State& state) {
  fixture::gain_seen().record = false;
  auto entry = clap::entry::in_process(&fixture::gain_entry());
  auto instance = clap::instance::ClapPluginInstance::from_entry(*entry, fixture::kGainId, "gain",
                                                                 replica::Static{fixture::kGainId, nullptr});
  if (!instance) {
    state.SkipWithError(instance.error().message().c_str());
    return;
  }
  auto processor = (*instance)->activate(kRate, kBlock);
  if (!processor || !(*processor)->start_processing()) {
    state.SkipWithError("the gain did not start");
    return;
  }
  process::AudioBuffer in(2, kBlock), out(2, kBlock);
  fill(in);
  process::EventBuffer events = process::EventBuffer::with_capacity(16);
  double gain = 1.0;
  std::uint64_t allocations = 0;
  const double began = cpu_ns();
  for (auto _ : state) {
    gain = gain == 1.0 ? 0.5 : 1.0;
    (void)(*instance)->send_param_change({gain, fixture::kGainParam, kChangeAt});
    const std::uint64_t before = ovanti_rt::allocations();
    (*processor)->process({in, out, events, kBlock});
    allocations += ovanti_rt::allocations() - before;
    benchmark::DoNotOptimize((*out.channel(0))[kBlock - 1]);
  }
  g_host_ns = (cpu_ns() - began) / static_cast<double>(state.iterations());
  state.counters["budget_share"] = g_host_ns / kBudgetNs;
  state.counters["allocations_per_block"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GainThroughHost)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_direct_ns > 0 && g_host_ns > 0) {
    const double overhead = g_host_ns - g_direct_ns;
    std::printf(
        "host overhead per 128-frame stereo block: %.1f ns of %.0f ns (%.4f %% of the real-time budget; "
        "target under 0.2 %%)\n",
        overhead, kBudgetNs, 100.0 * overhead / kBudgetNs);
  }
  return 0;
}
