/*
 * Estimates the beat period, in frames, from a run of onset strengths. `start` copies and flattens
 * them, `advance` fills the autocorrelation lag by lag, and its last piece calls `score`, which
 * blends the new scores into `smoothed_`, picks a lag and has `refine` sharpen it. `smoothed_`,
 * `period` and `switches` live on from step to step, so a result depends on the earlier steps as
 * well as on the current input. `advance` does nothing unless a `start` has returned true.
 */
#include "ovanti-zelmor/beat/tracker/tempo.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor::beat::tempo {

Tempo::Tempo(double fps)
    : fps_(fps),
      min_lag_(static_cast<std::uint32_t>(std::floor(fps * 60.0 / 200.0))),
      max_lag_(static_cast<std::uint32_t>(std::ceil(fps))) {
  // This capacity is also the history length: `start` keeps no more than this many strengths, so
  // its later assigns and resizes stay within the reserved storage.
  work_.reserve(static_cast<std::size_t>(std::floor(8.0 * fps)));
  scratch_.reserve(work_.capacity());
  acf_.assign(3 * max_lag_ + 2, 0.0f);
  smoothed_.assign(max_lag_ + 1, 0.0f);
}

double Tempo::prior(double bpm, std::optional<double> hint) {
  const auto bump = [](double ratio, double width) {
    // Distance is counted in octaves, so half and double the tempo are penalised alike.
    const double x = std::log2(ratio) / width;
    return std::exp(-0.5 * x * x);
  };
  double p = bump(bpm / 120.0, 0.6);
  // The broad bump keeps a 30 % share, so a strong tempo far from the hint can still score.
  if (hint) p = 0.3 * p + 0.7 * bump(bpm / *hint, 0.06);
  return p;
}

namespace {

// The best local peak of `s` over [lo, hi]: a lag at least as high as each
// neighbour, highest first, the later of equals.
std::optional<std::uint32_t> best_peak(const std::vector<float>& s, std::uint32_t lo, std::uint32_t hi) {
  std::optional<std::uint32_t> best;
  for (std::uint32_t t = lo; t <= hi; ++t) {
    // A peak needs a neighbour on both sides; lag 0 and the last entry have only one.
    if (t == 0 || t + 1 >= s.size()) continue;
    if (s[t] < s[t - 1] || s[t] < s[t + 1]) continue;
    if (!best || std::strong_order(s[t], s[*best]) >= 0) best = t;
  }
  return best;
}

}  // namespace

void Tempo::update(std::span<const float> recent, std::optional<double> hint) {
  if (start(recent, hint)) advance(highest_);
}

bool Tempo::start(std::span<const float> recent, std::optional<double> hint) {
  pending_ = false;
  const std::size_t keep = std::min(recent.size(), work_.capacity());
  work_.assign(recent.end() - static_cast<std::ptrdiff_t>(keep), recent.end());
  const std::size_t n = work_.size();
  // Too short an input leaves `period` and `confidence` as they were, whereas the silence exit
  // further down sets `confidence` to 0.
  if (n < needed()) return false;

  // Local-mean removal over a centred window of the copied strengths.
  const auto w = static_cast<std::size_t>(std::floor(0.1 * fps_));
  scratch_.resize(n);
  float sum = 0;
  std::size_t lo = 0, hi = 0;  // the window [lo, hi)
  // Both edges only move forward, so the running sum costs one addition and one subtraction per
  // frame. At 187.5 frames per second w is 18 and the full window 37 frames; it is cut short at
  // the ends, so frame 0 averages frames 0 to 18.
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t want_lo = i >= w ? i - w : 0;
    const std::size_t want_hi = std::min(n, i + w + 1);
    while (hi < want_hi) sum += work_[hi++];
    while (lo < want_lo) sum -= work_[lo++];
    const float mean = sum / static_cast<float>(hi - lo);
    scratch_[i] = std::max(0.0f, work_[i] - mean);
  }
  float total = 0;
  for (float y : scratch_) total += y;
  const float mean = total / static_cast<float>(n);
  float energy = 0;
  // Without a zero mean, every lag would carry the same constant offset and the peaks would stand
  // out less.
  for (float& z : scratch_) {
    z -= mean;
    energy += z * z;
  }
  // `energy` becomes the divisor in `advance`, so a flat input must stop here.
  if (energy <= 1e-9f) {
    confidence = 0;
    return false;
  }
  energy_ = energy;
  highest_ = static_cast<std::uint32_t>(std::min<std::size_t>(n - 1, 3 * max_lag_ + 1));
  hint_ = hint;
  next_lag_ = 1;
  pending_ = true;
  return true;
}

