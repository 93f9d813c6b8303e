// Who may link to this hub and whom it links to: the ticket `mesh_invite`
// hands out, the sessions invited for, the tickets joined by, the peers given
// up and the band of hubs that joined by one ticket.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::mesh {

// A ticket another hub joins this one with. It is a credential: only the
// caller of `mesh_invite` gets one; the other records carry nothing of it.
struct MeshTicket {
  std::string ticket;
  std::string session;
  std::string link;
  bool operator==(const MeshTicket&) const = default;
};
OVANTI_DESCRIBED(MeshTicket)

// A session this hub invited for.
struct MeshSession {
  std::string name;
  std::uint32_t peers = 0;
  bool operator==(const MeshSession&) const = default;
};
OVANTI_DESCRIBED(MeshSession)

// A ticket this hub joined by, and how its link stands.
struct MeshJoined {
  std::string id;
  std::string name;
  std::string session;
  bool linked = false;
  std::optional<std::string> error;
  bool stopped = false;
  bool operator==(const MeshJoined&) const = default;
};
OVANTI_DESCRIBED(MeshJoined)

// A peer that linked in and that this hub gave up dialling back.
struct MeshGone {
  std::string id;
  std::string name;
  std::uint64_t last_seen_us = 0;
  bool operator==(const MeshGone&) const = default;
};
OVANTI_DESCRIBED(MeshGone)

// A band member.
struct MeshMember {
  std::string id;
  std::optional<std::uint32_t> joined;
  bool root = false;
  bool linked = false;
  bool operator==(const MeshMember&) const = default;
};
OVANTI_DESCRIBED(MeshMember)

// The hubs that joined by one ticket, each linked to every other.
struct MeshBand {
  std::string name;
  std::optional<std::string> root;
  std::vector<MeshMember> members;
  std::optional<std::uint32_t> joined;
  std::optional<std::string> refused;
  bool operator==(const MeshBand&) const = default;
};
OVANTI_DESCRIBED(MeshBand)

}  // namespace zelmor_api::mesh
