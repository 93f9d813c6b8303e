#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "ovanti-base/errno_text.hpp"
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

using ovanti_osc::recv::UdpSocket;

// Binds a UDP socket of `host` (an IP literal) with the receive buffer asked
// for; the errno on failure.
std::expected<UdpSocket, int> bind_udp(const std::string& host, std::uint16_t port, int receive_buffer) {
  auto ip = ovanti_platform::host::IpAddr::parse(host);
  if (!ip) return std::unexpected(EINVAL);
  return UdpSocket::bind(SockAddr{*ip, port}, receive_buffer);
}

struct Receive {
  UdpSocket sock;
  std::uint16_t port = 0;
  bool own = false;
  std::uint32_t key = 0;
  ovanti_rt::Sender<Inbound> shared;
  ovanti_rt::Sender<Tagged> tagged;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<Drops> drops;
  std::shared_ptr<Backlog> backlog;

  void run() {
    if (!ovanti_rt::realtime()) {
      logger::warn(target, "OSC in: no real-time priority; packets may reach the router a few ms late");
    }
    // The router wakes with this thread when a datagram comes, and looks
    // for the hand-over while this thread reads and parses it.
    const bool watched = own ? tagged.watch(sock.fd()) : shared.watch(sock.fd());
    ovanti_osc::recv::Batch batch;
    std::uint64_t failed_reads = 0;
    std::optional<Clock::time_point> last_report;
    bool closed = false;
    while (!closed && !stop->load(std::memory_order_acquire)) {
      auto got = sock.receive(batch);
      if (!got) {
        ++failed_reads;
        auto now = Clock::now();
        if (!last_report || now - *last_report >= std::chrono::seconds(60)) {
          logger::warn(target, "OSC in :{}: {} ({} failed read(s)); still reading", port,
                       ovanti_base::errno_text(got.error()), failed_reads);
          last_report = now;
          failed_reads = 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (got->empty()) continue;
      closed = own ? hand_tagged(*got) : hand_shared(*got);
    }
    if (watched) own ? tagged.unwatch(sock.fd()) : shared.unwatch(sock.fd());
    done->store(true, std::memory_order_release);
  }

  // Counts what the system dropped before a datagram; its packet when it
  // parses, else counted as malformed: owned by default, or read in place by
  // `ovanti_osc::wire::parse_view`.
  template <auto parser = &ovanti_osc::wire::parse>
  auto parse(const ovanti_osc::recv::Datagram& datagram) {
    drops->kernel.fetch_add(datagram.kernel_dropped, std::memory_order_relaxed);
    auto parsed = parser(datagram.bytes);
    using Packet = std::remove_cvref_t<decltype(*parsed)>;
    if (!parsed) {
      drops->malformed.fetch_add(1, std::memory_order_relaxed);
      return std::optional<Packet>();
    }
    return std::optional<Packet>(std::move(*parsed));
  }

  // The shared port: one whole packet per datagram, the batch handed over
  // at once. Whether the router is gone.
  // A sender past its share of the queue (`Backlog`) is refused before its
  // datagram is read, so that a flood costs this thread little and leaves
  // the others' datagrams room to be read.
  bool hand_shared(std::span<const ovanti_osc::recv::Datagram> datagrams) {
    inbound.clear();
    std::size_t refused = 0;
    for (const auto& datagram : datagrams) {
      // An IP socket always names the sender.
      if (!datagram.from) continue;
      if (!backlog->may_read(*datagram.from)) {
        drops->kernel.fetch_add(datagram.kernel_dropped, std::memory_order_relaxed);
        ++refused;
        continue;
      }
      auto view = parse<&ovanti_osc::wire::parse_view>(datagram);
      if (!view) continue;
      Weight weight{0, datagram.bytes.size()};
      view->for_each_message([&](std::optional<std::uint64_t>, const auto&) { ++weight.messages; });
      if (!backlog->admit(*datagram.from, weight)) {
        ++refused;
        continue;
      }
      inbound.push_back(Inbound{view->to_packet(), *datagram.from, datagram.arrived_ns});
    }
    if (!inbound.empty()) {
      const ovanti_rt::SentSome sent = shared.send_some(inbound);
      if (sent.closed) return true;
      backlog->unsent(inbound.size() - sent.sent);
      refused += inbound.size() - sent.sent;
    }
    drops->overflow.fetch_add(refused, std::memory_order_relaxed);
    return false;
  }

  // An input's own port: each message of a datagram on its own, all with
  // the datagram's arrival as the system stamped it (else the read that took
  // them). A datagram the queue has no room for counts once, its remaining
  // messages going with it.
  bool hand_tagged(std::span<const ovanti_osc::recv::Datagram> datagrams) {
    const std::uint64_t read_at = ovanti_time::micros_since_epoch(ovanti_time::HostTime::now());
    messages.clear();
    from_datagram.clear();
    for (std::size_t d = 0; d < datagrams.size(); ++d) {
      // Read in place: each message is copied once, into its hand-over.
      auto parsed = parse<&ovanti_osc::wire::parse_view>(datagrams[d]);
      if (!parsed) continue;
      const std::uint64_t at =
          datagrams[d].arrived_ns != 0
              ? ovanti_time::micros_since_epoch(ovanti_time::HostTime{datagrams[d].arrived_ns})
              : read_at;
      parsed->for_each_message([&](std::optional<std::uint64_t>, const ovanti_osc::wire::MessageView& message) {
        messages.push_back(Tagged{message.to_message(), datagrams[d].from, at, key});
        from_datagram.push_back(d);
      });
    }
    if (messages.empty()) return false;
    const ovanti_rt::SentSome sent = tagged.send_some(messages);
    if (sent.closed) return true;
    if (sent.sent < messages.size()) {
      // Datagrams are numbered in order: the refused ones are those from the
      // first refused message's to the last's.
      drops->overflow.fetch_add(from_datagram.back() - from_datagram[sent.sent] + 1,
                                std::memory_order_relaxed);
    }
    return false;
  }

  // The batch's hand-over, kept from read to read.
  std::vector<Inbound> inbound{};
  std::vector<Tagged> messages{};
  std::vector<std::size_t> from_datagram{};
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

std::string cannot_listen(std::uint16_t port, int error) {
  return cannot_listen(port, listen_reason(error));
}

Ports::Ports(std::uint16_t listen_port, ovanti_rt::Sender<Inbound> shared, ovanti_rt::Sender<Tagged> tagged,
             std::shared_ptr<Health> health, Options options)
    : shared_(std::move(shared)),
      tagged_(std::move(tagged)),
      health_(health ? std::move(health) : std::make_shared<Health>()),
      options_(std::move(options)),
      drops_(std::make_shared<Drops>()),
      backlog_(std::make_shared<Backlog>(queue_capacity)),
      listen_port_(listen_port) {}

std::pair<std::shared_ptr<Ports>, SockAddr> Ports::open(std::uint16_t listen_port,
                                                        ovanti_rt::Sender<Inbound> shared,
                                                        ovanti_rt::Sender<Tagged> tagged,
                                                        std::shared_ptr<Health> health, Options options,
                                                        Instant now) {
  std::shared_ptr<Ports> ports(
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
  auto local = sock->local();
  if (!local) return std::unexpected(Error(cannot_listen(port, local.error())));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::string name =
      ear.own ? fmt::format("ovanti-zelmor recv :{}", port) : std::string("ovanti-zelmor recv");
  Receive body{std::move(*sock), local->port, ear.own, ear.key, shared_, tagged_, stop, done, drops_, backlog_};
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
  std::lock_guard held(mutex_);
  return want_held(port, own, key, now);
}

Result<SockAddr> Ports::want_held(std::uint16_t port, bool own, std::uint32_t key, Instant now) {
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

bool Ports::follow(const std::map<std::uint16_t, std::uint32_t>& wanted, Instant) {
  std::unique_lock held(mutex_, std::try_to_lock);
  if (!held) return false;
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
    Ear& ear = ears_[port];
    ear.own = true;
    ear.key = key;
    ear.start_due = true;
  }
  hand_over(held);
  return true;
}

bool Ports::retry(Instant now) {
  std::unique_lock held(mutex_, std::try_to_lock);
  if (!held) return false;
  for (auto& [port, ear] : ears_) {
    if (ear.running || ear.start_due) continue;
    if (ear.settling) {
      ear.start_due = now >= *ear.settling;
      continue;
    }
    if (options_.asks) ear.backoff.heed(options_.asks->since(ear.backoff.cursor, retry::OscPort{port}), now);
    ear.start_due = ear.backoff.may_try(now);
  }
  hand_over(held);
  return true;
}

void Ports::hand_over(std::unique_lock<std::mutex>& held) {
  if (start_handed_ || std::ranges::none_of(ears_, [](const auto& e) { return e.second.start_due; })) return;
  start_handed_ = true;
  held.unlock();
  std::function<void()> job = [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->start_due(Clock::now());
  };
  if (options_.starter)
    options_.starter(std::move(job));
  else
    job();
}

void Ports::start_due(Instant now) {
  std::lock_guard held(mutex_);
  start_handed_ = false;
  std::vector<std::uint16_t> due;
  for (auto& [port, ear] : ears_)
    if (std::exchange(ear.start_due, false)) due.push_back(port);
  for (std::uint16_t port : due) {
    const Ear& ear = ears_.at(port);
    (void)want_held(port, ear.own, ear.key, now);
  }
}

bool Ports::listening(std::uint16_t port) const {
  std::lock_guard held(mutex_);
  auto found = ears_.find(port);
  return found != ears_.end() && found->second.running.has_value();
}

}  // namespace zelmor::osc_in
