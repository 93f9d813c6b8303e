// Where the followed hub's tempo map lands on this hub's host clock: a line
// from mesh time to host time, and the map's entries laid on a timeline by it.
//
// `Placement` (mesh to host time, clamped at 0), `placed`.
#pragma once

#include <cstdint>
#include <span>

#include "ovanti-time/timeline.hpp"
#include "zelmor-mesh/session_wire.hpp"

namespace zelmor_mesh::session {

struct Placement {
  std::int64_t mesh_origin = 0;
  double host_origin = 0;
  // Host nanoseconds per mesh nanosecond.
  double rate = 1;

  // Rounded halves away from zero, held to the host time range: a mesh time
  // before the origin that falls below host time 0 lands on 0.
  ovanti_time::HostTime host(std::int64_t mesh) const;
  // The same line moved to start at `host_now`: its mesh time there becomes
  // the origin and `rate` the new rate.
  Placement moved(std::uint64_t host_now, double new_rate) const;
  bool operator==(const Placement&) const = default;
};

// The mesh time of `beat` past an entry, a tempo below 1 counting as 1.
std::int64_t mesh_of_beat(const MapSegment& entry, double beat);

// The base timeline with the entries laid on it from `from` on; the entries
// before `from` only set the tempo and play state in force there.
ovanti_time::timeline::Timeline placed(ovanti_time::timeline::Timeline base, std::span<const MapSegment> entries,
                                       const Placement& placement, std::uint64_t from);

}  // namespace zelmor_mesh::session
