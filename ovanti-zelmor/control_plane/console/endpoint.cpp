/*
 * Gathers the host name and IPv4 address under which other machines can reach this one. The
 * address is looked up afresh for each endpoint, while the host name is kept from the first call,
 * even when that lookup failed.
 */
#include "ovanti-zelmor/control_plane/console/endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

#include "ovanti-base/text.hpp"

namespace zelmor::console {
namespace {

// The address this machine sends from: a UDP socket connected to a
// documentation address tells it without sending anything.
std::vector<std::string> outgoing_ips() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  std::vector<std::string> ips;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
  // Connecting a datagram socket only makes the kernel pick a route and a source address, which
  // getsockname then reads. Without a route it fails and the list stays empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    sockaddr_in self{};
    socklen_t size = sizeof self;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size) == 0) {
      const std::uint32_t ip = ntohl(self.sin_addr.s_addr);
      char text[INET_ADDRSTRLEN];
      if (ip != 0 && (ip >> 24) != 127 && ::inet_ntop(AF_INET, &self.sin_addr, text, sizeof text))
        ips.push_back(text);
    }
  }
  ::close(fd);
  return ips;
}

}  // namespace

std::optional<std::string> hostname() {
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    std::array<char, 256> buffer{};
    // The last byte is held back, so the zero-filled buffer stays terminated even if a long name
    // is cut.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string text(ovanti_base::text::trim_white_space(buffer.data()));
    if (text.empty()) return std::nullopt;
    if (!text.ends_with(".local")) text += ".local";
    return text;
  }();
  return name;
}

protocol::OscEndpoint osc_endpoint(std::uint16_t port) {
  return {port, outgoing_ips(), hostname()};
}

}  // namespace zelmor::console
