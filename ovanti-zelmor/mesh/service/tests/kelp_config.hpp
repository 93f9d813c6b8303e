// A `[mesh]` switched on over kelp, the default transport, for the tests and
// benchmarks that start meshes in a namespace: no relay is named, so a
// non-loopback address takes the build's own list, which is empty, and its
// links go direct.
#pragma once

#include <cstdint>
#include <string>

#include "ovanti-zelmor/mesh/service/tests/overlay_config.hpp"

namespace zelmor::mesh::testing {

inline config::MeshConfig kelp(std::string listen = "127.0.0.1", std::uint16_t port = 0) {
  config::MeshConfig c = overlay(std::move(listen), port);
  c.transport = config::MeshTransport::kelp;
  return c;
}

}  // namespace zelmor::mesh::testing
