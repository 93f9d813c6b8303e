// What the mixer is told to do: the channels it reads (`MixPlan`) and the
// mixes other than `main` it computes (`MonitorPlan`). Both are immutable
// once handed over; the mixer installs them at once with 10 ms ramps, or
// armed for a host time, at the exact frame of that time.
//
// These are the mixer's own records: the program builds them from its
// configuration and state (which channel is where, which mix has which slot).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/duration.hpp"
#include "ovanti-rt/copy_count.hpp"
#include "ovanti-tape/pull.hpp"

namespace ovanti_mix {

using ovanti_base::Duration;

inline constexpr std::size_t kSlotMixes = 16;
// The slot of the clock channel the mixer makes when no plan names one.
inline constexpr std::int32_t kDefaultClockSlot = -2;

struct MixSource {
  enum class Kind : std::uint8_t { clock = 0, tape = 1, pull = 2, remote = 3 };
  Kind kind = Kind::clock;
  std::string name;  // tape and remote sources

  static MixSource clock() { return {}; }
  static MixSource tape(std::string n) { return {Kind::tape, std::move(n)}; }
  static MixSource pull() { return {Kind::pull, {}}; }
  static MixSource remote(std::string n) { return {Kind::remote, std::move(n)}; }
  bool operator==(const MixSource&) const = default;
};

struct MixInput {
  MixSource source;
  std::string label;  // for people; the mixer does not read it
  Duration upstream;
  std::int32_t slot = 0;
  float gain = 1.0f;  // into `main` and the aux sum
  float pan = 0.0f;   // −1 left … +1 right
  bool main = true;
  // Crosses into `main` but is muted there alone (`main` is then false): what
  // a live unmute in `main` lets sound, leaving the other mixes as they are.
  bool main_muted = false;
  bool muted = false;
  bool held_out = false;  // out of `main` and the slot mixes, still in the aux sum
  bool clips_unwatched = false;  // a tape whose clipping is not the hub's to report
  bool operator==(const MixInput&) const = default;
};

struct MixPlan {
  std::vector<MixInput> inputs;
  Duration delay;  // the read delay
  // Counts the whole copies made (a level change makes none).
  [[no_unique_address]] ovanti_rt::CopyCount copies;
  bool operator==(const MixPlan&) const = default;
};

struct MonitorSum {
  std::vector<std::pair<std::int32_t, float>> gains;  // channel slot, gain
  std::vector<std::pair<std::int32_t, float>> pans;   // channel slot, pan
  std::uint64_t mix_slot = 0;                         // 0..15
  bool apart = false;
  bool operator==(const MonitorSum&) const = default;
};

struct MonitorEntry {
  std::string mix;                // `main`, `replays` or a user mix
  std::optional<MonitorSum> sum;  // none for `main`
  bool operator==(const MonitorEntry&) const = default;
};

struct MonitorPlan {
  std::vector<MonitorEntry> entries;
  [[no_unique_address]] ovanti_rt::CopyCount copies;
  bool operator==(const MonitorPlan&) const = default;
};

// One channel's gain or pan into `main` changed while nothing else of the
// plan in force did: the value itself, for the input at `place` in that
// plan, read from `slot`. The mixer gives it the ramp (or the glide) a new
// plan would. A `send` is the gain the channels on `slot` have in the sum
// of slot mix `mix` of the monitor plan in force (`place` unread).
struct ValueEdit {
  enum class Param : std::uint8_t { gain, pan, send };
  std::size_t place = 0;
  std::int32_t slot = 0;
  Param param = Param::gain;
  float value = 1.0f;
  std::uint64_t mix = 0;  // 0..15, for a send
  bool operator==(const ValueEdit&) const = default;
};

// Both plans taking effect together at a host time.
struct Armed {
  std::shared_ptr<const MixPlan> mix;
  std::shared_ptr<const MonitorPlan> monitor;
  std::uint64_t at = 0;  // host ns
};

// A replay voice handed to the mixer.
struct VoiceIn {
  std::unique_ptr<ovanti_tape::audio::PullTape> tape;
  std::uint64_t id = 0;
  std::int32_t slot = 0;
  bool unclaimed = false;  // plays at unity into every sum when no pull channel claims it
};

}  // namespace ovanti_mix
