#include "zelmor-mesh-kelp/quic.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <ranges>

#include "zelmor-mesh-kelp/quic_state.hpp"
#include "zelmor-mesh-kelp/real.hpp"

namespace zelmor_mesh_kelp::quic {

SockAddrStorage to_sockaddr(const SocketAddr& addr) {
  SockAddrStorage out;
  if (addr.v6) {
    auto* sin = reinterpret_cast<sockaddr_in6*>(&out.ss);
    sin->sin6_family = AF_INET6;
    sin->sin6_port = htons(addr.port);
    std::memcpy(&sin->sin6_addr, addr.ip.data(), 16);
    out.len = sizeof(sockaddr_in6);
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&out.ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(addr.port);
    std::memcpy(&sin->sin_addr, addr.ip.data(), 4);
    out.len = sizeof(sockaddr_in);
  }
  return out;
}

SocketAddr from_sockaddr(const sockaddr* sa) {
  SocketAddr out;
  if (sa->sa_family == AF_INET6) {
    const auto* sin = reinterpret_cast<const sockaddr_in6*>(sa);
    out.v6 = true;
    out.port = ntohs(sin->sin6_port);
    std::memcpy(out.ip.data(), &sin->sin6_addr, 16);
  } else {
    const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
    out.port = ntohs(sin->sin_port);
    std::memcpy(out.ip.data(), &sin->sin_addr, 4);
  }
  return out;
}

std::string SocketAddr::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), buf, sizeof buf);
  return v6 ? fmt::format("[{}]:{}", buf, port) : fmt::format("{}:{}", buf, port);
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text) {
  SocketAddr out;
  std::string host;
  std::string_view port;
  if (text.starts_with('[')) {
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
    out.v6 = true;
  } else {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (::inet_pton(out.v6 ? AF_INET6 : AF_INET, host.c_str(), out.ip.data()) != 1) return std::nullopt;
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  out.port = static_cast<std::uint16_t>(value);
  return out;
}

SocketAddr SocketAddr::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddr out;
  out.ip[0] = a, out.ip[1] = b, out.ip[2] = c, out.ip[3] = d;
  out.port = port;
  return out;
}

bool SocketAddr::is_relay() const {
  return v6 && ip[0] == 0x01 && std::all_of(ip.begin() + 1, ip.begin() + 8, [](std::uint8_t b) { return b == 0; });
}

bool SocketAddr::is_loopback() const {
  if (!v6) return ip[0] == 127;
  static constexpr std::array<std::uint8_t, 16> one{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip == one;
}

std::string_view text_of(DatagramError error) {
  switch (error) {
    case DatagramError::TooLarge:
      return "datagram too large";
    case DatagramError::ConnectionLost:
      return "connection lost";
    case DatagramError::NotSupported:
      return "datagrams not supported by peer";
  }
  return "datagram refused";
}

ConnState::~ConnState() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

// ---------------------------------------------------------------------------
// Stream

std::expected<void, Failure> Stream::read_exact(std::span<std::uint8_t> out) {
  auto& c = *conn_;
  Lock lock(c.ep->mu);
  std::size_t done = 0;
  while (done < out.size()) {
    auto& s = c.streams[id_];
    if (s.in_head < s.in.size()) {
      const auto n = std::min(out.size() - done, s.in.size() - s.in_head);
      std::memcpy(out.data() + done, s.in.data() + s.in_head, n);
      s.in_head += n;
      done += n;
      // The window opens by what the reader took, and no sooner.
      if (!c.ended) {
        if (!s.closed) ngtcp2_conn_extend_max_stream_offset(c.conn, id_, n);
        ngtcp2_conn_extend_max_offset(c.conn, n);
        kick(c);
      }
      continue;
    }
    if (s.in_reset) return std::unexpected(Failure::of(Kind::Stream, fmt::format("the stream was reset by the peer ({})", *s.in_reset)));
    if (s.in_fin) return std::unexpected(Failure::of(Kind::Stream, "the stream ended early"));
    if (c.ended) return std::unexpected(*c.ended);
    s.want = out.size() - done;
    await(c, lock, Clock::time_point::max());
    c.streams[id_].want = 0;
  }
  return {};
}

std::expected<void, Failure> Stream::write_all(std::span<const std::uint8_t> bytes) {
  auto& c = *conn_;
  Lock lock(c.ep->mu);
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (c.ended) return std::unexpected(*c.ended);
    auto& s = c.streams[id_];
    if (s.stopped) return std::unexpected(Failure::of(Kind::Stream, "the peer stopped the stream"));
    if (s.fin) return std::unexpected(Failure::of(Kind::Stream, "the stream was finished"));
    const auto buffered = s.total - s.acked;
    if (buffered >= kSendBuffer) {
      s.wants_room = true;
      wait_for(c.cv, *c.ep, lock, Clock::time_point::max());
      c.streams[id_].wants_room = false;
      continue;
    }
    const auto n = std::min<std::size_t>(bytes.size() - done, kSendBuffer - buffered);
    append(s, bytes.subspan(done, n));
    done += n;
    kick(c);
  }
  return {};
}

