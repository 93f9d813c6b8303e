#include "zelmor-mesh-overlay/link.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "platform/host/arrival.hpp"
#include "ovanti-rt/log.hpp"

namespace zelmor_mesh_overlay {

using zelmor_mesh::kMaxControl;
using zelmor_mesh::kOverlayDatagram;
using zelmor_mesh::Medium;

struct OverlayLink::Shared {
  std::mutex lock;
  std::deque<std::vector<std::uint8_t>> received;
  // Whole frames, length first; the front one written up to `front_written`.
  std::deque<std::vector<std::uint8_t>> queued;
  std::size_t front_written = 0;
  std::size_t queued_bytes = 0;
  // Some bytes went out since the thread last looked.
  bool progressed = false;
  // The thread has stopped: nothing more comes in or goes out.
  bool ended = false;
  // The link's owner let it go, its send queue overflowed or a write failed.
  bool dropped = false;
  // Read from the connection, not yet cut into frames.
  std::vector<std::uint8_t> bytes;
  // The far side has ended, the connection failed or a frame was too big.
  bool read_done = false;
  std::optional<MeshError> too_big;
  // Closed when both the link and its thread have let go, so that neither
  // can use a number the system has handed out again.
  net::Fd tcp;
  net::Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake.get(), &one, sizeof one);
  }

  // Reads what the connection holds now and cuts it into frames while
  // fewer than the limit wait, under the lock. Both the link's thread and
  // the link's owner pull, so that a frame need not wait for the thread to
  // wake.
  void pull() {
    std::array<std::uint8_t, 65536> chunk;
    // At most a mebibyte a call, so that a peer's flood cannot hold the
    // caller.
    for (int reads = 0; !read_done && received.size() < kReceivedFrames; ++reads) {
      if (auto cut = read_frames(bytes, received, kReceivedFrames); !cut) {
        too_big = cut.error();
        read_done = true;
        signal();
        return;
      }
      if (received.size() >= kReceivedFrames || reads == 16) return;
      const ssize_t got = ::recv(tcp.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (got > 0) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        read_done = true;
        signal();
      }
      return;
    }
  }

  // Writes what the connection takes now, under the lock; the errno of a
  // failed write, or 0.
  int write_some() {
    while (!queued.empty()) {
      auto& front = queued.front();
      const ssize_t put = ::send(tcp.get(), front.data() + front_written, front.size() - front_written,
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
      }
      progressed = true;
      front_written += static_cast<std::size_t>(put);
      if (front_written < front.size()) continue;
      queued_bytes -= front.size();
      queued.pop_front();
      front_written = 0;
    }
    return 0;
  }
};

