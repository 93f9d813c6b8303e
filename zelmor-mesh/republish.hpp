// A peer's stream that this hub passes on into another session.
#pragma once

#include <cstdint>

#include "zelmor-mesh/stream.hpp"

namespace zelmor_mesh::republish {

struct Republish {
  // The peer whose stream it is.
  PeerId from;
  // Units passed on so far.
  std::uint32_t count = 0;
  // The stream's id at that peer.
  std::uint16_t stream = 0;
  // The id this hub publishes it under in the other session.
  std::uint16_t id = 0;

  bool operator==(const Republish&) const = default;

  // The peer's description as this hub passes it on: its key appended to the
  // path, the record's id; this hub's signature then continues the chain.
  stream::StreamDesc describe(const stream::StreamDesc& description, const PeerId& key) const {
    return description.relayed(key, id);
  }
};

}  // namespace zelmor_mesh::republish
