// A kelp link: one QUIC connection whose one bidirectional stream carried
// the opening exchange and then carries control frames (a u32 big-endian
// length, then at most 1 MiB) both ways, while the connection's datagrams
// carry units (the medium byte, then at most 1100 bytes). No operation of
// the link waits for the network: two threads per link ("mesh-kelp-link")
// read and write the stream, and a frame sent while nothing waits leaves
// from the sender's thread when the stream takes it without a wait. Received frames wait in a queue of at most
// 4096 (when it is full nothing more is read and flow control holds the
// sender back); frames to send wait in a queue that closes the link with
// "gone" once 16 MiB wait unsent or the peer has taken nothing for 5 s, so
// a peer that stops reading cannot grow this hub's memory without end.
// Datagrams wait in the connection's own queue until the owner takes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zelmor-mesh-kelp/hello.hpp"
#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh/endpoint.hpp"

namespace zelmor_mesh_kelp {

namespace real {
class Rt;
}

using zelmor_mesh::Link;
using zelmor_mesh::MeshError;

inline constexpr std::size_t kReceivedFrames = 4096;
inline constexpr std::size_t kQueuedBytes = 16u << 20;
inline constexpr std::chrono::seconds kStalled{5};
// How long a dropped link waits for its peer to read the stream's end.
inline constexpr std::chrono::seconds kFinishing{3};

// The payload behind its 4-byte length, with room for `more` bytes after.
std::vector<std::uint8_t> framed(std::span<const std::uint8_t> payload, std::size_t more = 0);
// One frame: `TooBig` (n, 1048576) over the limit with nothing written;
// the platform's words when a write fails.
std::expected<void, MeshError> write_frame(quic::Stream& stream, std::span<const std::uint8_t> payload);
// The next frame's payload: `TooBig` (n, 1048576) for a length over the
// limit, its payload left unread; the platform's words when the stream or
// the connection ends first.
std::expected<std::vector<std::uint8_t>, MeshError> read_frame(quic::Stream& stream);

class KelpLink final : public Link {
 public:
  // Starts the link's two threads on the stream the exchange ran on.
  static std::unique_ptr<Link> open(std::shared_ptr<quic::Connection> conn, quic::Stream stream,
                                    const hello::Hello& peer, std::shared_ptr<real::Rt> rt);
  // Lets the writer send what waits, finish the stream and close with "bye".
  ~KelpLink() override;

  zelmor_mesh::PeerId peer() const override { return peer_; }
  std::string name() const override { return name_; }
  zelmor_mesh::Path path() const override;
  std::size_t max_datagram() const override { return zelmor_mesh::kQuicDatagram; }
  std::expected<void, MeshError> send_datagram(zelmor_mesh::Medium medium,
                                               std::span<const std::uint8_t> bytes) override;
  std::expected<std::optional<std::pair<zelmor_mesh::Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) override;
  std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) override;
  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override;

  struct Shared;

 private:
  KelpLink(std::shared_ptr<Shared> shared, zelmor_mesh::PeerId peer, std::string name);
  std::shared_ptr<Shared> shared_;
  zelmor_mesh::PeerId peer_;
  std::string name_;
};

}  // namespace zelmor_mesh_kelp
