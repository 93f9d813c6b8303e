/*
 * Maps mesh time to host time along a straight line and uses that line to lay a tempo map on a
 * timeline. Placement::host decides in placed both which entries are already past at `from` and
 * when each later change falls. Timelines are passed by value and rebuilt change by change, the
 * last one being returned.
 */
#include "zelmor-mesh/placement.hpp"

#include <algorithm>

namespace zelmor_mesh::session {

namespace {

constexpr double kNanosPerMinute = 60'000'000'000.0;
using TimelineChange = ovanti_time::timeline::Change;

}  // namespace

ovanti_time::HostTime Placement::host(std::int64_t mesh) const {
  // Subtracted in 128 bits, since two distant 64-bit times could overflow before the conversion to
  // double.
  const auto since = static_cast<double>(static_cast<__int128>(mesh) - mesh_origin);
  return ovanti_time::timeline::host_time_of(since * rate + host_origin);
}

Placement Placement::moved(std::uint64_t host_now, double new_rate) const {
  const double since = (static_cast<double>(host_now) - host_origin) / rate;
  return {add_saturating(mesh_origin, round_saturating(since)), static_cast<double>(host_now), new_rate};
}

// At tempo 120, two beats past the entry add 2 * 60e9 / 120 = 1e9 ns.
std::int64_t mesh_of_beat(const MapSegment& entry, double beat) {
  return add_saturating(entry.mesh,
                        round_saturating((beat - entry.beat) * kNanosPerMinute / std::max(entry.tempo, 1.0)));
}

ovanti_time::timeline::Timeline placed(ovanti_time::timeline::Timeline base, std::span<const MapSegment> entries,
                                       const Placement& placement, std::uint64_t from) {
  // The binary search needs entries sorted by mesh time and a positive rate.
  const auto first = std::partition_point(entries.begin(), entries.end(), [&](const MapSegment& entry) {
    return placement.host(entry.mesh).nanos <= from;
  });
  auto rest = entries.begin();
  // With `from` at 0 this is skipped, so entries landing on 0 are laid in full, beats included.
  if (first != entries.begin() && from > 0) {
    const MapSegment& in_force = *(first - 1);
    const ovanti_time::HostTime at{from};
    base = base.with_change(at, TimelineChange::tempo(in_force.tempo / placement.rate));
    base = base.with_change(at, in_force.playing ? TimelineChange::start() : TimelineChange::stop());
    rest = first;
  }
  for (; rest != entries.end(); ++rest) {
    const ovanti_time::HostTime at = placement.host(rest->mesh);
    base = base.with_change(at, TimelineChange::beat(rest->beat));
    // At rate 2 a mesh minute lasts two host minutes, so tempo 120 becomes 60.
    base = base.with_change(at, TimelineChange::tempo(rest->tempo / placement.rate));
    base = base.with_change(at, rest->playing ? TimelineChange::start() : TimelineChange::stop());
  }
  return base;
}

}  // namespace zelmor_mesh::session
