// Link's own clock: signed microseconds of the host's monotonic clock,
// counted from an anchor instant fixed when an endpoint joins.
#pragma once

#include <chrono>
#include <cstdint>

namespace ovanti_link::clock {

using Instant = std::chrono::steady_clock::time_point;

class HostClock {
 public:
  HostClock() : anchor_(std::chrono::steady_clock::now()) {}
  explicit HostClock(Instant anchor) : anchor_(anchor) {}

  Instant anchor() const { return anchor_; }
  std::int64_t now() const { return micros(std::chrono::steady_clock::now()); }
  // Truncated toward zero on both sides of the anchor.
  std::int64_t micros(Instant instant) const;
  // The anchor itself when the instant would not fit the platform's clock.
  Instant instant(std::int64_t micros) const;

  bool operator==(const HostClock&) const = default;

 private:
  Instant anchor_;
};

}  // namespace ovanti_link::clock
