// The texts of the QUIC transport that leave the hub: the address list (a
// hub's relay URLs, then its socket addresses, each escaped and joined by
// ","), and the ticket
// "zelmor-kelp:1:<key hex>:<token hex>@<address list>/<hub>/<session>", the
// names escaped. The token travels in the clear: whoever holds the text can
// join that session.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh_kelp {

// A hub as the transport dials it: its key, and where it may be reached,
// relays first, each list in the order the hub gave it.
struct EndpointAddr {
  zelmor_mesh::PeerId key;
  std::vector<std::string> relays;
  std::vector<quic::SocketAddr> direct;
  bool operator==(const EndpointAddr&) const = default;
};

// A relay URL: a scheme, "://" and a host, no white space; otherwise the
// sentence saying why not.
std::expected<std::string, std::string> relay_url(std::string_view text);

}  // namespace zelmor_mesh_kelp

namespace zelmor_mesh_kelp::ticket {

inline constexpr std::string_view kPrefix = "zelmor-kelp:";
inline constexpr std::string_view kFormat = "1:";

struct Parsed {
  std::string hub;
  std::string session;
  EndpointAddr address;
  zelmor_mesh::Token token;
  bool operator==(const Parsed&) const = default;
};

std::string addrs(const EndpointAddr& address);
// Nothing when the key is no Ed25519 point or a piece is neither a socket
// address nor a relay URL; empty pieces are skipped and repeats collapse.
std::optional<EndpointAddr> parse_addrs(const zelmor_mesh::PeerId& key, std::string_view text);

std::string make(const Parsed& ticket);
// Nothing for any text that is not a ticket of format 1 of this transport
// (white space around it is allowed).
std::optional<Parsed> parse(std::string_view text);
// The key of a text that begins as a ticket of this transport whose key is
// 64 hex digits yet no Ed25519 point, which no hub can hold: a refusal can
// say so rather than call the text unreadable.
std::optional<zelmor_mesh::PeerId> unusable_key(std::string_view text);

}  // namespace zelmor_mesh_kelp::ticket
