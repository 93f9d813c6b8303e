/*
 * Keeps the latest samples in a ring and, after every `hop_` of them, transforms the whole ring,
 * so consecutive windows share three quarters of their samples. Bin magnitudes are summed into
 * bands about a third of an octave wide and put on a log scale, and the rises against the frame
 * two back add up to the strength. The ring, the hop counter and the band history carry over
 * between calls of `push`, so one instance serves one continuous stream.
 */
#include "ovanti-zelmor/beat/tracker/onset.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace zelmor::beat::onset {

ovanti_base::Result<Fft> Fft::make(std::uint32_t n) {
  if (n == 0 || !std::has_single_bit(n))
    return std::unexpected(ovanti_base::Error(fmt::format("FFT size {} is not a power of two", n)));
  Fft fft;
  fft.n_ = n;
  fft.cos_.resize(n / 2);
  fft.sin_.resize(n / 2);
  for (std::uint32_t k = 0; k < n / 2; ++k) {
    const double angle = -2.0 * std::numbers::pi * k / n;
    fft.cos_[k] = static_cast<float>(std::cos(angle));
    fft.sin_[k] = static_cast<float>(std::sin(angle));
  }
  const int bits = std::countr_zero(n);
  fft.reversed_.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint32_t r = 0;
    // Mirrors the lowest `bits` bits of i: with n = 8, index 1 (001) becomes 4 (100).
    for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    fft.reversed_[i] = r;
  }
  return fft;
}

void Fft::forward(std::span<float> re, std::span<float> im) const {
  for (std::uint32_t i = 0; i < n_; ++i) {
    const std::uint32_t r = reversed_[i];
    // Each pair is met twice, once from either side; swapping only from the lower index keeps the
    // second visit from undoing the first.
    if (r > i) {
      std::swap(re[i], re[r]);
      std::swap(im[i], im[r]);
    }
  }
  for (std::uint32_t len = 2; len <= n_; len *= 2) {
    const std::uint32_t half = len / 2;
    // The tables hold the angles for the full size, so shorter stages step through them: with n =
    // 8 and len = 4 the stride is 2, using entries 0 and 2.
    const std::uint32_t stride = n_ / len;
    for (std::uint32_t b = 0; b < n_; b += len) {
      for (std::uint32_t j = 0; j < half; ++j) {
        const float c = cos_[j * stride];
        const float s = sin_[j * stride];
        const std::uint32_t o = b + j + half;
        const std::uint32_t e = b + j;
        const float pr = c * re[o] - s * im[o];
        const float pi = c * im[o] + s * re[o];
        re[o] = re[e] - pr;
        im[o] = im[e] - pi;
        re[e] = re[e] + pr;
        im[e] = im[e] + pi;
      }
    }
  }
}

std::uint32_t hop_for(std::uint32_t rate) {
  const double m = std::max(1.0, std::round(rate / 48000.0));
  if (m < 2) return 256;
  // The power of two carries over to the window of four hops, which `Fft::make` needs: 144 kHz
  // gives m = 3, raised to 4, and a hop of 1024.
  return 256u * std::bit_ceil(static_cast<std::uint32_t>(m));
}

Onset::Onset(std::uint32_t rate) {
  hop_ = hop_for(rate);
  n_ = 4 * hop_;
  ring_.assign(n_, 0.0f);
  window_.resize(n_);
  float sum = 0;
  for (std::uint32_t i = 0; i < n_; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n_));
    sum += window_[i];
  }
  // A sine centred on a bin has magnitude amplitude * sum / 2 there, so this factor brings it back
  // to its amplitude.
  normaliser_ = 2.0f / sum;
  fft_ = *Fft::make(n_);  // a power of two by the sizing rule
  re_.assign(n_, 0.0f);
  im_.assign(n_, 0.0f);

  const double t = static_cast<double>(rate) / n_;
  const auto top = static_cast<std::uint32_t>(std::floor(std::min(rate / 2.0, 16000.0) / t));
  const std::uint32_t first = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(40.0 / t)));
  if (first < top) {
    std::uint32_t lo = first;
    double edge = 40.0;
    for (;;) {
      const double f = edge * 1.2599210498948732;
      // At least one bin per band, since low bands are narrower than a bin. At 48 kHz a bin is
      // 46.875 Hz, and the first band ends at ceil(50.4 / 46.875) = 2, giving [1, 2).
      const std::uint32_t p = std::max(static_cast<std::uint32_t>(std::ceil(f / t)), lo + 1);
      const std::uint32_t hi = std::min(top, p);
      bands_.emplace_back(lo, hi);
      if (p >= top) break;
      lo = hi;
      edge = std::max(hi * t, f);
    }
  }
  for (auto& h : history_) h.assign(bands_.size(), 0.0f);
}

void Onset::push(std::span<const float> samples, std::vector<Frame>& out, double start, double rate,
                 double latency) {
  std::size_t i = 0;
  for (float x : samples) {
    ++i;
    // A single NaN in the ring would spoil every bin of each window that contains it.
    if (!std::isfinite(x)) x = 0.0f;
    ring_[write_] = x;
    write_ = (write_ + 1) % n_;
    fill_ = std::min(n_, fill_ + 1);
    if (++since_hop_ == hop_) {
      since_hop_ = 0;
      const float s = analyse();
      out.emplace_back(start + static_cast<double>(i) / rate - latency, s);
    }
  }
}

float Onset::analyse() {
  for (std::uint32_t i = 0; i < n_; ++i) {
    // After a write, `write_` points at the oldest sample, so the window runs from oldest to
    // newest.
    re_[i] = ring_[(write_ + i) % n_] * window_[i];
    im_[i] = 0.0f;
  }
  fft_.forward(re_, im_);
  const std::uint64_t f = frames_;
  std::vector<float>& now = history_[f % 3];
  // With three slots, f + 1 is the one filled at frame f - 2: frame 5 writes slot 2 and compares
  // with slot 0, written at frame 3.
  const std::vector<float>& before = history_[(f + 1) % 3];
  float strength = 0;
  for (std::size_t b = 0; b < bands_.size(); ++b) {
    float s = 0;
    for (std::uint32_t k = bands_[b].first; k < bands_[b].second; ++k)
      s += std::sqrt(re_[k] * re_[k] + im_[k] * im_[k]);
    const float level = std::log(1.0f + 1000.0f * normaliser_ * s);
    now[b] = level;
    strength += std::max(0.0f, level - before[b]);
  }
  frames_ = f + 1;
  // The levels are stored before this return, so the first full window already has a history to
  // compare with.
  if (frames_ < 3 || fill_ < n_) return 0.0f;
  return strength;
}

}  // namespace zelmor::beat::onset
