#include "zelmor-api/mesh/net.hpp"

#include <cmath>

namespace zelmor_api::mesh {

NetStats NetStats::finite() const {
  NetStats s = *this;
  if (!std::isfinite(s.jitter_ms)) s.jitter_ms = 0;
  if (!std::isfinite(s.buffer_ms)) s.buffer_ms = 0;
  return s;
}

}  // namespace zelmor_api::mesh

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::mesh {
using namespace ovanti_serial::declare;

constexpr auto describe(type<MeshEdge>) {
  return enumeration<MeshEdge>("MeshEdge",
                               "What an incoming edge is to this hub: the hub it follows\n(its tempo map, at "
                               "this hub's listening lag), or one "
                               "that follows it.",
                               value(MeshEdge::follow, "follow", ""), value(MeshEdge::return_, "return", ""));
}
OVANTI_DEFINE(MeshEdge)

constexpr auto describe(type<NetStats>) {
  return record<NetStats>(
      "NetStats",
      "**How a stream arrives over the network**: a mesh peer's audio\n(`MeshPeer::net`) or an RTP input's "
      "(`ChannelKind::Audio::net`).\nCounts run from when the stream was first heard.",
      field("jitter_ms", &NetStats::jitter_ms,
            "How far apart its recent arrivals lie, ms: the spread of their\nlags, p1 to p99 (the last 256 "
            "units or "
            "packets).")
          .defaulted(),
      field("buffer_ms", &NetStats::buffer_ms,
            "The jitter buffer, ms: how long its earliest units wait before\nthey play (a mesh peer: the "
            "delay it plays "
            "at, Δ or `D_bus`, less\nits least recent lag).")
          .defaulted(),
      field("lost", &NetStats::lost,
            "Units or packets that never came in time for their place: played\nas silence, or concealed.")
          .defaulted(),
      field("late", &NetStats::late, "Ones that came after their place had played (or twice), dropped.")
          .defaulted(),
      field("concealed", &NetStats::concealed,
            "Of the lost, those Opus concealed (carried on from the unit\nbefore) rather than played as "
            "silence. RTP "
            "conceals none.")
          .defaulted());
}
OVANTI_DEFINE(NetStats)

}  // namespace zelmor_api::mesh
