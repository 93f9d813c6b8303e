// Socket addresses as the session engine sees them: where a message came
// from, and where a reply goes. Plain values, independent of the socket API.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "ovanti-link/wire.hpp"

namespace ovanti_link {

struct IpAddr {
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four
  bool v6 = false;

  static IpAddr v4(std::array<std::uint8_t, 4> a) {
    IpAddr ip;
    for (int i = 0; i < 4; ++i) ip.bytes[i] = a[i];
    return ip;
  }
  std::array<std::uint8_t, 4> v4_bytes() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
  bool loopback() const;
  std::string text() const;
  auto operator<=>(const IpAddr&) const = default;
};

struct SocketAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  static SocketAddr of(const wire::Endpoint4& e) { return {IpAddr::v4(e.address), e.port}; }
  auto operator<=>(const SocketAddr&) const = default;
};

}  // namespace ovanti_link
