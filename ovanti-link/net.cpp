/*
 * Runs a Link endpoint on UDP sockets: threads turn datagrams and clock ticks into engine steps,
 * and the actions a step returns become multicasts, replies or measurement threads. The state
 * lives in one Shared, held by the Link handle and by its threads, detached measurements included.
 * drive takes a step under engine_lock and hands the actions to perform once the lock is free; a
 * measurement feeds its result back the same way. join_on opens the sockets before a thread
 * starts, and close joins the loop threads before the goodbye goes out.
 */
#include "ovanti-link/net.hpp"
#include "ovanti-link/rescan.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "ovanti-base/fd.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-link/measure.hpp"

namespace ovanti_link::net {

using ovanti_base::Error;
using ovanti_base::Result;
using ovanti_base::Fd;

namespace {

// Both sides hold the bytes in network order, so a plain copy is right and no swap belongs here.
in_addr in_of(const Ip4& a) {
  in_addr out{};
  std::memcpy(&out.s_addr, a.data(), 4);
  return out;
}

Ip4 ip4_of(const in_addr& a) {
  Ip4 out{};
  std::memcpy(out.data(), &a.s_addr, 4);
  return out;
}

// Takes the port in host order and swaps it here, so callers must not apply htons themselves.
sockaddr_in sockaddr_of(const Ip4& a, std::uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr = in_of(a);
  s.sin_port = htons(port);
  return s;
}

// Reads errno, so it has to run straight after the failed call, before another system call can
// overwrite it.
Error sys_error(std::string_view what) {
  return Error::from_errno(errno).context(std::string(what));
}

Result<Fd> udp_socket() {
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(sys_error("creating a UDP socket"));
  return fd;
}

// Splits the time because timeval keeps seconds and microseconds apart: 50 ms becomes 0 s and
// 50000 us. The receive loops rely on this time-out to look at their stop flag again; a time of
// zero would make the kernel wait without limit.
bool set_timeout(int fd, std::chrono::microseconds t) {
  timeval tv{static_cast<time_t>(t.count() / 1'000'000), static_cast<suseconds_t>(t.count() % 1'000'000)};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// The option's length is the size of T, so the type of the caller's variable decides what the
// kernel reads: an int for SO_REUSEADDR, an unsigned char for IP_MULTICAST_TTL.
template <typename T>
bool set_opt(int fd, int level, int name, const T& value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

Result<void> bind_any(int fd, std::uint16_t port) {
  sockaddr_in s = sockaddr_of({0, 0, 0, 0}, port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0)
    return std::unexpected(sys_error("binding a UDP socket"));
  return {};
}

// Asks the kernel which port it chose after a bind to port 0. A result of zero means the query
// failed.
std::uint16_t port_of(int fd) {
  sockaddr_in s{};
  socklen_t n = sizeof s;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return 0;
  return ntohs(s.sin_port);
}

// Joining twice on one address fails with "in use": it is a member already.
bool join_group(int fd, const Ip4& group, const Ip4& iface) {
  ip_mreq m{in_of(group), in_of(iface)};
  return set_opt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, m) || errno == EADDRINUSE;
}

void leave_group(int fd, const Ip4& group, const Ip4& iface) {
  ip_mreq m{in_of(group), in_of(iface)};
  set_opt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, m);
}

// Every family but AF_INET6 is read as IPv4. Ports leave here in host order, the form sockaddr_of
// takes back.
SocketAddr from_sockaddr(const sockaddr_storage& s) {
  SocketAddr out;
  if (s.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(s);
    out.ip.v6 = true;
    std::memcpy(out.ip.bytes.data(), &a.sin6_addr, 16);
    out.port = ntohs(a.sin6_port);
  } else {
    const auto& a = reinterpret_cast<const sockaddr_in&>(s);
    out.ip = IpAddr::v4(ip4_of(a.sin_addr));
    out.port = ntohs(a.sin_port);
  }
  return out;
}

std::uint32_t number(const Ip4& a) {
  return (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
}

// Changes the address alone; the port stays, since the responder is bound on all local addresses.
void rewrite_endpoints(wire::Discovery& m, const Ip4& address) {
  for (wire::Entry& e : m.entries)
    if (auto* ep = std::get_if<wire::entry::Endpoint>(&e)) ep->value.address = address;
}

}  // namespace

bool Interface::contains(const Ip4& a) const {
  return (number(a) & number(netmask)) == (number(address) & number(netmask));
}

// Gives one entry per IPv4 address. A failed getifaddrs also yields an empty list, which
// interfaces answers with its fallback.
std::vector<Interface> host_interfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface without an address has a null ifa_addr, so that test comes before the family is
    // read.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    const Ip4 address = ip4_of(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr);
    const Ip4 netmask = i->ifa_netmask ? ip4_of(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr)
                                       : Ip4{255, 255, 255, 255};
    if (address == Ip4{0, 0, 0, 0} || (i->ifa_flags & IFF_POINTOPOINT) != 0) continue;
    // Loopback stays in the list even when it is not flagged as running.
    if ((i->ifa_flags & IFF_RUNNING) == 0 && address[0] != 127) continue;
    out.push_back({address, netmask});
  }
  ::freeifaddrs(list);
  // unique drops only neighbours, so equal addresses have to be brought together first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Interface& a, const Interface& b) { return a.address == b.address; }),
            out.end());
  return out;
}

