// Synthetic music for the beat tests: clicks on every beat, softer swung
// off-beats, and white noise, made from a fixed seed.
#pragma once

#include <cstdint>
#include <vector>

namespace zelmor::beat::testing {

struct ClickTrack {
  double bpm = 120;
  double seconds = 20;
  std::uint32_t rate = 48000;
  double first = 0.25;  // seconds: the first beat
  double swing = 0;     // 0: none; else the off-beat lies this far into the beat (0.5 straight)
  double noise = 0;     // RMS of white noise added
  double click = 0.8;   // peak of a beat click
};

// Mono samples and the times of the beats in them.
struct Made {
  std::vector<float> samples;
  std::vector<double> beats;
};
Made make(const ClickTrack& track);

// The distance from `t` to the nearest beat of `beats`, in seconds.
double nearest(const std::vector<double>& beats, double t);

}  // namespace zelmor::beat::testing
