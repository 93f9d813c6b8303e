// A bounded wait-free ring between exactly one producer thread and one
// consumer thread. A full ring hands the item back; nothing ever waits.
//
// Counters are free-running 64-bit counts of items pushed (`tail`) and popped
// (`head`); the item of count n lives in slot n mod capacity.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace ovanti_rt {

namespace detail {
// Keeps the producer's and the consumer's counters on separate cache lines so
// that each side's writes do not evict the other's.
inline constexpr std::size_t kCacheLine = 64;

template <typename T>
class Ring {
 public:
  explicit Ring(std::size_t requested)
      : capacity_(requested == 0 ? 1 : requested), slots_(new Slot[capacity_]) {}
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;
  ~Ring() {
    // Both ends are gone: plain reads of the counters are safe.
    for (std::uint64_t n = head_.load(std::memory_order_relaxed); n != tail_.load(std::memory_order_relaxed);
         ++n) {
      slot(n)->~T();
    }
  }

  std::size_t capacity() const { return capacity_; }

  std::optional<T> push(T&& item) {
    // Only the producer writes tail: relaxed reads its own value.
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - cached_head_ == capacity_) {
      // Acquire pairs with the consumer's release of head: once the slot is
      // seen free, the consumer's move out of it has finished.
      cached_head_ = head_.load(std::memory_order_acquire);
      if (tail - cached_head_ == capacity_) return std::move(item);
    }
    new (slot(tail)) T(std::move(item));
    // Release publishes the constructed item before the count that exposes it.
    tail_.store(tail + 1, std::memory_order_release);
    return std::nullopt;
  }

  std::optional<T> pop() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == cached_tail_) {
      // Acquire pairs with the producer's release of tail: the item is whole.
      cached_tail_ = tail_.load(std::memory_order_acquire);
      if (head == cached_tail_) return std::nullopt;
    }
    T* p = slot(head);
    std::optional<T> out(std::move(*p));
    p->~T();
    // Release: the move out happens before the producer may reuse the slot.
    head_.store(head + 1, std::memory_order_release);
    return out;
  }

  // Approximate from any thread; exact from either end for its own side.
  std::size_t len() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) -
                                    head_.load(std::memory_order_acquire));
  }
  std::uint64_t pushed() const { return tail_.load(std::memory_order_acquire); }
  std::uint64_t popped() const { return head_.load(std::memory_order_acquire); }
  // Consumer side: asks the caches for the producer's count and the next
  // slot without waiting for either, so that a consumer of many rings
  // overlaps their transfers from the producers' cores.
  void prefetch() const {
    __builtin_prefetch(&tail_, 0, 3);
    __builtin_prefetch(&slots_[head_.load(std::memory_order_relaxed) % capacity_], 0, 3);
  }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  T* slot(std::uint64_t n) { return std::launder(reinterpret_cast<T*>(slots_[n % capacity_].bytes)); }

  const std::size_t capacity_;
  // Left unwritten (default-initialised) until an item first goes in: a
  // ring that carries nothing holds no memory for its room.
  std::unique_ptr<Slot[]> slots_;
  alignas(kCacheLine) std::atomic<std::uint64_t> tail_{0};
  std::uint64_t cached_head_ = 0;  // producer's last look at head
  alignas(kCacheLine) std::atomic<std::uint64_t> head_{0};
  std::uint64_t cached_tail_ = 0;  // consumer's last look at tail
};
}  // namespace detail

template <typename T>
class Producer {
 public:
  explicit Producer(std::shared_ptr<detail::Ring<T>> ring) : ring_(std::move(ring)) {}
  // The item comes back when the ring is full.
  std::optional<T> push(T item) { return ring_->push(std::move(item)); }
  std::size_t capacity() const { return ring_->capacity(); }
  std::uint64_t pushed() const { return ring_->pushed(); }

 private:
  std::shared_ptr<detail::Ring<T>> ring_;
};

template <typename T>
class Consumer {
 public:
  explicit Consumer(std::shared_ptr<detail::Ring<T>> ring) : ring_(std::move(ring)) {}
  std::optional<T> pop() { return ring_->pop(); }
  std::size_t len() const { return ring_->len(); }
  bool empty() const { return len() == 0; }
  std::size_t capacity() const { return ring_->capacity(); }
  std::uint64_t popped() const { return ring_->popped(); }
  void prefetch() const { ring_->prefetch(); }

 private:
  std::shared_ptr<detail::Ring<T>> ring_;
};

// Allocates the ring once: capacity max(1, requested).
template <typename T>
std::pair<Producer<T>, Consumer<T>> spsc(std::size_t requested) {
  auto ring = std::make_shared<detail::Ring<T>>(requested);
  return {Producer<T>(ring), Consumer<T>(ring)};
}

}  // namespace ovanti_rt
