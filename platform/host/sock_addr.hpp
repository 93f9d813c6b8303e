// IP and socket addresses as plain values, free of the system's sockaddr
// structures, so that tables and tests can hold, compare and print them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace ovanti_platform::host {

struct IpAddr {
  enum class Family : std::uint8_t { v4, v6 };

  Family family = Family::v4;
  // Network byte order; an IPv4 address uses the first four bytes, the rest
  // stay zero so that equality and ordering need no special case.
  std::array<std::uint8_t, 16> bytes{};

  static IpAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IpAddr v6(const std::array<std::uint8_t, 16>& bytes);
  static IpAddr v4_unspecified() { return v4(0, 0, 0, 0); }
  static IpAddr v6_loopback();

  // An IP literal: dotted IPv4 or IPv6 text, nothing around it.
  static std::optional<IpAddr> parse(std::string_view text);

  bool is_v4() const { return family == Family::v4; }
  bool is_v6() const { return family == Family::v6; }
  bool is_unspecified() const;
  // 127.0.0.0/8 or ::1.
  bool is_loopback() const;
  // The IPv4 address inside an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
  std::optional<IpAddr> mapped_v4() const;

  std::string to_string() const;

  auto operator<=>(const IpAddr&) const = default;
  bool operator==(const IpAddr&) const = default;
};

struct SockAddr {
  IpAddr ip;
  std::uint16_t port = 0;
  std::uint32_t flowinfo = 0;
  std::uint32_t scope_id = 0;

  // "1.2.3.4:9000", "[::1]:9000", "[fe80::1%2]:9000".
  std::string to_string() const;

  static std::optional<SockAddr> from_native(const sockaddr* native);
  // Fills `out` and gives the length to pass to the system.
  unsigned to_native(sockaddr_storage& out) const;

  auto operator<=>(const SockAddr&) const = default;
  bool operator==(const SockAddr&) const = default;
};

}  // namespace ovanti_platform::host