bool Stream::try_write(std::span<const std::uint8_t> bytes) {
  auto& c = *conn_;
  Lock lock(c.ep->mu, std::try_to_lock);
  if (!lock.owns_lock() || c.ended) return false;
  auto& s = c.streams[id_];
  if (s.stopped || s.fin || s.total - s.acked + bytes.size() > kSendBuffer) return false;
  append(s, bytes);
  kick(c);
  return true;
}

std::expected<void, Failure> Stream::finish() {
  auto& c = *conn_;
  Lock lock(c.ep->mu);
  if (c.ended) return std::unexpected(*c.ended);
  auto& s = c.streams[id_];
  if (s.stopped) return std::unexpected(Failure::of(Kind::Stream, "the peer stopped the stream"));
  s.fin = true;
  kick(c);
  return {};
}

bool Stream::stopped(Deadline deadline) {
  auto& c = *conn_;
  Lock lock(c.ep->mu);
  for (;;) {
    auto& s = c.streams[id_];
    if (s.stopped || s.closed || (s.fin_sent && s.acked >= s.total && s.out.empty())) return true;
    if (c.ended) return false;
    s.wants_acked = true;
    const auto status = wait_for(c.cv, *c.ep, lock, deadline);
    c.streams[id_].wants_acked = false;
    if (status == std::cv_status::timeout) return false;
  }
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(std::shared_ptr<ConnState> state) : state_(std::move(state)) {}

Connection::~Connection() { close(0, ""); }

const PeerId& Connection::remote_key() const { return *state_->remote_key; }

Path Connection::path() const {
  Lock lock(state_->ep->mu);
  const auto remote = from_sockaddr(reinterpret_cast<const sockaddr*>(&state_->remote.ss));
  return {remote, remote.is_relay()};
}

std::expected<Stream, Failure> Connection::open_bi() {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  for (;;) {
    if (c.ended) return std::unexpected(*c.ended);
    std::int64_t sid = -1;
    const int rv = ngtcp2_conn_open_bidi_stream(c.conn, &sid, nullptr);
    if (rv == 0) {
      c.streams[sid];
      return Stream(state_, sid);
    }
    if (rv != NGTCP2_ERR_STREAM_ID_BLOCKED)
      return std::unexpected(Failure::of(Kind::Io, fmt::format("opening a stream: {}", ngtcp2_strerror(rv))));
    wait_for(c.cv, *c.ep, lock, Clock::time_point::max());
  }
}

std::expected<Stream, Failure> Connection::accept_bi(Deadline deadline) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  for (;;) {
    if (!c.incoming.empty()) {
      const auto sid = c.incoming.front();
      c.incoming.pop_front();
      return Stream(state_, sid);
    }
    if (c.ended) return std::unexpected(*c.ended);
    if (wait_for(c.cv, *c.ep, lock, deadline) == std::cv_status::timeout)
      return std::unexpected(Failure::of(Kind::TimedOut, "timed out"));
  }
}

