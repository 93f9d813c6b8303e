// A span of time as whole seconds and the nanoseconds below one second, wide
// enough for any delay a user can type; arithmetic saturates rather than wraps.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>

#include "ovanti-base/saturate.hpp"

namespace ovanti_base {

struct Duration {
  static constexpr std::uint32_t kNanosPerSec = 1'000'000'000;

  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // always below one second

  static constexpr Duration zero() { return {}; }
  static constexpr Duration max() { return {std::numeric_limits<std::uint64_t>::max(), kNanosPerSec - 1}; }

  static constexpr Duration from_secs(std::uint64_t s) { return {s, 0}; }
  static constexpr Duration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000};
  }
  static constexpr Duration from_micros(std::uint64_t us) {
    return {us / 1'000'000, static_cast<std::uint32_t>(us % 1'000'000) * 1000};
  }
  static constexpr Duration from_nanos(std::uint64_t ns) {
    return {ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
  }
  // Negative and NaN give zero; beyond the range gives max().
  static constexpr Duration from_secs_f64(double s) {
    if (!(s > 0.0)) return zero();
    const std::uint64_t whole = saturate_cast<std::uint64_t>(s);
    if (whole == std::numeric_limits<std::uint64_t>::max()) return max();
    std::uint64_t ns = saturate_round<std::uint64_t>((s - static_cast<double>(whole)) * 1e9);
    if (ns >= kNanosPerSec) ns = kNanosPerSec - 1;
    return {whole, static_cast<std::uint32_t>(ns)};
  }
  template <class Rep, class Period>
  static constexpr Duration from_chrono(std::chrono::duration<Rep, Period> d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return ns <= 0 ? zero() : from_nanos(static_cast<std::uint64_t>(ns));
  }

  // Nanoseconds, saturating at the largest 64-bit value (about 584 years).
  constexpr std::uint64_t as_nanos() const {
    return ovanti_base::saturating_add(ovanti_base::saturating_mul(secs, kNanosPerSec), nanos);
  }
  constexpr double as_nanos_f64() const { return static_cast<double>(as_nanos()); }
  constexpr double as_secs_f64() const { return static_cast<double>(secs) + nanos / 1e9; }
  // As a chrono duration, saturating at its largest value (about 292 years).
  constexpr std::chrono::nanoseconds to_chrono() const {
    const std::uint64_t ns = as_nanos();
    constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::nanoseconds(static_cast<std::int64_t>(ns > top ? top : ns));
  }

  constexpr Duration saturating_add(Duration o) const {
    std::uint64_t s;
    if (__builtin_add_overflow(secs, o.secs, &s)) return max();
    std::uint32_t n = nanos + o.nanos;
    if (n >= kNanosPerSec) {
      n -= kNanosPerSec;
      if (s == std::numeric_limits<std::uint64_t>::max()) return max();
      ++s;
    }
    return {s, n};
  }
  // Zero when `o` is longer.
  constexpr Duration saturating_sub(Duration o) const {
    if (o >= *this) return zero();
    std::uint64_t s = secs - o.secs;
    std::uint32_t n;
    if (nanos >= o.nanos) {
      n = nanos - o.nanos;
    } else {
      --s;
      n = nanos + kNanosPerSec - o.nanos;
    }
    return {s, n};
  }

  constexpr auto operator<=>(const Duration&) const = default;
  constexpr bool operator==(const Duration&) const = default;
};

}  // namespace ovanti_base
