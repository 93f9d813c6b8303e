/*
 * Builds a click track and the list of its true beat times, for comparison with what a tracker
 * reports. Beats, swung off-beats and noise are added into one buffer and draw in turn from one
 * random generator, so changing any setting that adds draws also changes the random values after
 * it.
 */
#include "clicks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace zelmor::beat::testing {

namespace {

void add_click(std::vector<float>& out, std::uint32_t rate, double at, float peak, std::mt19937& random) {
  std::uniform_real_distribution<float> spread(-1.0f, 1.0f);
  const auto first = static_cast<std::size_t>(std::llround(at * rate));
  const std::size_t length = rate / 100;  // 10 ms
  // Each click is noise fading to about e^-5 of its peak, which spreads it over the spectrum; one
  // that runs past the end is cut off.
  for (std::size_t i = 0; i < length && first + i < out.size(); ++i) {
    const float decay = std::exp(-5.0f * static_cast<float>(i) / static_cast<float>(length));
    out[first + i] += peak * decay * spread(random);
  }
}

}  // namespace

Made make(const ClickTrack& track) {
  Made made;
  made.samples.assign(static_cast<std::size_t>(track.seconds * track.rate), 0.0f);
  std::mt19937 random(7);
  const double period = 60.0 / track.bpm;
  for (double t = track.first; t < track.seconds; t += period) {
    made.beats.push_back(t);
    add_click(made.samples, track.rate, t, static_cast<float>(track.click), random);
    // Off-beats are left out of `beats`: at 120 BPM a swing of 0.5 puts one 0.25 s after each
    // beat.
    if (track.swing > 0)
      add_click(made.samples, track.rate, t + track.swing * period, static_cast<float>(track.click * 0.4),
                random);
  }
  if (track.noise > 0) {
    std::normal_distribution<float> gauss(0.0f, static_cast<float>(track.noise));
    for (float& s : made.samples) s += gauss(random);
  }
  return made;
}

double nearest(const std::vector<double>& beats, double t) {
  // With no beats the distance stays infinite, so any tolerance check fails.
  double best = std::numeric_limits<double>::infinity();
  for (double b : beats) best = std::min(best, std::abs(b - t));
  return best;
}

}  // namespace zelmor::beat::testing