bool loopback_only() {
  const auto list = host_interfaces();
  // all_of is true for an empty list, so a host with no interfaces found is ruled out first.
  return !list.empty() &&
         std::all_of(list.begin(), list.end(), [](const Interface& i) { return i.address[0] == 127; });
}

// Never returns an empty list: the configured interface wins, then the host's own, then a single
// address taken from the route to the group, or loopback.
std::vector<Interface> interfaces(const NetConfig& config) {
  constexpr Ip4 kHost{255, 255, 255, 255};
  if (config.interface != Ip4{0, 0, 0, 0}) return {{config.interface, kHost}};
  auto found = host_interfaces();
  if (!found.empty()) return found;
  Ip4 picked{127, 0, 0, 1};
  if (auto fd = udp_socket()) {
    sockaddr_in to = sockaddr_of(config.group, config.port);
    sockaddr_in local{};
    socklen_t n = sizeof local;
    // Connecting a UDP socket sends nothing. It makes the kernel choose a route, and getsockname
    // then tells the local address it would send from. If a step fails, picked stays at loopback.
    if (::connect(fd->get(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd->get(), reinterpret_cast<sockaddr*>(&local), &n) == 0 &&
        local.sin_family == AF_INET && local.sin_addr.s_addr != 0)
      picked = ip4_of(local.sin_addr);
  }
  return {{picked, kHost}};
}

// Each thread keeps its own list, so no lock is needed, and rebuilds it on a call that finds it
// five seconds old or more. An address that came or went can be judged by the old list until then.
// IPv6 addresses never count as local here.
bool is_local_address(const IpAddr& ip) {
  struct Cache {
    std::optional<std::chrono::steady_clock::time_point> refreshed;
    std::vector<Ip4> addresses;
  };
  thread_local Cache cache;
  const auto now = std::chrono::steady_clock::now();
  if (!cache.refreshed || now - *cache.refreshed >= std::chrono::seconds(5)) {
    cache.addresses.clear();
    for (const Interface& i : interfaces(NetConfig{})) cache.addresses.push_back(i.address);
    cache.refreshed = now;
  }
  if (ip.v6) return false;
  return std::find(cache.addresses.begin(), cache.addresses.end(), ip.v4_bytes()) != cache.addresses.end();
}

// Picks which of our addresses to name in a message to one peer, best match first. With two /24
// interfaces joined, the one that shares the destination's first three bytes wins, even if it
// comes second in the list. When no interface is joined there is no result, and perform leaves the
// message's endpoint as it was.
std::optional<Ip4> reply_address(const std::vector<Interface>& joined, const IpAddr& to) {
  if (to.v6 || joined.empty()) return std::nullopt;
  const Ip4 dest = to.v4_bytes();
  for (const auto& i : joined)
    if (i.address == dest) return dest;
  if (dest[0] == 127) {
    for (const auto& i : joined)
      if (i.address[0] == 127) return i.address;
  }
  for (const auto& i : joined)
    if (i.address[0] != 127 && i.contains(dest)) return i.address;
  // A loopback address would point a peer on another machine back at itself, so it is left for
  // last.
  for (const auto& i : joined)
    if (i.address[0] != 127) return i.address;
  return joined.front().address;
}

// Sends up to 20 pings in turn and reduces the answers to their median, so a few delayed ones
// hardly shift the offset. A peer that stays silent costs about a second, 20 rounds of 50 ms. With
// fewer than kMinSamples samples there is no result.
std::optional<std::int64_t> burst(int fd, const wire::Endpoint4& to, const wire::NodeId& session,
                                  const clock::HostClock& clock) {
  if (!set_timeout(fd, std::chrono::milliseconds(50))) return std::nullopt;
  const sockaddr_in dest = sockaddr_of(to.address, to.port);
  std::vector<std::int64_t> samples;
  std::uint8_t buf[wire::kMaxDatagram];
  for (int round = 0; round < 20; ++round) {
    // Doubles as the ping's identity: the pong carries it back, and the check below compares it.
    const std::int64_t t_send = clock.now();
    const wire::Bytes p = measure::ping(t_send);
    if (::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) < 0)
      continue;
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // A time-out or a receive error ends this round without a sample.
      if (n < 0) break;
      // Read before decoding, so that the work of decoding does not count towards the round trip.
      const std::int64_t t_recv = clock.now();
      const std::span<const std::uint8_t> got(buf, static_cast<std::size_t>(n));
      // The late answer to an earlier ping: wait on for this one's.
      if (auto pt = measure::ping_time(got); pt && *pt != t_send) continue;
      if (auto s = measure::sample(got, session, t_send, t_recv)) samples.push_back(*s);
      break;
    }
  }
  if (samples.size() < measure::kMinSamples) return std::nullopt;
  return measure::median(std::move(samples));
}

