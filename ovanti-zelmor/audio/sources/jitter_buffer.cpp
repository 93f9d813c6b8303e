/*
 * Decides when arriving blocks play: a tracked minimum of their base values, the floor, plus a
 * buffer that follows the measured lag. `place` feeds the floor and the lag meter, and `retune`
 * later turns the meter's reading into a new buffer through a hold. Times are nanoseconds in
 * doubles.
 */
#include "ovanti-zelmor/audio/sources/jitter_buffer.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelmor::sources {

namespace {
constexpr double ms = 1e6;
}

namespace {
constexpr double second = 1e9;
}

bool Floor::sample(double now, double value, double margin) {
  bool stepped = false;
  if (!window_) {
    window_ = Window{value, now};
  } else {
    double threshold = *this->value() + margin;
    // A lasting rise would otherwise wait for the old minimum to age out. Once values have stayed
    // above the threshold for 0.2 s, their least becomes the floor; a single value at or below it
    // starts the wait anew.
    if (value > threshold) {
      if (!above_) {
        above_ = Window{value, now};
      } else {
        above_->least = std::min(above_->least, value);
      }
      if (now - above_->start >= 0.2 * second) {
        window_ = *above_;
        previous_.reset();
        above_.reset();
        stepped = true;
      }
    } else {
      above_.reset();
    }
    if (now - window_->start >= second) {
      previous_ = window_->least;
      window_ = Window{value, now};
    } else {
      window_->least = std::min(window_->least, value);
    }
  }

  if (!bucket_) {
    bucket_ = Window{value, now};
  } else if (now - bucket_->start <= second) {
    bucket_->least = std::min(bucket_->least, value);
  } else {
    // The first one-second bucket is discarded; of the later ones the last eight are kept.
    if (first_closed_) {
      if (history_.size() == 8) history_.erase(history_.begin());
      history_.emplace_back(bucket_->start, bucket_->least);
    }
    first_closed_ = true;
    bucket_ = Window{value, now};
  }
  return stepped;
}

// The least of the current window and the one before it, so a minimum is not forgotten the moment
// a window turns.
std::optional<double> Floor::value() const {
  if (!window_) return std::nullopt;
  return previous_ ? std::min(window_->least, *previous_) : window_->least;
}

std::int64_t saturate(double value) {
  if (std::isnan(value)) return 0;
  // Converting a double outside the integer's range is undefined, so the limits are applied just
  // inside it.
  if (value >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

void JitterBuffer::restart(double buffer) {
  floor_ = Floor();
  meter_.clear();
  buffer_ = buffer;
  hold_ = zelmor_mesh::lag::Hold();
  announced_ = buffer;
}

JitterBuffer::Placed JitterBuffer::place(double arrival, double base, double at) {
  Placed placed;
  placed.stepped = floor_.sample(arrival, base, buffer_);
  // `sample` has run, so a floor exists and the dereference holds. With `at` 1,000 ms, floor 5 ms
  // and buffer 20 ms, the block plays at 1,025 ms; a base of 30 ms lags by 25 ms and counts as
  // late.
  placed.play = *play_at(at);
  if (std::abs(buffer_ - announced_) >= 0.5 * ms) {
    announced_ = buffer_;
    placed.moved = true;
  }
  placed.late = note(base);
  return placed;
}

std::optional<double> JitterBuffer::play_at(double at) const {
  const auto floor = floor_.value();
  if (!floor) return std::nullopt;
  return std::max(1.0, at + *floor + buffer_);
}

bool JitterBuffer::note(double base) {
  auto floor = floor_.value();
  if (!floor) return false;
  double lag = base - *floor;
  meter_.add(saturate(lag));
  return lag > buffer_;
}

void JitterBuffer::stepped() {
  // These lags were measured from the old floor; the buffer itself stays.
  meter_.clear();
  hold_ = zelmor_mesh::lag::Hold();
  announced_ = buffer_;
}

void JitterBuffer::retune(double now, bool late, double least) {
  const auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(saturate(now), 0));
  if (late) hold_.late(at);
  if (auto lag = meter_.lag()) {
    // The inner maximum keeps the bounds in order: a lag of 130 ms gives 100 ms with `least` at 10
    // ms, but 120 ms with `least` at 120 ms.
    double target = std::clamp(static_cast<double>(lag->count()), least, std::max(least, 100 * ms));
    hold_.toward(std::chrono::nanoseconds(std::max<std::int64_t>(saturate(target), 0)), at,
                 static_cast<std::uint64_t>(std::max<std::int64_t>(saturate(now + 5e9), 0)));
  }
  if (hold_.started()) buffer_ = static_cast<double>(hold_.current().count());
}

double JitterBuffer::spread_ms() const {
  auto spread = meter_.spread();
  return spread ? static_cast<double>(spread->count()) / ms : 0;
}

}  // namespace zelmor::sources
