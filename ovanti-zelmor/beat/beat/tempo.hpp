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
};

}  // namespace zelmor::beat::tempo