// Everything behind a Link. engine_lock guards engine, interfaces_lock guards joined, and
// send_lock ties the choice of multicast interface to its send. No code below takes one of them
// while holding another, so keep it that way to rule out deadlock. The other fields, stop aside,
// are set before the threads start and only read afterwards.
struct Shared {
  clock::HostClock clock;
  sockaddr_in target{};
  std::mutex engine_lock;
  session::Engine engine;
  std::mutex send_lock;
  NetConfig config;
  mutable std::mutex interfaces_lock;
  std::vector<Interface> joined;
  Fd listener;
  Fd unicast;
  Fd responder;
  std::atomic<bool> stop{false};

  Shared(clock::HostClock c, session::Engine e) : clock(c), engine(std::move(e)) {}

  // Hands out a copy, so that slow sends do not hold up rescan, and rescan cannot change the list
  // under a running loop.
  std::vector<Interface> joined_copy() const {
    std::lock_guard lock(interfaces_lock);
    return joined;
  }

  // IP_MULTICAST_IF belongs to the socket, not to one send. Without send_lock another thread could
  // switch the interface between the two calls, and the message would leave by the wrong one. If
  // the option cannot be set, the message is dropped.
  void send_multicast(const Ip4& iface, const wire::Bytes& bytes) {
    std::lock_guard lock(send_lock);
    const in_addr a = in_of(iface);
    if (!set_opt(unicast.get(), IPPROTO_IP, IP_MULTICAST_IF, a)) return;
    ::sendto(unicast.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
             sizeof target);
  }

