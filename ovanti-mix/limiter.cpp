#include "ovanti-mix/limiter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace ovanti_mix {
namespace {

std::uint32_t frames_for(std::uint32_t rate, double ms) {
  return static_cast<std::uint32_t>(std::lround(static_cast<double>(rate) * ms / 1000.0));
}

// The largest magnitude in the block, a sample that is not a number left
// out. Lanes as vectors of four compared in bit operations, so that every
// machine runs the loop four samples an instruction: the largest is the
// same in whatever order they are taken.
using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

float block_peak(std::span<const float> buffer) {
  constexpr std::size_t kLanes = 4;
  V4 lanes{};
  const std::size_t wide = buffer.size() / kLanes * kLanes;
  for (std::size_t i = 0; i < wide; i += kLanes) {
    V4 v;
    std::memcpy(&v, buffer.data() + i, sizeof v);
    const V4i a = reinterpret_cast<V4i>(v) & 0x7fffffff;  // |v|
    const V4i larger = lanes < reinterpret_cast<V4>(a);
    lanes = reinterpret_cast<V4>((a & larger) | (reinterpret_cast<V4i>(lanes) & ~larger));
  }
  float peak = 0.0f;
  for (std::size_t k = 0; k < kLanes; ++k) peak = std::max(peak, lanes[k]);
  for (std::size_t i = wide; i < buffer.size(); ++i) peak = std::max(peak, std::abs(buffer[i]));
  return peak;
}

}  // namespace

Delay::Delay(std::uint32_t channels, std::size_t ring_frames, std::uint32_t delay_frames)
    : ring_((ring_frames == 0 ? 1 : ring_frames) * (channels == 0 ? 1 : channels), 0.0f),
      chunk_(channels == 0 ? 1 : channels) {
  const std::size_t most = ring_.size() / chunk_ - 1;
  delay_ = static_cast<std::uint32_t>(std::min<std::size_t>(delay_frames, most)) * chunk_;
}

void Delay::run_frame(float* frame) {
  const std::size_t n = ring_.size();
  // Read positions trail the write position by whole frames; wrapped by
  // hand, since a division per sample would cost more than the rest.
  std::size_t now = write_ >= delay_ ? write_ - delay_ : write_ + n - delay_;
  if (fade_ == 0) {
    for (std::uint32_t c = 0; c < chunk_; ++c) {
      ring_[write_] = frame[c];
      frame[c] = ring_[now];
      if (++write_ == n) write_ = 0;
      if (++now == n) now = 0;
    }
    return;
  }
  const float x = 1.0f - static_cast<float>(fade_) / kFade;
  std::size_t before = write_ >= previous_ ? write_ - previous_ : write_ + n - previous_;
  for (std::uint32_t c = 0; c < chunk_; ++c) {
    ring_[write_] = frame[c];
    frame[c] = x * ring_[now] + (1.0f - x) * ring_[before];
    if (++write_ == n) write_ = 0;
    if (++now == n) now = 0;
    if (++before == n) before = 0;
  }
  --fade_;
}

void Delay::run(std::span<float> buffer) {
  const std::size_t frames = buffer.size() / chunk_;
  std::size_t f = 0;
  for (; f < frames && fade_ != 0; ++f) run_frame(buffer.data() + f * chunk_);
  // Steady: sample i of the block comes out as sample i − delay, from the
  // ring or from earlier in the block. In stretches no longer than the delay
  // (nor than the ring's room beyond it) what a stretch writes and what it
  // reads are apart, so each is two plain copies with the same samples the
  // frame-by-frame line gives.
  const std::size_t n = ring_.size();
  float* ring = ring_.data();
  const std::size_t most = delay_ == 0 ? n : std::min<std::size_t>(delay_, n - delay_);
  for (std::size_t i = f * chunk_, end = frames * chunk_; i < end;) {
    const std::size_t count = std::min(end - i, most);
    float* part = buffer.data() + i;
    const std::size_t read = write_ >= delay_ ? write_ - delay_ : write_ + n - delay_;
    const std::size_t in = std::min(count, n - write_);
    std::copy_n(part, in, ring + write_);
    std::copy_n(part + in, count - in, ring);
    if (delay_ != 0) {
      const std::size_t out = std::min(count, n - read);
      std::copy_n(ring + read, out, part);
      std::copy_n(ring, count - out, part + out);
    }
    write_ = (write_ + count) % n;
    i += count;
  }
}

void Delay::record(std::span<const float> buffer) {
  const std::size_t n = ring_.size();
  std::size_t i = 0;
  while (i < buffer.size()) {
    const std::size_t run = std::min(buffer.size() - i, n - write_);
    std::copy_n(buffer.data() + i, run, ring_.data() + write_);
    write_ = (write_ + run) % n;
    i += run;
  }
}

void Delay::change(std::uint32_t frames, bool fade) {
  const std::size_t most = ring_.size() / chunk_ - 1;
  const auto wanted = static_cast<std::uint32_t>(std::min<std::size_t>(frames, most)) * chunk_;
  if (wanted == delay_) return;
  if (fade) {
    previous_ = delay_;
    fade_ = kFade;
  }
  delay_ = wanted;
}

