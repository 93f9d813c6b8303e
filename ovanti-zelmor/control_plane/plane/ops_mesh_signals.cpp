// The signal side of `mesh_peers`: each peer's row of control signals and
// the ports kept from sharing.
#include "ovanti-zelmor/control_plane/plane/mesh_signals.hpp"

namespace zelmor::plane {

void show_signals(zelmor_api::mesh::MeshPeer& row, const mesh::PeerStatus& peer) {
  row.signals = mesh::signals::row(peer.signals, peer.wants);
}

void show_guarded(zelmor_api::mesh::MeshPeers& out, const mesh::Status& status) {
  out.signals_guarded = status.guarded;
}

}  // namespace zelmor::plane
