// What the window's model costs the main thread: projecting a large hub
// state into its view, asking whether an unchanged view changed, and taking
// in a full drain of both live-frame rings.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "bench/gui_hub.hpp"

namespace {

namespace state = zelmor_api::state;
using zelmor::gui::view::Snapshots;
using zelmor::gui::view::View;

void BM_ProjectSixtyFourChannels(benchmark::State& s) {
  const auto hub = zelmor::bench::big_hub();
  const Snapshots snapshots;
  for (auto _ : s) benchmark::DoNotOptimize(View::project(hub, snapshots));
}
BENCHMARK(BM_ProjectSixtyFourChannels);

void BM_ChangedFromAnEqualView(benchmark::State& s) {
  const View a = View::project(zelmor::bench::big_hub(), Snapshots{});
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
