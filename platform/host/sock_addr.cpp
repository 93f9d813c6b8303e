/*
 * Converts addresses between text, plain values and the sockaddr structures that socket calls
 * take. Address bytes stay in network order throughout, while port and flowinfo are swapped to
 * host order on the way in and back on the way out. Text or structures that do not hold an address
 * give an empty optional.
 */
#include "platform/host/sock_addr.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace ovanti_platform::host {

IpAddr IpAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddr ip;
  ip.family = Family::v4;
  ip.bytes[0] = a, ip.bytes[1] = b, ip.bytes[2] = c, ip.bytes[3] = d;
  return ip;
}

IpAddr IpAddr::v6(const std::array<std::uint8_t, 16>& bytes) {
  IpAddr ip;
  ip.family = Family::v6;
  ip.bytes = bytes;
  return ip;
}

IpAddr IpAddr::v6_loopback() {
  std::array<std::uint8_t, 16> b{};
  b[15] = 1;
  return v6(b);
}

std::optional<IpAddr> IpAddr::parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton reads up to a terminating zero, which a string_view need not have, so it gets a
  // copy.
  std::string s(text);
  IpAddr ip;
  if (s.find(':') == std::string::npos) {
    // inet_pton takes exactly four decimal parts and nothing else.
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
    ip.family = Family::v4;
    return ip;
  }
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) != 1) return std::nullopt;
  ip.family = Family::v6;
  return ip;
}

bool IpAddr::is_unspecified() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

bool IpAddr::is_loopback() const {
  if (is_v4()) return bytes[0] == 127;
  return *this == v6_loopback();
}

std::optional<IpAddr> IpAddr::mapped_v4() const {
  if (!is_v6()) return std::nullopt;
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return std::nullopt;
  if (bytes[10] != 0xff || bytes[11] != 0xff) return std::nullopt;
  return v4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::string IpAddr::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(is_v4() ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

std::string SockAddr::to_string() const {
  if (ip.is_v4()) return ip.to_string() + ":" + std::to_string(port);
  std::string out = "[" + ip.to_string();
  // The scope is printed as its number, and zero means none. flowinfo is left out, so unequal
  // addresses can print alike.
  if (scope_id != 0) out += "%" + std::to_string(scope_id);
  return out + "]:" + std::to_string(port);
}

std::optional<SockAddr> SockAddr::from_native(const sockaddr* native) {
  if (native == nullptr) return std::nullopt;
  SockAddr out;
  if (native->sa_family == AF_INET) {
    // Copying into a typed local avoids alignment and aliasing trouble. No length is passed, so
    // the caller must supply a whole structure for the family.
    sockaddr_in in;
    std::memcpy(&in, native, sizeof in);
    out.ip.family = IpAddr::Family::v4;
    std::memcpy(out.ip.bytes.data(), &in.sin_addr, 4);
    out.port = ntohs(in.sin_port);
    return out;
  }
  if (native->sa_family == AF_INET6) {
    sockaddr_in6 in6;
    std::memcpy(&in6, native, sizeof in6);
    out.ip.family = IpAddr::Family::v6;
    std::memcpy(out.ip.bytes.data(), &in6.sin6_addr, 16);
    out.port = ntohs(in6.sin6_port);
    out.flowinfo = ntohl(in6.sin6_flowinfo);
    // The scope id is already in host order, unlike the two fields above.
    out.scope_id = in6.sin6_scope_id;
    return out;
  }
  return std::nullopt;
}

unsigned SockAddr::to_native(sockaddr_storage& out) const {
  // Clears the whole storage, so the bytes past the shorter IPv4 structure are zero too.
  std::memset(&out, 0, sizeof out);
  if (ip.is_v4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, ip.bytes.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  in6.sin6_flowinfo = htonl(flowinfo);
  in6.sin6_scope_id = scope_id;
  std::memcpy(&in6.sin6_addr, ip.bytes.data(), 16);
  std::memcpy(&out, &in6, sizeof in6);
  return sizeof in6;
}

}  // namespace ovanti_platform::host
