// The mesh's Opus path against the time the audio it handles lasts: a
// 128-frame block of stereo 48 kHz pushed into the sender on a thread with
// the mesh thread's real-time policy (the mean, the mean of the blocks that
// complete a packet, and the worst block, as shares of the block's 2.67 ms;
// the most processor time a block took, and how many blocks ran past half
// their time with the processor taken away); one 5 ms unit encoded and decoded, and one concealed,
// as shares of 5 ms; what the codec adds to the mesh's latency beside L16,
// whose units leave with the block they are cut from; and a reorder
// window's push and flush per unit.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "ovanti-rt/realtime.hpp"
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

// The processor time this thread has had: it stands still while the
// thread waits for a processor, where the wall clock runs on.
double thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_OpusBlock(benchmark::State& state) {
  auto sender = codec::OpusSender::make(kChannels, kRate);
  const std::vector<float> samples = tone(kRate);
  // The mesh thread asks for real-time scheduling; so does this one, for
  // as long as it measures, so that its blocks meet the machine as the
  // mesh thread's do.
  int policy = SCHED_OTHER;
  sched_param before{};
  (void)pthread_getschedparam(pthread_self(), &policy, &before);
  const bool realtime = ovanti_rt::realtime();
  std::size_t at = 0;
  std::size_t units = 0;
  double worst = 0;
  double worst_cpu = 0;
  double total = 0;
  double packets = 0;
  std::size_t over_half = 0;
  std::size_t taken_away = 0;
  for (auto _ : state) {
    const std::size_t before_units = units;
    const std::span<const float> block(samples.data() + at * kChannels, kBlock * kChannels);
    at = (at + kBlock) % (kRate - kBlock);
    // The thread's clock is read outside the wall clock's span, which it
    // would lengthen by two system calls.
    const double cpu_start = thread_cpu_ns();
    const auto start = Clock::now();
    sender->push(block, [&](std::int64_t, std::span<const std::uint8_t> unit) {
      benchmark::DoNotOptimize(unit.data());
      ++units;
    });
    const double took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    const double cpu = thread_cpu_ns() - cpu_start;
    worst = std::max(worst, took);
    worst_cpu = std::max(worst_cpu, cpu);
    total += took;
    if (units != before_units) packets += took;
    if (took > kBlockNs / 2) {
      ++over_half;
      if (cpu < kBlockNs / 2) ++taken_away;
    }
  }
  (void)pthread_setschedparam(pthread_self(), policy, &before);
  state.counters["mean_share"] = total / static_cast<double>(state.iterations()) / kBlockNs;
  state.counters["packet_share"] = packets / static_cast<double>(units) / kBlockNs;
  // The worst block by the wall clock includes any time the system took
  // the processor away (another thread of higher or equal priority, an
  // interrupt, the host of a virtual machine); the most processor time a
  // block took is the codec's own worst, with whatever interrupt time the
  // kernel counts to the thread.
  state.counters["worst_share"] = worst / kBlockNs;
  state.counters["worst_cpu_share"] = worst_cpu / kBlockNs;
  state.counters["over_half"] = static_cast<double>(over_half);
  state.counters["over_half_taken_away"] = static_cast<double>(taken_away);
  state.counters["realtime"] = realtime ? 1 : 0;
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
