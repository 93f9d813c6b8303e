// The mesh's Opus path against the time the audio it handles lasts: a
// 128-frame block of stereo 48 kHz pushed into the sender (the mean, the
// mean of the blocks that complete a packet, and the worst block, as
// shares of the block's 2.67 ms); one 5 ms unit encoded and decoded, and one concealed,
// as shares of 5 ms; what the codec adds to the mesh's latency beside L16,
// whose units leave with the block they are cut from; and a reorder
// window's push and flush per unit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "zelmor-mesh/codec.hpp"
#include "zelmor-mesh/reorder.hpp"

namespace {

using namespace zelmor_mesh;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 48'000;
constexpr std::size_t kChannels = 2;
constexpr std::size_t kBlock = 128;
constexpr double kBlockNs = 1e9 * kBlock / kRate;
constexpr double kUnitNs = 5e6;

// A stereo 440 Hz tone, long enough to loop over.
std::vector<float> tone(std::size_t frames) {
  std::vector<float> out(frames * kChannels);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto v =
        0.5F * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * static_cast<double>(f) / kRate));
    out[f * kChannels] = out[f * kChannels + 1] = v;
  }
  return out;
}

// The mean time of an iteration since `start`, as a share of one unit's 5 ms.
double share_of_unit(Clock::time_point start, const benchmark::State& state) {
  const double total = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return total / static_cast<double>(state.iterations()) / kUnitNs;
}

void BM_OpusBlock(benchmark::State& state) {
  auto sender = codec::OpusSender::make(kChannels, kRate);
  const std::vector<float> samples = tone(kRate);
  std::size_t at = 0;
  std::size_t units = 0;
  double worst = 0;
  double total = 0;
  double packets = 0;
  for (auto _ : state) {
    const std::size_t before = units;
    const std::span<const float> block(samples.data() + at * kChannels, kBlock * kChannels);
    at = (at + kBlock) % (kRate - kBlock);
    const auto start = Clock::now();
    sender->push(block, [&](std::int64_t, std::span<const std::uint8_t> unit) {
      benchmark::DoNotOptimize(unit.data());
      ++units;
    });
    const double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    worst = std::max(worst, took);
    total += took;
    if (units != before) packets += took;
  }
  state.counters["mean_share"] = total / static_cast<double>(state.iterations()) / kBlockNs;
  // The blocks that complete a packet carry the encode; the worst of them
  // on a shared machine includes whatever took the processor away.
  state.counters["packet_share"] = packets / static_cast<double>(units) / kBlockNs;
  state.counters["worst_share"] = worst / kBlockNs;
  state.counters["units"] = static_cast<double>(units);
}
BENCHMARK(BM_OpusBlock)->Iterations(200'000)->Unit(benchmark::kMicrosecond);

// One 5 ms unit out of the sender and back through a receiver.
void BM_OpusUnitRoundTrip(benchmark::State& state) {
  auto sender = codec::OpusSender::make(kChannels, kRate);
  auto receiver = codec::OpusReceiver::make(kChannels, kRate);
  const std::vector<float> samples = tone(kRate);
  std::vector<float> out(kChannels * codec::kOpusDecodeFrames);
  std::size_t at = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::span<const float> unit(samples.data() + at * kChannels, 240 * kChannels);
    at = (at + 240) % (kRate - 240);
    sender->push(unit, [&](std::int64_t, std::span<const std::uint8_t> bytes) {
      benchmark::DoNotOptimize(receiver->decode(bytes, kChannels, out));
    });
  }
  state.counters["share_of_5ms"] = share_of_unit(start, state);
}
BENCHMARK(BM_OpusUnitRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_OpusConceal(benchmark::State& state) {
  auto sender = codec::OpusSender::make(kChannels, kRate);
  auto receiver = codec::OpusReceiver::make(kChannels, kRate);
  std::vector<float> out(kChannels * codec::kOpusDecodeFrames);
  sender->push(tone(240), [&](std::int64_t, std::span<const std::uint8_t> bytes) {
    (void)receiver->decode(bytes, kChannels, out);
  });
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(receiver->conceal(kChannels, out));
  state.counters["share_of_5ms"] = share_of_unit(start, state);
}
BENCHMARK(BM_OpusConceal)->Unit(benchmark::kMicrosecond);

// What a sender holds before a packet leaves: the 5 ms it fills and the
// codec's look-ahead. L16 units leave with their block.
void BM_AddedLatency(benchmark::State& state) {
  auto sender = codec::OpusSender::make(kChannels, kRate);
  for (auto _ : state) benchmark::DoNotOptimize(sender->lookahead());
  state.counters["opus_ms"] = 1e3 * (kRate / 200.0 + sender->lookahead()) / kRate;
  state.counters["l16_ms"] = 0;
}
BENCHMARK(BM_AddedLatency)->Iterations(1);

// Units arriving two at a time swapped, so every other one waits in a slot.
void BM_ReorderPushFlush(benchmark::State& state) {
  reorder::Reorder window(1100);
  const std::vector<std::uint8_t> body(300, 1);
  std::size_t released = 0;
  auto sink = [&](const reorder::Released& unit) { released += unit.body.size(); };
  session::UnitHeader header;
  std::uint32_t n = 0;
  std::uint64_t now = 0;
  for (auto _ : state) {
    header.count = (n % 2 == 0) ? n + 1 : n - 1;
    window.push(header, now, body, sink);
    window.flush(now, sink);
    ++n;
    now += 2'500'000;
  }
  benchmark::DoNotOptimize(released);
}
BENCHMARK(BM_ReorderPushFlush)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
