// A peer's stream that this hub passes on into another session.
//
// `Republish::describe` (and `header`, below).
//
// `Republish::header` numbers a passed-on unit with the record's own count and
// id, its mesh time moved from the source session's clock onto the target's.
#pragma once

#include <cstdint>

#include "zelmor-mesh/clock.hpp"
#include "zelmor-mesh/session_wire.hpp"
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

  // The header a received unit goes on with: this record's own count and
  // id, its mesh time moved from the clock of the session it came from onto
  // the clock of the session it goes into; the rest as it came.
  session::UnitHeader header(const session::UnitHeader& received, const clock::MeshClock& from,
                             const clock::MeshClock& to) {
    session::UnitHeader out = received;
    out.count = count++;
    out.stream = id;
    out.mesh = to.to_mesh(from.to_host(received.mesh));
    return out;
  }
};

}  // namespace zelmor_mesh::republish