  void goodbye(const wire::Bytes& bytes) {
    for (const Interface& i : joined_copy()) send_multicast(i.address, bytes);
  }

  // Brings the listener's memberships in line with the host's interfaces, matching them by
  // address. An interface that fails to join is not recorded, so the next rescan tries it again.
  void rescan() {
    std::lock_guard lock(interfaces_lock);
    const auto fresh = interfaces(config);
    std::erase_if(joined, [&](const Interface& j) {
      const bool gone = std::none_of(fresh.begin(), fresh.end(),
                                     [&](const Interface& f) { return f.address == j.address; });
      if (gone) leave_group(listener.get(), config.group, j.address);
      return gone;
    });
    for (const Interface& f : fresh) {
      const bool known = std::any_of(joined.begin(), joined.end(),
                                     [&](const Interface& j) { return j.address == f.address; });
      if (!known && join_group(listener.get(), config.group, f.address)) joined.push_back(f);
    }
    std::sort(joined.begin(), joined.end());
  }

  // Callers have released engine_lock by now, so the sends here do not keep other threads from the
  // engine. self is passed along so that a measurement thread can own a reference.
  void perform(const std::shared_ptr<Shared>& self, session::Actions actions) {
    for (auto& a : actions) {
      // A measurement that ends after the handle was dropped sends nothing.
      if (stop.load(std::memory_order_relaxed)) return;
      if (auto* b = std::get_if<session::action::Broadcast>(&a)) {
        for (const Interface& i : joined_copy()) {
          // Needs a fresh copy per interface, since each message names the address used on that
          // interface. With two interfaces joined, the message is encoded and sent twice.
          wire::Discovery m = b->message;
          rewrite_endpoints(m, i.address);
          send_multicast(i.address, m.encode());
        }
      } else if (auto* r = std::get_if<session::action::Reply>(&a)) {
        if (r->to.ip.v6) continue;  // the endpoint's sockets are IPv4 only
        if (auto local = reply_address(joined_copy(), r->to.ip)) rewrite_endpoints(r->message, *local);
        const wire::Bytes bytes = r->message.encode();
        // It leaves by the unicast socket, so whatever the peer sends back to the source address
        // reaches that socket's receive_loop.
        const sockaddr_in to = sockaddr_of(r->to.ip.v4_bytes(), r->to.port);
        ::sendto(unicast.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
      } else if (auto* m = std::get_if<session::action::Measure>(&a)) {
        try {
          // A burst can block for about a second, so it gets a thread of its own instead of
          // stalling the caller. close does not join this thread; self keeps Shared and its engine
          // alive until it ends.
          std::thread([self, session = m->session, endpoint = m->endpoint] {
            ovanti_base::threads::set_name("ovanti-link-measure");
            self->measure(self, session, endpoint);
          }).detach();
        } catch (const std::system_error&) {
          // Lost; the engine abandons it after its time-out.
        }
      }
    }
  }

  // Runs one engine step at the clock's now under the engine lock, then
  // carries out what it decided outside the lock.
  template <typename Step>
  void drive(const std::shared_ptr<Shared>& self, Step step) {
    const std::int64_t now = clock.now();
    session::Actions actions;
    {
      std::lock_guard lock(engine_lock);
      actions = step(now);
    }
    perform(self, std::move(actions));
  }

  // Uses its own socket on a port the kernel picks, which keeps the pongs apart from discovery
  // traffic. Failure is reported to the engine too: no socket, no bind or too few samples all
  // arrive as false with an offset of 0.
  void measure(const std::shared_ptr<Shared>& self, const wire::NodeId& session,
               const wire::Endpoint4& endpoint) {
    std::optional<std::int64_t> offset;
    if (auto fd = udp_socket(); fd && bind_any(fd->get(), 0))
      offset = burst(fd->get(), endpoint, session, clock);
    drive(self, [&](std::int64_t now) {
      return engine.on_measured(session, offset.has_value(), offset.value_or(0), now);
    });
  }

  // Serves both the listener, which hears the group, and the unicast socket, which hears messages
  // sent straight to this endpoint.
  void receive_loop(const std::shared_ptr<Shared>& self, int fd) {
    std::uint8_t buf[wire::kMaxDatagram];
    while (!stop.load(std::memory_order_relaxed)) {
      sockaddr_storage from{};
      socklen_t n = sizeof from;
      const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
      // The 100 ms time-out lands here as well and leads back to the stop test.
      if (got < 0) continue;
      auto message =
          wire::Discovery::decode(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)));
      // Datagrams that do not decode are dropped without an engine step.
      if (!message) continue;
      drive(self, [&](std::int64_t now) { return engine.on_discovery(from_sockaddr(from), *message, now); });
    }
  }

  // Gives the engine its sense of passing time, with a step about every 20 ms, and rescans the
  // interfaces on the same thread.
  void tick_loop(const std::shared_ptr<Shared>& self) {
    // Counting starts now because join_on has just joined the interfaces.
    auto last_scan = std::chrono::steady_clock::now();
    while (!stop.load(std::memory_order_relaxed)) {
      if (rescan_due(std::chrono::steady_clock::now() - last_scan)) {
        rescan();
        last_scan = std::chrono::steady_clock::now();
      }
      drive(self, [&](std::int64_t now) { return engine.tick(now); });
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// Answers pings on the responder socket. Unless the engine is Joined it stays silent, and the
// pinger's rounds time out.
void respond(int fd, const std::atomic<bool>& stop, const clock::HostClock& clock, Shared& shared) {
  std::uint8_t buf[wire::kMaxDatagram];
  while (!stop.load(std::memory_order_relaxed)) {
    sockaddr_storage from{};
    socklen_t n = sizeof from;
    const ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
    if (got < 0) continue;
    // Read before the lock is taken: time spent waiting for the engine would otherwise make the
    // session time in the pong too late and skew the pinger's sample.
    const std::int64_t now = clock.now();
    std::optional<wire::Bytes> answer;
    {
      // Status, session and offset are read under one lock, so they belong together. A clock of
      // 7000 and an offset of 500 make the pong say 7500.
      std::lock_guard lock(shared.engine_lock);
      if (shared.engine.status() == session::Status::Joined)
        answer = measure::pong(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)),
                               shared.engine.session(), now + shared.engine.offset());
    }
    if (answer) ::sendto(fd, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&from), n);
  }
}

