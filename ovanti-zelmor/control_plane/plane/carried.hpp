// Which operations the plane carries out: those `Exec` answers itself, and
// the output ping, which runs apart from the store before `Exec` sees it.
#pragma once

#include <array>
#include <cstddef>

#include "ovanti-zelmor/control_plane/plane/exec.hpp"
#include "zelmor-api/carried.hpp"

namespace zelmor::plane {

constexpr std::array<bool, zelmor_api::operation_count> carried() {
  auto out = zelmor_api::carried_by<Exec>();
  out[static_cast<std::size_t>(zelmor_api::Operation::MeasureOutputLatency)] = true;
  return out;
}

}  // namespace zelmor::plane
