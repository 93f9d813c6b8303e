// How late packets arrive and the play delay that follows it: a meter of
// the last 256 lags and a held delay that rises at once and comes down only
// after a lower target has held for a while.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace zelmor::sources::lag {

class LagMeter {
 public:
  void add(std::int64_t lag);
  // The 99th percentile plus 2 ms; none before 32 samples.
  std::optional<std::int64_t> lag() const;
  // The 99th minus the 1st percentile; none before 32 samples.
  std::optional<std::int64_t> spread() const;
  void clear() { count_ = 0, next_ = 0; }

 private:
  std::optional<std::pair<std::int64_t, std::int64_t>> percentiles() const;
  std::array<std::int64_t, 256> ring_{};
  std::size_t count_ = 0;
  std::size_t next_ = 0;
};

// Times are host nanoseconds; values nanoseconds.
class Hold {
 public:
  void late(std::int64_t now);
  void toward(std::int64_t target, std::int64_t now, std::int64_t deadline);
  std::int64_t value() const { return value_; }
  // A held value, forgotten as such: the next target is taken at once.
  void reset(std::int64_t value);

 private:
  std::int64_t value_ = 0;
  std::int64_t floor_ = 0;
  std::optional<std::int64_t> set_at_;
  std::optional<std::pair<std::int64_t, std::int64_t>> lowering_;  // target, deadline
  std::optional<std::pair<std::int64_t, std::int64_t>> lowered_;   // when, value before
};

}  // namespace zelmor::sources::lag
