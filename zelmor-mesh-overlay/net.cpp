/*
 * Parses socket addresses from text, opens the overlay's TCP and UDP sockets, and moves bytes over
 * a connection within time limits. A connection's reads and writes try the system call first and
 * go to `wait` only when it would block, so the limits take effect on non-blocking descriptors
 * such as those `tcp_connect` makes. Failures come back as values: `io` turns an errno into a
 * `MeshError`, while `read_some` hands back the bare errno.
 */
#include "zelmor-mesh-overlay/net.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>

#include "ovanti-base/errno_text.hpp"

namespace zelmor_mesh_overlay::net {

// Takes the number as an argument so that a `return` reads errno before the closing of a local
// descriptor can overwrite it.
MeshError io(int errno_value) {
  return MeshError::io(ovanti_base::errno_text(errno_value));
}

// Takes "host:port" or "[v6]:port", the latter with an optional numeric scope: "[fe80::1%3]:7000"
// gives host fe80::1, scope 3 and port 7000. Nothing is resolved, so a host name is refused unless
// `IpAddr::parse` reads it as an address.
std::optional<SockAddr> parse_sock_addr(std::string_view text) {
  std::string_view host;
  std::string_view port_text;
  std::uint32_t scope = 0;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    // The length is checked before the index, so "[::1]" without a port is refused and not read
    // past its end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port_text = text.substr(close + 2);
    if (const std::size_t percent = host.find('%'); percent != std::string_view::npos) {
      const std::string_view digits = host.substr(percent + 1);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scope);
      // The whole scope must be digits: an interface name, as in "%eth0", is refused.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
      host = host.substr(0, percent);
    }
    const auto ip = IpAddr::parse(host);
    if (!ip || !ip->is_v6()) return std::nullopt;
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port_text = text.substr(colon + 1);
    // An IPv6 address needs its brackets: "::1:80" would split into "::1" and "80", though it can
    // also be read as one address.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  const auto ip = IpAddr::parse(host);
  if (!ip) return std::nullopt;
  std::uint16_t port = 0;
  if (port_text.empty() || port_text.front() == '+' || port_text.front() == '-') return std::nullopt;
  const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // Parsing into 16 bits refuses 65536 and above, and the end check refuses trailing text such as
  // "80x". Port 0 passes.
  if (ec != std::errc() || end != port_text.data() + port_text.size()) return std::nullopt;
  return SockAddr{*ip, port, 0, ip->is_v6() ? scope : 0};
}

Conn::Conn(Fd fd) : fd_(std::move(fd)) {}

// Waits for `most` or until the connection's deadline, whichever is sooner: with 3 s allowed and a
// deadline 1 s away, it gives up after 1 s. Each call starts `most` afresh, so only the deadline
// bounds an exchange of many steps.
bool Conn::wait(short events, std::chrono::milliseconds most) {
  const auto now = Clock::now();
  auto until = now + most;
  if (deadline_ < until) until = deadline_;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return false;
    pollfd one{fd_.get(), events, 0};
    const int got = ::poll(&one, 1, static_cast<int>(left.count()));
    // Errors and hang-ups count as ready too; the following recv or send tells them apart.
    if (got > 0) return true;
    if (got < 0 && errno != EINTR) return true;  // the next call reports it
  }
}

std::expected<std::size_t, int> Conn::read_some(std::span<std::uint8_t> into) {
  while (true) {
    const ssize_t got = ::recv(fd_.get(), into.data(), into.size(), 0);
    // Zero for a non-empty buffer means the far side has ended its sending; it is not an error
    // here.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    // Running out of time is reported as EAGAIN.
    if (!wait(POLLIN, read_timeout_)) return std::unexpected(EAGAIN);
  }
}

std::expected<void, MeshError> Conn::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    const ssize_t put = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (put > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(put));
      continue;
    }
    if (put == 0) return std::unexpected(MeshError::io("failed to write whole buffer"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(io(errno));
    if (!wait(POLLOUT, read_timeout_)) return std::unexpected(io(EAGAIN));
  }
  return {};
}

std::expected<void, MeshError> Conn::read_exact(std::span<std::uint8_t> into) {
  return zelmor_mesh::trust::read_exact(*this, into);
}

namespace {

int family_of(const SockAddr& at) {
  return at.ip.is_v6() ? AF_INET6 : AF_INET;
}

}  // namespace

std::expected<Fd, MeshError> tcp_listen(const SockAddr& at) {
  Fd fd(::socket(family_of(at), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(io(errno));
  // Must be set before the bind; it lets a restarted hub take its port again while old connections
  // linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage native{};
  const socklen_t length = at.to_native(native);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&native), length) != 0) return std::unexpected(io(errno));
  if (::listen(fd.get(), 128) != 0) return std::unexpected(io(errno));
  return fd;
}

std::expected<Conn, MeshError> tcp_connect(const SockAddr& to, std::chrono::milliseconds timeout,
                                           const std::optional<IpAddr>& from) {
  Fd fd(::socket(family_of(to), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(io(errno));
  // An unspecified source, or one of the other family, is passed over and the system picks the
  // address. Port 0 leaves the source port to it as well.
  if (from && !from->is_unspecified() && from->family == to.ip.family) {
    sockaddr_storage local{};
    const socklen_t size = SockAddr{*from, 0}.to_native(local);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), size) != 0) return std::unexpected(io(errno));
  }
  sockaddr_storage native{};
  const socklen_t length = to.to_native(native);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&native), length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(io(errno));
    // Fixed once, so that interrupted polls do not lengthen the timeout.
    const auto until = Clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return std::unexpected(io(ETIMEDOUT));
      pollfd one{fd.get(), POLLOUT, 0};
      const int got = ::poll(&one, 1, static_cast<int>(left.count()));
      if (got > 0) break;
      if (got < 0 && errno != EINTR) return std::unexpected(io(errno));
    }
    // Writable only means that the attempt has finished; SO_ERROR says whether it succeeded.
    int failure = 0;
    socklen_t size = sizeof failure;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) return std::unexpected(io(failure));
  }
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Conn(std::move(fd));
}

// Binds to port 0, so the system picks a free port, which `local_of` can then read back.
std::expected<Fd, MeshError> udp_bind(const IpAddr& ip) {
  const SockAddr at{ip, 0};
  Fd fd(::socket(family_of(at), SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(io(errno));
  sockaddr_storage native{};
  const socklen_t length = at.to_native(native);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&native), length) != 0) return std::unexpected(io(errno));
  return fd;
}

std::optional<SockAddr> local_of(int fd) {
  sockaddr_storage native{};
  socklen_t length = sizeof native;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&native), &length) != 0) return std::nullopt;
  return SockAddr::from_native(reinterpret_cast<sockaddr*>(&native));
}

std::optional<SockAddr> peer_of(int fd) {
  sockaddr_storage native{};
  socklen_t length = sizeof native;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&native), &length) != 0) return std::nullopt;
  return SockAddr::from_native(reinterpret_cast<sockaddr*>(&native));
}

}  // namespace zelmor_mesh_overlay::net
