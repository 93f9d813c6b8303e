// The wire timeline of a Link session and the number rules every Link
// computation shares.
#pragma once

#include <cstdint>

namespace ovanti_link {

// Half away from zero, saturating at the 64-bit range; not-a-number gives 0.
std::int64_t round_i64(double value);
// The tempo range of a session. A tempo that is not a number becomes the
// default 120 so that no timeline ever gets 0 microseconds per beat.
double clamp_tempo(double bpm);

}  // namespace ovanti_link

namespace ovanti_link::timeline {

struct Timeline {
  std::int64_t micros_per_beat = 500'000;
  std::int64_t beat_origin = 0;  // micro-beats
  std::int64_t time_origin = 0;  // session microseconds

  static Timeline at(double bpm, double beat, std::int64_t time);
  // The beat reached at `t` is kept; only the slope changes from `t` on.
  Timeline retempo(std::int64_t t, double bpm) const;

  double beat_at(std::int64_t session_time) const {
    return static_cast<double>(session_time - time_origin) / static_cast<double>(micros_per_beat) +
           static_cast<double>(beat_origin) / 1'000'000.0;
  }
  double bpm() const { return 60'000'000.0 / static_cast<double>(micros_per_beat); }

  bool operator==(const Timeline&) const = default;
};

}  // namespace ovanti_link::timeline
