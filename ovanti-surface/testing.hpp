// What the drivers' tests share: decoding a chunk into a list of events.
#pragma once

#include <vector>

#include "ovanti-surface/surface.hpp"

namespace ovanti_surface {

// One row of a driver's input table: bytes in, events out.
struct InputCase {
  std::vector<std::uint8_t> bytes;
  std::vector<SurfaceEvent> want;
};

inline std::vector<SurfaceEvent> decode(SurfaceInput& surface, std::vector<std::uint8_t> bytes,
                                        HostTime time = HostTime{42}) {
  std::vector<SurfaceEvent> events;
  surface.input(time, bytes, [&](const SurfaceEvent& e) { events.push_back(e); });
  return events;
}

}  // namespace ovanti_surface
