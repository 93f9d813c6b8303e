// The band in the plane: its row in `mesh_peers`, and `mesh_leave`, which
// answers with the mesh as it runs once the goodbyes have gone out.
#include <algorithm>
#include <chrono>
#include <thread>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/mesh_band.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane {

namespace {

// Time for the mesh thread to let the members go before the answer is read.
constexpr auto kLetGo = std::chrono::milliseconds(150);

std::optional<std::uint32_t> place(std::int32_t seat) {
  if (seat < 0) return std::nullopt;
  return static_cast<std::uint32_t>(seat);
}

}  // namespace

zelmor_api::mesh::MeshBand band_row(const zelmor_mesh::band::BandStatus& band, const zelmor_mesh::PeerId& own,
                                    const mesh::Status& status) {
  zelmor_api::mesh::MeshBand row;
  row.name = band.name;
  if (band.maker) row.root = band.maker->segment();
  for (const zelmor_mesh::band::Member& member : band.members) {
    const bool linked = member.key == own || std::any_of(status.peers.begin(), status.peers.end(), [&](const auto& p) {
                          return p.id == member.key;
                        });
    row.members.push_back(
        zelmor_api::mesh::MeshMember{member.key.segment(), place(member.seat), band.maker == member.key, linked});
  }
  row.joined = place(band.seat);
  if (band.refusal) row.refused = band.refusal->second.words();
  return row;
}

std::expected<zelmor_api::mesh::MeshPeers, ApiError> ops::mesh_leave(Exec& exec,
                                                                     zelmor_api::ZelmorApiMeshLeaveParams p) {
  {
    auto held = exec.lock();
    auto left = held->mesh().handle()->leave(p.mesh);
    if (!left) return std::unexpected(held->mesh().refused(left.error()));
    held->mesh().keep_admission();
  }
  std::this_thread::sleep_for(kLetGo);
  // The leave is done whatever the answer: a mesh gone meanwhile reads as none.
  return exec.lock()->mesh().joined(p.mesh);
}

}  // namespace zelmor::plane
