// The beat heard in a mono audio stream: onsets and tempo, the phase of the
// beat found with a comb over the last 4 s, a beat grid in host seconds, how
// sure it is, and when it is locked well enough for the hub's beat to follow.
// A person's taps, nudges and octave fixes act on the same grid.
//
// One `Tracker` lives on the beat thread; it allocates only when made.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "ovanti-zelmor/beat/tracker/onset.hpp"
#include "ovanti-zelmor/beat/tracker/tempo.hpp"

namespace zelmor::beat {

// The tracker's estimate, as published.
struct Heard {
  double tempo = 0;      // BPM
  double beat_time = 0;  // seconds of host time: a heard beat, nudge included
  double nudge = 0;      // seconds
  double time = 0;       // the end of the block it was made from; 0 when unknown
  float confidence = 0;
  bool locked = false;
  bool operator==(const Heard&) const = default;
};

struct Grid {
  double anchor = 0;  // one beat as heard, without the nudge
  double period = 0;  // seconds per beat
};

class Tracker {
 public:
  static constexpr std::size_t kMaxTaps = 8;

  explicit Tracker(std::uint32_t rate);

  // One mono block of at most 256 samples; a block with a time sets the
  // clock first, one without follows the previous block.
  void push(std::span<const float> samples, bool has_time, double time);
  void tap(double t);
  void nudge(double seconds);
  void scale(double factor);

  // None without a grid; `time` is the caller's.
  std::optional<Heard> heard(double time) const;

  double fps() const { return fps_; }
  double clock() const { return clock_; }
  const std::optional<Grid>& grid() const { return grid_; }
  bool locked() const { return locked_; }
  float confidence() const { return confidence_; }
  const tempo::Tempo& estimator() const { return tempo_; }
  std::uint64_t frames() const { return frames_; }

 private:
  void frame(double tf, float strength);
  void phase_step(double tf);
  void lock_step(double tf);
  void apply_period(double period);
  bool held(double tf) const { return hold_until_ > tf; }

  onset::Onset onset_;
  tempo::Tempo tempo_;
  double rate_, fps_;
  std::vector<float> ring_;
  std::vector<float> recent_;  // the ring, oldest first, for a tempo step
  std::uint64_t frames_ = 0;
  std::vector<float> buffer_;
  std::vector<onset::Frame> out_;
  double clock_ = 0;
  std::optional<Grid> grid_;
  std::optional<double> reseat_since_;
  std::optional<double> lock_since_;
  std::optional<double> hint_;
  std::vector<double> taps_;
  double last_locked_ = 0;
  double hold_until_ = -std::numeric_limits<double>::infinity();
  double nudge_ = 0;
  float phase_confidence_ = 0;
  float confidence_ = 0;
  bool locked_ = false;
};

}  // namespace zelmor::beat
