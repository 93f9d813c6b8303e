// How one peer of a mesh stands as this hub sees it: its link, the streams it
// sends, how its audio arrives, what it reports and the signals exchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/mesh/net.hpp"

namespace zelmor_api::mesh {

// A stream a peer sends, as its descriptor says; in `published`, one this hub
// sends under its own ids (0: what it contributes).
struct MeshStream {
  std::uint16_t id = 0;
  std::string name;
  std::string kind;
  std::string codec;
  std::uint32_t rate = 0;
  std::uint8_t channels = 0;
  std::vector<std::string> provenance;
  std::optional<std::string> input;
  std::uint64_t late = 0;
  std::uint64_t concealed = 0;
  bool operator==(const MeshStream&) const = default;
};
OVANTI_DESCRIBED(MeshStream)

// A receiver's report of one stream over about a second.
struct MeshReport {
  std::uint32_t expected = 0;
  std::uint32_t lost = 0;
  std::uint32_t late = 0;
  bool operator==(const MeshReport&) const = default;
};
OVANTI_DESCRIBED(MeshReport)

// One peer's control signals: what it wants of this hub's, what went each way.
struct MeshSignals {
  std::vector<std::string> wants;
  std::uint64_t sent = 0;
  std::uint64_t sent_bytes = 0;
  std::uint64_t over = 0;
  std::uint64_t received = 0;
  std::uint64_t forged = 0;
  std::uint64_t capped = 0;
  std::uint64_t dropped = 0;
  std::uint64_t late = 0;
  bool operator==(const MeshSignals&) const = default;
};
OVANTI_DESCRIBED(MeshSignals)

// One peer this hub has a link to.
struct MeshPeer {
  std::string id;
  std::string name;
  std::optional<std::string> input;
  MeshEdge edge = MeshEdge::follow;
  std::optional<double> rtt_ms;
  std::optional<double> lag_ms;
  std::vector<MeshStream> streams;
  std::optional<std::string> path;
  std::optional<std::string> codec;
  std::optional<std::string> asks;
  std::optional<std::string> sent;
  std::optional<std::uint32_t> sent_kbps;
  std::optional<MeshReport> reported;
  std::optional<NetStats> net;
  std::optional<MeshSignals> signals;
  std::optional<std::string> carries;

  // The same peer with every figure finite: a lag or round trip that is not
  // finite is dropped, the network figures made finite.
  MeshPeer finite() const;
  bool operator==(const MeshPeer&) const = default;
};
OVANTI_DESCRIBED(MeshPeer)

}  // namespace zelmor_api::mesh
