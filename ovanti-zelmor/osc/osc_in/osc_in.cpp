#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
#include "ovanti-base/fd.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-osc/wire.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::osc_in {

using ovanti_base::Error;
using ovanti_base::Result;

namespace {

constexpr std::string_view target = "zelmor::osc_in";
constexpr std::size_t receive_buffer = 65507;

using ovanti_base::Fd;

// Asks for a receive buffer of `bytes` past the system's limit when the
// process may (SO_RCVBUFFORCE), else up to it; and for the count of what
// the system drops with each datagram read (SO_RXQ_OVFL). Neither is
// needed to listen: a refusal leaves the system's defaults.
void tune_receive(int fd, int bytes) {
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
    (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

// Binds a UDP socket with a 100 ms receive time-out; the errno on failure.
std::expected<Fd, int> bind_udp(const std::string& host, std::uint16_t port, int receive_buffer) {
  auto ip = ovanti_platform::host::IpAddr::parse(host);
  if (!ip) return std::unexpected(EINVAL);
  SockAddr want{*ip, port};
  sockaddr_storage native{};
  socklen_t length = want.to_native(native);
  Fd sock(::socket(native.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::unexpected(errno);
  tune_receive(sock.get(), receive_buffer);
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&native), length) != 0) return std::unexpected(errno);
  timeval timeout{0, 100'000};
  if (::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return std::unexpected(errno);
  return sock;
}

std::optional<SockAddr> local_of(int fd) {
  sockaddr_storage native{};
  socklen_t length = sizeof native;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&native), &length) != 0) return std::nullopt;
  return SockAddr::from_native(reinterpret_cast<sockaddr*>(&native));
}

struct Receive {
  Fd sock;
  std::uint16_t port = 0;
  bool own = false;
  std::uint32_t key = 0;
  ovanti_rt::Sender<Inbound> shared;
  ovanti_rt::Sender<Tagged> tagged;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<Drops> drops;

