/*
 * Turns UDP datagrams into parsed packets waiting in a bounded queue. A socket is bound with its
 * options already set, then a receive thread reads batches from it, parses each datagram and
 * offers the results to a queue that the owner drains with a timed wait. The thread and its owner
 * meet only in a jointly owned state block: a mutex guards the queue and the end flag, while the
 * stop flag and drop count are atomics. Shutdown depends on the socket's time-out, because the
 * thread sees the stop flag only between reads, and the flag must be raised before the join.
 */
#include "ovanti-osc/recv.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-osc/wire.hpp"
#include "platform/host/arrival.hpp"

namespace ovanti_osc::recv {

using ovanti_base::Fd;

std::expected<UdpSocket, int> UdpSocket::bind(const SockAddr& at, std::optional<int> receive_buffer) {
  sockaddr_storage native{};
  const socklen_t length = at.to_native(native);
  Fd fd(::socket(native.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(errno);
  if (receive_buffer) {
    const int bytes = *receive_buffer;
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
      (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  // Both options are set before the bind, since datagrams can queue from that moment and the first
  // ones should already carry their count and stamp.
  const int on = 1;
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
  (void)ovanti_platform::host::stamp_arrivals(fd.get());
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&native), length) != 0)
    return std::unexpected(errno);
  // `tv_usec` must stay below 1,000,000: the 100 ms time-out gives 100,000 with zero seconds, but
  // one of a second or more would need `tv_sec` filled too.
  timeval timeout{0, static_cast<suseconds_t>(std::chrono::microseconds(receive_timeout).count())};
  // Unlike the options above, this one is required: without it a read on a quiet socket could
  // block forever, and `Listener::release` would never finish its join.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0)
    return std::unexpected(errno);
  return UdpSocket(std::move(fd));
}

std::expected<SockAddr, int> UdpSocket::local() const {
  sockaddr_storage native{};
  socklen_t length = sizeof native;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&native), &length) != 0)
    return std::unexpected(errno);
  auto address = SockAddr::from_native(reinterpret_cast<const sockaddr*>(&native));
  if (!address) return std::unexpected(EAFNOSUPPORT);
  return *address;
}

namespace {

// The socket's own count of what the system dropped rides on each datagram
// read: what it grew by since the last one is told.
std::uint32_t kernel_dropped(msghdr& header, std::uint32_t& seen) {
  // Stays 0 when the datagram carries no count, and `seen` is then left alone so the next count is
  // still measured from the right place.
  std::uint32_t grown = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
    std::uint32_t total = 0;
    // Copied out rather than read through a cast, as the control data need not be aligned for the
    // integer.
    std::memcpy(&total, CMSG_DATA(c), sizeof total);
    // unsigned: a count that wrapped still gives its growth
    grown += static_cast<std::uint32_t>(total - seen);
    // With `seen` at 4294967290 and a new total of 4, the growth is 10; the next datagram is then
    // measured from 4.
    seen = total;
  }
  return grown;
}

// Room for the drop count and the arrival stamp that ride on a datagram.
struct alignas(cmsghdr) Control {
  char bytes[CMSG_SPACE(sizeof(std::uint32_t)) + ovanti_platform::host::arrival_control_bytes];
};

// Points `header` at one datagram's room.
void aim(msghdr& header, sockaddr_storage& from, iovec& data, Control& control) {
  // The system overwrites the name and control lengths with what it used, so a header must be
  // aimed again before every read. It keeps pointers to all three rooms, which must outlive it.
  header = msghdr{};
  header.msg_name = &from;
  header.msg_namelen = sizeof from;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control.bytes;
  header.msg_controllen = sizeof control.bytes;
}

Datagram datagram_of(msghdr& header, std::span<std::uint8_t> buffer, std::size_t length,
                     std::uint32_t& seen) {
  Datagram datagram;
  datagram.bytes = std::span<const std::uint8_t>(buffer.data(), std::min(length, buffer.size()));
  if (header.msg_namelen > 0)
    datagram.from = SockAddr::from_native(reinterpret_cast<const sockaddr*>(header.msg_name));
  // Moves `seen` forward, so this must run once per datagram and in arrival order, or growth is
  // credited to the wrong one.
  datagram.kernel_dropped = kernel_dropped(header, seen);
  datagram.arrived_ns = ovanti_platform::host::arrival_ns(header).value_or(0);
  return datagram;
}

}  // namespace

