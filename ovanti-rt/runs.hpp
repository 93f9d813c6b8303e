// A wait-free single-producer single-consumer ring of plain values written and
// read in contiguous runs: audio samples go in and out by the block, at most
// two copies per side.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "ovanti-rt/spsc.hpp"

namespace ovanti_rt {

namespace detail {
template <typename T>
class RunRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit RunRing(std::size_t requested)
      : capacity_(requested == 0 ? 1 : requested), data_(std::make_unique<T[]>(capacity_)) {}

  std::size_t capacity() const { return capacity_; }

  // Producer side.
  std::size_t free() {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    // Acquire pairs with the consumer's release of head: the slots it freed
    // are no longer being read.
    return capacity_ - static_cast<std::size_t>(tail - head_.load(std::memory_order_acquire));
  }
  // Writes min(free, n) values, returns how many.
  std::size_t write(const T* src, std::size_t n) {
    n = std::min(n, free());
    if (n == 0) return 0;
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t at = static_cast<std::size_t>(tail % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    std::memcpy(&data_[at], src, first * sizeof(T));
    std::memcpy(&data_[0], src + first, (n - first) * sizeof(T));
    // Release publishes the copied values before the count that exposes them.
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

  // Consumer side.
  std::size_t available() {
    // Acquire pairs with the producer's release of tail: the values are whole.
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                    head_.load(std::memory_order_relaxed));
  }
  // The first n readable values (n ≤ available()) as at most two runs, in order.
  std::pair<std::span<const T>, std::span<const T>> runs(std::size_t n) const {
    const std::size_t at = static_cast<std::size_t>(head_.load(std::memory_order_relaxed) % capacity_);
    const std::size_t first = std::min(n, capacity_ - at);
    return {std::span<const T>(&data_[at], first), std::span<const T>(&data_[0], n - first)};
  }
  // Asks the caches for the producer's count without waiting for it.
  void prefetch_count() const { __builtin_prefetch(&tail_, 0, 3); }
  void advance(std::size_t n) {
    // Release: the reads of the runs happen before the producer may overwrite them.
    head_.store(head_.load(std::memory_order_relaxed) + n, std::memory_order_release);
  }

 private:
  const std::size_t capacity_;
  std::unique_ptr<T[]> data_;
  alignas(kCacheLine) std::atomic<std::uint64_t> tail_{0};
  alignas(kCacheLine) std::atomic<std::uint64_t> head_{0};
};
}  // namespace detail

template <typename T>
class RunProducer {
 public:
  explicit RunProducer(std::shared_ptr<detail::RunRing<T>> ring) : ring_(std::move(ring)) {}
  std::size_t free() { return ring_->free(); }
  std::size_t write(std::span<const T> values) { return ring_->write(values.data(), values.size()); }
  std::size_t capacity() const { return ring_->capacity(); }

 private:
  std::shared_ptr<detail::RunRing<T>> ring_;
};

template <typename T>
class RunConsumer {
 public:
  explicit RunConsumer(std::shared_ptr<detail::RunRing<T>> ring) : ring_(std::move(ring)) {}
  std::size_t available() { return ring_->available(); }
  std::pair<std::span<const T>, std::span<const T>> runs(std::size_t n) const { return ring_->runs(n); }
  void advance(std::size_t n) { ring_->advance(n); }
  std::size_t capacity() const { return ring_->capacity(); }
  void prefetch_count() const { ring_->prefetch_count(); }

 private:
  std::shared_ptr<detail::RunRing<T>> ring_;
};

template <typename T>
std::pair<RunProducer<T>, RunConsumer<T>> run_ring(std::size_t requested) {
  auto ring = std::make_shared<detail::RunRing<T>>(requested);
  return {RunProducer<T>(ring), RunConsumer<T>(ring)};
}

}  // namespace ovanti_rt
