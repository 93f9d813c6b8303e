// What the session protocol asks of a transport: `MeshEndpoint`, this hub's
// presence on one transport, and `Link`, one open connection to one peer.
// Every implementation runs the handshake of trust.hpp before it hands out
// a link.
//
// The `MeshEndpoint` and `Link` interfaces with the waiting and trying
// defaults ("a wait takes the lock"), `PeerInfo`, `Path`, the size limits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh {

// The largest control message on every transport.
inline constexpr std::size_t kMaxControl = 1'048'576;
// The largest datagram payloads of the QUIC and the overlay transports.
inline constexpr std::size_t kQuicDatagram = 1100;
inline constexpr std::size_t kOverlayDatagram = 1200;

// How a link reaches its peer now.
enum class Path : std::uint8_t { Direct = 0, Relay = 1, Overlay = 2, Memory = 3 };
// "direct", "relay", "overlay" or "memory", as statuses name it.
std::string_view path_name(Path path);

// One hub as an endpoint sees it.
struct PeerInfo {
  std::string name;
  PeerId key;
  bool operator==(const PeerInfo&) const = default;
};

// A session's name and token, as a ticket gave them.
using Join = std::pair<std::string, Token>;

// One open connection to one peer. No operation blocks; dropping the link
// closes it. Owned by one session engine.
class Link {
 public:
  virtual ~Link() = default;
  // The other hub's key and name, as its hello carried them.
  virtual PeerId peer() const = 0;
  virtual std::string name() const = 0;
  virtual Path path() const = 0;
  // The largest datagram payload the link takes; constant.
  virtual std::size_t max_datagram() const = 0;
  // `TooBig` over `max_datagram`, `Closed` once the link has ended; a
  // datagram the network refuses at once counts as sent.
  virtual std::expected<void, MeshError> send_datagram(Medium medium,
                                                       std::span<const std::uint8_t> bytes) = 0;
  // The next waiting datagram copied into `buffer`, with its medium and
  // length; none when nothing waits. Medium 0 and datagrams longer than the
  // buffer are dropped unseen.
  virtual std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> try_recv_datagram(
      std::span<std::uint8_t> buffer) = 0;
  // The host time the network took in the datagram `try_recv_datagram`
  // gave last, where the transport records it; none where it does not.
  virtual std::optional<std::uint64_t> arrived() const { return std::nullopt; }
  // Whole, once each, in the order sent; `TooBig` over `kMaxControl`.
  virtual std::expected<void, MeshError> send_control(std::span<const std::uint8_t> bytes) = 0;
  // The next whole message; none when nothing waits; `Closed` once the link
  // has ended and nothing is left.
  virtual std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> try_recv_control() = 0;
};

// This hub on one transport, shared by every holder and safe to call from
// several threads at once. The `_by` operations take a wait flag: with it
// clear they only try the locks they need and answer none when one is held,
// having changed nothing.
class MeshEndpoint {
 public:
  using Ticketed = std::expected<std::string, MeshError>;
  using Admitted = std::expected<PeerInfo, MeshError>;

  virtual ~MeshEndpoint() = default;

  // The public key this endpoint's hellos are signed with; constant.
  virtual PeerId id() const = 0;

  // A ticket text for the session, its token from the admission (made on
  // first use); an empty name is `BadTicket` "a ticket names a session".
  Ticketed invite(std::string_view session);
  std::optional<Ticketed> try_invite(std::string_view session) { return invite_by(session, false); }
  virtual std::optional<Ticketed> invite_by(std::string_view session, bool wait) = 0;

  // Reads another hub's ticket, keeps how to reach and join that hub, and
  // admits its key; a text this transport does not read is `BadTicket`
  // carrying it, refused before any lock is taken.
  Admitted admit(std::string_view ticket);
  std::optional<Admitted> try_admit(std::string_view ticket) { return admit_by(ticket, false); }
  virtual std::optional<Admitted> admit_by(std::string_view ticket, bool wait) = 0;

  // Admits a key by itself, waiting for the admission's lock.
  virtual void admit_peer(const PeerId& key) = 0;
  // The one record the accepting side decides with.
  virtual std::shared_ptr<trust::SharedAdmission> admission() = 0;
  // The hubs this endpoint can see now.
  virtual std::vector<PeerInfo> discover() = 0;
  // Dials the peer and runs the handshake as the dialling hub, with the
  // session and token `joins` gives for it; may block. `Unreachable` (the
  // peer's segment) when it cannot be reached.
  virtual std::expected<std::unique_ptr<Link>, MeshError> connect(const PeerId& key) = 0;

  // The session and token of the ticket through which this hub reaches the
  // peer, none when it holds none; the outer none when the lock is held.
  std::optional<Join> joins(const PeerId& key);
  std::optional<std::optional<Join>> try_joins(const PeerId& key) { return joins_by(key, false); }
  virtual std::optional<std::optional<Join>> joins_by(const PeerId& key, bool wait) = 0;

  // The next incoming link that passed the handshake and admission, each
  // once; never blocks; null when none waits.
  virtual std::unique_ptr<Link> accept() = 0;

  // The hub is going: every link of this endpoint is told so now, waiting
  // at most until the deadline for the peers to hear it, and no link is
  // taken after. A transport whose links end with the process's sockets,
  // where the peer's kernel says so at once, does nothing here.
  virtual void leave(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
};

}  // namespace zelmor_mesh
