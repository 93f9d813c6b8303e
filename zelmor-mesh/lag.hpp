// What keeps a received stream steady: `LagMeter` holds the last 256 lags of
// a stream (how late units arrive against their stamp) and answers their
// 99th percentile, a low value and the spread between them; `Hold` turns a
// wanted delay into a play-out delay that rises at once and falls only after
// a while, at a moment the caller names, with an undo when a late unit shows
// the fall came too early. Both allocate nothing, so the mesh thread and the
// network inputs' own threads use them per unit.
//
// `LagMeter` (the last 256 signed lags; the 99th percentile and a low value by
// selection, cached until the next sample; `lag` and `spread` as durations)
// and `Hold` (rises at once, falls after 2.5 s at the moment named, a late
// unit within 2 s undoing the fall as far as that unit needed and holding
// it there for 20 s, units that never came only putting off a fall still to
// come), also the RTP and NDI inputs' own.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace zelmor_mesh::lag {

using Duration = std::chrono::nanoseconds;

inline constexpr std::size_t kLagSamples = 256;
// Fewer samples than this give no percentile.
inline constexpr std::size_t kLeastSamples = 32;
inline constexpr Duration kLagMargin = std::chrono::milliseconds(2);

class LagMeter {
 public:
  // A signed lag: a unit may arrive before the moment it is stamped for.
  void add(std::int64_t lag_ns);
  std::optional<std::int64_t> p99_ns() const;
  // The low value: the ⌊n/100⌋-th smallest, so a stray early unit among a
  // hundred does not widen the spread.
  std::optional<std::int64_t> least_ns() const;
  // max(p99, 0) + 2 ms.
  std::optional<Duration> lag() const;
  // max(p99 − least, 0).
  std::optional<Duration> spread() const;
  std::size_t held() const { return held_; }
  void clear();

 private:
  bool select() const;

  // Cached until the next sample; the selection reorders the scratch copy.
  mutable std::optional<std::int64_t> p99_;
  mutable std::optional<std::int64_t> least_;
  std::array<std::int64_t, kLagSamples> samples_{};
  mutable std::array<std::int64_t, kLagSamples> scratch_{};
  std::size_t held_ = 0;
  std::size_t next_ = 0;
};

// Times are host nanoseconds.
class Hold {
 public:
  // `at` is the host time a fall may happen, such as the next bar line.
  void toward(Duration target, std::uint64_t now, std::uint64_t at);
  // A unit came too late for the hold in force: a fall of the last two
  // seconds is undone as far as the unit needed (`needed`, its lag; all
  // the way when not given), and that becomes the floor.
  void late(std::uint64_t now, std::optional<Duration> needed = std::nullopt);
  // Units due by now never came: a fall waiting for its moment waits for
  // the next one, but a fall made stands. A unit that never comes says
  // nothing of how late the others arrive, and one that comes after all
  // shows its lag to `late`.
  void missed() { pending_.reset(); }

  Duration current() const { return current_; }
  Duration floor() const { return floor_; }
  bool started() const { return started_.has_value(); }

 private:
  std::optional<std::uint64_t> started_;
  Duration current_{0};
  Duration floor_{0};
  std::uint64_t floor_since_ = 0;
  std::optional<std::pair<std::uint64_t, Duration>> pending_;  // when, value
  std::uint64_t last_fall_ = 0;
  std::optional<Duration> before_fall_;
};

}  // namespace zelmor_mesh::lag
