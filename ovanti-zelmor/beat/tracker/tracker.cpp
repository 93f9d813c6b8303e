/*
 * Turns blocks of samples into onset strengths, keeps them in a ring and derives a tempo, a beat
 * grid and a lock from them. Every 16 frames a tempo step may start, spread over the frames after
 * it; every 4 frames a comb places the beat and then the lock is judged on its result. Taps and
 * scaling overwrite the same grid and period, and start a hold that keeps the lock. The
 * estimator's period counts frames, the grid's counts seconds, and `fps_` converts between them.
 */
#include "ovanti-zelmor/beat/tracker/tracker.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor::beat {

namespace {
constexpr double kHold = 30.0;
}

Tracker::Tracker(std::uint32_t rate)
    : onset_(rate),
      tempo_(static_cast<double>(rate) / onset::hop_for(rate)),
      rate_(rate),
      fps_(static_cast<double>(rate) / onset_.hop()) {
  const auto size = static_cast<std::size_t>(std::floor(8.0 * fps_)) + 1;
  ring_.assign(size, 0.0f);
  recent_.reserve(size);
  buffer_.reserve(size);
  // One block of 256 samples completes at most 256 / hop + 1 frames.
  out_.reserve(256 / onset_.hop() + 2);
  // One slot above the limit, because tap() appends before it drops the oldest.
  taps_.reserve(kMaxTaps + 1);
}

void Tracker::push(std::span<const float> samples, bool has_time, double time) {
  if (has_time) clock_ = time;
  const double t0 = clock_;
  out_.clear();
  // Half the onset window in seconds, less 2 ms: 1024 samples at 48 kHz would give about 0.0087 s.
  const double latency = (onset_.window() / 2.0) / rate_ - 0.002;
  onset_.push(samples, out_, t0, rate_, latency);
  for (const auto& [tf, strength] : out_) frame(tf, strength);
  clock_ = t0 + static_cast<double>(samples.size()) / rate_;
}

void Tracker::frame(double tf, float strength) {
  ring_[frames_ % ring_.size()] = strength;
  ++frames_;
  if (frames_ % 16 == 0 && frames_ >= tempo_.needed()) {
    const std::size_t n =
        std::min<std::size_t>({frames_, static_cast<std::size_t>(std::floor(8.0 * fps_)), ring_.size()});
    recent_.clear();
    // Oldest first; n never exceeds `frames_`, so the unsigned index cannot wrap below zero.
    for (std::size_t i = 0; i < n; ++i) recent_.push_back(ring_[(frames_ - n + i) % ring_.size()]);
    tempo_.start(recent_, hint_);
  }
  // A step's autocorrelation is spread over the 16 frames until the next
  // one starts, so that no block of the tracker's thread carries it whole.
  if (tempo_.pending()) tempo_.advance((tempo_.lags() + 15) / 16);
  if (frames_ % 4 == 0) {
    if (tempo_.period) phase_step(tf);
    lock_step(tf);
  }
}

void Tracker::phase_step(double tf) {
  const double period = *tempo_.period;
  const std::size_t c = std::min<std::size_t>(frames_, static_cast<std::size_t>(std::floor(4.0 * fps_)));
  if (static_cast<double>(c) < 2 * period + 2) return;

  // The last c strengths, lightly smoothed.
  const auto strength = [&](std::size_t i) { return ring_[(frames_ - c + i) % ring_.size()]; };
  buffer_.resize(c);
  for (std::size_t i = 0; i < c; ++i) {
    const float prev = strength(i == 0 ? 0 : i - 1);
    const float next = strength(i + 1 < c ? i + 1 : i);
    buffer_[i] = 0.25f * prev + 0.5f * strength(i) + 0.25f * next;
  }
  // Interpolates between two entries: 2.25 reads 0.75 of entry 2 and 0.25 of entry 3. Positions
  // outside the buffer add nothing.
  const auto read = [&](double p) -> double {
    const double fl = std::floor(p);
    if (fl < 0 || fl + 1 >= static_cast<double>(c)) return 0.0;
    const auto e = static_cast<std::size_t>(fl);
    const double f = p - fl;
    return (1.0 - f) * buffer_[e] + f * buffer_[e + 1];
  };
  const std::size_t beats = std::max<std::size_t>(1, static_cast<std::size_t>(std::floor((c - 1) / period)));
  // Scores a beat lying phi frames before the newest one, with earlier beats weighing 1, 0.85,
  // 0.7225 and so on.
  const auto comb = [&](double phi) {
    double s = 0, weight = 1;
    for (std::size_t i = 0; i < beats; ++i, weight *= 0.85) s += weight * read(c - 1 - phi - i * period);
    return s;
  };

  const bool predicted = grid_ && (locked_ || held(tf));
  double phi_p = 0;
  if (predicted) {
    // The grid beat nearest to tf: anchor 9.0, period 0.5 and tf 10.1 give 10.0, so phi_p is 0.1 s
    // in frames. A beat after tf gives a negative phase, wrapped below.
    const double tb = grid_->anchor + std::round((tf - grid_->anchor) / grid_->period) * grid_->period;
    phi_p = std::fmod((tf - tb) * fps_, period);
    if (phi_p < 0) phi_p += period;
  }
  double total = 0;
  std::size_t count = 0;
  double global_phi = 0, global_s = -1;
  double near_phi = 0, near_s = -1;
  for (double phi = 0; phi < period; phi += 0.5) {
    const double s = comb(phi);
    total += s;
    ++count;
    if (s > global_s) global_s = s, global_phi = phi;
    if (predicted) {
      double d = std::fmod(phi - phi_p, period);
      if (d < 0) d += period;
      // Distance around the circle: with a period of 50, phases 48 and 2 are 4 apart, not 46.
      if (std::min(d, period - d) <= 0.2 * period && s > near_s) near_s = s, near_phi = phi;
    }
  }
  const double mean = count > 0 ? total / count : 0.0;
  // Silence ends here with the grid untouched; the negated test also catches NaN.
  if (!(mean > 0)) {
    phase_confidence_ = 0;
    return;
  }
  const bool have_near = predicted && near_s >= 0;
  const double chosen_phi = have_near ? near_phi : global_phi;
  phase_confidence_ = static_cast<float>((have_near ? near_s : global_s) / mean);

  // A rival phase must beat the near one by 25 % at every step for 3 s before the grid jumps to
  // it; one failing step restarts the wait.
  if (have_near && tf >= hold_until_ && global_s > 1.25 * near_s) {
    if (!reseat_since_) reseat_since_ = tf;
    if (tf - *reseat_since_ >= 3.0) {
      reseat_since_.reset();
      grid_ = Grid{tf - global_phi / fps_, period / fps_};
      return;
    }
  } else {
    reseat_since_.reset();
  }
  const double a = tf - chosen_phi / fps_;
  if (grid_) {
    const double old = grid_->period;
    const double g = grid_->anchor + std::round((a - grid_->anchor) / old) * old;
    // Moves 15 % of the way to the heard beat: grid beat 11.0 and heard beat 11.04 give 11.006.
    // The period is taken over whole.
    grid_ = Grid{g + 0.15 * (a - g), period / fps_};
  } else {
    grid_ = Grid{a, period / fps_};
  }
}

