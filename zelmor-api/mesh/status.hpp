// One mesh as it runs on this hub, as clients see it: the answer of every
// mesh operation but `mesh_invite`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/mesh/peers.hpp"
#include "zelmor-api/mesh/tickets.hpp"

namespace zelmor_api::mesh {

// The id of the mesh that the `[mesh]` table itself configures.
inline constexpr std::string_view DEFAULT_MESH = "default";

// This hub's beat in the mesh at `at_us` (hub clock µs).
struct MeshBeat {
  std::uint64_t at_us = 0;
  double beat = 0;
  double bpm = 0;
  double quantum = 0;
  bool playing = false;
  bool operator==(const MeshBeat&) const = default;
};
OVANTI_DESCRIBED(MeshBeat)

// The hub's Link session as the mesh's Link bridge drives it.
struct MeshLink {
  bool slewing = false;
  std::uint64_t commits = 0;
  std::uint64_t requests = 0;
  bool operator==(const MeshLink&) const = default;
};
OVANTI_DESCRIBED(MeshLink)

// Where the hub's clock takes its beat from.
enum class ClockSource : std::uint8_t { own, link, mesh };
OVANTI_DESCRIBED(ClockSource)

struct MeshPeers {
  bool enabled = false;
  std::string mesh;
  std::vector<std::string> meshes;
  std::optional<std::string> error;
  std::string id;
  std::string name;
  std::string transport;
  std::optional<std::string> address;
  std::optional<MeshBeat> beat;
  double delay_ms = 0;
  double program_delay_ms = 0;
  std::vector<MeshPeer> peers;
  std::optional<MeshLink> link;
  std::optional<ClockSource> clock;
  std::vector<MeshStream> published;
  std::vector<MeshSession> sessions;
  std::vector<std::string> barred;
  std::vector<MeshJoined> joined;
  std::vector<MeshGone> gone;
  std::vector<std::string> signals_guarded;
  std::optional<MeshBand> band;
  std::optional<std::string> left;

  // The same answer with every figure finite, as the mesh service's figures
  // enter it: a delay that is not finite becomes 0, a beat whose figures are
  // not all finite is dropped, and each peer is made finite.
  MeshPeers finite() const;
  bool operator==(const MeshPeers&) const = default;
};
OVANTI_DESCRIBED(MeshPeers)

}  // namespace zelmor_api::mesh
