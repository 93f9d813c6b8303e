// How late each reader takes items off a tape, and how late the source
// itself already is. An item stamped t is due at
//   t + min(cap, max(0, delay − upstream) + extra)
// with the upstream taken off only when the reader asks for it, so that a
// source that arrives late is not delayed twice.
#pragma once

#include <atomic>
#include <cstdint>

#include "ovanti-base/duration.hpp"

namespace ovanti_tape {

using ovanti_base::Duration;

struct Read {
  Duration delay;
  Duration extra;
  Duration cap = Duration::max();
  bool minus_upstream = false;

  Duration wait(Duration upstream) const;
  // Saturates at the largest host time.
  std::uint64_t due(std::uint64_t stamp, Duration upstream) const;

  bool operator==(const Read&) const = default;
};

// A source's upstream latency, written by its one writer and read anywhere.
class Upstream {
 public:
  Upstream() = default;
  // Copies take the value as it stands, so that tapes holding a cell can move.
  Upstream(const Upstream& o) : nanos_(o.nanos()) {}
  Upstream& operator=(const Upstream& o) {
    nanos_.store(o.nanos(), std::memory_order_relaxed);
    return *this;
  }
  Duration get() const { return Duration::from_nanos(nanos_.load(std::memory_order_relaxed)); }
  // Saturates at the largest 64-bit count of nanoseconds.
  void set(Duration d) { nanos_.store(d.as_nanos(), std::memory_order_relaxed); }
  std::uint64_t nanos() const { return nanos_.load(std::memory_order_relaxed); }

 private:
  // Relaxed: the value stands alone; a reader sees the old or the new value,
  // and a 64-bit atomic is never seen half-written.
  std::atomic<std::uint64_t> nanos_{0};
};

}  // namespace ovanti_tape