void Delay::swap_state(Delay& other) noexcept {
  std::swap(ring_, other.ring_);
  std::swap(write_, other.write_);
  std::swap(delay_, other.delay_);
  std::swap(previous_, other.previous_);
  std::swap(chunk_, other.chunk_);
  std::swap(fade_, other.fade_);
}

Limiter::Limiter(std::uint32_t rate, std::uint32_t channels)
    : delay_(channels, std::max<std::uint32_t>(frames_for(rate, 1.5), 1) + 4096, 0),
      chunk_(channels == 0 ? 1 : channels) {
  lookahead_ = std::max<std::uint32_t>(frames_for(rate, 1.5), 1);
  span_ = std::max<std::uint32_t>(frames_for(rate, 10.0), lookahead_ + 1);
  window_.resize(span_ + 1);
  average_.assign(lookahead_ + 1, 1.0);
  sum_ = lookahead_ + 1.0;
  release_ = 1.0 - std::exp(-1.0 / (static_cast<double>(rate == 0 ? 1 : rate) * 0.1));
}

void Limiter::configure(bool on, float ceiling) {
  on_ = on && std::isfinite(ceiling) && ceiling > 0.0f;
  ceiling_ = ceiling;
  delay_.change(on_ ? lookahead_ : 0, ran_);
}

bool Limiter::take_over(Limiter& old) noexcept {
  if (old.chunk_ != chunk_ || old.lookahead_ != lookahead_) return false;
  delay_.swap_state(old.delay_);
  std::swap(window_, old.window_);
  std::swap(head_, old.head_);
  std::swap(len_, old.len_);
  std::swap(span_, old.span_);
  std::swap(average_, old.average_);
  std::swap(avg_index_, old.avg_index_);
  std::swap(sum_, old.sum_);
  std::swap(below_, old.below_);
  std::swap(on_, old.on_);
  std::swap(ceiling_, old.ceiling_);
  std::swap(release_, old.release_);
  std::swap(gain_, old.gain_);
  std::swap(counter_, old.counter_);
  std::swap(lowest_, old.lowest_);
  std::swap(ran_, old.ran_);
  return true;
}

void Limiter::run(std::span<float> buffer) {
  lowest_ = 1.0f;
  ran_ = true;
  if (!on_ && !delay_.engaged() && below_ == 0 && gain_ == 1.0) {
    delay_.record(buffer);
    return;
  }
  const std::size_t frames = buffer.size() / chunk_;
  if (on_ && below_ == 0 && gain_ == 1.0 && frames > 0) {
    // At rest, with nothing over the ceiling in this block, the per-frame
    // steps below would keep every gain at 1: the window collapses to its
    // newest entry and the average stays all ones. Only the delay and the
    // clamp remain.
    if (block_peak(buffer) <= ceiling_) {
      delay_.run(buffer);
      for (float& x : buffer) x = std::clamp(x, -ceiling_, ceiling_);
      counter_ += frames;
      window_[head_] = {counter_ - 1, 1.0};
      len_ = 1;
      avg_index_ = (avg_index_ + frames) % average_.size();
      return;
    }
  }
  const std::size_t cap = window_.size();
  const double points = static_cast<double>(average_.size());
  for (std::size_t f = 0; f < frames; ++f, ++counter_) {
    float* frame = buffer.data() + f * chunk_;
    float peak = 0.0f;
    for (std::uint32_t c = 0; c < chunk_; ++c) peak = std::max(peak, std::abs(frame[c]));
    const double target = on_ && peak > ceiling_ ? static_cast<double>(ceiling_) / peak : 1.0;
    double released = gain_ + (1.0 - gain_) * release_;
    if (released > 0.999999) released = 1.0;
    gain_ = target < released ? target : released;

    // The window's minimum over the last W frames, as a monotonic queue.
    const auto wrap = [cap](std::size_t i) { return i >= cap ? i - cap : i; };
    while (len_ > 0 && window_[wrap(head_ + len_ - 1)].gain >= gain_) --len_;
    window_[wrap(head_ + len_)] = {counter_, gain_};
    ++len_;
    if (counter_ - window_[head_].frame >= span_) {
      head_ = wrap(head_ + 1);
      --len_;
    }
    const double least = window_[head_].gain;

    const double replaced = average_[avg_index_];
    average_[avg_index_] = least;
    if (++avg_index_ == average_.size()) avg_index_ = 0;
    if (replaced < 1.0) --below_;
    if (least < 1.0) ++below_;
    double smoothed = 1.0;
    if (below_ > 0) {
      sum_ += least - replaced;
      smoothed = sum_ / points;
    } else {
      sum_ = points;  // exact again: no drift once everything is back at 1
    }

    delay_.run_frame(frame);
    if (below_ > 0 && smoothed < 0.99999997) {
      const auto g = static_cast<float>(smoothed);
      for (std::uint32_t c = 0; c < chunk_; ++c) frame[c] *= g;
      lowest_ = std::min(lowest_, g);
    }
    if (on_) {
      for (std::uint32_t c = 0; c < chunk_; ++c) frame[c] = std::clamp(frame[c], -ceiling_, ceiling_);
    }
  }
}

}  // namespace ovanti_mix