Result<Link> Link::join(const session::EngineConfig& config) {
  return join_on(config, NetConfig{});
}

// Opens the sockets first, then builds the engine, then starts the threads, so a failure on the
// way returns before anything runs.
Result<Link> Link::join_on(const session::EngineConfig& config, const NetConfig& net) {
  const clock::HostClock clock;
  auto listener = udp_socket();
  if (!listener) return std::unexpected(listener.error());
  const int on = 1;
  // Both options must be set before the bind, or a second endpoint on this host could not share
  // the group's port.
  if (!set_opt(listener->get(), SOL_SOCKET, SO_REUSEADDR, on) ||
      !set_opt(listener->get(), SOL_SOCKET, SO_REUSEPORT, on))
    return std::unexpected(sys_error("allowing the group's port to be shared"));
  if (auto b = bind_any(listener->get(), net.port); !b) return std::unexpected(b.error());
  // Joined on one interface, the listener hears the group there alone, not
  // wherever another socket of this host joined it too.
  const int own_memberships = 0;
  if (net.interface != Ip4{0, 0, 0, 0} && !set_opt(listener->get(), IPPROTO_IP, IP_MULTICAST_ALL, own_memberships))
    return std::unexpected(sys_error("keeping the group to the named interface"));
  std::vector<Interface> joined;
  // One interface that joins is enough; rescan tries the others again later.
  for (const Interface& i : interfaces(net))
    if (join_group(listener->get(), net.group, i.address)) joined.push_back(i);
  if (joined.empty()) {
    const in_addr g = in_of(net.group);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &g, text, sizeof text);
    return ovanti_base::fail(std::string("no interface would join ") + text);
  }
  std::sort(joined.begin(), joined.end());
  if (!set_timeout(listener->get(), std::chrono::milliseconds(100)))
    return std::unexpected(sys_error("setting a receive time-out"));

  auto unicast = udp_socket();
  if (!unicast) return std::unexpected(unicast.error());
  if (auto b = bind_any(unicast->get(), 0); !b) return std::unexpected(b.error());
  // Loops multicasts back to this host, so that other endpoints on the same machine can hear them.
  const unsigned char loop = 1;
  // The option is passed as one byte, so larger values are capped: 300 would otherwise wrap to 44.
  const unsigned char ttl = static_cast<unsigned char>(std::min<std::uint32_t>(net.multicast_ttl, 255));
  if (!set_opt(unicast->get(), IPPROTO_IP, IP_MULTICAST_LOOP, loop) ||
      !set_opt(unicast->get(), IPPROTO_IP, IP_MULTICAST_TTL, ttl) ||
      !set_timeout(unicast->get(), std::chrono::milliseconds(100)))
    return std::unexpected(sys_error("setting up the unicast socket"));

  auto responder = udp_socket();
  if (!responder) return std::unexpected(responder.error());
  if (auto b = bind_any(responder->get(), 0); !b) return std::unexpected(b.error());
  if (!set_timeout(responder->get(), std::chrono::milliseconds(100)))
    return std::unexpected(sys_error("setting a receive time-out"));
  // The bind to port 0 left the choice to the kernel, and the engine needs the real number for its
  // endpoint.
  const std::uint16_t responder_port = port_of(responder->get());

  const wire::NodeId node = wire::NodeId::random();
  // The address is a starting value: perform replaces it with the one that fits the interface or
  // the peer.
  session::Engine engine(config, node, wire::Endpoint4{joined.front().address, responder_port}, clock.now());
  auto shared = std::make_shared<Shared>(clock, std::move(engine));
  // No lock is needed for these fields, because no other thread can see Shared yet.
  shared->target = sockaddr_of(net.group, net.port);
  shared->config = net;
  shared->joined = std::move(joined);
  shared->listener = std::move(*listener);
  shared->unicast = std::move(*unicast);
  shared->responder = std::move(*responder);

  Link link;
  link.shared_ = shared;
  // If a thread fails to start, returning destroys link, and its close stops and joins those that
  // did start.
  try {
    link.threads_.emplace_back([shared] {
      ovanti_base::threads::set_name("ovanti-link-discovery");
      shared->receive_loop(shared, shared->listener.get());
    });
    link.threads_.emplace_back([shared] {
      ovanti_base::threads::set_name("ovanti-link-unicast");
      shared->receive_loop(shared, shared->unicast.get());
    });
    link.threads_.emplace_back([shared] {
      ovanti_base::threads::set_name("ovanti-link-responder");
      respond(shared->responder.get(), shared->stop, shared->clock, *shared);
    });
    link.threads_.emplace_back([shared] {
      ovanti_base::threads::set_name("ovanti-link-tick");
      shared->tick_loop(shared);
    });
  } catch (const std::system_error& e) {
    return ovanti_base::fail(std::string("starting a Link thread: ") + e.what());
  }
  return link;
}

