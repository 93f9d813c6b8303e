// Runs an upstream beat timeline late by a delay that may change: a change
// of delay is slewed over at least eight bars, never moving the local tempo
// by more than one per cent, and a shrinking delay starts at a bar line, so
// the delayed beat never jumps.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "ovanti-time/host_time.hpp"
#include "ovanti-time/timeline.hpp"

namespace ovanti_time::follow {

struct Point {
  HostTime time;
  double delay = 0.0;  // nanoseconds
  bool operator==(const Point&) const = default;
};

class Follow {
 public:
  static constexpr std::size_t kMaxPoints = 64;

  Follow(timeline::Timeline upstream, std::chrono::nanoseconds delay);

  // An immediate jump to `delay`.
  void set(std::chrono::nanoseconds delay);
  void set_upstream(timeline::Timeline upstream);
  void slew(HostTime t, std::chrono::nanoseconds delay);

  std::chrono::nanoseconds delay_at(HostTime t) const;
  std::chrono::nanoseconds target() const;
  bool slewing(HostTime t) const;
  // The local time at which the upstream moment `u` is played.
  HostTime here(HostTime u) const;

  const timeline::Timeline& delayed() const { return delayed_; }
  const timeline::Timeline& upstream() const { return upstream_; }
  const std::vector<Point>& curve() const { return curve_; }

 private:
  double delay(double t) const;
  double slope(double t) const;
  void rebuild();

  timeline::Timeline upstream_;
  std::vector<Point> curve_;
  timeline::Timeline delayed_;
};

}  // namespace ovanti_time::follow