std::expected<void, MeshError> read_frames(std::vector<std::uint8_t>& bytes,
                                           std::deque<std::vector<std::uint8_t>>& frames, std::size_t room) {
  std::size_t at = 0;
  while (frames.size() < room && bytes.size() - at >= 4) {
    const std::uint32_t length = static_cast<std::uint32_t>(bytes[at]) << 24 |
                                 static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
                                 static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (length > kMaxControl) return std::unexpected(MeshError::too_big(length, kMaxControl));
    if (bytes.size() - at - 4 < length) break;
    const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(at + 4);
    frames.emplace_back(start, start + length);
    at += 4 + length;
  }
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

void drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

// The thread of one link: it reads the connection, writes what the link's
// owner could not write at once, and shuts the connection down when it ends.
void run_control(std::shared_ptr<OverlayLink::Shared> shared, PeerId peer) {
  const int tcp = shared->tcp.get();
  std::optional<MeshError> failure;
  auto progress = Clock::now();
  while (true) {
    bool space = false;
    bool dropped = false;
    bool sending = false;
    bool reading = false;
    {
      const std::lock_guard held(shared->lock);
      shared->pull();
      failure = shared->too_big;
      reading = !shared->read_done;
      space = shared->received.size() < kReceivedFrames;
      dropped = shared->dropped;
      sending = !shared->queued.empty();
      if (!sending || shared->progressed) progress = Clock::now();
      shared->progressed = false;
    }
    if (failure) break;
    // A link let go sends what it still holds, for as long as its peer
    // keeps taking it within a second.
    if (dropped && (!sending || Clock::now() - progress > std::chrono::seconds(1))) break;
    if (sending && Clock::now() - progress >= kStalled) break;
    // The far side has ended and nothing is left to send.
    if (!reading && !sending) break;

    pollfd fds[2] = {{tcp, 0, 0}, {shared->wake.get(), POLLIN, 0}};
    if (reading && space) fds[0].events |= POLLIN;
    if (sending) fds[0].events |= POLLOUT;
    // A connection neither read nor written is left out, so that its hang-up
    // does not wake the thread again and again.
    if (fds[0].events == 0) fds[0].fd = -1;
    int timeout = -1;
    if (sending) {
      const auto limit = dropped ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(kStalled);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(progress + limit - Clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(1, left.count()));
    }
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) drain(shared->wake.get());
    if (sending && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const std::lock_guard held(shared->lock);
      if (shared->write_some() != 0) break;
    }
  }
  if (failure)
    ovanti_rt::log::write(ovanti_rt::log::Level::warn, "zelmor_mesh_overlay",
                          "mesh: dropped the link to " + peer.segment() + ": its control frame is too big (" +
                              failure->message() + ")");
  ::shutdown(tcp, SHUT_RDWR);
  const std::lock_guard held(shared->lock);
  shared->ended = true;
  shared->queued.clear();
  shared->queued_bytes = 0;
}

}  // namespace

OverlayLink::OverlayLink(std::shared_ptr<Shared> shared, PeerId peer, std::string name, net::Fd udp)
    : shared_(std::move(shared)), peer_(peer), name_(std::move(name)), udp_(std::move(udp)) {
  // The kernel stamps each datagram as it comes in, so the clock fitting
  // and the lag meters see the arrival rather than the poll that read it.
  (void)ovanti_platform::host::stamp_arrivals(udp_.get());
}

