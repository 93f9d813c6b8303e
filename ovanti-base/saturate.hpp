// Floating point to integer conversions that never leave the integer's range.
// A plain cast of an out-of-range or not-a-number double is undefined; these
// clamp to the nearest representable value and turn not-a-number into 0.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace ovanti_base {

namespace detail {
// 2^bits as a double: the first value above the largest integer of that width.
// Exact for every width, unlike double(max) which rounds up anyway for 64 bits.
template <std::integral I>
constexpr double upper_bound_exclusive() {
  constexpr int bits = std::numeric_limits<I>::digits;  // value bits, sign excluded
  double r = 1.0;
  for (int i = 0; i < bits; ++i) r *= 2.0;
  return r;
}
}  // namespace detail

// Truncates towards zero, then clamps into I. NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturate_cast(F value) noexcept {
  const double v = static_cast<double>(value);
  if (v != v) return 0;
  const double t = std::trunc(v);
  if (t >= detail::upper_bound_exclusive<I>()) return std::numeric_limits<I>::max();
  if constexpr (std::is_signed_v<I>) {
    if (t < -detail::upper_bound_exclusive<I>()) return std::numeric_limits<I>::min();
  } else {
    if (t < 0.0) return 0;
  }
  return static_cast<I>(t);
}

// Rounds half away from zero, then clamps into I. NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturate_round(F value) noexcept {
  const double v = static_cast<double>(value);
  if (v != v) return 0;
  return saturate_cast<I>(std::round(v));
}

// Rounds towards negative infinity, then clamps into I. NaN gives 0.
template <std::integral I, std::floating_point F>
constexpr I saturate_floor(F value) noexcept {
  const double v = static_cast<double>(value);
  if (v != v) return 0;
  return saturate_cast<I>(std::floor(v));
}

// Unsigned arithmetic that sticks at the top instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? std::numeric_limits<std::uint64_t>::max() : r;
}
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) noexcept {
  return a > b ? a - b : 0;
}

}  // namespace ovanti_base
