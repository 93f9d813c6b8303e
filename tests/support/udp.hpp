// A UDP socket on 127.0.0.1 for tests and benchmarks: what the hub sends a
// destination arrives here, and what a test sends the hub leaves from here.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelmor_testing {

class LoopbackUdp {
 public:
  enum class Bound { yes, no };

  // Bound to a free port of 127.0.0.1 unless told otherwise (a socket that
  // only sends takes a port when it first sends).
  explicit LoopbackUdp(Bound bound = Bound::yes) {
    if (bound == Bound::yes) bind_free();
  }
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;
  ~LoopbackUdp() { ::close(fd); }

  // Binds a free port of 127.0.0.1 and gives it.
  std::uint16_t bind_free() {
    sockaddr_in at = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    socklen_t len = sizeof at;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    port = ntohs(at.sin_port);
    return port;
  }

  void buffers(int bytes) const {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }

  void send(std::uint16_t to, std::span<const std::uint8_t> data) const {
    const sockaddr_in at = loopback(to);
    ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
  }

  // The next datagram, or none when nothing arrives within `wait`.
  std::optional<std::vector<std::uint8_t>> recv(std::chrono::milliseconds wait) const {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
    std::vector<std::uint8_t> b(65536);
    const ssize_t n = ::recv(fd, b.data(), b.size(), 0);
    if (n < 0) return std::nullopt;
    b.resize(static_cast<std::size_t>(n));
    return b;
  }

  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  std::uint16_t port = 0;

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return at;
  }
};

}  // namespace zelmor_testing
