// How a stream arrives over the network, and what a mesh edge is to this hub.
#pragma once

#include <cstdint>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::mesh {

// What an incoming edge is to this hub: the hub it follows, or one that
// follows it.
enum class MeshEdge : std::uint8_t { follow, return_ };
OVANTI_DESCRIBED(MeshEdge)

// A mesh peer's audio or an RTP input's stream as it arrives; counts run from
// when the stream was first heard.
struct NetStats {
  double jitter_ms = 0;
  double buffer_ms = 0;
  std::uint64_t lost = 0;
  std::uint64_t late = 0;
  std::uint64_t concealed = 0;

  // The same figures with a time that is not finite (a measurement gone
  // wrong) as 0, so that the record can always be written.
  NetStats finite() const;
  bool operator==(const NetStats&) const = default;
};
OVANTI_DESCRIBED(NetStats)

}  // namespace zelmor_api::mesh
