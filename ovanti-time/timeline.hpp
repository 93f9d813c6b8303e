// The hub's description of musical time: which beat falls at which host
// time, at what tempo, whether the transport plays and how long a bar is.
// A plain value: every change makes a new timeline that readers take whole.
#pragma once

#include <cstdint>
#include <vector>

#include "ovanti-time/host_time.hpp"

namespace ovanti_time::timeline {

// The tempo range the beat clock accepts. A value that is not a number
// becomes the default tempo rather than poisoning every later beat.
inline constexpr double kMinBpm = 20.0;
inline constexpr double kMaxBpm = 999.0;
inline constexpr double kDefaultBpm = 120.0;
double clamp_bpm(double bpm);

struct Segment {
  HostTime time;
  double beat = 0.0;
  double bpm = kDefaultBpm;
  bool playing = false;
  bool operator==(const Segment&) const = default;
};

// What a boundary or a step counts.
struct Unit {
  enum class Kind : std::uint8_t { Beat, Bar, Bars, Beats };
  Kind kind = Kind::Beat;
  std::uint32_t bars = 1;  // for Bars; 0 counts as 1
  double beats = 1.0;      // for Beats

  static constexpr Unit beat() { return {Kind::Beat, 1, 1.0}; }
  static constexpr Unit bar() { return {Kind::Bar, 1, 1.0}; }
  static constexpr Unit bars_of(std::uint32_t n) { return {Kind::Bars, n, 1.0}; }
  static constexpr Unit beats_of(double x) { return {Kind::Beats, 1, x}; }
  bool operator==(const Unit&) const = default;
};

struct Change {
  enum class Kind : std::uint8_t { Tempo, Start, Stop, Quantum, Beat };
  Kind kind = Kind::Start;
  double value = 0.0;

  static constexpr Change tempo(double bpm) { return {Kind::Tempo, bpm}; }
  static constexpr Change start() { return {Kind::Start, 0.0}; }
  static constexpr Change stop() { return {Kind::Stop, 0.0}; }
  static constexpr Change quantum(double q) { return {Kind::Quantum, q}; }
  static constexpr Change beat(double b) { return {Kind::Beat, b}; }
  bool operator==(const Change&) const = default;
};

struct Timeline {
  std::vector<Segment> segments;  // never empty, sorted by time
  double quantum = 4.0;           // beats per bar; not above 0 counts as 4
  std::uint64_t revision = 0;

  Timeline() : segments{Segment{}} {}
  Timeline(Segment first, double quantum) : segments{first}, quantum(quantum) {}

  const Segment& in_force_at(HostTime t) const;
  const Segment& in_force_at_beat(double beat) const;

  double beat_at(HostTime t) const;
  HostTime time_at(double beat) const;
  bool playing_at(HostTime t) const;
  double bar() const;
  double step(Unit unit) const;
  // The first boundary of `unit` strictly after the beat at `t` (a beat number).
  double next(HostTime t, Unit unit) const;
  double next_bar(HostTime t) const { return next(t, Unit::bar()); }

  Timeline shifted(std::int64_t nanos) const;
  Timeline with_change(HostTime t, Change change) const;

  bool operator==(const Timeline&) const = default;
};

// A double of nanoseconds to a host time: rounded half away from zero,
// clamped to the 64-bit range (not-a-number gives 0).
HostTime host_time_of(double nanos);

}  // namespace ovanti_time::timeline