std::expected<void, DatagramError> Connection::send_datagram(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxDatagram) return std::unexpected(DatagramError::TooLarge);
  auto& c = *state_;
  Lock lock(c.ep->mu);
  if (c.ended) return std::unexpected(DatagramError::ConnectionLost);
  const auto* remote = ngtcp2_conn_get_remote_transport_params(c.conn);
  if (!remote || remote->max_datagram_frame_size == 0) return std::unexpected(DatagramError::NotSupported);
  // Over what the peer takes: refused before it waits.
  if (bytes.size() > remote->max_datagram_frame_size) return std::unexpected(DatagramError::TooLarge);
  kick(c, bytes);
  return {};
}

std::expected<std::optional<std::size_t>, Failure> Connection::recv_datagram(std::span<std::uint8_t> area,
                                                                             Deadline deadline) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  // A try reads the socket itself once, as a caller that polls every turn.
  bool tried = deadline != Clock::time_point::min();
  for (;;) {
    while (!c.datagrams.empty())
      if (const auto len = c.datagrams.pop(area)) return *len;
    if (c.ended) return std::unexpected(*c.ended);
    if (!std::exchange(tried, true) && poll_socket(c, lock)) continue;
    const bool lends = !c.datagram_lent;
    if (lends) {
      c.datagram_lent = true;
      c.datagram_area = area;
    }
    ++c.datagram_readers;
    const auto status = await(c, lock, deadline);
    --c.datagram_readers;
    if (lends) {
      c.datagram_lent = false;
      c.datagram_area = {};
      if (const auto given = std::exchange(c.datagram_given, std::nullopt)) return *given;
    }
    if (status == std::cv_status::timeout) return std::nullopt;
  }
}

bool Connection::migrate(const SocketAddr& to, Deadline deadline) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  if (c.ended || c.server) return false;
  std::optional<std::size_t> socket;
  if (to.is_relay())
    socket = c.socket;
  else
    for (std::size_t k = 0; k < c.ep->bound.size(); ++k)
      if ((c.ep->bound[k].ss.ss_family == AF_INET6) == to.v6) socket = k;
  if (!socket) return false;
  auto local = to.is_relay() ? relay_local() : c.ep->bound[*socket];
  auto remote = to_sockaddr(to);
  ngtcp2_path path{};
  path.local = {reinterpret_cast<ngtcp2_sockaddr*>(&local.ss), local.len};
  path.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&remote.ss), remote.len};
  c.validated.reset();
  // Back onto the relay the move is at once, the path left being dead:
  // everything waiting, the retired connection ids among it, goes along
  // the relay while it validates.
  const int rv = to.is_relay() ? ngtcp2_conn_initiate_immediate_migration(c.conn, &path, now_ts())
                               : ngtcp2_conn_initiate_migration(c.conn, &path, now_ts());
  if (rv != 0) return false;
  kick(c);
  while (!c.validated && !c.ended)
    if (wait_for(c.cv, *c.ep, lock, deadline) == std::cv_status::timeout) break;
  if (c.validated.value_or(false) && !c.ended) {
    c.socket = *socket;
    const auto* now = ngtcp2_conn_get_path(c.conn);
    std::memcpy(&c.remote.ss, now->remote.addr, now->remote.addrlen);
    c.remote.len = now->remote.addrlen;
    std::memcpy(&c.local.ss, now->local.addr, now->local.addrlen);
    c.local.len = now->local.addrlen;
    c.heard = Clock::now();
    return from_sockaddr(reinterpret_cast<const sockaddr*>(&c.remote.ss)) == to;
  }
  return false;
}

Deadline Connection::heard() const {
  Lock lock(state_->ep->mu);
  return state_->heard;
}

void Connection::keep_alive(bool on) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  if (c.ended) return;
  ngtcp2_conn_set_keep_alive_timeout(c.conn, on ? NGTCP2_SECONDS : 0);
  kick(c);
}

void Connection::close(std::uint64_t code, std::string_view reason) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  if (c.ended) return;
  close_app(c, code, reason);
  arm(c);
  notify(c);
  if (take_changed(*c.ep)) c.ep->cv.notify_all();
}

