// The plug-in host's cost on the audio thread, for each format.
// CLAP: a 128-frame stereo block with one parameter change through
// `ClapAudioProcessor::process` and the built-in gain plug-in, against the
// gain's own loop called directly over the same block and change (target:
// under 0.2 % of the budget).
// VST3: the same block with four parameter changes through
// `Vst3AudioProcessor::process` and the VST3 test gain (a bundle beside the
// benchmark), against that plug-in's `process` called directly with the
// block's buffers and changes made once (target: under 0.3 %).
// `budget_share` is a block's CPU time over the block's real-time budget at
// 48 kHz (2.667 ms); the host's overhead is the difference, printed at the
// end with its share of the budget.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <ctime>

#include "halvo-host/clap/entry.hpp"
#include "halvo-host/clap/instance.hpp"
#include "halvo-host/tests/fixtures/gain.hpp"
#include "halvo-host/tests/fixtures/vst3_kit.hpp"
#include "halvo-host/vst3/instance.hpp"
#include "halvo-host/vst3/module.hpp"
#include "halvo-host/vst3/param_changes.hpp"
#include "halvo-host/vst3/probe.hpp"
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

double g_vst3_direct_ns = 0;
double g_vst3_host_ns = 0;
constexpr std::uint32_t kVst3Changes[4] = {0, 32, 64, 96};

// The test gain's trace, with block recording off: the plug-in only applies
// its gain and reads its changes.
fixture::vst3::Trace& quiet_vst3_trace() {
  static void* handle = dlopen(vst3::module::library_of(HALVO_VST3_BUNDLE).c_str(), RTLD_NOW | RTLD_LOCAL);
  auto* trace = reinterpret_cast<fixture::vst3::TraceProc>(dlsym(handle, "halvo_vst3_trace"))();
  trace->record = false;
  trace->meter_points = 0;
  return *trace;
}

// The plug-in's `process` alone: its component set up by hand, the block's
// buffers and its four changes made once and handed over every block.
void BM_Vst3GainDirect(benchmark::State& state) {
  quiet_vst3_trace();
  namespace abi = vst3::abi;
  auto loaded = vst3::module::load(HALVO_VST3_BUNDLE);
  if (!loaded) {
    state.SkipWithError(loaded.error().message().c_str());
    return;
  }
  void* object = nullptr;
  loaded->factory->createInstance(fixture::vst3::kSplitCid, abi::kIComponentIid.data(), &object);
  auto component = vst3::com::Ref<abi::IComponent>::adopt(static_cast<abi::IComponent*>(object));
  auto app = vst3::com::make<vst3::instance::Vst3HostApplication>();
  component->initialize(app.get());
  auto processor = vst3::com::query<abi::IAudioProcessor>(component.get(), abi::kIAudioProcessorIid);
  abi::ProcessSetup setup{abi::kRealtime, abi::kSample32, kBlock, kRate};
  processor->setupProcessing(&setup);
  component->setActive(1);
  processor->setProcessing(1);

  process::AudioBuffer in(2, kBlock), out(2, kBlock);
  fill(in);
  float* ins[2] = {in.channel_mut(0)->data(), in.channel_mut(1)->data()};
  float* outs[2] = {out.channel_mut(0)->data(), out.channel_mut(1)->data()};
  abi::AudioBusBuffers in_bus{2, 0, {ins}}, out_bus{2, 0, {outs}};
  auto changes = vst3::param_changes::HostParameterChanges::with_access(false);
  auto output_changes = vst3::param_changes::HostParameterChanges::with_access(true);
  for (std::size_t k = 0; k < 4; ++k)
    changes->push(fixture::vst3::kGain, static_cast<std::int32_t>(kVst3Changes[k]), k % 2 == 0 ? 0.25 : 0.5);
  abi::ProcessData data{abi::kRealtime, abi::kSample32,       kBlock,  1,       1,      &in_bus, &out_bus,
                        changes.get(),  output_changes.get(), nullptr, nullptr, nullptr};
  const double began = cpu_ns();
  for (auto _ : state) {
    processor->process(&data);
    benchmark::DoNotOptimize(outs[0][kBlock - 1]);
    benchmark::ClobberMemory();
  }
  g_vst3_direct_ns = (cpu_ns() - began) / static_cast<double>(state.iterations());
  state.counters["budget_share"] = g_vst3_direct_ns / kBudgetNs;
  processor->setProcessing(0);
  component->setActive(0);
  component->terminate();
}
BENCHMARK(BM_Vst3GainDirect)->MinTime(2.0);

// The same block through the host: four changes queued on the instance's
// ring, normalized and sorted into the plug-in's queues, the audio copied
// through the bus buffers, the output changes drained.
void BM_Vst3GainThroughHost(benchmark::State& state) {
  quiet_vst3_trace();
  auto instance = vst3::instance::Vst3PluginInstance::load(
      HALVO_VST3_BUNDLE, vst3::probe::class_id_text(fixture::vst3::kSplitCid));
  if (!instance) {
    state.SkipWithError(instance.error().message().c_str());
    return;
  }
  auto processor = (*instance)->activate(kRate, kBlock);
  if (!processor || !(*processor)->start_processing()) {
    state.SkipWithError("the VST3 gain did not start");
    return;
  }
  process::AudioBuffer in(2, kBlock), out(2, kBlock);
  fill(in);
  process::EventBuffer events = process::EventBuffer::with_capacity(16);
  std::uint64_t allocations = 0;
  const double began = cpu_ns();
  for (auto _ : state) {
    for (std::size_t k = 0; k < 4; ++k)
      (void)(*instance)->send_param_change({k % 2 == 0 ? 0.5 : 1.0, fixture::vst3::kGain, kVst3Changes[k]});
    const std::uint64_t before = ovanti_rt::allocations();
    (*processor)->process({in, out, events, kBlock});
    allocations += ovanti_rt::allocations() - before;
    benchmark::DoNotOptimize((*out.channel(0))[kBlock - 1]);
  }
  g_vst3_host_ns = (cpu_ns() - began) / static_cast<double>(state.iterations());
  state.counters["budget_share"] = g_vst3_host_ns / kBudgetNs;
  state.counters["allocations_per_block"] =
      static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Vst3GainThroughHost)->MinTime(2.0);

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
  if (g_vst3_direct_ns > 0 && g_vst3_host_ns > 0) {
    const double overhead = g_vst3_host_ns - g_vst3_direct_ns;
    std::printf(
        "VST3 host overhead per 128-frame stereo block with four changes: %.1f ns of %.0f ns (%.4f %% of the "
        "real-time budget; target under 0.3 %%)\n",
        overhead, kBudgetNs, 100.0 * overhead / kBudgetNs);
  }
  return 0;
}
