// The tempo of the music from its onset strength: the autocorrelation of the
// last 8 s scored with its harmonics and a prior around 120 BPM, smoothed
// over time, a peak picked with hysteresis against the current period and
// refined to a fraction of a frame. Candidates lie between 60 and 200 BPM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelmor::beat::tempo {

class Tempo {
 public:
  explicit Tempo(double fps);

  // One estimation step over the recent strengths, oldest first.
  void update(std::span<const float> recent, std::optional<double> hint);
  // The same step in pieces, so that no one call carries the whole
  // autocorrelation: `start` takes the strengths (false: too few, or
  // silence, and nothing is pending), then each `advance` computes the next
  // `lags` lags, and the one that computes the last scores and picks, as
  // `update` does, answering true. A new `start` drops a pending step.
  bool start(std::span<const float> recent, std::optional<double> hint);
  bool advance(std::uint32_t lags);
  bool pending() const { return pending_; }
  // The autocorrelation lags a full step computes.
  std::uint32_t lags() const { return 3 * max_lag_ + 1; }
  // The fractional period around `lag`, `highest` being the highest
  // autocorrelation lag this step computed.
  double refine(std::uint32_t lag, std::uint32_t highest) const;

  double fps() const { return fps_; }
  std::uint32_t min_lag() const { return min_lag_; }
  std::uint32_t max_lag() const { return max_lag_; }
  // Strengths needed before a step does anything.
  std::uint32_t needed() const { return 3 * max_lag_ + 2; }
  std::size_t history() const { return work_.capacity(); }

  // Frames per beat; none until the first step that picks one. The tracker
  // sets it after a tap or a scale.
  std::optional<double> period;
  std::uint32_t switches = 0;
  float confidence = 0;

  // The tempo prior of a candidate, for a hint or none.
  static double prior(double bpm, std::optional<double> hint);

 private:
  double fps_;
  std::uint32_t min_lag_, max_lag_;
  std::vector<float> work_, scratch_;
  std::vector<float> acf_;
  std::vector<float> smoothed_;
  // The step in progress.
  bool pending_ = false;
  float energy_ = 0;
  std::uint32_t highest_ = 0;
  std::uint32_t next_lag_ = 1;
  std::optional<double> hint_;

  // The step's end once every lag is computed: the scores, the smoothing,
  // the pick and its refinement.
  void score(std::uint32_t highest, std::optional<double> hint);
};

}  // namespace zelmor::beat::tempo