// Closes this endpoint first, since assigning over joinable threads would terminate the process.
// The other Link is left with a null shared_, so its destructor has nothing to do.
Link& Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    close();
    shared_ = std::move(other.shared_);
    threads_ = std::move(other.threads_);
  }
  return *this;
}

Link::~Link() {
  close();
}

// Returns at once on a Link that is closed or moved from. Otherwise it blocks until the loops
// notice stop, which an idle receive does within its 100 ms time-out.
void Link::close() {
  if (!shared_) return;
  shared_->stop.store(true);
  // The goodbye goes out after the threads have ended, so that no alive
  // message of a turn in progress can follow it and bring this peer back.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  std::optional<wire::Bytes> bye;
  {
    // The lock is still needed, because a detached measurement may yet step the engine.
    std::lock_guard lock(shared_->engine_lock);
    bye = shared_->engine.byebye();
  }
  // Bypasses perform, which sends nothing once stop is set.
  if (bye) shared_->goodbye(*bye);
  // Shared is freed here unless a detached measurement still holds it; then the last one to end
  // frees it.
  shared_.reset();
}

// The reference points into Shared, so it must not be used after this Link closes. Like the
// methods below, this needs an open Link: after close or a move, shared_ is null.
const clock::HostClock& Link::clock() const {
  return shared_->clock;
}

