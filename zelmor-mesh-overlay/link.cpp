#include "zelmor-mesh-overlay/link.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"

namespace zelmor_mesh_overlay {

using zelmor_mesh::kMaxControl;
using zelmor_mesh::kOverlayDatagram;
using zelmor_mesh::Medium;

struct OverlayLink::Shared {
  std::mutex lock;
  std::deque<std::vector<std::uint8_t>> received;
  std::deque<std::vector<std::uint8_t>> queued;
  std::size_t queued_bytes = 0;
  // The thread has stopped: nothing more comes in or goes out.
  bool ended = false;
  // The link's owner let it go, or its send queue overflowed.
  bool dropped = false;
  net::Fd wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};

  void signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t put = ::write(wake.get(), &one, sizeof one);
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

// The thread of one link. It owns the connection and closes it when it ends.
void run_control(std::shared_ptr<OverlayLink::Shared> shared, net::Fd tcp, PeerId peer) {
  std::vector<std::uint8_t> bytes;  // read, not yet cut into frames
  std::vector<std::uint8_t> writing;
  std::size_t written = 0;
  auto progress = Clock::now();
  std::optional<MeshError> failure;
  std::array<std::uint8_t, 65536> chunk{};
  bool reading = true;
  std::deque<std::vector<std::uint8_t>> fresh;
  while (true) {
    std::size_t space = 0;
    bool dropped = false;
    std::optional<std::vector<std::uint8_t>> next;
    {
      const std::lock_guard held(shared->lock);
      space = kReceivedFrames - std::min(kReceivedFrames, shared->received.size());
      dropped = shared->dropped;
      if (written == writing.size() && !shared->queued.empty()) {
        next = std::move(shared->queued.front());
        shared->queued.pop_front();
        shared->queued_bytes -= next->size();
      }
    }
    // Frames are cut and copied outside the lock, which the mesh thread
    // takes on every turn.
    if (reading && space > 0) {
      if (auto cut = read_frames(bytes, fresh, space); !cut) {
        failure = cut.error();
        break;
      }
      if (!fresh.empty()) {
        const std::lock_guard held(shared->lock);
        for (auto& frame : fresh) shared->received.push_back(std::move(frame));
        space -= fresh.size();
        fresh.clear();
      }
    }
    const bool room = space > 0;
    if (next) {
      const auto length = static_cast<std::uint32_t>(next->size());
      writing = {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                 static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
      writing.insert(writing.end(), next->begin(), next->end());
      written = 0;
    }
    const bool sending = written < writing.size();
    if (!sending) progress = Clock::now();
    // A link let go sends what it still holds, for as long as its peer
    // keeps taking it within a second.
    if (dropped && (!sending || Clock::now() - progress > std::chrono::seconds(1))) break;
    if (sending && Clock::now() - progress >= kStalled) break;
    if (!reading && !sending && !dropped) {
      // The far side has ended; nothing is left to send.
      break;
    }

    pollfd fds[2] = {{tcp.get(), 0, 0}, {shared->wake.get(), POLLIN, 0}};
    if (reading && room) fds[0].events |= POLLIN;
    if (sending) fds[0].events |= POLLOUT;
    // A connection neither read nor written is left out, so that its hang-up
    // does not wake the thread again and again.
    if (fds[0].events == 0) fds[0].fd = -1;
    int timeout = -1;
    if (sending) {
      const auto limit = dropped ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(kStalled);
      timeout = static_cast<int>(std::max<long long>(
          1, std::chrono::duration_cast<std::chrono::milliseconds>(progress + limit - Clock::now()).count()));
    }
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) drain(shared->wake.get());
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (reading && room) {
        const ssize_t got = ::recv(tcp.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (got > 0) {
          bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
        } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          reading = false;
        }
      } else if (fds[0].revents & POLLERR) {
        break;
      }
    }
    if (sending && (fds[0].revents & POLLOUT)) {
      const ssize_t put =
          ::send(tcp.get(), writing.data() + written, writing.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        progress = Clock::now();
      } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        break;
      }
    }
  }
  if (failure)
    ovanti_rt::log::write(ovanti_rt::log::Level::warn, "zelmor_mesh_overlay",
                          "mesh: dropped the link to " + peer.segment() + ": its control frame is too big (" +
                              failure->message() + ")");
  ::shutdown(tcp.get(), SHUT_RDWR);
  const std::lock_guard held(shared->lock);
  shared->ended = true;
  shared->queued.clear();
  shared->queued_bytes = 0;
}

}  // namespace

OverlayLink::OverlayLink(std::shared_ptr<Shared> shared, PeerId peer, std::string name, net::Fd udp)
    : shared_(std::move(shared)), peer_(peer), name_(std::move(name)), udp_(std::move(udp)) {}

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
  auto shared = std::make_shared<Shared>();
  if (!shared->wake) return std::unexpected(net::io(errno));
  net::Fd connection = tcp.release();
  try {
    std::thread([shared, connection = std::move(connection), key = peer.hello.key]() mutable {
      ovanti_base::threads::set_name("mesh-overlay-control");
      run_control(std::move(shared), std::move(connection), key);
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
    const ssize_t got = ::recv(udp_.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_TRUNC);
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
    return std::pair{medium, size - 1};
  }
}

std::expected<void, MeshError> OverlayLink::send_control(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxControl) return std::unexpected(MeshError::too_big(bytes.size(), kMaxControl));
  const std::lock_guard held(shared_->lock);
  if (shared_->ended || shared_->dropped) return std::unexpected(MeshError::closed());
  if (shared_->queued.size() >= kQueuedFrames || shared_->queued_bytes + bytes.size() > kQueuedBytes) {
    // The peer has been taking nothing for long: the link ends.
    shared_->dropped = true;
    shared_->queued.clear();
    shared_->queued_bytes = 0;
    shared_->signal();
    return std::unexpected(MeshError::closed());
  }
  shared_->queued.emplace_back(bytes.begin(), bytes.end());
  shared_->queued_bytes += bytes.size();
  if (shared_->queued.size() == 1) shared_->signal();
  return {};
}

std::expected<std::optional<std::vector<std::uint8_t>>, MeshError> OverlayLink::try_recv_control() {
  const std::lock_guard held(shared_->lock);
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
