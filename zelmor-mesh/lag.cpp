#include "zelmor-mesh/lag.hpp"

#include <algorithm>

namespace zelmor_mesh::lag {

namespace {

constexpr Duration kRise = std::chrono::microseconds(250);
constexpr Duration kFallBand = std::chrono::milliseconds(5);
constexpr std::uint64_t kSettleNs = 2'500'000'000;
constexpr std::uint64_t kUndoNs = 2'000'000'000;
// A floor lasts this long after the late unit that set it: the jitter that
// raised the hold may be long gone, and a floor kept for good held a false
// buffer (seconds of it, after a burst) until the hub started again.
constexpr std::uint64_t kFloorNs = 20'000'000'000;

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

}  // namespace

void LagMeter::add(std::int64_t lag_ns) {
  samples_[next_] = lag_ns;
  next_ = (next_ + 1) % kLagSamples;
  held_ = std::min(held_ + 1, kLagSamples);
  p99_.reset();
  least_.reset();
}

void LagMeter::clear() {
  held_ = 0;
  next_ = 0;
  p99_.reset();
  least_.reset();
}

bool LagMeter::select() const {
  const std::size_t n = held_;
  if (n < kLeastSamples) return false;
  if (p99_) return true;
  std::copy_n(samples_.begin(), n, scratch_.begin());
  // k = ⌈0.99·n⌉ − 1 in whole numbers.
  const std::size_t k = (99 * n + 99) / 100 - 1;
  const auto first = scratch_.begin();
  std::nth_element(first, first + static_cast<std::ptrdiff_t>(k), first + static_cast<std::ptrdiff_t>(n));
  p99_ = scratch_[k];
  // nth_element leaves the k smallest before k, so the low rank is found
  // among those k + 1.
  const std::size_t low = n / 100;
  std::nth_element(first, first + static_cast<std::ptrdiff_t>(low),
                   first + static_cast<std::ptrdiff_t>(k + 1));
  least_ = scratch_[low];
  return true;
}

std::optional<std::int64_t> LagMeter::p99_ns() const {
  if (!select()) return std::nullopt;
  return p99_;
}

std::optional<std::int64_t> LagMeter::least_ns() const {
  if (!select()) return std::nullopt;
  return least_;
}

std::optional<Duration> LagMeter::lag() const {
  if (!select()) return std::nullopt;
  return Duration(std::clamp<std::int64_t>(*p99_, 0, INT64_MAX - kLagMargin.count())) + kLagMargin;
}

std::optional<Duration> LagMeter::spread() const {
  if (!select()) return std::nullopt;
  // Both are in range, but their difference may not be.
  if (*least_ >= *p99_) return Duration(0);
  const auto gap = static_cast<std::uint64_t>(*p99_) - static_cast<std::uint64_t>(*least_);
  return Duration(static_cast<std::int64_t>(std::min<std::uint64_t>(gap, INT64_MAX)));
}

void Hold::toward(Duration target, std::uint64_t now, std::uint64_t at) {
  if (floor_ != Duration(0) && since(now, floor_since_) > kFloorNs) floor_ = Duration(0);
  const Duration want = std::max(floor_, target);
  if (!started_) {
    current_ = want;
    started_ = now;
    return;
  }
  if (want > current_ + kRise) {
    current_ = want;
    pending_.reset();
    return;
  }
  if (current_ == Duration(0)) {
    if (want != Duration(0)) current_ = want;
    pending_.reset();
    return;
  }
  if (want + kFallBand >= current_ || since(now, *started_) < kSettleNs) {
    pending_.reset();
    return;
  }
  const std::uint64_t moment = pending_ ? pending_->first : at;
  pending_ = std::pair{moment, want};
  if (now < moment) return;
  last_fall_ = now;
  before_fall_ = current_;
  current_ = want;
  pending_.reset();
}

void Hold::late(std::uint64_t now, std::optional<Duration> needed) {
  pending_.reset();
  if (!before_fall_ || since(now, last_fall_) > kUndoNs) return;
  // Back up by what the unit needed, never above where the hold fell from: a
  // unit a little late for a fall of 100 ms does not give all of it back
  // for 20 s, and a later one may still take the rest.
  const Duration back = needed ? std::min(*before_fall_, *needed + kLagMargin) : *before_fall_;
  floor_ = std::max(floor_, back);
  floor_since_ = now;
  current_ = std::max(current_, back);
  if (back >= *before_fall_) before_fall_.reset();
}

}  // namespace zelmor_mesh::lag
