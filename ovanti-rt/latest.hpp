// A latest-value cell for one small copyable record: writers (one at a time)
// never wait for readers, readers never wait for anything but the one copy
// in progress, and nobody allocates after construction.
//
// Two slots, each guarded by a sequence counter (odd while being written); the
// writer fills the slot that is not current and then flips the index, so a
// reader copying the current slot is disturbed only when two writes land
// during its copy.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ovanti_rt::latest {

inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

template <typename T>
class Latest {
  static_assert(std::is_trivially_copyable_v<T>, "the value is copied word by word while a writer may run");

 public:
  Latest() = default;
  Latest(const Latest&) = delete;
  Latest& operator=(const Latest&) = delete;

  void write(const T& value) {
    // Acquire on taking the lock pairs with the previous writer's release, so
    // this writer starts from that writer's slots and index.
    std::uint8_t free = 0;
    while (!lock_.compare_exchange_weak(free, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
      free = 0;
      cpu_pause();
    }
    Slot& s = slots_[1 - index_.load(std::memory_order_relaxed)];
    const std::uint64_t seq = s.seq.load(std::memory_order_relaxed);
    s.seq.store(seq + 1, std::memory_order_relaxed);
    // The odd count must be visible before any word of the new value: a
    // reader that sees a new word then sees the counter changed.
    std::atomic_thread_fence(std::memory_order_release);
    s.store(value);
    // Release: the words are complete before the counter turns even again.
    s.seq.store(seq + 2, std::memory_order_release);
    // Release: a reader that sees the new index sees the finished slot.
    index_.store(1 - index_.load(std::memory_order_relaxed), std::memory_order_release);
    set_.store(true, std::memory_order_release);
    lock_.store(0, std::memory_order_release);
  }

  std::optional<T> read() const {
    if (!set_.load(std::memory_order_acquire)) return std::nullopt;
    for (;;) {
      const Slot& s = slots_[index_.load(std::memory_order_acquire)];
      const std::uint64_t before = s.seq.load(std::memory_order_acquire);
      if (before & 1) {
        cpu_pause();
        continue;
      }
      T copy = s.load();
      // The acquire fence keeps the word loads above the second counter read.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (s.seq.load(std::memory_order_relaxed) == before) return copy;
    }
  }

 private:
  static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

  struct Slot {
    std::atomic<std::uint64_t> seq{0};
    // The value as relaxed atomic words: a torn copy is possible but detected
    // by the counter, and is never a data race in the language's sense.
    std::array<std::atomic<std::uint64_t>, kWords> words{};

    void store(const T& value) {
      std::uint64_t buf[kWords] = {};
      std::memcpy(buf, &value, sizeof(T));
      for (std::size_t i = 0; i < kWords; ++i) words[i].store(buf[i], std::memory_order_relaxed);
    }
    T load() const {
      std::uint64_t buf[kWords];
      for (std::size_t i = 0; i < kWords; ++i) buf[i] = words[i].load(std::memory_order_relaxed);
      T out;
      std::memcpy(&out, buf, sizeof(T));
      return out;
    }
  };

  std::array<Slot, 2> slots_{};
  std::atomic<std::uint32_t> index_{0};
  std::atomic<bool> set_{false};
  std::atomic<std::uint8_t> lock_{0};
};

}  // namespace ovanti_rt::latest

namespace ovanti_rt {
using latest::Latest;
}  // namespace ovanti_rt
