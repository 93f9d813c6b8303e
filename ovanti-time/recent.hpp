// What happened lately. A count of trouble on a running path (blocks the
// mix played a channel short in, frames its read skipped, audio packets the
// hub dropped for a destination) is said while its latest rise is under
// ten seconds old: a path that ran clean that long reads clean again.
#pragma once

#include <chrono>
#include <cstdint>

namespace ovanti_time::recent {

// How long after its latest rise a count of trouble is said.
inline constexpr std::chrono::seconds kShown{10};

// Whether a rise stamped `at` is recent at `now`, both on one clock and in
// one unit: no more than `window` before `now`. A stamp a little ahead of
// `now` (another thread's clock read) is recent.
constexpr bool lately(std::uint64_t at, std::uint64_t now, std::uint64_t window) {
  return now <= at || now - at <= window;
}

}  // namespace ovanti_time::recent
