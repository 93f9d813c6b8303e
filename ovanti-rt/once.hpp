// A cell set once, by any thread, and read without a lock by every thread:
// a reader sees either nothing or the whole value, never a half-built one.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <utility>

namespace ovanti_rt {

template <typename T>
class SetOnce {
 public:
  SetOnce() = default;
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;
  ~SetOnce() {
    if (state_.load(std::memory_order_acquire) == kReady) value()->~T();
  }

  // Stores the value unless the cell was set (or is being set) already; the
  // first caller wins and the value of a later one is dropped.
  bool set(T v) {
    std::uint8_t expected = kEmpty;
    // Relaxed: winning the claim publishes nothing; the release below does.
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_relaxed)) return false;
    new (bytes_) T(std::move(v));
    // Release pairs with get's acquire: the value is built before it is seen.
    state_.store(kReady, std::memory_order_release);
    return true;
  }

  // The value once complete, else nothing.
  const T* get() const { return state_.load(std::memory_order_acquire) == kReady ? value() : nullptr; }

 private:
  static constexpr std::uint8_t kEmpty = 0, kWriting = 1, kReady = 2;
  const T* value() const { return std::launder(reinterpret_cast<const T*>(bytes_)); }
  T* value() { return std::launder(reinterpret_cast<T*>(bytes_)); }

  std::atomic<std::uint8_t> state_{kEmpty};
  alignas(T) unsigned char bytes_[sizeof(T)];
};

}  // namespace ovanti_rt
