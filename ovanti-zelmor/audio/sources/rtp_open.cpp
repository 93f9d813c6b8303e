/*
 * Runs each RTP input on a UDP socket and a receive thread of its own, and keeps the inputs in a
 * process-wide registry where their status is looked up by name. A datagram is parsed, checked
 * against the permitted or followed sender, and passed to the Stream, which plays it through the
 * sink. The thread then publishes its figures in the Input it shares with the registry, without
 * waiting for a reader. Opening binds the socket before the thread starts and registers the input
 * last; letting go takes the entry out, and the run's destructor stops the thread before closing
 * the socket.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-rt/sync.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/audio/sources/registry.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"
#include "platform/host/arrival.hpp"
#include "platform/host/sock_addr.hpp"

namespace zelmor::sources::rtp_in {

namespace {

using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;
using Clock = std::chrono::steady_clock;

constexpr std::string_view rtp_open_target = "zelmor_hub::generators::audio::rtp_in";

}  // namespace

// What the receive thread sees, copied for readers.
struct Seen {
  std::optional<SockAddr> sender;
  // When the last accepted packet came; unset until there is one, which the status shows as
  // waiting.
  std::optional<Clock::time_point> last;
  double packets_per_second = 0;
  // Where the current packet-rate measurement began: its time and the packet count at that moment.
  std::optional<std::pair<Clock::time_point, std::uint64_t>> counting;
  double jitter_ms = 0, buffer_ms = 0, spread_ms = 0;
  std::uint64_t lost = 0, late = 0;
  bool converted = false;
  std::uint32_t sender_rate = 0;
  std::uint16_t sender_channels = 0;
  std::optional<std::string> refusal;
};

// Shared by the receive thread, which writes it, and the registry entry, through which it is read.
// The shared pointers keep it alive for whichever of them ends last.
class Input {
 public:
  std::string wanted;
  std::optional<std::string> host;
  // The port asked for, which may be 0; local_port is the one the socket really got.
  std::uint16_t port = 0;
  std::uint16_t local_port = 0;
  std::atomic<std::uint64_t> packets{0};
  std::atomic<std::uint64_t> dropped{0};
  ovanti_rt::sync::Mutex<Seen> seen;

  // The two counters are read outside the lock, so they may be a packet or so apart from the rest.
  Reading read() {
    Reading r;
    r.packets = packets.load();
    r.dropped = dropped.load();
    auto s = seen.lock();
    r.converted = s->converted;
    r.sender_rate = s->sender_rate;
    r.sender_channels = s->sender_channels;
    r.refusal = s->refusal;
    // Worked out at the time of reading, so that it goes on growing while no packet arrives to
    // update anything.
    if (s->last) r.idle = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *s->last);
    if (s->sender) r.sender = s->sender->to_string();
    r.packets_per_second = s->packets_per_second;
    r.jitter_ms = s->jitter_ms;
    r.lost = s->lost;
    r.late = s->late;
    r.buffer_ms = s->buffer_ms;
    r.spread_ms = s->spread_ms;
    return r;
  }
};

namespace {

struct Entry {
  std::string name;
  // Running inputs get ids from 1, so the 0 of a refused entry is not matched when a run is taken
  // out.
  std::uint64_t id = 0;
  std::shared_ptr<Input> live;  // none: refused
  std::string refused;
};

Registry<Entry>& registry() {
  static Registry<Entry> r;
  return r;
}

// An IPv4 sender may appear in its IPv6-mapped form; it is unwrapped first, or it would not equal
// the plain IPv4 address that was resolved.
bool allowed(const std::vector<IpAddr>& senders, IpAddr from) {
  if (auto v4 = from.mapped_v4()) from = *v4;
  return std::ranges::find(senders, from) != senders.end();
}

}  // namespace

// Owns the socket and the thread. The thread holds its own references to the stop flag and the
// Input but none to the run, which could otherwise not be destroyed while the thread is running.
struct RtpRun {
  std::string name;
  std::uint64_t id = 0;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread;
  int fd = -1;
  ~RtpRun() {
    stop->store(true);
    // The join must come before the close: a thread still receiving could otherwise read from a
    // descriptor number already reused for something else. It may wait for one receive timeout,
    // about 100 ms.
    if (thread.joinable()) thread.join();
    if (fd >= 0) ::close(fd);
  }
};

void CloseRtp::operator()(std::shared_ptr<RtpRun> run) const {
  // The guard is released before the parameter `run` is destroyed, so a join set off by that last
  // reference does not hold up the registry.
  std::lock_guard lock(registry().mutex);
  if (take_out(registry().list, run->id)) {
    logger::info(rtp_open_target, "audio: rtp input {} closed", ovanti_base::text::quoted(run->name));
  }
}

namespace {

ovanti_base::Result<std::pair<SockAddr, std::vector<IpAddr>>> bind_address(
    const std::optional<std::string>& host, std::uint16_t port) {
  // Without a host the sender list stays empty, and the receive loop does not consult it.
  if (!host) return std::pair{SockAddr{IpAddr::v4_unspecified(), port}, std::vector<IpAddr>{}};
  addrinfo hints{};
  // One socket type keeps the resolver from listing each address once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host->c_str(), "0", &hints, &found);
  if (rc != 0) return ovanti_base::fail(fmt::format("cannot resolve {}: {}", *host, ::gai_strerror(rc)));
  std::vector<IpAddr> addresses;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (auto s = SockAddr::from_native(a->ai_addr)) {
      if (std::ranges::find(addresses, s->ip) == addresses.end()) addresses.push_back(s->ip);
    }
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return ovanti_base::fail(fmt::format("{} has no address", *host));
  bool any_v4 = std::ranges::any_of(addresses, [](const IpAddr& a) { return a.is_v4(); });
  bool loopback = std::ranges::all_of(addresses, [](const IpAddr& a) { return a.is_loopback(); });
  // A host that is purely loopback is bound on loopback, out of reach of the network. Otherwise
  // the socket takes all interfaces, over IPv4 as soon as the host has one such address.
  IpAddr bind = loopback ? (any_v4 ? IpAddr::v4(127, 0, 0, 1) : IpAddr::v6_loopback())
                         : (any_v4 ? IpAddr::v4_unspecified() : IpAddr::v6(std::array<std::uint8_t, 16>{}));
  return std::pair{SockAddr{bind, port}, std::move(addresses)};
}

ovanti_base::Result<int> bind_socket(const SockAddr& at) {
  int fd = ::socket(at.ip.is_v4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(ovanti_base::Error::from_errno(errno));
  sockaddr_storage native{};
  unsigned len = at.to_native(native);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&native), len) != 0) {
    // Saved first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    return std::unexpected(ovanti_base::Error::from_errno(e));
  }
  // Receiving gives up after 100 ms, so that the loop sees the stop flag even when nobody sends.
  timeval timeout{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The stream learns a sender's rate and its play delay from arrivals: the
  // kernel's stamp keeps a reader that was held up from passing its own
  // lateness off as the sender's.
  (void)ovanti_platform::host::stamp_arrivals(fd);
  return fd;
}

// The receive thread's loop, until stop is set. `check` says whether `senders` restricts who is
// heard; the Stream is touched by this thread alone and needs no lock.
void receive(int fd, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Input> input,
             std::vector<IpAddr> senders, bool check, Stream stream, Sink sink,
             std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) {
  if (!ovanti_rt::realtime()) {
    logger::warn(rtp_open_target, "{}: no real-time priority; RTP may arrive late on a busy machine",
                 ovanti_base::threads::name());
  }
  // Larger than any UDP payload, so no datagram is cut short; the 32768 samples reserved below
  // likewise hold the largest one without allocating.
  std::vector<std::uint8_t> buffer(65536);
  std::vector<float> samples;
  samples.reserve(32768);
  std::optional<SockAddr> locked;
  Clock::time_point locked_at;
  while (!stop->load(std::memory_order_acquire)) {
    sockaddr_storage from{};
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[ovanti_platform::host::arrival_control_bytes];
    // Built afresh each round, because recvmsg overwrites the name and control lengths with what
    // it used.
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &message, 0);
    // A timeout and an error both lead back to the stop check.
    if (n < 0) continue;
    const std::uint64_t arrival = ovanti_platform::host::arrival_ns(message).value_or(host_now());
    auto packet = read_packet(std::span(buffer.data(), static_cast<std::size_t>(n)), samples);
    if (!packet) continue;
    auto sender = SockAddr::from_native(reinterpret_cast<sockaddr*>(&from));
    // This follows parsing, so the dropped count covers well-formed RTP from other hosts and not
    // stray datagrams.
    if (check && (!sender || !allowed(senders, sender->ip))) {
      input->dropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    Clock::time_point now = Clock::now();
    // Without a host the input keeps the sender it follows until that one
    // has been quiet for 500 ms: another sender cannot take it over packet
    // by packet.
    if (!check && sender) {
      // The time is renewed with each packet of the followed sender. If its last came at 0 ms,
      // another sender's packet at 480 ms is dropped and one at 520 ms takes over.
      if (locked && *locked != *sender && now - locked_at < std::chrono::milliseconds(500)) {
        input->dropped.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      locked = sender;
      locked_at = now;
    }
    // Counted before the stream judges it, so a refused sender still shows a packet rate.
    input->packets.fetch_add(1, std::memory_order_relaxed);
    stream.packet(*packet, arrival, *flags, sink);
    // Audio does not wait for a status reader. A skipped update loses nothing lasting: the figures
    // are current values or running totals, and the next packet publishes them.
    auto seen = input->seen.try_lock();
    if (!seen) continue;
    Seen& s = **seen;
    s.sender = sender;
    s.last = now;
    s.jitter_ms = stream.jitter_ms();
    s.buffer_ms = stream.buffer_ms();
    s.spread_ms = stream.spread_ms();
    s.lost = stream.lost();
    s.late = stream.late();
    s.converted = stream.converted();
    s.sender_rate = stream.sender_rate();
    s.sender_channels = stream.sender_channels();
    // Compared with the last published refusal, so each change is logged once and not with every
    // packet, even if an update was skipped.
    if (s.refusal != stream.refusal()) {
      s.refusal = stream.refusal();
      if (s.refusal) {
        logger::warn(rtp_open_target, "audio: rtp input from {} refused: {}",
                     sender ? sender->to_string() : "?", *s.refusal);
      } else {
        logger::info(rtp_open_target, "audio: rtp input from {} plays again: its sender keeps time",
                     sender ? sender->to_string() : "?");
      }
    }
    std::uint64_t count = input->packets.load(std::memory_order_relaxed);
    if (!s.counting) {
      s.counting = std::pair{now, count};
    } else if (now - s.counting->first >= std::chrono::seconds(1)) {
      // Divided by the real time passed, as the window closes only when a packet arrives: 51
      // packets in 1.02 s give 50 per second.
      double elapsed = std::chrono::duration<double>(now - s.counting->first).count();
      s.packets_per_second = static_cast<double>(count - s.counting->second) / elapsed;
      s.counting = std::pair{now, count};
    }
  }
}

}  // namespace

ovanti_base::Result<OpenRtp> open(const std::string& name, const std::optional<std::string>& host,
                               std::uint16_t port, std::uint32_t rate, std::uint16_t channels, Sink sink,
                               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags) {
  {
    std::lock_guard lock(registry().mutex);
    // Clears what earlier failed attempts left under this name; entries of running inputs stay.
    std::erase_if(registry().list, [&](const Entry& e) { return e.name == name && !e.live; });
  }
  // Leaves the reason in the registry, so that status can still tell it after the caller has the
  // error.
  auto refuse = [&](const ovanti_base::Error& error) -> ovanti_base::Result<OpenRtp> {
    std::lock_guard lock(registry().mutex);
    registry().list.push_back(
        {name, 0, nullptr, fmt::format("cannot listen on :{}: {}", port, error.to_string())});
    return std::unexpected(error);
  };
  auto address = bind_address(host, port);
  if (!address) return refuse(address.error());
  auto fd = bind_socket(address->first);
  if (!fd) return refuse(fd.error());
  sockaddr_storage local{};
  socklen_t local_len = sizeof local;
  ::getsockname(*fd, reinterpret_cast<sockaddr*>(&local), &local_len);
  // Asks the socket for its address, since with port 0 the system picks the port at bind.
  auto bound = SockAddr::from_native(reinterpret_cast<sockaddr*>(&local));

  auto input = std::make_shared<Input>();
  input->wanted = fmt::format("L16/{}/{}", rate, channels);
  input->host = host;
  input->port = port;
  input->local_port = bound ? bound->port : port;

  auto running = std::make_shared<RtpRun>();
  running->name = name;
  // From here the run's destructor closes the socket.
  running->fd = *fd;
  running->thread = ovanti_base::threads::spawn(
      "ovanti-zelmor rtp in",
      [fd = *fd, stop = running->stop, input, senders = std::move(address->second), check = host.has_value(),
       stream = Stream(rate, channels), sink = std::move(sink), flags = std::move(flags)]() mutable {
        receive(fd, stop, input, std::move(senders), check, std::move(stream), std::move(sink),
                std::move(flags));
      });
  logger::info(rtp_open_target, "audio: rtp input {} listening on {}", ovanti_base::text::quoted(name),
               bound ? bound->to_string() : "?");
  // The thread is already receiving by now; it does not use the registry, so it need not wait for
  // the entry.
  std::lock_guard lock(registry().mutex);
  running->id = registry().next.fetch_add(1);
  registry().list.push_back({name, running->id, input, {}});
  return OpenRtp(std::move(running));
}

namespace {
// Calls `f` under the registry lock, so the entry cannot go away meanwhile; `f` must return a
// value and not a reference into the list. Its result type must be an optional, for the unknown
// name.
template <typename F>
auto newest(const std::string& name, F f) -> decltype(f(std::declval<const Entry&>())) {
  std::lock_guard lock(registry().mutex);
  const auto& list = registry().list;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->name == name) return f(*it);
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> status(const std::string& name) {
  return newest(name, [](const Entry& e) -> std::optional<std::string> {
    if (!e.live) return e.refused;
    // Takes the Seen lock while the registry is locked. The receive thread takes no registry lock,
    // so the two cannot wait for each other.
    return status_text(e.live->read(), e.live->wanted, e.live->port, e.live->host);
  });
}

std::optional<Reading> reading(const std::string& name) {
  return newest(name, [](const Entry& e) -> std::optional<Reading> {
    // A refused input has no figures and looks like an unknown name here; status tells them apart.
    if (!e.live) return std::nullopt;
    return e.live->read();
  });
}

std::optional<std::uint16_t> local_port(const std::string& name) {
  return newest(name, [](const Entry& e) -> std::optional<std::uint16_t> {
    if (!e.live) return std::nullopt;
    return e.live->local_port;
  });
}

}  // namespace zelmor::sources::rtp_in