std::expected<std::optional<Datagram>, int> UdpSocket::receive(std::span<std::uint8_t> buffer) {
  sockaddr_storage from{};
  iovec data{buffer.data(), buffer.size()};
  Control control{};
  msghdr header{};
  aim(header, from, data, control);
  const ssize_t n = ::recvmsg(fd_.get(), &header, 0);
  if (n < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return std::nullopt;
    return std::unexpected(error);
  }
  // A datagram of zero bytes also ends here, as a `Datagram` with empty `bytes`, which keeps it
  // distinct from the empty optional of a time-out.
  return datagram_of(header, buffer, static_cast<std::size_t>(n), kernel_seen_);
}

// Lives on the heap behind `Batch`, so moving a batch leaves the buffers in place and spans
// already handed out still point at them.
struct Batch::Native {
  // One datagram's room after the other, `max_datagram` bytes each.
  std::unique_ptr<std::uint8_t[]> bytes =
      std::make_unique_for_overwrite<std::uint8_t[]>(slots * max_datagram);
  std::array<mmsghdr, slots> headers{};
  std::array<iovec, slots> data{};
  std::array<sockaddr_storage, slots> from{};
  std::array<Control, slots> control{};
  std::array<Datagram, slots> got{};

  std::span<std::uint8_t> room(std::size_t i) { return {bytes.get() + i * max_datagram, max_datagram}; }
};

// These are defined here because `unique_ptr` needs the complete `Native` to destroy it.
Batch::Batch() : native_(std::make_unique<Native>()) {}
Batch::Batch(Batch&&) noexcept = default;
Batch& Batch::operator=(Batch&&) noexcept = default;
Batch::~Batch() = default;

std::expected<std::span<const Datagram>, int> UdpSocket::receive(Batch& batch) {
  // A moved-from batch has no `Native` and must not be passed in.
  Batch::Native& n = *batch.native_;
  for (std::size_t i = 0; i < Batch::slots; ++i) {
    const std::span<std::uint8_t> room = n.room(i);
    n.data[i] = iovec{room.data(), room.size()};
    aim(n.headers[i].msg_hdr, n.from[i], n.data[i], n.control[i]);
    n.headers[i].msg_len = 0;
  }
  // MSG_WAITFORONE: the first datagram is waited for (within the socket's
  // time-out), the others are only taken when already there.
  const int count = ::recvmmsg(fd_.get(), n.headers.data(), Batch::slots, MSG_WAITFORONE, nullptr);
  if (count < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return std::span<const Datagram>();
    return std::unexpected(error);
  }
  const std::size_t read = static_cast<std::size_t>(count);
  // Only the first `read` slots are refreshed; later entries of `got` may be left from an earlier
  // read, so the returned span stops before them.
  for (std::size_t i = 0; i < read; ++i)
    n.got[i] = datagram_of(n.headers[i].msg_hdr, n.room(i), n.headers[i].msg_len, kernel_seen_);
  return std::span<const Datagram>(n.got.data(), read);
}

// Held by both the `Listener` and the thread's closure, so its address stays the same when the
// `Listener` is moved.
struct Listener::Shared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> dropped{0};

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Inbound> queue;  // at most queue_capacity
  bool finished = false;

  // The receive thread's side: never waits for the owner beyond the short
  // lock that guards the queue itself. A batch goes in under one lock, in
  // order, and wakes the owner once; what finds the queue full is dropped,
  // one count each.
  void offer(std::span<Inbound> batch) {
    if (batch.empty()) return;
    {
      std::lock_guard lock(mutex);
      for (Inbound& inbound : batch) {
        // The oldest packets win: with 1020 queued, a batch of six puts in its first four and
        // counts the last two as dropped.
        if (queue.size() >= queue_capacity) {
          dropped.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        queue.push_back(std::move(inbound));
      }
    }
    // Notified after the lock is released, so the woken owner does not run straight into a held
    // mutex.
    ready.notify_one();
  }

  void finish() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex so that a waiter between testing its condition and falling asleep
      // cannot miss the wake-up.
      finished = true;
    }
    ready.notify_all();
  }
};

