/*
 * Builds two estimates of one slope from the same samples: a least-squares line whose old weight
 * decays, and a ring holding the smallest lead of each half-second bucket. `add` updates both,
 * relative to the first sample, which keeps the doubles small. `rate` trusts the decayed line
 * alone once it is heavy and tight, and before that wants the ring's line to agree.
 */
#include "zelmor-mesh/drift.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor_mesh::drift {

namespace {

// Floor division, for bucket numbers of samples before the origin.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  // C++ division truncates toward zero, which would put −1 ns in bucket 0 beside +1 ns; the
  // correction gives −1.
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void RateFit::add(std::int64_t x, std::uint64_t y) {
  auto relative = [this](std::int64_t sx, std::uint64_t sy) {
    const auto dx = static_cast<double>(static_cast<__int128>(sx) - origin_->first);
    return std::pair{dx, static_cast<double>(sy) - static_cast<double>(origin_->second)};
  };

  if (origin_ && weight_ >= 64 && sxx_ > 0) {
    const auto [rx, ry] = relative(x, y);
    const double slope = sxy_ / sxx_;
    const double residual = (ry - mean_y_) - slope * (rx - mean_x_);
    trend_ += (residual - trend_) / 64.0;
    const double sigma = std::sqrt(std::max(syy_ - sxy_ * slope, 0.0) / weight_);
    // `trend_` averages residuals with a gain of 1/64, so one late unit barely moves it; a lasting
    // offset above 1 ms and half the scatter starts the fit over.
    if (std::abs(trend_) > std::max(sigma / 2.0, 1'000'000.0)) {
      const std::uint64_t restarts = restarts_ + 1;
      *this = RateFit{};
      // The reset clears every field, so the count is carried across; this sample then becomes the
      // new origin.
      restarts_ = restarts;
    }
  }
  if (!origin_) origin_ = std::pair{x, y};
  const auto [rx, ry] = relative(x, y);

  const std::int64_t index = floor_div(static_cast<std::int64_t>(static_cast<__int128>(x) - origin_->first),
                                       kBucketNs);
  const double lead = ry - rx;
  if (!current_ || index > current_->index) {
    if (current_) {
      ring_[finished_ % kRing] = {current_->x, current_->lead};
      ++finished_;
    }
    current_ = Bucket{index, rx, lead};
  } else if (index == current_->index && lead < current_->lead) {
    current_ = Bucket{index, rx, lead};
  }

  const double newest = weight_ == 0 ? rx : newest_;
  // A sample older than the newest gets a decay of 1, so reordering never inflates old weight; a
  // 120 s gap leaves about 37 % of it.
  const double decay = std::exp(-std::max(rx - newest, 0.0) / kTimeConstantNs);
  newest_ = std::max(newest, rx);

  weight_ = weight_ * decay + 1.0;
  const double dx = rx - mean_x_;
  const double dy = ry - mean_y_;
  mean_x_ += dx / weight_;
  mean_y_ += dy / weight_;
  // One factor uses the mean before this sample and the other the mean after it, so the means must
  // be updated first.
  sxx_ = decay * sxx_ + dx * (rx - mean_x_);
  sxy_ = decay * sxy_ + dx * (ry - mean_y_);
  syy_ = decay * syy_ + dy * (ry - mean_y_);
}

std::optional<double> RateFit::rate() const {
  // Written as a negation so that a NaN is refused too.
  if (!(sxx_ > 0) || weight_ < 3) return std::nullopt;
  const double slope = sxy_ / sxx_;
  const double error = std::sqrt(std::max(syy_ - sxy_ * slope, 0.0) / sxx_ / std::max(weight_ - 2.0, 1.0));
  if (weight_ >= 256 && error <= 0.00001) return slope;

  // The earliest arrival of each half second: a queue that builds up only
  // makes arrivals later, never earlier.
  if (finished_ < 4) return std::nullopt;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(finished_, kRing));
  double mx = 0;
  double my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    mx += ring_[i].first;
    my += ring_[i].second;
  }
  mx /= static_cast<double>(n);
  my /= static_cast<double>(n);
  double sxx = 0;
  double sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sxx += (ring_[i].first - mx) * (ring_[i].first - mx);
    sxy += (ring_[i].first - mx) * (ring_[i].second - my);
  }
  if (!(sxx > 0)) return std::nullopt;
  const double m = sxy / sxx;
  double residuals = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double r = ring_[i].second - my - m * (ring_[i].first - mx);
    residuals += r * r;
  }
  const double line_error = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
  if (std::abs(m) > 0.001 || line_error > std::max(std::abs(m) / 3.0, 0.00001)) return std::nullopt;
  if (std::abs((m + 1.0) - slope) > std::max(2.0 * error, 0.00001)) return std::nullopt;
  // The ring fits y − x against x, so its slope is the rate less one: 0.00005 becomes 1.00005.
  return m + 1.0;
}

}  // namespace zelmor_mesh::drift
