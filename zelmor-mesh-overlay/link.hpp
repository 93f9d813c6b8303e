// An overlay link: the TCP connection its handshake ran on, carrying
// control frames (a u32 big-endian length, then at most 1 MiB) both ways,
// and a UDP socket connected to the peer's for datagrams (the medium byte,
// then at most 1200 bytes). No operation of the link waits for the
// network: the owner writes a frame at once and reads what the connection
// holds without blocking, and one thread per link ("mesh-overlay-control")
// reads and writes the rest as the connection allows. Received frames wait
// in a queue of at most 4096 (when it is full nothing more is read and TCP
// holds the sender back), frames to send in a bounded queue; a peer that
// takes nothing for 5 s ends the link.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "zelmor-mesh-overlay/hello.hpp"

namespace zelmor_mesh_overlay {

inline constexpr std::size_t kReceivedFrames = 4096;
inline constexpr std::size_t kQueuedFrames = 4096;
inline constexpr std::size_t kQueuedBytes = 16u << 20;
inline constexpr std::chrono::seconds kStalled{5};

// Cuts whole frames off the front of `bytes` into `frames` while fewer than
// `room` wait there; `TooBig` (L, 1048576) for a length over the limit.
std::expected<void, MeshError> read_frames(std::vector<std::uint8_t>& bytes,
                                           std::deque<std::vector<std::uint8_t>>& frames, std::size_t room);

class OverlayLink final : public Link {
 public:
  // Connects the datagram socket to the far end's IP at the port in the
  // peer's hello and starts the link's thread.
  static std::expected<std::unique_ptr<Link>, MeshError> open(net::Conn tcp, net::Fd udp,
                                                              const hello::Hello& peer);
  ~OverlayLink() override;

  PeerId peer() const override { return peer_; }
  std::string name() const override { return name_; }
  zelmor_mesh::Path path() const override { return zelmor_mesh::Path::Overlay; }
  std::size_t max_datagram() const override { return zelmor_mesh::kOverlayDatagram; }
  std::expected<void, MeshError> send_datagram(zelmor_mesh::Medium medium,
                                               std::span<const std::uint8_t> bytes) override;
  std::expected<std::optional<std::pair<zelmor_mesh::Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) override;
  std::optional<std::uint64_t> arrived() const override { return arrived_; }
  std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) override;
  std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() override;

  struct Shared;

 private:
  OverlayLink(std::shared_ptr<Shared> shared, PeerId peer, std::string name, net::Fd udp);
  std::shared_ptr<Shared> shared_;
  PeerId peer_;
  std::string name_;
  net::Fd udp_;
  std::optional<std::uint64_t> arrived_;
};

}  // namespace zelmor_mesh_overlay
