// The sockets under the overlay: TCP connections whose reads and writes
// wait at most until a deadline, listeners, UDP sockets, and socket address
// texts as hellos and tickets print them.
//
// Non-blocking TCP with each read bounded by a timeout and a deadline, UDP
// sockets, socket address texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-base/fd.hpp"
#include "platform/host/sock_addr.hpp"
#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/trust.hpp"

namespace zelmor_mesh_overlay::net {

using Clock = std::chrono::steady_clock;
using ovanti_base::Fd;
using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;
using zelmor_mesh::MeshError;

// `MeshError::Io` with the system's words for an errno value.
MeshError io(int errno_value);

// "1.2.3.4:9000" or "[::1]:9000" (a numeric scope after "%" inside the
// brackets); nothing else, no white space.
std::optional<SockAddr> parse_sock_addr(std::string_view text);

// A TCP connection over a non-blocking socket. Each read waits at most the
// read timeout and never past the deadline; a read that runs out of time
// fails as the system's EAGAIN.
class Conn final : public zelmor_mesh::trust::ByteSource {
 public:
  explicit Conn(Fd fd);
  Conn(Conn&&) = default;
  Conn& operator=(Conn&&) = default;

  int fd() const { return fd_.get(); }
  Fd release() { return std::move(fd_); }
  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }

  std::expected<std::size_t, int> read_some(std::span<std::uint8_t> into) override;
  // The whole of `bytes`: "failed to write whole buffer" when the system
  // takes none, the system's words on an error or when time runs out.
  std::expected<void, MeshError> write_all(std::span<const std::uint8_t> bytes);
  std::expected<void, MeshError> read_exact(std::span<std::uint8_t> into);

 private:
  // Waits for `events` until the read timeout or the deadline; false when
  // time ran out.
  bool wait(short events, std::chrono::milliseconds most);
  Fd fd_;
  std::chrono::milliseconds read_timeout_{3000};
  Clock::time_point deadline_ = Clock::time_point::max();
};

// A listening TCP socket bound to the address (port 0: the system picks).
std::expected<Fd, MeshError> tcp_listen(const SockAddr& at);
// Connects within the timeout, from `from` when it is given and specified;
// the system's words on failure.
std::expected<Conn, MeshError> tcp_connect(const SockAddr& to, std::chrono::milliseconds timeout,
                                           const std::optional<IpAddr>& from = std::nullopt);
// A non-blocking UDP socket bound to the IP with a port the system picks.
std::expected<Fd, MeshError> udp_bind(const IpAddr& ip);
std::optional<SockAddr> local_of(int fd);
std::optional<SockAddr> peer_of(int fd);

}  // namespace zelmor_mesh_overlay::net
