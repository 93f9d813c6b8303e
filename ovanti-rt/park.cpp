#include "ovanti-rt/park.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace ovanti_rt {
namespace {

void futex_wait(std::atomic<std::int32_t>* addr, std::int32_t expected, std::chrono::nanoseconds timeout) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(timeout.count() % 1'000'000'000);
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(addr), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake_one(std::atomic<std::int32_t>* addr) {
  syscall(SYS_futex, reinterpret_cast<std::int32_t*>(addr), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void Parker::park_for(std::chrono::nanoseconds timeout) {
  // Acquire on every path that consumes a token: whatever the unparker wrote
  // before its release (a pushed item) is visible when park returns.
  if (state_.exchange(kParked, std::memory_order_acquire) == kNotified) {
    state_.store(kEmpty, std::memory_order_relaxed);
    return;
  }
  if (timeout.count() > 0) futex_wait(&state_, kParked, timeout);
  // Whether woken, timed out or spurious: take whatever token is there.
  state_.exchange(kEmpty, std::memory_order_acquire);
}

void Parker::unpark() {
  // Release pairs with park's acquire. Only a parked consumer needs the system call.
  if (state_.exchange(kNotified, std::memory_order_release) == kParked) futex_wake_one(&state_);
}

}  // namespace ovanti_rt
