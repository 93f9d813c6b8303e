#include "ovanti-osc/recv.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/fd.hpp"
#include "ovanti-base/thread_name.hpp"

namespace ovanti_osc::recv {

SocketAddress SocketAddress::from(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  out.length = std::min<socklen_t>(length, sizeof out.storage);
  std::memcpy(&out.storage, address, out.length);
  return out;
}

std::uint16_t SocketAddress::port() const {
  if (storage.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  return 0;
}

std::string SocketAddress::host() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
  } else if (storage.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
  }
  return text;
}

std::string SocketAddress::to_string() const {
  if (storage.ss_family == AF_INET6) return fmt::format("[{}]:{}", host(), port());
  return fmt::format("{}:{}", host(), port());
}

bool SocketAddress::operator==(const SocketAddress& other) const {
  if (storage.ss_family != other.storage.ss_family) return false;
  if (storage.ss_family == AF_INET) {
    const auto& a = *reinterpret_cast<const sockaddr_in*>(&storage);
    const auto& b = *reinterpret_cast<const sockaddr_in*>(&other.storage);
    return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& a = *reinterpret_cast<const sockaddr_in6*>(&storage);
    const auto& b = *reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a.sin6_port == b.sin6_port && a.sin6_scope_id == b.sin6_scope_id &&
           std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
  }
  return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

struct Listener::Shared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> dropped{0};

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Inbound> queue;  // at most queue_capacity
  bool finished = false;

  // The receive thread's side: never waits for the owner beyond the short
  // lock that guards the queue itself.
  void offer(Inbound inbound) {
    {
      std::lock_guard lock(mutex);
      if (queue.size() >= queue_capacity) {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue.push_back(std::move(inbound));
    }
    ready.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mutex);
      finished = true;
    }
    ready.notify_all();
  }
};

namespace {

// UDP's largest payload over IPv4.
constexpr std::size_t max_datagram = 65507;

using ovanti_base::Fd;

void read_loop(const Fd& socket, Listener::Shared& shared) {
  std::vector<std::uint8_t> buffer(max_datagram);
  while (!shared.stop.load(std::memory_order_relaxed)) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    ssize_t n = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                           &from_length);
    if (n < 0) {
      // An interrupted read is as harmless as the time-out: look at the
      // stop flag and read on.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT || errno == EINTR) continue;
      return;
    }
    auto packet = wire::parse(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    if (!packet) {
      shared.dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    shared.offer(Inbound{std::move(*packet), SocketAddress::from(reinterpret_cast<sockaddr*>(&from), from_length)});
  }
}

}  // namespace

ovanti_base::Result<Listener> Listener::bind(std::string_view host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  int status = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found);
  if (status != 0) {
    if (status == EAI_SYSTEM) return std::unexpected(ovanti_base::Error::from_errno(errno));
    return ovanti_base::fail(gai_strerror(status));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> results(found, &::freeaddrinfo);

  Fd socket;
  int last_error = EADDRNOTAVAIL;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Fd candidate(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (candidate.get() < 0) {
      last_error = errno;
      continue;
    }
    if (::bind(candidate.get(), a->ai_addr, a->ai_addrlen) != 0) {
      last_error = errno;
      continue;
    }
    socket = std::move(candidate);
    break;
  }
  if (socket.get() < 0) return std::unexpected(ovanti_base::Error::from_errno(last_error));

  timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(receive_timeout).count())};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return std::unexpected(ovanti_base::Error::from_errno(errno));
  }
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return std::unexpected(ovanti_base::Error::from_errno(errno));
  }

  auto shared = std::make_shared<Shared>();
  std::jthread thread;
  try {
    thread = ovanti_base::threads::spawn("ovanti-osc listener", [socket = std::move(socket), shared]() {
      try {
        read_loop(socket, *shared);
      } catch (...) {
        // A failure of the thread ends it like a socket error would.
      }
      shared->finish();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(ovanti_base::Error::system(e.code()));
  }
  return Listener(std::move(shared), SocketAddress::from(reinterpret_cast<sockaddr*>(&local), local_length),
                  std::move(thread));
}

Listener::Listener(std::shared_ptr<Shared> shared, SocketAddress local, std::jthread thread)
    : shared_(std::move(shared)), local_(local), thread_(std::move(thread)) {}

Listener::Listener(Listener&&) noexcept = default;

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    release();
    shared_ = std::move(other.shared_);
    local_ = other.local_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Listener::~Listener() { release(); }

void Listener::release() {
  if (shared_) shared_->stop.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

std::optional<Inbound> Listener::recv_timeout(std::chrono::milliseconds timeout) {
  if (!shared_) return std::nullopt;
  std::unique_lock lock(shared_->mutex);
  if (!shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->finished; })) {
    return std::nullopt;
  }
  if (shared_->queue.empty()) return std::nullopt;
  Inbound next = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return next;
}

std::uint64_t Listener::dropped() const { return shared_ ? shared_->dropped.load(std::memory_order_relaxed) : 0; }

}  // namespace ovanti_osc::recv
