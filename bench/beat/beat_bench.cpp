// Hearing the beat and the audio features, per 128-frame block at 48 kHz, as
// a share of that block's real-time budget (2.667 ms): `budget_share` is the
// CPU time of one block over the budget. The tracker's share is the average
// over a long click track, so the tempo step every 16 onset frames is spread
// over the blocks that carry it; `worst_block_share` is its costliest block.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>

#include "ovanti-zelmor/beat/tracker/features.hpp"
#include "ovanti-zelmor/beat/tracker/tests/clicks.hpp"
#include "ovanti-zelmor/beat/tracker/tracker.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlock = 128;
constexpr double kBudgetNs = kBlock * 1e9 / kRate;

const std::vector<float>& music() {
  static const auto made =
      zelmor::beat::testing::make({.bpm = 120, .seconds = 30, .swing = 0.62, .noise = 0.05});
  return made.samples;
}

// The CPU time of this thread, read around a loop.
double cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void share(benchmark::State& state, double spent_ns) {
  state.counters["budget_share"] = spent_ns / static_cast<double>(state.iterations()) / kBudgetNs;
}

// The tracker on its own thread: onsets, tempo and phase, per block.
void BM_TrackerPerBlock(benchmark::State& state) {
  const auto& samples = music();
  zelmor::beat::Tracker tracker(kRate);
  std::size_t at = 0;
  double worst = 0;
  const double began = cpu_ns();
  for (auto _ : state) {
    if (at + kBlock > samples.size()) at = 0;
    // The thread's CPU time, so that a block the scheduler preempted does not
    // count as a costly one on a busy machine.
    const double t0 = cpu_ns();
    tracker.push(std::span<const float>(samples.data() + at, kBlock), true, 1000.0 + double(at) / kRate);
    worst = std::max(worst, cpu_ns() - t0);
    at += kBlock;
  }
  share(state, cpu_ns() - began);
  state.counters["worst_block_share"] = worst / kBudgetNs;
}
BENCHMARK(BM_TrackerPerBlock)->MinTime(3.0);

// The mix worker's part: cutting a stereo block to mono and queuing it.
void BM_FeedPerBlock(benchmark::State& state) {
  auto follow = std::make_shared<zelmor::follow::Follow>();
  follow->set(zelmor::follow::Kind::main, 0, false);
  zelmor::follow::FollowFeed feed(kRate, follow);
  std::vector<float> stereo(2 * kBlock);
  const auto& samples = music();
  for (std::size_t i = 0; i < kBlock; ++i) stereo[2 * i] = stereo[2 * i + 1] = samples[i];
  const double began = cpu_ns();
  for (auto _ : state)
    benchmark::DoNotOptimize(feed.push({zelmor::follow::Kind::main, 0}, stereo, 2, 1e12, true));
  share(state, cpu_ns() - began);
}
BENCHMARK(BM_FeedPerBlock);

// The features' consumer: one block's measurement, messages built and handed on.
void BM_FeaturesPerBlock(benchmark::State& state) {
  zelmor::beat::features::Features features("main", kRate, kBlock);
  std::size_t sent = 0;
  const zelmor::beat::features::Send send = [&](std::uint64_t, ovanti_osc::types::Message m) {
    benchmark::DoNotOptimize(m);
    ++sent;
    return true;
  };
  float level = 0.1f;
  const double began = cpu_ns();
  for (auto _ : state) {
    level = level > 0.5f ? 0.01f : level * 1.3f;
    features.packet(send, {1, level * 1.4f, level});
  }
  share(state, cpu_ns() - began);
}
BENCHMARK(BM_FeaturesPerBlock);

}  // namespace

BENCHMARK_MAIN();
