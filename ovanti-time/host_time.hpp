// Host time: nanoseconds of the host's monotonic clock, the one time stamp
// that crosses thread boundaries in the hub (audio blocks, control signals,
// beat timelines, MIDI events, video frames).
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>

namespace ovanti_time {

// The platform's monotonic instant.
using Instant = std::chrono::steady_clock::time_point;

namespace source::native {

// Ticks of the raw clock to nanoseconds: ticks × numer ÷ denom. Linux reads
// nanoseconds directly, so its native pair is 1/1; the pair stays a value so
// that other clock sources (and the tests) can scale.
struct Timebase {
  std::uint64_t numer = 1;
  std::uint64_t denom = 1;

  // A pair with a zero member counts as 1/1.
  static constexpr Timebase of(std::uint64_t numer, std::uint64_t denom) {
    if (numer == 0 || denom == 0) return {1, 1};
    return {numer, denom};
  }

  // Formed in 128 bits so that large tick counts cannot overflow; truncated.
  // A quotient beyond 64 bits (only with a huge numerator) saturates.
  constexpr std::uint64_t to_nanos(std::uint64_t ticks) const {
    const unsigned __int128 p = static_cast<unsigned __int128>(ticks) * numer / (denom == 0 ? 1 : denom);
    return p > ~std::uint64_t{0} ? ~std::uint64_t{0} : static_cast<std::uint64_t>(p);
  }
  // Nanoseconds to ticks in 64-bit arithmetic, truncating.
  constexpr std::uint64_t to_ticks(std::uint64_t nanos) const { return nanos * denom / numer; }

  bool operator==(const Timebase&) const = default;
};

// The process's timebase, read once.
Timebase native();

// The raw clock in ticks (CLOCK_MONOTONIC nanoseconds on Linux).
std::uint64_t ticks();

}  // namespace source::native

struct HostTime {
  std::uint64_t nanos = 0;

  static HostTime now();
  // Microseconds of the same host clock, as lower layers (MIDI input) give them.
  static constexpr HostTime from_micros(std::uint64_t micros) { return {micros * 1000}; }
  // Through the process's one anchor pair, saturating at 0 and at the top.
  static HostTime from_instant(Instant instant);
  // The inverse; a host time the platform's instant cannot hold gives the anchor instant.
  Instant instant() const;

  constexpr auto operator<=>(const HostTime&) const = default;
  constexpr bool operator==(const HostTime&) const = default;
};

namespace bridge {
// The anchor of every instant conversion of the process: a monotonic instant
// and the host time read right after it, taken once on first use.
struct Pair {
  Instant instant;
  HostTime host;
};
const Pair& pair();

// The conversions against a given anchor (what `from_instant` and `instant` use).
HostTime from_instant(const Pair& anchor, Instant instant);
Instant to_instant(const Pair& anchor, HostTime host);
}  // namespace bridge

// What reads the present host time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual HostTime now() const = 0;
};

// The host's own clock.
class RealClock final : public Clock {
 public:
  HostTime now() const override { return HostTime::now(); }
};

// The process epoch: the real clock's reading on first use, the zero of the
// hub's counts of microseconds.
HostTime epoch();
// Whole microseconds from `epoch` to `t`; 0 for a time before it.
std::uint64_t micros_since(HostTime epoch, HostTime t);
// Microseconds since the process epoch.
inline std::uint64_t micros_since_epoch(HostTime t) {
  return micros_since(epoch(), t);
}

}  // namespace ovanti_time

template <>
struct std::hash<ovanti_time::HostTime> {
  std::size_t operator()(const ovanti_time::HostTime& t) const noexcept {
    return std::hash<std::uint64_t>{}(t.nanos);
  }
};