void Tracker::lock_step(double tf) {
  const double u = std::clamp((tempo_.confidence - 4.0) * 0.125, 0.0, 1.0);
  const double v = std::clamp((phase_confidence_ - 2.2) * 0.5, 0.0, 1.0);
  // Tempo confidence 6 gives u = 0.25 and phase confidence 3.2 gives v = 0.5, so raw is 0.25.
  const double raw = grid_ ? v * std::sqrt(u) : 0.0;
  confidence_ = static_cast<float>(confidence_ + 0.05 * (raw - confidence_));

  const bool hold = held(tf);
  // Two thresholds prevent flicker: locking takes 1 s at 0.5 or more, unlocking 2 s below 0.3. A
  // hold locks at once.
  if (locked_ && (hold || confidence_ >= 0.3f)) {
    lock_since_.reset();
  } else if (!locked_ && !hold && confidence_ < 0.5f) {
    lock_since_.reset();
  } else {
    if (!lock_since_) lock_since_ = tf;
    if (hold) {
      locked_ = true;
      lock_since_.reset();
    } else if (tf - *lock_since_ >= (locked_ ? 2.0 : 1.0)) {
      locked_ = !locked_;
      lock_since_.reset();
    }
  }
  if (locked_) {
    last_locked_ = tf;
    hint_ = tempo_.period ? std::optional<double>(fps_ * 60.0 / *tempo_.period) : std::nullopt;
  } else if (tf - last_locked_ > 6.0) {
    hint_.reset();
  }
}

// Takes seconds per beat; both callers set `grid_` first.
void Tracker::apply_period(double period) {
  tempo_.period = period * fps_;
  tempo_.switches = 0;
  hint_ = 60.0 / period;
  hold_until_ = clock_ + kHold;
  confidence_ = std::max(confidence_, 0.5f);
  locked_ = true;
  lock_since_.reset();
}

void Tracker::tap(double t) {
  if (!taps_.empty() && (taps_.back() >= t || t - taps_.back() > 2.0)) taps_.clear();
  taps_.push_back(t);
  if (taps_.size() > kMaxTaps) taps_.erase(taps_.begin());
  // heard() adds the nudge back, so the published beat falls exactly on the tap.
  const double a = t - nudge_;
  std::optional<double> period;
  if (taps_.size() >= 2) {
    std::array<double, kMaxTaps> gaps{};
    const std::size_t n = taps_.size() - 1;
    for (std::size_t i = 0; i < n; ++i) gaps[i] = taps_[i + 1] - taps_[i];
    std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(n));
    // The median shrugs off one missed tap: gaps 0.5, 0.5 and 1.0 give 0.5.
    const double median = gaps[n / 2];
    if (median >= 0.3 && median <= 1.0) period = median;
  }
  if (!period && grid_) period = grid_->period;
  if (!period) return;
  grid_ = Grid{a, *period};
  apply_period(*period);
}

void Tracker::nudge(double seconds) {
  hold_until_ = clock_ + kHold;
  nudge_ += seconds;
}

void Tracker::scale(double factor) {
  if (!grid_) return;
  // Factor 2 doubles the tempo, within 60 to 200 BPM: a period of 0.6 becomes 0.3, and a second
  // doubling leaves it there.
  grid_->period = std::clamp(grid_->period / factor, 0.3, 1.0);
  apply_period(grid_->period);
}

std::optional<Heard> Tracker::heard(double time) const {
  if (!grid_) return std::nullopt;
  return Heard{60.0 / grid_->period, grid_->anchor + nudge_, nudge_, time, confidence_, locked_};
}

}  // namespace zelmor::beat
