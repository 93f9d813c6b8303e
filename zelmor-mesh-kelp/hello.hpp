// The QUIC transport's hello: the sender's address list text behind a
// 2-byte big-endian length (cut at 65535 bytes), then the signed hello of
// every transport.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh_kelp::hello {

struct Hello {
  // Read by the answering side only once the exchange admitted the sender.
  std::string addrs;
  zelmor_mesh::trust::Hello hello;
  bool operator==(const Hello&) const = default;

  std::vector<std::uint8_t> encode() const;
  // `Io` "not a zelmor kelp hello: {}" (short, addresses, trailing bytes)
  // for bytes of its own that do not read; the signed hello's own errors
  // as they are.
  static std::expected<Hello, zelmor_mesh::MeshError> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace zelmor_mesh_kelp::hello
