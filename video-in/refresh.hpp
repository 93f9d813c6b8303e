// A display's refresh grid estimated from the times a presenter is woken for
// each refresh: the period is the median of recent wake intervals, and each
// wake is answered with the nominal time of its refresh on a steady grid
// that follows the wakes slowly and re-phases after a run of late wakes.
//
// `Vsync`, a presenter's display-refresh estimate.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "ovanti-time/host_time.hpp"

namespace zelmor_video_in::refresh {

class Vsync {
 public:
  // The nominal time of this refresh and the refresh period (60 Hz until one
  // is learned). Used on the presenter's thread alone.
  std::pair<ovanti_time::HostTime, std::chrono::nanoseconds> frame(ovanti_time::HostTime now);

  std::optional<std::chrono::nanoseconds> period() const { return period_; }
  std::size_t late_wakes() const { return offsets_.size(); }

 private:
  std::optional<std::uint64_t> last_;
  std::optional<std::uint64_t> woken_;
  std::optional<std::int64_t> previous_;
  std::deque<std::uint64_t> intervals_;
  std::vector<std::int64_t> offsets_;
  std::optional<std::chrono::nanoseconds> period_;
};

}  // namespace zelmor_video_in::refresh
