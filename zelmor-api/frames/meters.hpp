// Meter ballistics the audio engine, the router's live feed and the window
// share: values that rise at once and fall smoothly. Times are hub µs.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace zelmor_api::frames {

inline constexpr double PEAK_HOLD_US = 150'000;
inline constexpr double MEAN_SQUARE_US = 50'000;
inline constexpr double MESSAGE_COUNT_US = 1'000'000;
inline constexpr double MESSAGE_FLASH_US = 150'000;

// How much a meter's held peak and mean square keep over some µs. Meters
// fed together share one: the decays are worked out once for each new span.
struct MeterDecay {
  double dt = -1;
  double hold = 0, mean = 0;
  // The decays over `span` µs (kept when it is the span last asked).
  const MeterDecay& over(double span);
};

// One audio meter: a held peak and a smoothed mean square, both linear.
struct AudioMeter {
  std::optional<std::uint64_t> last;
  float peak = 0;
  float ms = 0;

  // Feeds one block's peak and RMS, measured at t. Allocation-free: it runs
  // once per block and channel on the audio thread. A sample level that is
  // not a number counts as silence, so the meter always stays finite.
  void packet(std::uint64_t t, float block_peak, float rms);
  // As above, with the decays kept in `decay` for the next meter fed.
  void packet(std::uint64_t t, float block_peak, float rms, MeterDecay& decay);
  bool operator==(const AudioMeter&) const = default;
};

// A clip latch: the latest time a clipped block was fed. Never cleared; the
// reader decides from `last` how long it shows a clip.
struct Clipping {
  std::optional<std::uint64_t> last;
  void feed(bool clipped, std::uint64_t t);
  bool operator==(const Clipping&) const = default;
};

// The activity of a message flow: messages counted, each decaying over 1 s.
struct Activity {
  std::optional<std::uint64_t> last;
  float count = 0;

  void note(std::uint64_t t);
  // The decayed count at t; 0 before the first message.
  float rate_at(std::uint64_t t) const;
  // (flash, level) at t: a 150 ms flash at each message, and 1 − e^(−count/20)
  // held under the flash; (0, 0) before the first message.
  std::pair<float, float> level(std::uint64_t t) const;
  bool operator==(const Activity&) const = default;
};

}  // namespace zelmor_api::frames
