/*
 * Converts between instants of the monotonic clock and signed microseconds from the anchor, with
 * overflow checks on the way back.
 */
#include "ovanti-link/clock.hpp"

#include <limits>

namespace ovanti_link::clock {

std::int64_t HostClock::micros(Instant instant) const {
  // duration_cast truncates toward zero, as both directions want.
  return std::chrono::duration_cast<std::chrono::microseconds>(instant - anchor_).count();
}

Instant HostClock::instant(std::int64_t micros) const {
  using Rep = Instant::duration::rep;
  constexpr Rep kMax = std::numeric_limits<Rep>::max();
  constexpr Rep kMin = std::numeric_limits<Rep>::min();
  Rep nanos = 0;
  // The factor 1000 takes the clock's ticks as nanoseconds.
  if (__builtin_mul_overflow(static_cast<Rep>(micros), Rep{1000}, &nanos)) return anchor_;
  const Rep base = anchor_.time_since_epoch().count();
  // Tested before adding, since signed overflow is undefined.
  if ((nanos > 0 && base > kMax - nanos) || (nanos < 0 && base < kMin - nanos)) return anchor_;
  return anchor_ + Instant::duration{nanos};
}

}  // namespace ovanti_link::clock
