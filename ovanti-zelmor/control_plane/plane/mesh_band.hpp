// The band this hub is in, as `mesh_peers` shows it (ops_mesh_band.cpp).
#pragma once

#include "ovanti-zelmor/mesh/service/mesh.hpp"
#include "zelmor-api/mesh/tickets.hpp"

namespace zelmor::plane {

// Every member in join order, this hub counted as linked, the others as
// linked while the status lists them among its peers.
zelmor_api::mesh::MeshBand band_row(const zelmor_mesh::band::BandStatus& band, const zelmor_mesh::PeerId& own,
                                    const mesh::Status& status);

}  // namespace zelmor::plane
