// The control signals a mesh exchanges, as `mesh_peers` shows them
// (ops_mesh_signals.cpp).
#pragma once

#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "zelmor-api/mesh/status.hpp"

namespace zelmor::plane {

// The peer's wish of this hub's signals and what went each way; left out
// while it wants nothing and nothing went either way.
void show_signals(zelmor_api::mesh::MeshPeer& row, const mesh::PeerStatus& peer);
// The MIDI input ports this hub shares nothing from while they play a
// peer's signals.
void show_guarded(zelmor_api::mesh::MeshPeers& out, const mesh::Status& status);

}  // namespace zelmor::plane