  // The socket's own count of datagrams the system dropped rides on each
  // datagram read; what it grew by since the last one is counted.
  void count_kernel_drops(msghdr& header, std::uint32_t& seen) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SO_RXQ_OVFL) continue;
      std::uint32_t total = 0;
      std::memcpy(&total, CMSG_DATA(c), sizeof total);
      // unsigned: a count that wrapped still gives its growth
      drops->kernel.fetch_add(static_cast<std::uint32_t>(total - seen), std::memory_order_relaxed);
      seen = total;
    }
  }

  void run() {
    if (!ovanti_rt::realtime()) {
      logger::warn(target, "OSC in: no real-time priority; packets may reach the router a few ms late");
    }
    std::vector<std::uint8_t> buffer(receive_buffer);
    std::uint64_t failed_reads = 0;
    std::optional<Clock::time_point> last_report;
    std::uint32_t kernel_seen = 0;
    while (!stop->load(std::memory_order_acquire)) {
      sockaddr_storage from{};
      iovec data{buffer.data(), buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint32_t))];
      msghdr header{};
      header.msg_name = &from;
      header.msg_namelen = sizeof from;
      header.msg_iov = &data;
      header.msg_iovlen = 1;
      header.msg_control = control;
      header.msg_controllen = sizeof control;
      ssize_t n = ::recvmsg(sock.get(), &header, 0);
      const socklen_t from_length = header.msg_namelen;
      if (n < 0) {
        int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
        ++failed_reads;
        auto now = Clock::now();
        if (!last_report || now - *last_report >= std::chrono::seconds(60)) {
          logger::warn(target, "OSC in :{}: {} ({} failed read(s)); still reading", port,
                       ovanti_base::errno_text(error), failed_reads);
          last_report = now;
          failed_reads = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      count_kernel_drops(header, kernel_seen);
      auto parsed = ovanti_osc::wire::parse(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      if (!parsed) {
        drops->malformed.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      if (!own) {
        Inbound inbound{std::move(*parsed), ovanti_osc::recv::SocketAddress::from(
                                                reinterpret_cast<const sockaddr*>(&from), from_length)};
        ovanti_rt::Sent sent = shared.send(std::move(inbound));
        if (sent == ovanti_rt::Sent::full) drops->overflow.fetch_add(1, std::memory_order_relaxed);
        if (sent == ovanti_rt::Sent::closed) break;
        continue;
      }
      std::uint64_t at = ovanti_time::micros_since_epoch(ovanti_time::HostTime::now());
      auto sender = SockAddr::from_native(reinterpret_cast<const sockaddr*>(&from));
      bool closed = false;
      for (const auto& timed : parsed->messages()) {
        ovanti_rt::Sent sent = tagged.send(Tagged{*timed.message, sender, at, key});
        if (sent == ovanti_rt::Sent::full) {
          // One count for the datagram, whose remaining messages go with it.
          drops->overflow.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        if (sent == ovanti_rt::Sent::closed) {
          closed = true;
          break;
        }
      }
      if (closed) break;
    }
    done->store(true, std::memory_order_release);
  }
};

}  // namespace

void Health::note(std::uint16_t port, Note note) {
  std::lock_guard lock(mutex_);
  notes_[port] = std::move(note);
}
void Health::clear(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  notes_.erase(port);
}
std::optional<Health::Note> Health::of(std::uint16_t port) const {
  std::lock_guard lock(mutex_);
  auto found = notes_.find(port);
  if (found == notes_.end()) return std::nullopt;
  return found->second;
}

std::string listen_reason(int error) {
  return error == EACCES || error == EPERM ? "not allowed"
         : error == EADDRINUSE             ? "another app is using the port"
                                           : ovanti_base::errno_text(error);
}

std::string cannot_listen(std::uint16_t port, std::string_view reason) {
  return fmt::format("cannot listen on :{}: {}; trying again", port, reason);
}

std::string cannot_listen(std::uint16_t port, int error) { return cannot_listen(port, listen_reason(error)); }

Ports::Ports(std::uint16_t listen_port, ovanti_rt::Sender<Inbound> shared, ovanti_rt::Sender<Tagged> tagged,
             std::shared_ptr<Health> health, Options options)
    : shared_(std::move(shared)),
      tagged_(std::move(tagged)),
      health_(health ? std::move(health) : std::make_shared<Health>()),
      options_(std::move(options)),
      drops_(std::make_shared<Drops>()),
      listen_port_(listen_port) {}

std::pair<std::unique_ptr<Ports>, SockAddr> Ports::open(std::uint16_t listen_port,
                                                        ovanti_rt::Sender<Inbound> shared,
                                                        ovanti_rt::Sender<Tagged> tagged,
                                                        std::shared_ptr<Health> health,
                                                        Options options, Instant now) {
  std::unique_ptr<Ports> ports(
      new Ports(listen_port, std::move(shared), std::move(tagged), std::move(health), std::move(options)));
  auto bound = ports->want(listen_port, false, 0, now);
  SockAddr addr{ovanti_platform::host::IpAddr::parse(ports->options_.host)
                    .value_or(ovanti_platform::host::IpAddr::v4_unspecified()),
                listen_port};
  if (bound) {
    addr = *bound;
    // Port 0 asked the system for one: that is the shared port from now on.
    if (listen_port == 0) {
      auto ear = ports->ears_.extract(0);
      ear.key() = bound->port;
      ports->ears_.insert(std::move(ear));
      ports->listen_port_ = bound->port;
    }
  }
  return {std::move(ports), addr};
}

Ports::~Ports() {
  for (auto& [port, ear] : ears_) {
    if (ear.running) ear.running->stop->store(true, std::memory_order_release);
  }
  for (auto& [port, old] : leaving_) old.stop->store(true, std::memory_order_release);
  for (auto& [port, ear] : ears_) {
    if (ear.running && ear.running->thread.joinable()) ear.running->thread.join();
  }
  for (auto& [port, old] : leaving_) {
    if (old.thread.joinable()) old.thread.join();
  }
}

void Ports::let_go(Ear& ear, std::uint16_t port) {
  if (!ear.running) return;
  ear.running->stop->store(true, std::memory_order_release);
  leaving_.emplace(port, std::move(*ear.running));
  ear.running.reset();
  ear.local.reset();
}

// Joins the old threads of `port` that have ended; whether one still runs
// (and so may still hold the socket).
bool Ports::old_thread_holds(std::uint16_t port) {
  bool holds = false;
  auto [from, to] = leaving_.equal_range(port);
  for (auto it = from; it != to;) {
    if (it->second.done->load(std::memory_order_acquire)) {
      if (it->second.thread.joinable()) it->second.thread.join();
      it = leaving_.erase(it);
    } else {
      holds = true;
      ++it;
    }
  }
  return holds;
}

Result<SockAddr> Ports::start(std::uint16_t port, Ear& ear) {
  auto sock = bind_udp(options_.host, port, options_.receive_buffer);
  if (!sock) return std::unexpected(Error(cannot_listen(port, sock.error())));
  auto local = local_of(sock->get());
  if (!local) return std::unexpected(Error(cannot_listen(port, errno)));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string name = ear.own ? fmt::format("ovanti-zelmor recv :{}", port) : std::string("ovanti-zelmor recv");
  Receive body{std::move(*sock), local->port, ear.own, ear.key, shared_, tagged_, stop, done, drops_};
  try {
    std::thread thread([name, body = std::move(body)]() mutable {
      ovanti_base::threads::set_name(name);
      body.run();
    });
    ear.running = Thread{stop, done, std::move(thread)};
  } catch (const std::system_error& e) {
    return std::unexpected(Error(cannot_listen(port, e.code().value())));
  }
  ear.local = *local;
  return *local;
}

Result<SockAddr> Ports::want(std::uint16_t port, bool own, std::uint32_t key, Instant now) {
  Ear ear;
  if (auto found = ears_.extract(port)) {
    ear = std::move(found.mapped());
    if (ear.running) {
      let_go(ear, port);
      ear.backoff = retry::Backoff(std::chrono::seconds(1), true);
    }
  }
  const bool was_failing = ear.backoff.failing();
  ear.own = own;
  ear.key = key;

  // A socket just given up is still bound until its thread sees its stop
  // flag (within one receive time-out): wait for it rather than fail.
  if (old_thread_holds(port)) {
    ear.settling = now + options_.settle_poll;
    ears_[port] = std::move(ear);
    return std::unexpected(Error(fmt::format("port :{} is being let go", port)));
  }
  ear.settling.reset();

  auto started = start(port, ear);
  if (started) {
    ear.backoff.first_failure.reset();
    ear.backoff.paused = false;
    health_->clear(port);
    if (was_failing) logger::info(target, "OSC: listening on :{} again", port);
    ears_[port] = std::move(ear);
    return started;
  }
  ear.backoff.failed(now);
  std::string text = started.error().to_string();
  std::string shown = retry::said(text, ear.backoff.paused);
  if (!was_failing) logger::warn(target, "OSC: {}; everything else runs meanwhile", text);
  health_->note(port, Health::Note{shown, ear.backoff.paused});
  ears_[port] = std::move(ear);
  return std::unexpected(Error(std::move(text)));
}

void Ports::follow(const std::map<std::uint16_t, std::uint32_t>& wanted, Instant now) {
  for (auto it = ears_.begin(); it != ears_.end();) {
    if (it->first == listen_port_ && !it->second.own) {
      ++it;
      continue;
    }
    auto w = wanted.find(it->first);
    if (w != wanted.end() && w->second == it->second.key) {
      ++it;
      continue;
    }
    health_->clear(it->first);
    let_go(it->second, it->first);
    it = ears_.erase(it);
  }
  for (const auto& [port, key] : wanted) {
    if (ears_.contains(port)) continue;
    (void)want(port, true, key, now);
  }
}

void Ports::retry(Instant now) {
  std::vector<std::uint16_t> due;
  for (auto& [port, ear] : ears_) {
    if (ear.running) continue;
    if (ear.settling) {
      if (now >= *ear.settling) due.push_back(port);
      continue;
    }
    if (options_.asks) ear.backoff.heed(options_.asks->since(ear.backoff.cursor, retry::OscPort{port}), now);
    if (ear.backoff.may_try(now)) due.push_back(port);
  }
  for (std::uint16_t port : due) {
    const Ear& ear = ears_.at(port);
    (void)want(port, ear.own, ear.key, now);
  }
}

std::optional<SockAddr> Ports::local(std::uint16_t port) const {
  auto found = ears_.find(port);
  if (found == ears_.end()) return std::nullopt;
  return found->second.local;
}

bool Ports::listening(std::uint16_t port) const {
  auto found = ears_.find(port);
  return found != ears_.end() && found->second.running.has_value();
}

}  // namespace zelmor::osc_in
