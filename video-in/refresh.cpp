#include "video-in/refresh.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace zelmor_video_in::refresh {
namespace {

constexpr std::int64_t kSixty = 16'666'667;
constexpr std::uint64_t kMs = 1'000'000;

std::int64_t floor_mod(std::int64_t a, std::int64_t m) {
  const std::int64_t r = a % m;
  return r < 0 ? r + m : r;
}

std::uint64_t plus(std::uint64_t a, std::int64_t b) {
  if (b >= 0) {
    const auto ub = static_cast<std::uint64_t>(b);
    return a > std::numeric_limits<std::uint64_t>::max() - ub ? std::numeric_limits<std::uint64_t>::max() : a + ub;
  }
  const std::uint64_t ub = 0 - static_cast<std::uint64_t>(b);
  return a < ub ? 0 : a - ub;
}

}  // namespace

std::pair<ovanti_time::HostTime, std::chrono::nanoseconds> Vsync::frame(ovanti_time::HostTime at) {
  const std::uint64_t now = at.nanos;
  bool restart = true;
  if (woken_) {
    const std::uint64_t dt = now > *woken_ ? now - *woken_ : 0;
    restart = dt > 45 * kMs;
    if (dt >= 3 * kMs && dt <= 45 * kMs) {
      if (intervals_.size() == 15) intervals_.pop_front();
      intervals_.push_back(dt);
      if (intervals_.size() >= 3) {
        std::array<std::uint64_t, 15> sorted{};
        std::copy(intervals_.begin(), intervals_.end(), sorted.begin());
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(intervals_.size()));
        period_ = std::chrono::nanoseconds(sorted[intervals_.size() / 2]);
      }
    }
  }
  const std::int64_t p = period_ ? period_->count() : kSixty;
  bool stable = false;
  if (period_) {
    stable = previous_ && std::abs(*previous_ - p) <= p / 50;
    previous_ = p;
  }
  woken_ = now;

  std::uint64_t f = now;
  if (restart || !last_) {
    offsets_.clear();
  } else {
    const std::int64_t q = p / 4;
    const std::int64_t l = floor_mod(static_cast<std::int64_t>(now - *last_) + q, p) - q;
    const std::uint64_t m = plus(now, -l);
    const std::int64_t from_last = static_cast<std::int64_t>(m - *last_);
    if (std::abs(from_last) < p / 2) {
      f = *last_;
    } else if (l < q) {
      offsets_.clear();
      f = plus(m, l / 8);
    } else if (stable) {
      offsets_.push_back(l);
      f = m;
      if (offsets_.size() == 8) {
        f = plus(m, *std::min_element(offsets_.begin(), offsets_.end()));
        offsets_.clear();
      }
    } else {
      offsets_.clear();
      f = now;
    }
  }
  last_ = f;
  return {ovanti_time::HostTime{f}, std::chrono::nanoseconds(p)};
}

}  // namespace zelmor_video_in::refresh
