#include "ovanti-link/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovanti_link {

std::int64_t round_i64(double value) {
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  // 2^63 is the first double beyond the range.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

double clamp_tempo(double bpm) {
  if (std::isnan(bpm)) return 120.0;
  return std::clamp(bpm, 20.0, 999.0);
}

}  // namespace ovanti_link

namespace ovanti_link::timeline {

Timeline Timeline::at(double bpm, double beat, std::int64_t time) {
  return {round_i64(60'000'000.0 / clamp_tempo(bpm)), round_i64(beat * 1'000'000.0), time};
}

Timeline Timeline::retempo(std::int64_t t, double bpm) const {
  return {round_i64(60'000'000.0 / clamp_tempo(bpm)), round_i64(beat_at(t) * 1'000'000.0), t};
}

}  // namespace ovanti_link::timeline
