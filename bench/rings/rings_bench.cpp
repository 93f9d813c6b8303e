// What publishing a live frame costs the thread that publishes it: an audio
// frame into a ring that is full (each push replaces the oldest), an OSC
// event, and a steady OSC frame the window did not ask for; and a drain of a
// full audio ring.
#include <benchmark/benchmark.h>

#include <vector>

#include "zelmor-api-rings/rings.hpp"

namespace {

using namespace zelmor_api;

void BM_PublishAudioIntoAFullRing(benchmark::State& state) {
  auto [producers, rings] = ring::rings();
  rings.set_waker([] {});
  frames::AudioFrame frame;
  frame.peak = 0.5f;
  for (std::size_t i = 0; i < ring::AUDIO_CAPACITY; ++i) producers.audio.publish(frame);
  for (auto _ : state) producers.audio.publish(frame);
  state.counters["dropped"] = static_cast<double>(rings.dropped().first);
}
BENCHMARK(BM_PublishAudioIntoAFullRing);

void BM_PublishOscEvent(benchmark::State& state) {
  auto [producers, rings] = ring::rings();
  rings.set_waker([] {});
  std::vector<frames::AudioFrame> audio;
  std::vector<frames::OscFrame> osc;
  std::size_t n = 0;
  for (auto _ : state) {
    producers.osc.publish(frames::OscFrame{"/td/fader", 0, {}, 0.5f});
    if (++n % 4096 == 0) {
      state.PauseTiming();
      osc.clear();
      rings.drain(audio, osc);
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_PublishOscEvent);

void BM_SteadyFrameNotAskedFor(benchmark::State& state) {
  auto [producers, rings] = ring::rings();
  for (auto _ : state) benchmark::DoNotOptimize(producers.osc.wants("/zelmor/local/clock/beat"));
}
BENCHMARK(BM_SteadyFrameNotAskedFor);

void BM_DrainAFullAudioRing(benchmark::State& state) {
  auto [producers, rings] = ring::rings();
  std::vector<frames::AudioFrame> audio;
  std::vector<frames::OscFrame> osc;
  audio.reserve(ring::AUDIO_CAPACITY);
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t i = 0; i < ring::AUDIO_CAPACITY; ++i) producers.audio.publish(frames::AudioFrame{});
    audio.clear();
    state.ResumeTiming();
    rings.drain(audio, osc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ring::AUDIO_CAPACITY));
}
BENCHMARK(BM_DrainAFullAudioRing);

}  // namespace

BENCHMARK_MAIN();
