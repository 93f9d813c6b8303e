/*
 * Turns packet lags into a play delay: LagMeter ranks its stored lags into percentiles, and Hold
 * follows the targets its caller passes in. A clearly higher target is taken at once, a lower one
 * must outlast a deadline, and a late packet soon after a lowering undoes it.
 */
#include "ovanti-zelmor/audio/sources/lag.hpp"

#include <algorithm>
#include <cmath>

namespace zelmor::sources::lag {

namespace {
constexpr std::int64_t ms = 1'000'000;
}

void LagMeter::add(std::int64_t lag) {
  ring_[next_] = lag;
  next_ = (next_ + 1) % ring_.size();
  count_ = std::min(count_ + 1, ring_.size());
}

std::optional<std::pair<std::int64_t, std::int64_t>> LagMeter::percentiles() const {
  if (count_ < 32) return std::nullopt;
  std::array<std::int64_t, 256> sorted;
  for (std::size_t i = 0; i < count_; ++i) sorted[i] = std::max<std::int64_t>(ring_[i], 0);
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(count_));
  auto rank = [&](double p) {
    // Nearest rank, counted from 1: with 32 lags p = 0.99 gives ceil(31.68) = 32, the largest;
    // with 256 it gives 254, which leaves out the two largest.
    auto r = static_cast<std::size_t>(std::ceil(p * static_cast<double>(count_)));
    return sorted[std::clamp<std::size_t>(r, 1, count_) - 1];
  };
  return std::pair{rank(0.01), rank(0.99)};
}

std::optional<std::int64_t> LagMeter::lag() const {
  auto p = percentiles();
  if (!p) return std::nullopt;
  return p->second + 2 * ms;
}

std::optional<std::int64_t> LagMeter::spread() const {
  auto p = percentiles();
  if (!p) return std::nullopt;
  return std::max<std::int64_t>(p->second - p->first, 0);
}

void Hold::late(std::int64_t now) {
  lowering_.reset();
  if (lowered_ && now - lowered_->first <= 2000 * ms) {
    // The value before the lowering also becomes the least that toward accepts: lowered from 40 to
    // 20 ms, it returns to 40.
    floor_ = std::max(floor_, lowered_->second);
    value_ = std::max(value_, lowered_->second);
    lowered_.reset();
  }
}

void Hold::toward(std::int64_t target, std::int64_t now, std::int64_t deadline) {
  std::int64_t t = std::max(target, floor_);
  if (!set_at_) {
    value_ = t;
    set_at_ = now;
    lowering_.reset();
    return;
  }
  if (value_ == 0 && t != 0) {
    value_ = t;
    lowering_.reset();
    return;
  }
  if (t > value_ + ms / 4) {
    value_ = t;
    lowering_.reset();
    return;
  }
  if (value_ != 0 && t < value_ - 5 * ms && now - *set_at_ > 2500 * ms) {
    // Only the target follows; the deadline stays that of the first low target until a target
    // outside this range cancels the wait.
    if (!lowering_) lowering_ = std::pair{t, deadline};
    lowering_->first = t;
    if (now >= lowering_->second) {
      lowered_ = std::pair{now, value_};
      value_ = t;
      lowering_.reset();
    }
    return;
  }
  lowering_.reset();
}

void Hold::reset(std::int64_t value) {
  value_ = value;
  set_at_.reset();
  lowering_.reset();
}

}  // namespace zelmor::sources::lag