std::optional<Failure> Connection::closed(Deadline deadline) const {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  while (!c.ended)
    if (wait_for(c.cv, *c.ep, lock, deadline) == std::cv_status::timeout) return std::nullopt;
  return c.ended;
}

// ---------------------------------------------------------------------------
// Endpoint

Endpoint::Endpoint(std::shared_ptr<EndpointState> state) : state_(std::move(state)) {}

std::expected<std::shared_ptr<Endpoint>, Failure> Endpoint::bind(std::shared_ptr<real::Rt> rt, const HubKey& key,
                                                                 std::optional<SocketAddr> listen,
                                                                 std::uint16_t port) {
  if (const auto& opened = quic_library::library().open(); !opened)
    return std::unexpected(Failure::of(Kind::Io, opened.error()));
  auto identity = make_identity(key);
  if (!identity) return std::unexpected(identity.error());
  auto ep = std::make_shared<EndpointState>();
  ep->rt = std::move(rt);
  ep->identity = std::move(*identity);
  ep->id = key.id();
  ep->self = ep;
  // Without a bell, callers wait for the workers' wake alone.
  ep->bell = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  std::vector<SocketAddr> wanted;
  if (listen)
    wanted.push_back(*listen);
  else {
    wanted.push_back(SocketAddr::v4(0, 0, 0, 0, port));
    SocketAddr any6;
    any6.v6 = true;
    wanted.push_back(any6);
  }
  ep->poller = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep->poller < 0)
    return std::unexpected(Failure::of(Kind::Io, fmt::format("binding: {}", std::system_category().message(errno))));
  for (const auto& addr : wanted) {
    const int socket = ::socket(addr.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int error = socket < 0 ? errno : 0;
    const int one = 1;
    if (!error && addr.v6 && ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) error = errno;
    // Both families on one port where they can be: the port a hub keeps
    // is then the same whichever family its peers dial.
    SocketAddr at = addr;
    if (!listen && addr.v6 && !ep->bound.empty())
      at.port = from_sockaddr(reinterpret_cast<const sockaddr*>(&ep->bound.front().ss)).port;
    auto sa = to_sockaddr(at);
    if (!error && ::bind(socket, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len) != 0) {
      error = errno;
      if (at.port != addr.port) {
        sa = to_sockaddr(addr);
        error = ::bind(socket, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len) != 0 ? errno : 0;
      }
    }
    if (error) {
      if (socket >= 0) ::close(socket);
      // Where the system has no IPv6, the IPv4 socket serves alone.
      if (!listen && addr.v6 && !ep->sockets.empty()) continue;
      return std::unexpected(
          Failure::of(Kind::Io, fmt::format("binding {}: {}", addr.text(), std::system_category().message(error))));
    }
    SockAddrStorage bound;
    bound.len = sizeof bound.ss;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound.ss), &bound.len);
    for (const int option : {SO_RCVBUF, SO_SNDBUF})
      (void)::setsockopt(socket, SOL_SOCKET, option, &kSocketBuffer, sizeof kSocketBuffer);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLONESHOT;
    event.data.u64 = ep->sockets.size();
    ep->sockets.push_back(socket);
    ep->holds.emplace_back();
    ep->bound.push_back(bound);
    set_knocker(*ep, ep->sockets.size() - 1);
    if (::epoll_ctl(ep->poller, EPOLL_CTL_ADD, socket, &event) != 0)
      return std::unexpected(Failure::of(Kind::Io, fmt::format("binding {}: {}", addr.text(), std::system_category().message(errno))));
  }
  // Without a tick, held sockets go back to the workers only when a caller
  // waits for them.
  ep->tick = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (ep->tick >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kTickEvent;
    if (::epoll_ctl(ep->poller, EPOLL_CTL_ADD, ep->tick, &event) != 0) {
      ::close(ep->tick);
      ep->tick = -1;
    }
  }
  ep->polled.emplace(ep->rt->io(), ep->poller);
  wait_sockets(ep);
  return std::make_shared<Endpoint>(ep);
}

void Endpoint::relay_through(RelaySend send) {
  Lock lock(state_->mu);
  state_->relay = std::move(send);
}

