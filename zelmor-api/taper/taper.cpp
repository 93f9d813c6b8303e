/*
 * Converts between a fader position and a linear gain over one breakpoint table, which both
 * directions search for the segment around their input. Below the first breakpoint both use a
 * straight line through zero, since silence has no finite dB value.
 */
#include "zelmor-api/taper/taper.hpp"

#include <array>
#include <cmath>

namespace zelmor_api::taper {
namespace {

struct Point {
  float position;
  float db;
};
constexpr std::array<Point, 4> points{{{0.04f, -60.0f}, {0.35f, -20.0f}, {0.75f, 0.0f}, {1.0f, 6.0f}}};
// Has to equal the first breakpoint's gain, 10^(−60/20), or the two ranges would not meet at 0.04.
constexpr float floor_gain = 0.001f;  // −60 dB, at the first breakpoint

}  // namespace

float gain_at(float position) {
  if (!(position > 0.0f)) return 0.0f;
  if (position > 1.0f) position = 1.0f;
  if (position < points[0].position) return position * floor_gain / points[0].position;
  std::size_t i = 1;
  while (i + 1 < points.size() && points[i].position < position) ++i;
  const Point lo = points[i - 1], hi = points[i];
  const float db = lo.db + (hi.db - lo.db) * (position - lo.position) / (hi.position - lo.position);
  // Position 0.76 comes to 0.24 dB and is rounded to 0.2; `gain_frac` turns that into about 0.758,
  // so a round trip can shift a position slightly.
  const float tenth = std::round(db * 10.0f) / 10.0f;
  return std::pow(10.0f, tenth / 20.0f);
}

float gain_frac(float gain) {
  if (!(gain > 0.0f)) return 0.0f;
  if (gain < floor_gain) return gain * points[0].position / floor_gain;
  const float db = 20.0f * std::log10(gain);
  if (db > points.back().db) return 1.0f;
  std::size_t i = 1;
  while (i + 1 < points.size() && points[i].db < db) ++i;
  const Point lo = points[i - 1], hi = points[i];
  return lo.position + (hi.position - lo.position) * (db - lo.db) / (hi.db - lo.db);
}

}  // namespace zelmor_api::taper