std::expected<std::unique_ptr<Link>, MeshError> OverlayLink::open(net::Conn tcp, net::Fd udp,
                                                                  const hello::Hello& peer) {
  const auto far = net::peer_of(tcp.fd());
  if (!far) return std::unexpected(net::io(errno));
  net::SockAddr datagrams = *far;
  datagrams.port = peer.port;
  sockaddr_storage native{};
  const socklen_t length = datagrams.to_native(native);
  if (::connect(udp.get(), reinterpret_cast<sockaddr*>(&native), length) != 0)
    return std::unexpected(net::io(errno));
  const int on = 1;
  ::setsockopt(tcp.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A peer whose machine vanished (a pulled cable, a sleeping laptop) never
  // closes the connection: probed after a second of silence, and with
  // nothing acknowledged for the stall limit, the connection fails and the
  // link ends, so that a kept peer is dialled again. Failures to set them
  // are ignored as for no-delay.
  const int second = 1;
  const int stalled = static_cast<int>(std::chrono::milliseconds(kStalled).count());
  ::setsockopt(tcp.fd(), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(tcp.fd(), IPPROTO_TCP, TCP_KEEPIDLE, &second, sizeof second);
  ::setsockopt(tcp.fd(), IPPROTO_TCP, TCP_KEEPINTVL, &second, sizeof second);
  ::setsockopt(tcp.fd(), IPPROTO_TCP, TCP_USER_TIMEOUT, &stalled, sizeof stalled);
  auto shared = std::make_shared<Shared>();
  if (!shared->wake) return std::unexpected(net::io(errno));
  shared->tcp = tcp.release();
  try {
    std::thread([shared, key = peer.hello.key]() mutable {
      ovanti_base::threads::set_name("mesh-overlay-control");
      run_control(std::move(shared), key);
    }).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(MeshError::io(failed.what()));
  }
  return std::unique_ptr<Link>(
      new OverlayLink(std::move(shared), peer.hello.key, peer.hello.name, std::move(udp)));
}

OverlayLink::~OverlayLink() {
  const std::lock_guard held(shared_->lock);
  shared_->dropped = true;
  shared_->signal();
}

std::expected<void, MeshError> OverlayLink::send_datagram(Medium medium,
                                                          std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kOverlayDatagram)
    return std::unexpected(MeshError::too_big(bytes.size(), kOverlayDatagram));
  std::array<std::uint8_t, kOverlayDatagram + 1> datagram{};
  datagram[0] = static_cast<std::uint8_t>(medium);
  if (!bytes.empty()) std::memcpy(datagram.data() + 1, bytes.data(), bytes.size());
  while (::send(udp_.get(), datagram.data(), bytes.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    if (errno == EINTR) continue;
    // Nobody there yet or any more, or no room just now: the datagram is lost.
    if (errno == ECONNREFUSED || errno == ECONNRESET || errno == EAGAIN || errno == EWOULDBLOCK ||
        errno == ENOBUFS)
      return {};
    return std::unexpected(net::io(errno));
  }
  return {};
}

std::expected<std::optional<std::pair<Medium, std::size_t>>, MeshError> OverlayLink::try_recv_datagram(
    std::span<std::uint8_t> buffer) {
  std::array<std::uint8_t, kOverlayDatagram + 1> datagram{};
  while (true) {
    iovec part{datagram.data(), datagram.size()};
    alignas(cmsghdr) std::array<std::uint8_t, ovanti_platform::host::arrival_control_bytes> control{};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t got = ::recvmsg(udp_.get(), &message, MSG_DONTWAIT | MSG_TRUNC);
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      if (errno == EINTR || errno == ECONNREFUSED || errno == ECONNRESET) continue;
      return std::unexpected(net::io(errno));
    }
    const auto size = static_cast<std::size_t>(got);
    // Longer than any overlay datagram: not one of ours.
    if (size == 0 || size > datagram.size()) continue;
    const Medium medium = zelmor_mesh::medium_from_u8(datagram[0]);
    if (medium == Medium::None || size - 1 > buffer.size()) continue;
    if (size > 1) std::memcpy(buffer.data(), datagram.data() + 1, size - 1);
    arrived_ = ovanti_platform::host::arrival_ns(message);
    return std::pair{medium, size - 1};
  }
}

std::expected<void, MeshError> OverlayLink::send_control(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxControl) return std::unexpected(MeshError::too_big(bytes.size(), kMaxControl));
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::vector<std::uint8_t> frame = {
      static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
      static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  const std::lock_guard held(shared_->lock);
  if (shared_->ended || shared_->dropped) return std::unexpected(MeshError::closed());
  if (shared_->queued.size() >= kQueuedFrames || shared_->queued_bytes + frame.size() > kQueuedBytes) {
    // The peer has been taking nothing for long: the link ends.
    shared_->dropped = true;
    shared_->queued.clear();
    shared_->queued_bytes = 0;
    shared_->front_written = 0;
    shared_->signal();
    return std::unexpected(MeshError::closed());
  }
  const bool first = shared_->queued.empty();
  shared_->queued_bytes += frame.size();
  shared_->queued.push_back(std::move(frame));
  if (!first) return {};
  // Written at once when the connection takes it; the link's thread writes
  // the rest.
  if (const int failed = shared_->write_some(); failed != 0) {
    shared_->dropped = true;
    shared_->signal();
    if (failed == ECONNRESET || failed == ECONNABORTED || failed == ENOTCONN || failed == EPIPE)
      return std::unexpected(MeshError::closed());
    return std::unexpected(net::io(failed));
  }
  if (!shared_->queued.empty()) shared_->signal();
  return {};
}

std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> OverlayLink::try_recv_control() {
  const std::lock_guard held(shared_->lock);
  if (shared_->received.empty() && !shared_->ended) shared_->pull();
  if (shared_->received.empty()) {
    if (shared_->ended) return std::unexpected(MeshError::closed());
    return std::nullopt;
  }
  const bool was_full = shared_->received.size() >= kReceivedFrames;
  std::vector<std::uint8_t> frame = std::move(shared_->received.front());
  shared_->received.pop_front();
  if (was_full) shared_->signal();
  return frame;
}

}  // namespace zelmor_mesh_overlay
