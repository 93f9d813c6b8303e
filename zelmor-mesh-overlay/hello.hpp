// The overlay's hello and its three exchanges: a link seen from the dialler
// (`dial`) and from the answerer (`Me::answer`), and a probe that only asks
// who listens at an address (`Me::probe`). On the wire a hello is an 8-byte
// header ("ZLRM", version 4, purpose 0 link or 1 probe, the sender's u16
// datagram port), the listen address text behind a one-byte length, then
// the signed hello body; signatures, the token proof and the verdict byte
// follow unframed.
//
// The overlay hello ("ZLRM", version 4, purpose link or probe, the datagram
// port, the listen address, then the signed body), `Me` and `Known` (the known
// table, a try-lock `Mutex`), the dialler's side (`dial`, which reports
// "expected <K>, met <M>"), the answerer's (`Me::answer`, running the mesh
// library's handshake through a wire that sends each turn in one write) and
// probes (`Me::probe`, `Me::reply`).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-rt/sync.hpp"
#include "zelmor-mesh-overlay/net.hpp"
#include "zelmor-mesh/endpoint.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh_overlay {

using zelmor_mesh::Link;
using zelmor_mesh::MeshError;
using zelmor_mesh::PeerId;
using zelmor_mesh::PeerInfo;
using zelmor_mesh::Token;

namespace hello {

inline constexpr std::string_view kMagic = "ZLRM";
inline constexpr std::uint8_t kVersion = 4;
inline constexpr std::uint8_t kLink = 0;
inline constexpr std::uint8_t kProbe = 1;

// An overlay hello as read, with every byte it crossed the wire as.
struct Hello {
  zelmor_mesh::trust::Hello hello;
  net::SockAddr listen;
  std::uint16_t port = 0;
  std::uint8_t purpose = kLink;
  std::vector<std::uint8_t> transcript;

  static std::vector<std::uint8_t> encode(const zelmor_mesh::trust::Hello& body, const net::SockAddr& listen,
                                          std::uint16_t port, std::uint8_t purpose);
  // `Io` "not a zelmor overlay hello: {}" (magic, version n, purpose n,
  // listen address) for a header that does not read; the body's own
  // errors after it.
  static std::expected<Hello, MeshError> read(zelmor_mesh::trust::ByteSource& source);
};

}  // namespace hello

// A hub this endpoint may dial.
struct Known {
  std::string name;
  // The session this hub joined the peer's mesh with; empty when none.
  std::string session;
  net::SockAddr addr;
  std::optional<Token> token;
  bool operator==(const Known&) const = default;
};

using KnownTable = ovanti_rt::sync::Mutex<std::map<PeerId, Known>>;

// What every handshake needs, copied into each thread that runs one; the
// admission and the known table are shared.
struct Me {
  std::string name;
  net::SockAddr listen;
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> admission;
  std::shared_ptr<KnownTable> known;
  PeerId id;
  zelmor_mesh::HubKey key;
  net::IpAddr ip;

  // The answering side of an incoming connection: a link, nothing when a
  // probe was answered, or why the exchange failed. Every read waits at
  // most 3 s and the whole exchange ends by `deadline`.
  std::expected<std::unique_ptr<Link>, MeshError> answer(net::Fd connection,
                                                         net::Clock::time_point deadline) const;
  // Sends this hub's hello (port, purpose) and its signature over the
  // pair (the caller's hello, this one) in one write; gives its bytes.
  std::expected<std::vector<std::uint8_t>, MeshError> reply(net::Conn& conn, std::uint16_t port,
                                                            std::uint8_t purpose,
                                                            std::span<const std::uint8_t> caller) const;
  // Who answers at the address, its signature checked; nothing on any
  // failure. Half a second for the connection and for each read.
  std::optional<PeerInfo> probe(const net::SockAddr& at) const;
};

// The dialling side of a link to the hub `expected` at `at`, asking for
// `session` with `token` (32 zero bytes of proof without one).
std::expected<std::unique_ptr<Link>, MeshError> dial(const Me& me, const PeerId& expected,
                                                     const net::SockAddr& at, std::string_view session,
                                                     const std::optional<Token>& token);

}  // namespace zelmor_mesh_overlay
