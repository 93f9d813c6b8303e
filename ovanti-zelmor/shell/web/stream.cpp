/*
 * Wraps the socket calls so that failures come back as `Result` values and an expired socket
 * time-out becomes one fixed message that `timed_out` recognises. A connection comes from
 * `Stream::connect`, or from `Listener::bind` followed by `accept`; after that, reads and writes
 * block up to the limits set on the socket. A `Stream` or `Listener` owns its descriptor, with -1
 * for none, and a move hands it over.
 */
#include "ovanti-zelmor/shell/web/stream.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zelmor::web {

namespace {

constexpr std::string_view kTimedOut = "timed out";

// A blocking socket whose SO_RCVTIMEO or SO_SNDTIMEO ran out reports EAGAIN, so that code is
// turned into the time-out message here. Call it before anything else can change errno.
ovanti_base::Error last_error() {
  if (errno == EAGAIN || errno == EWOULDBLOCK) return ovanti_base::Error(std::string(kTimedOut));
  return ovanti_base::Error::from_errno(errno);
}

Result<void> set_timeout(int fd, int option, Millis timeout) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 µs. A time-out of zero means no limit to the system, not an
  // immediate return.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

bool timed_out(const ovanti_base::Error& error) {
  // An error whose chain has more than one entry does not count, even if a time-out started it.
  return error.chain().size() == 1 && error.message() == kTimedOut;
}

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Stream::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Stream> Stream::connect(const SockAddr& to, Millis timeout) {
  sockaddr_storage native{};
  const socklen_t length = to.to_native(native);
  // Non-blocking, so that the wait for the peer happens in poll, which can be bounded. The flag is
  // cleared before the stream is returned, because the read and write time-outs need a blocking
  // socket.
  int fd = ::socket(native.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(last_error());
  // Owns the descriptor from here on, so each early return below closes it.
  Stream stream(fd);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&native), length) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(ovanti_base::Error::from_errno(errno));
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (ready == 0) return std::unexpected(ovanti_base::Error::from_errno(ETIMEDOUT));
    if (ready < 0) return std::unexpected(ovanti_base::Error::from_errno(errno));
    // Poll also reports a socket as writable when its connect failed; SO_ERROR tells the two
    // apart.
    int failure = 0;
    socklen_t size = sizeof failure;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    if (failure != 0) return std::unexpected(ovanti_base::Error::from_errno(failure));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return stream;
}

void Stream::finish(Millis linger) {
  if (fd_ < 0) return;
  ::shutdown(fd_, SHUT_WR);
  // One deadline for the whole loop, so a peer that keeps sending cannot stretch the wait beyond
  // `linger`.
  const auto until = std::chrono::steady_clock::now() + linger;
  char sink[4096];
  for (;;) {
    // Rounded up, so 0.4 ms left still polls for 1 ms instead of counting as no time left.
    const auto left = std::chrono::ceil<Millis>(until - std::chrono::steady_clock::now());
    if (left <= Millis{0}) return;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    // Ends on the peer's close (0) as well as on an error; the bytes taken are dropped.
    if (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) <= 0) return;
  }
}

Result<void> Stream::set_read_timeout(Millis timeout) {
  return set_timeout(fd_, SO_RCVTIMEO, timeout);
}
Result<void> Stream::set_write_timeout(Millis timeout) {
  return set_timeout(fd_, SO_SNDTIMEO, timeout);
}

Result<void> Stream::set_nodelay() {
  int on = 1;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return std::unexpected(last_error());
  return {};
}

// `into` must not be empty: a read of no room also gives 0, which callers take for the peer's
// close.
Result<std::size_t> Stream::read_some(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

Result<Stream::Taken> Stream::take_ready(std::span<char> into) {
  for (;;) {
    const ssize_t n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return Taken{static_cast<std::size_t>(n), false};
    if (n == 0) return Taken{0, true};
    if (errno == EINTR) continue;
    // Nothing has arrived yet, which is no error here: the default `Taken` has 0 bytes and
    // `closed` false.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Taken{};
    return std::unexpected(last_error());
  }
}

Result<void> Stream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // by default ends the process. After an error, part of `bytes` may already have gone out.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    // A socket that takes nothing would be asked again for ever.
    if (n == 0) return ovanti_base::fail("Connection reset while sending");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Listener> Listener::bind(const SockAddr& at) {
  sockaddr_storage native{};
  const socklen_t length = at.to_native(native);
  Listener listener;
  listener.fd_ = ::socket(native.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) return std::unexpected(last_error());
  // Lets a restarted server bind its port again while old connections on it are still in
  // TIME_WAIT.
  int on = 1;
  ::setsockopt(listener.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener.fd_, reinterpret_cast<sockaddr*>(&native), length) != 0)
    return std::unexpected(last_error());
  if (::listen(listener.fd_, 64) != 0) return std::unexpected(last_error());
  return listener;
}

// After a bind to port 0 this is how a caller learns the port the system chose.
Result<SockAddr> Listener::local() const {
  sockaddr_storage native{};
  socklen_t size = sizeof native;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&native), &size) != 0)
    return std::unexpected(last_error());
  auto addr = SockAddr::from_native(reinterpret_cast<sockaddr*>(&native));
  if (!addr) return ovanti_base::fail("the listener's address is of an unknown family");
  return *addr;
}

Result<Stream> Listener::accept() {
  for (;;) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return Stream(fd);
    if (errno == EINTR) continue;
    return std::unexpected(last_error());
  }
}

}  // namespace zelmor::web