bool Tempo::advance(std::uint32_t lags) {
  if (!pending_) return false;
  const std::size_t n = scratch_.size();
  // A request for 0 lags still computes one, so a loop on `advance` always ends.
  const std::uint32_t last = std::min(highest_, next_lag_ + std::max(lags, 1u) - 1);
  for (std::uint32_t tau = next_lag_; tau <= last; ++tau) {
    float s = 0;
    for (std::size_t i = tau; i < n; ++i) s += scratch_[i] * scratch_[i - tau];
    // Longer lags sum fewer products; n / (n - tau) makes up for it, or slow tempos would score
    // too low.
    acf_[tau] = static_cast<float>(s / energy_ * static_cast<double>(n) / static_cast<double>(n - tau));
  }
  next_lag_ = last + 1;
  if (next_lag_ <= highest_) return false;
  pending_ = false;
  score(highest_, hint_);
  return true;
}

void Tempo::score(std::uint32_t highest, std::optional<double> hint) {
  const auto at = [&](double q) -> double {
    const auto e = static_cast<std::uint32_t>(std::floor(q));
    // A lag outside the computed range adds nothing. Between whole lags the value is interpolated:
    // 28.5 is the average of lags 28 and 29.
    if (e == 0 || e + 1 > highest) return 0.0;
    const double f = q - e;
    return (1.0 - f) * acf_[e] + f * acf_[e + 1];
  };
  float best = 0;
  double sum_scores = 0;
  for (std::uint32_t tau = min_lag_; tau <= max_lag_; ++tau) {
    const double raw =
        acf_[tau] + 0.5 * at(2.0 * tau) + 0.5 * at(3.0 * tau) + 0.5 * at(tau / 2.0) + 0.25 * at(tau / 4.0);
    const double bpm = fps_ * 60.0 / tau;
    const auto score = static_cast<float>(prior(bpm, hint) * std::max(0.0, raw));
    // A fifth of the way to the new score each step: a constant score of 1 takes the value from 0
    // to 0.2, 0.36, 0.488.
    smoothed_[tau] = smoothed_[tau] + 0.2f * (score - smoothed_[tau]);
    best = std::max(best, smoothed_[tau]);
    sum_scores += smoothed_[tau];
  }
  const double mean_score = sum_scores / (max_lag_ - min_lag_ + 1);
  confidence = mean_score > 0 ? static_cast<float>(best / mean_score) : 0.0f;

  // The outermost candidates are left out because one of their neighbours is never scored. With no
  // peak the old `period` stays.
  const std::optional<std::uint32_t> global = best_peak(smoothed_, min_lag_ + 1, max_lag_ - 1);
  if (!global) return;
  std::uint32_t chosen = *global;
  if (period) {
    // Near means within 4 % of the current period: around 100 frames, roughly 96 to 104.
    const auto near_lo = std::max(min_lag_ + 1, static_cast<std::uint32_t>(std::floor(0.96 * *period)));
    const auto near_hi = std::min(max_lag_ - 1, static_cast<std::uint32_t>(std::ceil(1.04 * *period)));
    const std::optional<std::uint32_t> local =
        near_lo <= near_hi ? best_peak(smoothed_, near_lo, near_hi) : std::nullopt;
    if (!local) {
      chosen = *global;
    } else if (*local == *global) {
      switches = 0;
    } else if (1.3f * smoothed_[*local] > smoothed_[*global]) {
      chosen = *local;
      switches = 0;
    } else if (++switches >= 12) {
      switches = 0;
      chosen = *global;
    } else {
      chosen = *local;
    }
  }
  period = refine(chosen, highest);
}

double Tempo::refine(std::uint32_t lag, std::uint32_t highest) const {
  // Measuring at a multiple of the lag divides the error by k. With lag 94 and `highest` 565, k is
  // 3 and lags 279 to 285 are searched; a top at 281.25 gives a period of 93.75.
  const std::uint32_t k = highest >= 3 * lag + 2 ? 3 : highest >= 2 * lag + 2 ? 2 : 1;
  const std::uint32_t c = k * lag;
  const auto h = static_cast<std::uint32_t>(std::ceil(0.6 * k)) + 1;
  const std::uint32_t lo = std::max(min_lag_, c > h ? c - h : 0);
  const std::uint32_t hi = std::min(highest == 0 ? 0 : highest - 1, c + h);
  std::uint32_t j = c;
  if (lo <= hi) {
    j = lo;
    for (std::uint32_t i = lo; i <= hi; ++i)
      if (acf_[i] >= acf_[j]) j = i;
  }
  double o = 0;
  if (j >= 1 && j + 1 < acf_.size()) {
    const double a = acf_[j - 1], b = acf_[j], d = acf_[j + 1];
    const double q = a - 2 * b + d;
    // The vertex of the parabola through the three points, at most half a lag away: 1, 3, 2 gives
    // q = -3 and a shift of 1/6 towards the higher neighbour. A flat or hollow shape keeps the
    // whole lag.
    if (q < 0) o = std::clamp(0.5 * (a - d) / q, -0.5, 0.5);
  }
  return (j + o) / k;
}

}  // namespace zelmor::beat::tempo
