// A `[mesh]` switched on over the overlay, for the tests and benchmarks
// that start meshes on a namespace's own loopback.
#pragma once

#include <cstdint>
#include <string>

#include "ovanti-zelmor/setup/config/config.hpp"

namespace zelmor::mesh::testing {

inline config::MeshConfig overlay(std::string listen = "127.0.0.1", std::uint16_t port = 0) {
  config::MeshConfig c;
  c.enabled = true;
  c.transport = config::MeshTransport::overlay;
  c.listen = std::move(listen);
  c.port = port;
  return c;
}

}  // namespace zelmor::mesh::testing