void Endpoint::relayed(const SocketAddr& from, std::span<const std::uint8_t> packet) {
  auto& ep = *state_;
  if (!from.is_relay() || ep.sockets.empty()) return;
  Touched touched;
  Lock lock(ep.mu);
  receive(state_, 0, to_sockaddr(from), packet.data(), packet.size(), touched);
  answer_received(ep, touched, lock);
}

void Endpoint::punch(const SocketAddr& to) {
  auto& ep = *state_;
  const auto sa = to_sockaddr(to);
  const std::uint8_t one = 0;
  Lock lock(ep.mu);
  for (std::size_t k = 0; k < ep.bound.size(); ++k)
    if (ep.bound[k].ss.ss_family == sa.ss.ss_family)
      (void)::sendto(ep.sockets[k], &one, 1, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len);
}

Endpoint::~Endpoint() {
  auto& ep = *state_;
  std::deque<Incoming> unclaimed;
  CidTable all;
  {
    Lock lock(ep.mu);
    ep.closing = true;
    for (auto& [cid, c] : ep.by_cid)
      if (!c->ended) close_app(*c, 0, "");
    all.swap(ep.by_cid);
    unclaimed.swap(ep.accepted);
    for (auto& [cid, c] : all) notify(*c);
    ep.cv.notify_all();
  }
  // Released outside the lock: a connection's release takes it.
}

std::vector<SocketAddr> Endpoint::local_addrs() const {
  std::vector<SocketAddr> out;
  for (const auto& bound : state_->bound) out.push_back(from_sockaddr(reinterpret_cast<const sockaddr*>(&bound.ss)));
  return out;
}

namespace {

// How long a dial's handshake waits for the first answer before it sends a
// fresh one beside it: a hub started again where a dial looks for it is
// reached within about this, where the handshake's own resends space out
// to seconds. Earlier tries stay open, so that a slow path still answers.
constexpr auto kFreshTry = std::chrono::milliseconds(500);

}  // namespace

