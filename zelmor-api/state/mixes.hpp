// Audio mixes with their crossings and limiters, what a destination is sent,
// what its timing comes to, and the range rules of gains and ceilings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/monitor/outputs.hpp"

namespace zelmor_api::state {

// Gains are linear, 0..=MAX_GAIN, 1.0 unity.
inline constexpr float MAX_GAIN = 4.0f;
// A limiter's ceiling lies in MIN_CEILING_DB..=0 dBFS.
inline constexpr float MIN_CEILING_DB = -20.0f;
// The ceiling of `main` when no limiter was saved for it.
inline constexpr float DEFAULT_CEILING_DB = 0.0f;
// How far an active limiter looks ahead.
inline constexpr double LIMITER_LOOKAHEAD_MS = 1.5;
// The rates the hub runs at.
inline constexpr std::uint32_t HUB_RATES[] = {44100, 48000, 88200, 96000};
bool is_hub_rate(std::uint32_t rate);

// Why a gain a request gives cannot be taken: not finite, or outside 0..=4.
std::optional<std::string> gain_problem(float gain);
// Why a limiter ceiling cannot be taken: not finite, or outside -20..=0 dBFS.
std::optional<std::string> ceiling_problem(float ceiling_db);
// A gain clamped into 0..=4 where a sane value is needed: +inf gives 4, NaN
// and -inf give 0.
float sane_gain(float gain);
// A ceiling with a JSON form: NaN gives the default ceiling, an infinity the
// nearest end of the range; a finite one stays as it is.
float finite_ceiling(float ceiling_db);

// One crossing of the mix matrix.
struct MixGain {
  std::string channel;
  float gain = 1.0f;
  bool mute = false;
  bool operator==(const MixGain&) const = default;
};
OVANTI_DESCRIBED(MixGain)

// A mix's safety limiter; the default is the off limiter, every field zero.
struct MixLimiter {
  bool on = false;
  float ceiling_db = 0.0f;
  std::uint32_t latency_samples = 0;
  std::uint32_t latency_ms = 0;

  // The limiter's record at a sample rate, with its look-ahead worked out. A
  // ceiling that is not finite is taken as the nearest end of its range
  // (NaN as the default ceiling), so the record always holds a number.
  static MixLimiter at(bool on, float ceiling_db, std::uint32_t rate);
  // Rate and ceiling the other way round would both convert silently.
  static MixLimiter at(bool on, std::uint32_t rate, float ceiling_db) = delete;
  bool operator==(const MixLimiter&) const = default;
};
OVANTI_DESCRIBED(MixLimiter)

// One audio mix: a column of the inputs × mixes matrix.
struct Mix {
  std::string name;
  bool internal = false;
  std::vector<MixGain> gains;
  MixLimiter limiter;
  monitor::MixTiming timing = monitor::MixTiming::room;
  bool operator==(const Mix&) const = default;
};
OVANTI_DESCRIBED(Mix)

// What a destination is sent.
enum class Sends : std::uint8_t { osc, audio, both };
OVANTI_DESCRIBED(Sends)

// What a destination's timing comes to now, in ms.
struct Delays {
  std::uint32_t osc_ms = 0;
  std::uint32_t audio_ms = 0;
  bool operator==(const Delays&) const = default;
};
OVANTI_DESCRIBED(Delays)

}  // namespace zelmor_api::state
