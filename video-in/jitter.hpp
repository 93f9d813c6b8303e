// Turns one source's uneven frame arrivals into an even presentation on a
// display's refresh grid: fits a line through recent arrivals to take out
// their jitter and, when arrivals wander across the cut between two ticks,
// buffers by a delay that puts the cut into the widest quiet gap between
// arrival phases. Holds the last few frames so that a tick's frame can be
// picked from the past. Used on the render thread alone; takes no locks.
//
// A mix's arrival-jitter estimate and frame pick.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "ovanti-time/host_time.hpp"
#include "video-in/ring.hpp"

namespace zelmor_video_in::jitter {

// A held frame with its fitted arrival time.
using Held = std::pair<ring::FrameRef, ovanti_time::HostTime>;

class Jitter {
 public:
  // Records the frame's arrival against the pace, holds the frame, and
  // chooses the delay. The same frame twice in a row counts once.
  void arrived(const ring::FrameRef& frame, const ring::Paced& pace, ovanti_time::HostTime now);
  // Where the cut between ticks belongs and the width of the widest gap
  // between fitted arrival phases; none when no buffering is called for.
  std::optional<std::pair<std::int64_t, std::int64_t>> point() const;
  bool buffering() const { return delay_ && point(); }
  // The held frame to show at the tick at `deadline`.
  const Held* pick(ovanti_time::HostTime deadline) const;
  // The caller showed the frame: older held frames are let go.
  void shown(const ring::FrameRef& frame);
  // Lets go of every held frame; the measurements stay.
  void release() { held_.clear(); }
  // Lets go of the frames and forgets the history, the delay and the
  // lateness peak; the nominal period and the run of near multiples stay.
  void clear();

  // The nominal period in nanoseconds once known, else 0.
  std::int64_t period() const { return period_; }
  std::optional<std::int64_t> delay() const { return delay_; }
  std::uint64_t count() const { return count_; }
  std::int64_t peak() const { return peak_; }
  std::size_t held() const { return held_.size(); }

 private:
  static constexpr std::size_t kArrivals = 128, kPhases = 32, kHeld = 6;

  std::optional<std::int64_t> delay_;
  std::deque<Held> held_;
  std::array<std::int64_t, kArrivals> arrivals_{};
  std::array<std::int64_t, kPhases> phases_{};
  std::array<std::int64_t, kPhases> fitted_{};
  std::array<std::int64_t, kPhases> late_{};
  std::uint64_t count_ = 0;
  std::int64_t period_ = 0;
  std::uint64_t outliers_ = 0;
  std::int64_t peak_ = 0;
};

}  // namespace zelmor_video_in::jitter
