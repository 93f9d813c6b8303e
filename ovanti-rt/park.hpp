// A one-token parking spot for one consumer thread, woken by any thread
// without a lock. An unpark before the park is not lost: the next park
// returns at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ovanti_rt {

class Parker {
 public:
  // Waits until unparked or until `timeout` passes (spurious wake-ups allowed).
  void park_for(std::chrono::nanoseconds timeout);
  // Cheap when the consumer is not parked: one atomic exchange, no system call.
  void unpark();

 private:
  static constexpr std::int32_t kEmpty = 0, kNotified = 1, kParked = -1;
  std::atomic<std::int32_t> state_{kEmpty};
};

}  // namespace ovanti_rt