std::expected<std::shared_ptr<Connection>, Failure> Endpoint::connect(const PeerId& key,
                                                                      std::span<const SocketAddr> addrs,
                                                                      Deadline deadline) {
  auto& ep = *state_;
  std::optional<Failure> last;
  for (std::size_t i = 0; i < addrs.size(); ++i) {
    const auto& addr = addrs[i];
    std::size_t socket = ep.sockets.size();
    for (std::size_t k = 0; k < ep.bound.size(); ++k)
      if ((ep.bound[k].ss.ss_family == AF_INET6) == addr.v6) socket = k;
    if (addr.is_relay() && !ep.sockets.empty()) socket = 0;
    if (socket == ep.sockets.size()) {
      last = Failure::of(Kind::Io, fmt::format("no socket of this endpoint reaches {}", addr.text()));
      continue;
    }
    const auto now = Clock::now();
    if (now >= deadline) break;
    const auto share = (deadline - now) / static_cast<int>(addrs.size() - i);
    const auto until = now + share;
    Lock lock(ep.mu);
    if (ep.closing) return std::unexpected(Failure::of(Kind::Io, "the endpoint is closed"));
    // Each try with when it was made: one that heard nothing since is
    // unanswered.
    std::vector<std::pair<std::shared_ptr<ConnState>, Clock::time_point>> tries;
    const auto start = [&]() -> std::optional<Failure> {
      auto c = new_conn(state_, false, socket, to_sockaddr(addr));
      c->expected = key;
      ngtcp2_settings settings;
      ngtcp2_transport_params params;
      defaults(settings, params);
      ngtcp2_cid scid, dcid;
      scid.datalen = kCidLen;
      zelmor_mesh::crypto::random_bytes({scid.data, kCidLen});
      dcid.datalen = kCidLen;
      zelmor_mesh::crypto::random_bytes({dcid.data, kCidLen});
      const auto cb = callbacks(false);
      const auto path = path_of(*c);
      if (const int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                                &settings, &params, nullptr, c.get());
          rv != 0)
        return Failure::of(Kind::Io, fmt::format("dialling: {}", ngtcp2_strerror(rv)));
      if (auto tls = setup_tls(*c); !tls) return tls.error();
      register_cid(*c, scid);
      tries.emplace_back(c, c->heard);
      kick(*c);
      return std::nullopt;
    };
    // A try is over once its handshake is done or it ended.
    const auto over = [](const ConnState& c) { return c.handshake_done || c.ended.has_value(); };
    if (auto failed = start()) return std::unexpected(*failed);
    std::shared_ptr<ConnState> c = tries.back().first;
    for (;;) {
      // A try that heard back is in its handshake: it alone is waited for.
      const auto heard =
          std::ranges::find_if(tries, [](const auto& t) { return t.first->heard != t.second; });
      const bool answered = heard != tries.end();
      if (answered) c = heard->first;
      const auto next = answered ? until : std::min(until, Clock::now() + kFreshTry);
      while (!over(*c))
        if (wait_for(c->cv, ep, lock, next) == std::cv_status::timeout) break;
      // The first try that is over decides; a handshake done wins.
      const auto done = std::ranges::find_if(tries, [](const auto& t) { return t.first->handshake_done; });
      const auto ended = std::ranges::find_if(tries, [&](const auto& t) { return over(*t.first); });
      if (done != tries.end())
        c = done->first;
      else if (ended != tries.end())
        c = ended->first;
      if (over(*c) || Clock::now() >= until || answered) break;
      if (auto failed = start()) {
        last = std::move(*failed);
        break;
      }
      c = tries.back().first;
    }
    // The other tries are given up: nothing more goes out for them.
    for (auto& [other, made] : tries) {
      if (other == c || other->ended) continue;
      end(*other, Failure::of(Kind::TimedOut, "timed out"));
      forget(ep, *other);
    }
    // A peer that closes the moment the handshake is done (as one with too
    // many connections unclaimed does) was dialled: the caller hears the
    // close from the connection. A refusal of this end's key is a failure.
    if (c->handshake_done && (!c->ended || c->ended->kind == Kind::Closed)) return std::make_shared<Connection>(c);
    Failure failure = c->ended ? *c->ended : Failure::of(Kind::TimedOut, "timed out");
    if (!c->ended) {
      // Given up: nothing more goes to that address.
      end(*c, failure);
      forget(ep, *c);
    }
    // A peer that proved another key is not tried at its other addresses.
    if (failure.kind == Kind::Authentication || failure.kind == Kind::Tls) return std::unexpected(failure);
    last = std::move(failure);
  }
  if (!last) last = addrs.empty() ? Failure::of(Kind::Io, "no address to dial") : Failure::of(Kind::TimedOut, "timed out");
  return std::unexpected(*last);
}

std::optional<Incoming> Endpoint::accept(Deadline deadline) {
  auto& ep = *state_;
  Lock lock(ep.mu);
  for (;;) {
    if (!ep.accepted.empty()) {
      auto next = std::move(ep.accepted.front());
      ep.accepted.pop_front();
      return next;
    }
    if (ep.closing) return std::nullopt;
    if (wait_for(ep.cv, ep, lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

void Endpoint::close(std::uint64_t code, std::string_view reason, Deadline deadline) {
  auto& ep = *state_;
  Lock lock(ep.mu);
  ep.closing = true;
  std::vector<std::shared_ptr<ConnState>> all;
  for (auto& [cid, c] : ep.by_cid)
    if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
  for (auto& c : all) {
    close_app(*c, code, reason);
    arm(*c);
    notify(*c);
  }
  ep.cv.notify_all();
  // Each closing connection is forgotten when its closing period ends.
  while (!ep.by_cid.empty())
    if (wait_for(ep.cv, ep, lock, deadline) == std::cv_status::timeout) break;
  std::deque<Incoming> unclaimed;
  unclaimed.swap(ep.accepted);
  lock.unlock();
}

}  // namespace zelmor_mesh_kelp::quic

namespace zelmor_mesh_kelp::quic_library {
OVANTI_SYSTEM_LIBRARY(ZELMOR_KELP_FUNCTIONS, "the QUIC library", "libngtcp2_crypto_gnutls.so.2")
}  // namespace zelmor_mesh_kelp::quic_library
