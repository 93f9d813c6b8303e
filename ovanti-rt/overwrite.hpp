// A bounded ring that any number of threads push into and one thread drains,
// where a push into a full ring replaces the oldest item instead of failing:
// a reader that falls behind loses old readings, never new ones. Nothing
// waits and nothing allocates after construction.
//
// Each slot carries a sequence number that says whose turn it is (the bounded
// queue of D. Vyukov): slot i holds item n (n ≡ i mod capacity) once its
// sequence is n + 1, and is free for item n when its sequence is n. Positions
// are 64-bit and never wrap in practice, so any capacity works.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace ovanti_rt {

template <typename T>
class OverwriteRing {
 public:
  // At least two slots: with one, "holds item n" and "free for item n + 1"
  // would be the same sequence number, and a pop of an empty ring would spin.
  explicit OverwriteRing(std::size_t requested)
      : capacity_(requested < 2 ? 2 : requested), cells_(std::make_unique<Cell[]>(capacity_)) {
    for (std::size_t i = 0; i < capacity_; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  OverwriteRing(const OverwriteRing&) = delete;
  OverwriteRing& operator=(const OverwriteRing&) = delete;
  ~OverwriteRing() {
    while (pop()) {
    }
  }

  std::size_t capacity() const { return capacity_; }

  // Pushes the item; returns how many older items it replaced (each one is
  // destroyed here). When other pushes keep the ring full and a slot is
  // being written by a thread that was preempted, the push gives up after a
  // few tries rather than spin on that thread: the new item is then the one
  // lost, and counts among the replaced.
  std::size_t force_push(T&& item) {
    std::size_t replaced = 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
      if (try_push(item)) return replaced;
      if (pop()) ++replaced;
    }
    return replaced + 1;
  }

  // Takes the oldest item; none when the ring is empty (or its oldest slot is
  // still being written).
  std::optional<T> pop() {
    std::uint64_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % capacity_];
      // Acquire pairs with the pusher's release: the item is whole.
      const std::uint64_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::int64_t>(seq - (pos + 1));
      if (diff == 0) {
        // Relaxed: the slot's sequence, not the position, carries the item.
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return std::nullopt;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
    T* p = cell->item();
    std::optional<T> out(std::move(*p));
    p->~T();
    // Release: the move out is done before a pusher of the next lap reuses it.
    cell->seq.store(pos + capacity_, std::memory_order_release);
    return out;
  }

 private:
  struct Cell {
    std::atomic<std::uint64_t> seq{0};
    alignas(T) unsigned char bytes[sizeof(T)];
    T* item() { return std::launder(reinterpret_cast<T*>(bytes)); }
  };

  // Moves the item in when a slot is free; leaves it alone when full.
  bool try_push(T& item) {
    std::uint64_t pos = tail_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % capacity_];
      // Acquire pairs with the popper's release: the slot's old item is gone.
      const std::uint64_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::int64_t>(seq - pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
    new (cell->bytes) T(std::move(item));
    // Release publishes the item before the sequence that exposes it.
    cell->seq.store(pos + 1, std::memory_order_release);
    return true;
  }

  const std::size_t capacity_;
  std::unique_ptr<Cell[]> cells_;
  // Pushers and the drainer on separate cache lines.
  alignas(64) std::atomic<std::uint64_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> head_{0};
};

}  // namespace ovanti_rt
