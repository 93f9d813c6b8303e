// The diff of two states of a large setup (64 input channels, 16 mixes of 64
// gains each, 64 destinations, 32 plug-in slots): one gain moved, as a fader
// dragged at 60 frames a second sends, and 100 rows changed at once.
#include <string>

#include <benchmark/benchmark.h>

#include "zelmor-api/state/hub.hpp"

namespace {

using namespace zelmor_api;
using namespace zelmor_api::state;

HubState large_setup() {
  HubState s;
  s.rev = 1;
  Input local{"local", InputSource{input_source::Local{}}, {}};
  for (int i = 0; i < 64; ++i) {
    Channel c;
    c.name = "ch" + std::to_string(i);
    c.id = channel_id("local", c.name);
    c.key = frames::ChannelKey{static_cast<std::uint32_t>(i)};
    c.source = "Interface in " + std::to_string(i + 1);
    AudioKind k;
    k.sample_rate = 48000;
    k.channels = 1;
    c.kind = k;
    local.channels.push_back(std::move(c));
  }
  s.inputs.push_back(std::move(local));
  for (int m = 0; m < 16; ++m) {
    Mix mix{m == 0 ? "main" : "mix" + std::to_string(m), false, {}, MixLimiter::at(m == 0, 0.0f, 48000), {}};
    for (const Channel& c : s.inputs[0].channels) mix.gains.push_back(MixGain{c.id, 0.8f, false});
    s.mixes.push_back(std::move(mix));
  }
  for (int d = 0; d < 64; ++d) {
    Destination dest;
    dest.name = "dest" + std::to_string(d);
    dest.target.host = "10.0.0." + std::to_string(d + 1);
    dest.target.port = static_cast<std::uint16_t>(9000 + d);
    dest.send = d % 4 == 0 ? Sends::both : Sends::osc;
    dest.filter = {"/zelmor/", "/ext/", "-/zelmor/hub/"};
    dest.timing.mode = d % 2 ? TimingMode::aligned : TimingMode::raw;
    if (d % 4 == 0) dest.mix = "mix" + std::to_string(1 + d / 4 % 15);
    s.destinations.push_back(std::move(dest));
  }
  for (int p = 0; p < 32; ++p) {
    plugins::PluginSlot slot;
    slot.name = "slot" + std::to_string(p);
    if (p % 2)
      slot.mix = s.mixes[static_cast<std::size_t>(p % 16)].name;
    else
      slot.channel = s.inputs[0].channels[static_cast<std::size_t>(p)].id;
    slot.plugin.id = "com.example.eq";
    slot.plugin.path = "/usr/lib/clap/eq.clap";
    slot.latency_samples = 64;
    slot.latency_ms = 1;
    for (std::uint32_t i = 0; i < 8; ++i)
      slot.params.push_back(
          plugins::PluginParam{i, "band " + std::to_string(i), 0, 1, 0.5, 0.5, std::nullopt, false});
    s.plugins.push_back(std::move(slot));
  }
  s.derive();
  return s;
}

void BM_DiffOneGain(benchmark::State& st) {
  const HubState a = large_setup();
  HubState b = a;
  b.rev = 2;
  b.mixes[7].gains[33].gain = 0.5f;
  for (auto _ : st) benchmark::DoNotOptimize(diff(a, b));
}
BENCHMARK(BM_DiffOneGain)->Unit(benchmark::kMicrosecond);

void BM_DiffHundredRows(benchmark::State& st) {
  const HubState a = large_setup();
  HubState b = a;
  b.rev = 2;
  for (Channel& c : b.inputs[0].channels) c.offset_ms += 5;
  for (int d = 0; d < 36; ++d) b.destinations[static_cast<std::size_t>(d)].filter.push_back("/extra/");
  for (auto _ : st) benchmark::DoNotOptimize(diff(a, b));
}
BENCHMARK(BM_DiffHundredRows)->Unit(benchmark::kMicrosecond);

void BM_DiffUnchanged(benchmark::State& st) {
  const HubState a = large_setup();
  HubState b = a;
  b.rev = 2;
  for (auto _ : st) benchmark::DoNotOptimize(diff(a, b));
}
BENCHMARK(BM_DiffUnchanged)->Unit(benchmark::kMicrosecond);

void BM_Derive(benchmark::State& st) {
  HubState a = large_setup();
  for (auto _ : st) {
    a.derive();
    benchmark::DoNotOptimize(a.alignment_ms);
  }
}
BENCHMARK(BM_Derive)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
