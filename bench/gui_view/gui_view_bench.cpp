// What the window's model costs the main thread: projecting a large hub
// state into its view, asking whether an unchanged view changed, and taking
// in a full drain of both live-frame rings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/gui/reading/reading.hpp"
#include "ovanti-zelmor/gui/view/view.hpp"
#include "zelmor-api/state/names.hpp"

namespace {

namespace state = zelmor_api::state;
using zelmor::gui::view::Snapshots;
using zelmor::gui::view::View;

// 64 channels over 8 inputs, 16 destinations and 8 mixes each holding every
// channel.
state::HubState big_hub() {
  state::HubState hub;
  for (int i = 0; i < 8; ++i) {
    state::Input input;
    input.name = i == 0 ? "local" : "hub" + std::to_string(i);
    for (int c = 0; c < 8; ++c) {
      state::Channel ch;
      ch.name = "ch" + std::to_string(c);
      ch.id = state::channel_id(input.name, ch.name);
      ch.key = {static_cast<std::uint32_t>(i * 8 + c)};
      ch.source = "Interface \u00b7 hw:" + std::to_string(c);
      if (c % 4 == 3) {
        ch.kind = state::OscKind{};
      } else {
        ch.kind = state::AudioKind{};
      }
      input.channels.push_back(ch);
    }
    hub.inputs.push_back(input);
  }
  for (int m = 0; m < 8; ++m) {
    state::Mix mix;
    mix.name = m == 0 ? "main" : "mix" + std::to_string(m);
    for (const auto& input : hub.inputs)
      for (const auto& ch : input.channels) mix.gains.push_back({ch.id, 0.5f, false});
    hub.mixes.push_back(mix);
  }
  for (int d = 0; d < 16; ++d) {
    state::Destination dest;
    dest.name = "dest" + std::to_string(d);
    dest.target.host = "10.0.0." + std::to_string(d);
    dest.target.port = static_cast<std::uint16_t>(9000 + d);
    dest.mix = "mix" + std::to_string(d % 8);
    hub.destinations.push_back(dest);
  }
  return hub;
}

void BM_ProjectSixtyFourChannels(benchmark::State& s) {
  const auto hub = big_hub();
  const Snapshots snapshots;
  for (auto _ : s) benchmark::DoNotOptimize(View::project(hub, snapshots));
}
BENCHMARK(BM_ProjectSixtyFourChannels);

void BM_ChangedFromAnEqualView(benchmark::State& s) {
  const View a = View::project(big_hub(), Snapshots{});
  const View b = a;
  for (auto _ : s) benchmark::DoNotOptimize(a.changed_from(b));
}
BENCHMARK(BM_ChangedFromAnEqualView);

void BM_IngestAFullDrain(benchmark::State& s) {
  std::vector<zelmor_api::frames::AudioFrame> audio(1536);
  std::vector<zelmor_api::frames::OscFrame> osc;
  for (std::size_t i = 0; i < audio.size(); ++i) {
    audio[i].key = {static_cast<std::uint32_t>(i % 64)};
    audio[i].t_us = 1'000'000 + i * 5333;
    audio[i].peak = 0.2f;
    audio[i].onset = i % 50 == 0;
  }
  for (std::size_t i = 0; i < 8192; ++i) {
    const bool midi = i % 4 == 0;
    osc.push_back({midi ? "/zelmor/local/midi/keys/note/" + std::to_string(i % 88) : "/td/fader/" + std::to_string(i % 16),
                   1'000'000 + i * 1000, {static_cast<std::uint32_t>(i % 64)}, 0.5f});
  }
  zelmor::gui::reading::Readings readings;
  std::uint64_t now = 10'000'000;
  // Each drain carries the next 15 ms of frames, so that the 6 s bounds
  // hold the queues as a running hub's would.
  for (auto _ : s) {
    readings.ingest(audio, osc, now);
    s.PauseTiming();
    now += 15'000;
    for (auto& f : audio) f.t_us += 15'000;
    for (auto& f : osc) f.t_us += 15'000;
    s.ResumeTiming();
  }
}
BENCHMARK(BM_IngestAFullDrain);

}  // namespace

BENCHMARK_MAIN();