namespace {

void read_loop(UdpSocket& socket, Listener::Shared& shared) {
  // What arrived together is read with one system call and handed over
  // together.
  Batch batch;
  std::vector<Inbound> parsed;
  parsed.reserve(Batch::slots);
  while (!shared.stop.load(std::memory_order_relaxed)) {
    auto got = socket.receive(batch);
    // `receive` reports a time-out or an interrupted read as an empty span, not an error. Such a
    // round passes through with nothing parsed, `offer` returns at once, and the stop flag is
    // tested again.
    if (!got && got.error() != ETIMEDOUT) return;
    // Nothing within the time-out, or an interrupted read: look at the stop
    // flag and read on.
    if (!got) continue;
    parsed.clear();
    for (const Datagram& datagram : *got) {
      auto packet = wire::parse(datagram.bytes);
      if (!packet) {
        shared.dropped.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      // An IP socket always names the sender.
      if (!datagram.from) continue;
      parsed.push_back(Inbound{std::move(*packet), *datagram.from, datagram.arrived_ns});
    }
    shared.offer(parsed);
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

  std::optional<UdpSocket> socket;
  // Reported when no resolved address could be converted at all; otherwise the error of the last
  // failed bind replaces it.
  int last_error = EADDRNOTAVAIL;
  for (addrinfo* a = found; a != nullptr && !socket; a = a->ai_next) {
    auto at = SockAddr::from_native(a->ai_addr);
    if (!at) continue;
    auto bound = UdpSocket::bind(*at);
    if (!bound) {
      last_error = bound.error();
      continue;
    }
    socket = std::move(*bound);
  }
  if (!socket) return std::unexpected(ovanti_base::Error::from_errno(last_error));
  // Asked before the socket moves into the thread's closure; for port 0 this is where the chosen
  // port becomes known.
  auto local = socket->local();
  if (!local) return std::unexpected(ovanti_base::Error::from_errno(local.error()));

  auto shared = std::make_shared<Shared>();
  std::jthread thread;
  try {
    thread =
        ovanti_base::threads::spawn("ovanti-osc listener", [socket = std::move(*socket), shared]() mutable {
          try {
            read_loop(socket, *shared);
          } catch (...) {
            // A failure of the thread ends it like a socket error would.
          }
          // Runs after a normal end and after an exception alike, so an owner blocked in
          // `recv_timeout` is woken instead of sitting out its time-out.
          shared->finish();
        });
  } catch (const std::system_error& e) {
    return std::unexpected(ovanti_base::Error::system(e.code()));
  }
  return Listener(std::move(shared), *local, std::move(thread));
}

Listener::Listener(std::shared_ptr<Shared> shared, SockAddr local, std::jthread thread)
    : shared_(std::move(shared)), local_(local), thread_(std::move(thread)) {}

Listener::Listener(Listener&&) noexcept = default;

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    // Must come before the members are replaced. The loop watches `Shared::stop`, not the
    // `jthread` stop token, so once `shared_` is overwritten nothing could tell the old thread to
    // end, and assigning `thread_` would join it forever.
    release();
    shared_ = std::move(other.shared_);
    local_ = other.local_;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Listener::~Listener() {
  release();
}

void Listener::release() {
  // Relaxed order is enough because the flag publishes no other data. A moved-from `Listener` has
  // neither state nor a joinable thread, so both steps are skipped.
  if (shared_) shared_->stop.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

std::optional<Inbound> Listener::recv_timeout(std::chrono::milliseconds timeout) {
  if (!shared_) return std::nullopt;
  std::unique_lock lock(shared_->mutex);
  if (!shared_->ready.wait_for(lock, timeout, [&] { return !shared_->queue.empty() || shared_->finished; })) {
    return std::nullopt;
  }
  // The wait succeeded with nothing queued, so the thread has finished. Testing the queue rather
  // than `finished` lets packets queued before the end still be delivered.
  if (shared_->queue.empty()) return std::nullopt;
  Inbound next = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  return next;
}

std::uint64_t Listener::dropped() const {
  // Covers parse failures and a full queue only; the system's own drops are told per `Datagram`
  // and are not added here.
  return shared_ ? shared_->dropped.load(std::memory_order_relaxed) : 0;
}

}  // namespace ovanti_osc::recv
