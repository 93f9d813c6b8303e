#include "video-in/jitter.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zelmor_video_in::jitter {
namespace {

std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

// Halves away from zero.
std::int64_t round_div(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(a) / static_cast<double>(b)));
}

// The smaller of the two floored differences of a and b modulo m.
std::int64_t circular(std::int64_t a, std::int64_t b, std::int64_t m) {
  return std::min(floor_mod(a - b, m), floor_mod(b - a, m));
}

}  // namespace

void Jitter::arrived(const ring::FrameRef& frame, const ring::Paced& pace, ovanti_time::HostTime at) {
  if (!held_.empty() && held_.back().first == frame) return;
  const std::int64_t c = pace.period.count();
  if (c <= 0) return;

  const std::int64_t e0 = period_;
  auto reanchor = [&] {
    count_ = 0;
    period_ = c;
    delay_.reset();
    outliers_ = 0;
  };
  if (e0 == 0) {
    reanchor();
  } else {
    const std::int64_t tol = e0 / 50;
    const std::int64_t rem = c % e0;
    const bool near_multiple = c >= e0 && (rem <= tol || e0 - rem <= tol);
    if (std::abs(c - e0) <= tol) {
      outliers_ = 0;
    } else if (near_multiple) {
      if (++outliers_ > 120) reanchor();
    } else {
      reanchor();
    }
  }
  const std::int64_t e = period_;
  const auto anchor = static_cast<std::int64_t>(pace.time.nanos);
  const std::int64_t now = static_cast<std::int64_t>(at.nanos);

  const auto t = static_cast<std::int64_t>(frame->time);
  std::int64_t g = t;
  if (count_ >= 7) {
    const std::size_t n = std::min<std::uint64_t>(count_, 127);
    std::array<std::int64_t, 128> a{};
    for (std::size_t i = 0; i < n; ++i) a[i] = arrivals_[(count_ - n + i) % kArrivals];
    a[n] = t;
    std::array<std::int64_t, 127> gaps{};
    for (std::size_t i = 0; i < n; ++i) gaps[i] = a[i + 1] - a[i];
    std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(n));
    const std::int64_t median = gaps[n / 2];
    if (median > 0) {
      std::array<std::int64_t, 128> k{};
      std::size_t s = 0;
      k[n] = 0;
      for (std::size_t i = n; i >= 1; --i) {
        const std::int64_t frames = round_div(a[i] - a[i - 1], median);
        if (frames >= 9) {
          s = i;
          break;
        }
        k[i - 1] = k[i] - frames;
      }
      const std::size_t m = n + 1 - s;
      if (m >= 8) {
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = s; i <= n; ++i) {
          const double x = static_cast<double>(k[i]);
          const double y = static_cast<double>(a[i] - t);
          sx += x;
          sy += y;
          sxx += x * x;
          sxy += x * y;
        }
        const double d = static_cast<double>(m) * sxx - sx * sx;
        if (std::abs(d) >= 1e-9) g = t + std::llround((sy * sxx - sx * sxy) / d);
      }
    }
  }

  const std::size_t slot = count_ % kPhases;
  arrivals_[count_ % kArrivals] = t;
  phases_[slot] = floor_mod(t - anchor, e);
  fitted_[slot] = floor_mod(g - anchor, e);
  late_[slot] = count_ < 8 ? 0 : std::max<std::int64_t>(0, now - g);
  ++count_;

  if (held_.size() == kHeld) held_.pop_front();
  held_.emplace_back(frame, ovanti_time::HostTime{static_cast<std::uint64_t>(std::max<std::int64_t>(g, 0))});

  const auto p = point();
  if (!p) return;
  const std::size_t recent = std::min<std::uint64_t>(count_, kPhases);
  std::int64_t peak = 0;
  for (std::size_t i = 0; i < recent; ++i) peak = std::max(peak, late_[(count_ - 1 - i) % kPhases]);
  if (peak > peak_ || peak < peak_ - 2'000'000) peak_ = peak;

  const auto [cut, spread] = *p;
  const std::int64_t q = floor_mod(-cut, e);
  const bool had = delay_.has_value();
  std::int64_t b = had ? *delay_ : peak_ + e;
  const std::int64_t cut_b = floor_mod(-b, e);
  std::int64_t dist = e;
  for (std::size_t i = 0; i < recent; ++i) dist = std::min(dist, circular(cut_b, fitted_[(count_ - 1 - i) % kPhases], e));
  if (!had || dist < spread / 4) b = q + round_div(b - q, e) * e;
  const std::int64_t h = had ? e / 4 : 0;
  if (b < peak_ + e - h) {
    while (b < peak_ + e) b += e;
  }
  if (b >= peak_ + 2 * e + h) {
    while (b >= peak_ + 2 * e) b -= e;
  }
  delay_ = b;
}

std::optional<std::pair<std::int64_t, std::int64_t>> Jitter::point() const {
  if (count_ < 9 || period_ <= 0) return std::nullopt;
  const std::int64_t e = period_;
  const std::size_t n = std::min<std::uint64_t>(count_, kPhases);
  std::array<std::int64_t, kPhases> s{};
  for (std::size_t i = 0; i < n; ++i) s[i] = phases_[(count_ - n + i) % kPhases];
  std::sort(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
  std::int64_t widest = s[0] + e - s[n - 1];
  for (std::size_t i = 1; i < n; ++i) widest = std::max(widest, s[i] - s[i - 1]);
  if (widest >= e - e / 100) return std::nullopt;

  const std::size_t m = std::min<std::uint64_t>(count_ - 8, kPhases);
  std::array<std::int64_t, kPhases> f{};
  for (std::size_t i = 0; i < m; ++i) f[i] = fitted_[(count_ - m + i) % kPhases];
  std::sort(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(m));
  std::int64_t start = f[m - 1];
  std::int64_t width = f[0] + e - f[m - 1];
  for (std::size_t i = 1; i < m; ++i) {
    if (f[i] - f[i - 1] > width) {
      width = f[i] - f[i - 1];
      start = f[i - 1];
    }
  }
  return std::pair{floor_mod(start + width / 2, e), width};
}

const Held* Jitter::pick(ovanti_time::HostTime deadline) const {
  if (held_.empty()) return nullptr;
  std::uint64_t at = deadline.nanos;
  if (delay_ && point()) {
    const std::int64_t shifted = static_cast<std::int64_t>(at) - *delay_;
    at = shifted > 0 ? static_cast<std::uint64_t>(shifted) : 0;
  }
  for (auto it = held_.rbegin(); it != held_.rend(); ++it)
    if (it->second.nanos <= at) return &*it;
  return &held_.front();
}

void Jitter::shown(const ring::FrameRef& frame) {
  auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.first == frame; });
  if (it != held_.end()) held_.erase(held_.begin(), it);
}

void Jitter::clear() {
  held_.clear();
  arrivals_ = {};
  phases_ = {};
  fitted_ = {};
  late_ = {};
  count_ = 0;
  delay_.reset();
  peak_ = 0;
}

}  // namespace zelmor_video_in::jitter
