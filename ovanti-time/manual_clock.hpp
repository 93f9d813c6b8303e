// A clock that tests set and step by hand.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovanti-time/host_time.hpp"

namespace ovanti_time {

class ManualClock final : public Clock {
 public:
  explicit ManualClock(HostTime start = {}) : nanos_(start.nanos) {}
  // Relaxed: the clock carries no other data; a reader sees the old or the new reading.
  HostTime now() const override { return {nanos_.load(std::memory_order_relaxed)}; }
  void set(HostTime t) { nanos_.store(t.nanos, std::memory_order_relaxed); }
  void advance(std::uint64_t nanos) { nanos_.fetch_add(nanos, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> nanos_;
};

}  // namespace ovanti_time
