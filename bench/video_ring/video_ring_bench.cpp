// What a source's frame ring costs: a push of a 1920×1080 frame handle by the
// capture thread, and a `latest` by a reader, while four other readers keep
// taking the newest frame and holding up to two frames each. Reports the
// allocations a push made once the pool had free records (the aim: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "video-in/ring.hpp"

namespace {

using namespace zelmor_video_in::ring;

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

std::shared_ptr<const std::vector<std::uint8_t>> picture() {
  static const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::size_t{kWidth} * kHeight * 4, 0);
  return bytes;
}

VideoFrame frame(std::uint64_t t) {
  VideoFrame f;
  f.image = Memory{picture(), kWidth * 4, Layout::bgra};
  f.time = t;
  f.width = kWidth;
  f.height = kHeight;
  return f;
}

// Four readers taking the newest frame and holding the last two they took.
class Readers {
 public:
  explicit Readers(const FrameRing& ring) {
    for (int i = 0; i < 4; ++i) {
      threads_.emplace_back([this, ring] {
        std::optional<FrameRef> held[2];
        std::size_t n = 0;
        while (!stop_.load(std::memory_order_relaxed)) {
          held[n++ % 2] = ring.latest();
          if (n % 64 == 0) ring.let_go();
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
  }
  ~Readers() {
    stop_.store(true);
    threads_.clear();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> threads_;
};

void BM_PushWithFourReadersHolding(benchmark::State& state) {
  FrameRing ring;
  std::uint64_t t = 1;
  for (; t < 16; ++t) ring.push(frame(t));
  Readers readers(ring);
  std::uint64_t pushes = 0;
  const std::uint64_t before = ovanti_rt::allocations();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ring.push(frame(++t)));
    ++pushes;
  }
  const std::uint64_t allocs = ovanti_rt::allocations() - before;
  state.counters["allocs_per_push"] = pushes ? static_cast<double>(allocs) / static_cast<double>(pushes) : 0;
  state.counters["records"] = static_cast<double>(ring.records());
  state.counters["dropped"] = static_cast<double>(ring.dropped());
}
BENCHMARK(BM_PushWithFourReadersHolding);

void BM_LatestWithFourReadersHolding(benchmark::State& state) {
  FrameRing ring;
  for (std::uint64_t t = 1; t < 16; ++t) ring.push(frame(t));
  Readers readers(ring);
  std::atomic<bool> stop{false};
  std::jthread writer([&] {
    std::uint64_t t = 16;
    while (!stop.load(std::memory_order_relaxed)) {
      ring.push(frame(++t));
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (auto _ : state) benchmark::DoNotOptimize(ring.latest());
  stop.store(true);
}
BENCHMARK(BM_LatestWithFourReadersHolding);

}  // namespace

BENCHMARK_MAIN();