// Says goodbye but keeps the sockets and threads running. byebye and reset share one lock, so no
// other step can come between them; without a goodbye to send, the engine is not reset.
void Link::leave() {
  const std::int64_t now = shared_->clock.now();
  std::optional<wire::Bytes> bye;
  {
    std::lock_guard lock(shared_->engine_lock);
    bye = shared_->engine.byebye();
    if (bye) shared_->engine.reset(now);
  }
  if (bye) shared_->goodbye(*bye);
}

// Follows the pattern of drive on the caller's thread: the engine decides under the lock, and the
// sends happen after it is released.
void Link::found(double tempo, double beat) {
  const std::int64_t now = shared_->clock.now();
  session::Actions actions;
  {
    std::lock_guard lock(shared_->engine_lock);
    actions = shared_->engine.found(now, tempo, beat);
  }
  shared_->perform(shared_, std::move(actions));
}

void Link::propose_tempo(std::int64_t at, double tempo) {
  const std::int64_t now = shared_->clock.now();
  session::Actions actions;
  {
    std::lock_guard lock(shared_->engine_lock);
    // Both times are plain integers, so swapping them would still compile: at comes before now
    // here, while found takes now first.
    actions = shared_->engine.propose_tempo(at, now, tempo);
  }
  shared_->perform(shared_, std::move(actions));
}

void Link::propose_timeline(std::int64_t at, double tempo, double beat, double quantum) {
  const std::int64_t now = shared_->clock.now();
  session::Actions actions;
  {
    std::lock_guard lock(shared_->engine_lock);
    actions = shared_->engine.propose_timeline(at, now, tempo, beat, quantum);
  }
  shared_->perform(shared_, std::move(actions));
}

void Link::propose_start_stop(bool playing, std::int64_t at) {
  const std::int64_t now = shared_->clock.now();
  session::Actions actions;
  {
    std::lock_guard lock(shared_->engine_lock);
    actions = shared_->engine.propose_start_stop(playing, at, now);
  }
  shared_->perform(shared_, std::move(actions));
}

// Returns a copy that is consistent in itself, but another thread may step the engine between this
// call and one to local or peers.
session::SessionState Link::state() const {
  std::lock_guard lock(shared_->engine_lock);
  return shared_->engine.state();
}

session::LocalState Link::local() const {
  std::lock_guard lock(shared_->engine_lock);
  return shared_->engine.local();
}

std::vector<session::PeerInfo> Link::peers() const {
  std::lock_guard lock(shared_->engine_lock);
  return shared_->engine.peers();
}

// Takes interfaces_lock rather than engine_lock, and the list may change with the next rescan.
std::vector<Interface> Link::joined() const {
  return shared_->joined_copy();
}

wire::NodeId Link::node() const {
  std::lock_guard lock(shared_->engine_lock);
  return shared_->engine.node();
}

}  // namespace ovanti_link::net
