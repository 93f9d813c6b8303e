#include "zelmor-mesh-kelp/quic.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "zelmor-mesh-kelp/real.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh_kelp::quic {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Kind = Failure::Kind;

namespace {

// Connection ids this endpoint gives out: short-header packets carry no
// length, so every id of ours has this one length.
constexpr std::size_t kCidLen = 18;
// A stream's window, large enough for a whole 1 MiB frame and its length
// in flight; the transport grows it up to the maximum when the reader keeps up.
constexpr std::uint64_t kStreamWindow = 2 << 20;
constexpr std::uint64_t kConnWindow = 4 << 20;
// How many unacknowledged bytes a stream's writer may leave buffered.
constexpr std::size_t kSendBuffer = 1 << 20;
constexpr std::size_t kDatagramQueue = 1024;
// Incoming connections in their handshake, and outcomes nobody has taken
// yet: a peer's flood of first packets costs no more.
constexpr std::size_t kIncoming = 64;
constexpr std::size_t kMaxUdp = 1452;
// The sockets' buffers: a window's burst that lands while the reading
// worker waits for a processor is held, not dropped (the system caps it).
constexpr int kSocketBuffer = 4 << 20;
// A burst of full-size packets leaves in one call that the system cuts
// into datagrams: at most this many, under 64 KiB in all.
constexpr std::size_t kBurstPackets = 44;
constexpr std::size_t kChunk = 64 << 10;
// A waiting reader is woken once this much (or all it still needs) has
// come, not for every packet. Every stream the peer may open holding this
// much unread stays well inside the connection's window.
constexpr std::size_t kWakeRead = 64 << 10;
// How early the transport lets a paced packet go.
constexpr ngtcp2_duration kPacingSlack = NGTCP2_MILLISECONDS;
// How long a connection's acknowledgement waits for the answer of a reader
// woken with a datagram or with all the stream bytes it waited for.
constexpr auto kAnswerWait = std::chrono::milliseconds(2);
// A socket a caller waited on stays with the callers for their next wait
// while they come back within `kHoldIdle`; the endpoint's tick looks every
// `kHoldTick` and gives one left longer back to the workers.
constexpr auto kHoldIdle = std::chrono::microseconds(500);
constexpr auto kHoldTick = std::chrono::milliseconds(1);
// Packets one read takes from a socket, each in a slot of the largest size.
constexpr std::size_t kInbox = 8;
constexpr std::size_t kInboxSlot = 65536;
// The tick's mark in the poller's set, beside the sockets' indexes.
constexpr std::uint64_t kTickEvent = UINT64_MAX;

// TLS 1.3 alone, Ed25519 signatures alone.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-SIGN-ALL:+SIGN-EDDSA-ED25519:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1";

ngtcp2_tstamp now_ts() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

Clock::time_point from_ts(ngtcp2_tstamp ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ts)));
}

struct SockAddrStorage {
  sockaddr_storage ss{};
  socklen_t len = 0;
};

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

std::string gnutls_text(int code) { return gnutls_strerror(code); }

// The hub's certificate: self-signed, in memory, over its Ed25519 key.
struct Identity {
  gnutls_certificate_credentials_t cred = nullptr;
  ~Identity() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};

int verify_peer(gnutls_session_t session);

std::expected<std::unique_ptr<Identity>, Failure> make_identity(const HubKey& key) {
  auto fail = [](std::string_view what, int code) {
    return std::unexpected(Failure::of(Kind::Io, fmt::format("the hub's certificate: {}: {}", what, gnutls_text(code))));
  };
  gnutls_x509_privkey_t priv = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  auto identity = std::make_unique<Identity>();
  struct Free {
    gnutls_x509_privkey_t& priv;
    gnutls_x509_crt_t& crt;
    ~Free() {
      if (priv) gnutls_x509_privkey_deinit(priv);
      if (crt) gnutls_x509_crt_deinit(crt);
    }
  } free_them{priv, crt};
  int rv = gnutls_x509_privkey_init(&priv);
  if (rv < 0) return fail("key", rv);
  // GnuTLS takes an Ed25519 key only with its public half beside the seed.
  zelmor_mesh::crypto::PublicKey public_key;
  zelmor_mesh::crypto::SecretKey secret_key;
  zelmor_mesh::crypto::seed_keypair(key.seed(), public_key, secret_key);
  zelmor_mesh::crypto::wipe(secret_key);
  auto seed = key.seed();
  const gnutls_datum_t x{public_key.data(), 32};
  const gnutls_datum_t k{seed.data(), 32};
  rv = gnutls_x509_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
  zelmor_mesh::crypto::wipe(seed);
  if (rv < 0) return fail("key", rv);
  rv = gnutls_x509_crt_init(&crt);
  if (rv < 0) return fail("certificate", rv);
  std::array<std::uint8_t, 16> serial;
  zelmor_mesh::crypto::random_bytes(serial);
  serial[0] &= 0x7f;
  const std::string name = key.id().to_hex();
  const auto now = std::time(nullptr);
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 || (rv = gnutls_x509_crt_set_serial(crt, serial.data(), 16)) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 3650L * 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, name.data(), name.size())) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, priv)) < 0 || (rv = gnutls_x509_crt_sign2(crt, crt, priv, GNUTLS_DIG_SHA512, 0)) < 0)
    return fail("certificate", rv);
  if ((rv = gnutls_certificate_allocate_credentials(&identity->cred)) < 0) return fail("credentials", rv);
  if ((rv = gnutls_certificate_set_x509_key(identity->cred, &crt, 1, priv)) < 0) return fail("credentials", rv);
  gnutls_certificate_set_verify_function(identity->cred, verify_peer);
  return identity;
}

}  // namespace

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

// ---------------------------------------------------------------------------
// State

struct StreamState {
  // Received, in order; read up to `in_head`.
  std::vector<std::uint8_t> in;
  std::size_t in_head = 0;
  bool in_fin = false;
  std::optional<std::uint64_t> in_reset;
  // Written, not yet acknowledged: chunks from stream offset `base`.
  std::deque<std::vector<std::uint8_t>> out;
  std::uint64_t base = 0;
  std::uint64_t sent = 0;   // offset handed to the transport
  std::uint64_t total = 0;  // offset written
  std::uint64_t acked = 0;
  bool fin = false;       // the writer finished
  bool fin_sent = false;  // the transport took the end
  bool stopped = false;   // the peer stopped or the stream closed
  bool closed = false;
  bool blocked = false;
  // What a waiting reader still needs; 0 when none waits.
  std::size_t want = 0;
  // A writer waits for room in the send buffer.
  bool wants_room = false;
  // A caller waits until the peer has every byte written.
  bool wants_acked = false;
};

struct EndpointState;

struct ConnState : std::enable_shared_from_this<ConnState> {
  std::shared_ptr<EndpointState> ep;
  bool server = false;
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t tls = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  std::size_t socket = 0;
  SockAddrStorage local;
  SockAddrStorage remote;
  std::vector<std::string> cids;
  std::optional<PeerId> expected;
  // The outcome of the last validation `migrate` asked for.
  std::optional<bool> validated;
  // When a packet last came along the current path.
  Clock::time_point heard = Clock::now();
  std::optional<PeerId> remote_key;
  bool auth_failed = false;
  std::string auth_text;
  bool handshake_done = false;
  bool announced = false;  // a server connection's outcome went to accept
  bool unclaimed = false;  // done while the accept queue was full
  std::optional<Failure> ended;
  std::vector<std::uint8_t> close_packet;
  // Packets that came after the end.
  std::uint64_t late = 0;
  std::map<std::int64_t, StreamState> streams;
  std::deque<std::int64_t> incoming;
  std::deque<std::vector<std::uint8_t>> datagrams;
  // Callers waiting in `recv_datagram`, and whether a reader was handed a
  // datagram or its stream bytes since the last packets were read.
  int datagram_readers = 0;
  bool answer_soon = false;
  // Packets read since the connection last wrote; until when the
  // acknowledgement of the one read waits for the reader's answer.
  int unflushed = 0;
  Clock::time_point answer_by = Clock::time_point::min();
  // Datagrams waiting for the congestion window, oldest dropped first.
  std::deque<std::vector<std::uint8_t>> datagrams_out;
  // Wakes the callers waiting on this connection alone, when `wake` says
  // something they wait for happened.
  std::condition_variable cv;
  bool wake = false;
  std::optional<asio::steady_timer> timer;
  // When the pending wait of `timer` ends; max when none is pending.
  Clock::time_point armed = Clock::time_point::max();
  Clock::time_point forget_at = Clock::time_point::max();

  ~ConnState();
};

struct EndpointState {
  std::shared_ptr<real::Rt> rt;
  std::unique_ptr<Identity> identity;
  PeerId id;
  std::mutex mu;
  // Wakes the callers waiting on the endpoint: accepting, closing.
  std::condition_variable cv;
  // The accepted queue or the connection table changed since `cv` was
  // last notified.
  bool changed = false;
  // The bound UDP sockets, at most an IPv4 and an IPv6 one.
  std::vector<int> sockets;
  // The sockets the workers wait for, each armed for one wake at a time:
  // the run time waits on this set, never on the sockets themselves, so that
  // a packet a caller reads itself wakes no worker.
  int poller = -1;
  std::optional<asio::posix::stream_descriptor> polled;
  // A caller that waits for its connection reads the connection's socket
  // itself while no other caller does: a packet for it then wakes that
  // caller alone, not a worker that would then wake the caller. Meanwhile
  // the socket is out of `poller`'s set, and it stays out after the wait,
  // held for the callers' next one, until `tick` finds it left alone or a
  // caller waits for the workers instead: back-to-back waits change the set
  // only once. One per socket, changed under the lock; the tick reads them
  // without it first, so that a tick with nothing to do leaves the lock to
  // the callers.
  struct Hold {
    std::atomic<bool> held{false};
    // When the last caller's wait on the socket ended.
    std::atomic<Clock::rep> waited{0};
  };
  std::deque<Hold> holds;
  // The socket the caller waiting on one reads, while `direct`.
  std::atomic<std::size_t> direct_socket{0};
  // A timer in `poller`'s set that fires every `kHoldTick` while a socket
  // is held; whether it runs.
  int tick = -1;
  bool ticking = false;
  // Where a read lays out the packets it takes, `kInbox` slots.
  std::unique_ptr<std::uint8_t[]> inbox{new std::uint8_t[kInbox * kInboxSlot]};
  // Where a flush lays out its burst; whether the system refused to cut one.
  std::vector<std::uint8_t> burst = std::vector<std::uint8_t>(kBurstPackets * kMaxUdp);
  bool no_segments = false;
  std::vector<SockAddrStorage> bound;
  std::map<std::string, std::shared_ptr<ConnState>> by_cid;
  std::deque<Incoming> accepted;
  Endpoint::RelaySend relay;
  // Incoming connections still in their handshake.
  std::size_t handshaking = 0;
  bool closing = false;
  // Set at close: the weak handle every handler starts from.
  std::weak_ptr<EndpointState> self;
  // A caller waits on a socket: what wakes a connection rings `bell` too.
  std::atomic<bool> direct{false};
  int bell = -1;

  ~EndpointState() {
    // The run time's handle closes the poller.
    if (polled) {
      boost::system::error_code ignored;
      polled->close(ignored);
    } else if (poller >= 0) {
      ::close(poller);
    }
    for (const int socket : sockets) ::close(socket);
    if (bell >= 0) ::close(bell);
    if (tick >= 0) ::close(tick);
  }
};

ConnState::~ConnState() {
  if (conn) ngtcp2_conn_del(conn);
  if (tls) gnutls_deinit(tls);
}

namespace {

using Lock = std::unique_lock<std::mutex>;

// The local end of a path through a relay: no socket's, so that moving off
// it changes the local address as the transport asks of a migration.
const SockAddrStorage& relay_local() {
  static const SockAddrStorage local = [] {
    SocketAddr addr;
    addr.v6 = true;
    addr.ip[0] = 0x01;
    addr.ip[15] = 0x01;
    addr.port = 1;
    return to_sockaddr(addr);
  }();
  return local;
}

ngtcp2_addr path_remote(ConnState& c) {
  return {reinterpret_cast<ngtcp2_sockaddr*>(&c.remote.ss), c.remote.len};
}

void send_to(ConnState& c, const ngtcp2_addr& remote, const std::uint8_t* data, std::size_t len) {
  const auto to = from_sockaddr(remote.addr);
  if (to.is_relay()) {
    if (c.ep->relay) c.ep->relay(to, {data, len});
    return;
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(remote.addr);
  std::size_t socket = c.socket;
  for (std::size_t k = 0; k < c.ep->bound.size(); ++k)
    if (c.ep->bound[k].ss.ss_family == sa->sa_family) socket = k;
  (void)::sendto(c.ep->sockets[socket], data, len, MSG_DONTWAIT, sa, remote.addrlen);
}

void send_packet(ConnState& c, const std::uint8_t* data, std::size_t len) {
  const auto remote = path_remote(c);
  if (from_sockaddr(remote.addr).is_relay()) return send_to(c, remote, data, len);
  const int fd = c.ep->sockets[c.socket];
  // A full socket buffer loses the packet as the network might: the
  // transport's loss recovery sends it again.
  (void)::sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&c.remote.ss), c.remote.len);
}

// Whether a packet for `remote` may join a burst: it goes to the
// connection's own address over a socket, not through the relay.
bool on_the_path(ConnState& c, const ngtcp2_addr& remote) {
  if (from_sockaddr(remote.addr).is_relay()) return false;
  return remote.addrlen == c.remote.len && std::memcmp(remote.addr, &c.remote.ss, c.remote.len) == 0;
}

// Packets written one after another into the endpoint's burst area, sent
// together while they have one size (the last may be shorter).
struct Burst {
  ConnState& c;
  std::uint8_t* area;
  std::size_t used = 0;
  std::size_t size = 0;
  std::size_t count = 0;

  explicit Burst(ConnState& conn) : c(conn), area(conn.ep->burst.data()) {}
  std::uint8_t* next() { return area + used; }
  // The packet of `n` bytes just written at `next()`.
  void add(std::size_t n) {
    if (count > 0 && n > size) {
      send();
      std::memmove(area, area + used, n);
    }
    if (count == 0) size = n;
    used += n;
    ++count;
    if (n < size || count == kBurstPackets) send();
  }
  void send() {
    if (count > 1 && !c.ep->no_segments) {
      iovec iov{area, used};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
      msghdr msg{};
      msg.msg_name = &c.remote.ss;
      msg.msg_namelen = c.remote.len;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_UDP;
      cm->cmsg_type = UDP_SEGMENT;
      cm->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(size);
      std::memcpy(CMSG_DATA(cm), &segment, sizeof segment);
      const int fd = c.ep->sockets[c.socket];
      // As with one packet, a failed send loses the burst as the network
      // might; only a system or device that cannot cut bursts gets the
      // packets one by one from then on.
      if (::sendmsg(fd, &msg, MSG_DONTWAIT) >= 0 ||
          (errno != EIO && errno != EINVAL && errno != ENOPROTOOPT && errno != EOPNOTSUPP)) {
        used = size = count = 0;
        return;
      }
      c.ep->no_segments = true;
    }
    for (std::size_t at = 0; at < used; at += size) send_packet(c, area + at, std::min(size, used - at));
    used = size = count = 0;
  }
};

Failure failure_of_close(ConnState& c) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_conn_get_connection_close_error(c.conn, &ccerr);
  std::string reason(reinterpret_cast<const char*>(ccerr.reason), ccerr.reasonlen);
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION) {
    Failure f = Failure::of(Kind::Closed, fmt::format("closed by peer: {}{}{}", ccerr.error_code,
                                                      reason.empty() ? "" : ": ", reason));
    f.code = ccerr.error_code;
    f.reason = reason;
    return f;
  }
  if (ccerr.error_code >= NGTCP2_CRYPTO_ERROR && ccerr.error_code < NGTCP2_CRYPTO_ERROR + 0x100) {
    const auto alert = static_cast<gnutls_alert_description_t>(ccerr.error_code - NGTCP2_CRYPTO_ERROR);
    const char* name = gnutls_alert_get_name(alert);
    return Failure::of(Kind::Tls, fmt::format("the peer ended the handshake: {}", name ? name : "TLS alert"));
  }
  if (ccerr.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE)
    return Failure::of(Kind::TimedOut, "timed out");
  return Failure::of(Kind::Io, fmt::format("the peer closed the connection with transport error {}{}{}",
                                           ccerr.error_code, reason.empty() ? "" : ": ", reason));
}

void end(ConnState& c, Failure failure) {
  if (c.ended) return;
  c.ended = std::move(failure);
  c.wake = true;
  // A server connection that ended in its handshake is one failed incoming
  // connection; one that ended later was announced already.
  if (c.server && !c.announced) {
    c.announced = true;
    --c.ep->handshaking;
    if (c.ep->accepted.size() < kIncoming) c.ep->accepted.emplace_back(std::unexpected(*c.ended));
    c.ep->changed = true;
  }
  // Kept for the closing or draining period to answer the peer's late
  // packets, then forgotten.
  const auto pto = std::chrono::nanoseconds(c.conn ? ngtcp2_conn_get_pto(c.conn) : 0);
  c.forget_at = Clock::now() + std::max<Clock::duration>(3 * pto, std::chrono::milliseconds(50));
}

// Closes from this end: a close packet with the code and reason (or the
// TLS layer's alert), sent now and again to late packets.
void close_with(ConnState& c, const ngtcp2_connection_close_error& ccerr, Failure failure) {
  if (c.ended) return;
  if (!ngtcp2_conn_is_in_closing_period(c.conn) && !ngtcp2_conn_is_in_draining_period(c.conn)) {
    std::vector<std::uint8_t> buf(kMaxUdp);
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi;
    const auto n = ngtcp2_conn_write_connection_close(c.conn, &ps.path, &pi, buf.data(), buf.size(), &ccerr, now_ts());
    if (n > 0) {
      buf.resize(static_cast<std::size_t>(n));
      c.close_packet = std::move(buf);
      send_packet(c, c.close_packet.data(), c.close_packet.size());
    }
  }
  end(c, std::move(failure));
}

void close_app(ConnState& c, std::uint64_t code, std::string_view reason) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  ngtcp2_connection_close_error_set_application_error(
      &ccerr, code, reinterpret_cast<const std::uint8_t*>(reason.data()), reason.size());
  Failure f = Failure::of(Kind::Closed, fmt::format("closed: {}{}{}", code, reason.empty() ? "" : ": ", reason));
  f.code = code;
  f.reason = std::string(reason);
  close_with(c, ccerr, std::move(f));
}

// A failure of the transport itself (a fatal error of ngtcp2).
void close_liberr(ConnState& c, int liberr) {
  ngtcp2_connection_close_error ccerr;
  ngtcp2_connection_close_error_default(&ccerr);
  Failure failure;
  if (liberr == NGTCP2_ERR_CRYPTO) {
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(c.conn), nullptr, 0);
    if (c.auth_failed) {
      failure = Failure::of(Kind::Authentication, c.auth_text);
    } else {
      const char* name = gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(ngtcp2_conn_get_tls_alert(c.conn)));
      failure = Failure::of(Kind::Tls, fmt::format("the TLS handshake failed: {}", name ? name : "TLS alert"));
    }
  } else if (liberr == NGTCP2_ERR_IDLE_CLOSE || liberr == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    // Nothing to tell a peer that went silent.
    end(c, Failure::of(Kind::TimedOut, "timed out"));
    return;
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    failure = Failure::of(Kind::Io, fmt::format("the connection failed: {}", ngtcp2_strerror(liberr)));
  }
  close_with(c, ccerr, std::move(failure));
}

void arm(ConnState& c);
void arm_at(ConnState& c, Clock::time_point at);
bool has_output(const ConnState& c);

// Writes everything the connection has to send: stream data, acks, probes.
void flush(ConnState& c) {
  if (c.ended) return;
  c.unflushed = 0;
  c.answer_by = Clock::time_point::min();
  std::array<std::uint8_t, kMaxUdp> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  for (auto& [id, s] : c.streams) s.blocked = false;
  const auto ts = now_ts();
  while (!c.datagrams_out.empty()) {
    auto& next = c.datagrams_out.front();
    ngtcp2_vec vec{next.data(), next.size()};
    int accepted = 0;
    const auto n = ngtcp2_conn_writev_datagram(c.conn, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                               NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, ts);
    if (n == NGTCP2_ERR_INVALID_ARGUMENT) {
      c.datagrams_out.pop_front();
      continue;
    }
    if (n < 0) {
      close_liberr(c, static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    if (accepted) c.datagrams_out.pop_front();
    send_to(c, ps.path.remote, buf.data(), static_cast<std::size_t>(n));
  }
  Burst burst(c);
  for (int guard = 0; guard < 4096; ++guard) {
    std::int64_t sid = -1;
    ngtcp2_vec vec{};
    std::size_t vcnt = 0;
    std::uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    StreamState* stream = nullptr;
    for (auto& [id, s] : c.streams) {
      if (s.blocked || s.closed || s.stopped) continue;
      if (s.sent < s.total || (s.fin && !s.fin_sent)) {
        sid = id;
        stream = &s;
        break;
      }
    }
    bool to_end = false;
    if (stream) {
      if (stream->sent < stream->total) {
        // The chunk holding offset `sent`.
        std::uint64_t at = stream->base;
        for (auto& chunk : stream->out) {
          if (stream->sent < at + chunk.size()) {
            const auto skip = stream->sent - at;
            vec.base = chunk.data() + skip;
            vec.len = chunk.size() - skip;
            vcnt = 1;
            break;
          }
          at += chunk.size();
        }
        to_end = stream->sent + vec.len == stream->total;
      } else {
        to_end = true;
      }
      if (stream->fin && to_end) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize taken = -1;
    const auto n = ngtcp2_conn_writev_stream(c.conn, &ps.path, &pi, burst.next(), kMaxUdp, &taken, flags, sid,
                                             vcnt ? &vec : nullptr, vcnt, ts);
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (stream) stream->blocked = true;
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) {
        if (stream && taken >= 0) {
          stream->sent += static_cast<std::uint64_t>(taken);
          if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->total) stream->fin_sent = c.wake = true;
        }
        continue;
      }
      burst.send();
      close_liberr(c, static_cast<int>(n));
      return;
    }
    if (stream && taken >= 0) {
      stream->sent += static_cast<std::uint64_t>(taken);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && stream->sent == stream->total) stream->fin_sent = c.wake = true;
    }
    if (n == 0) {
      if (stream) {
        // Congestion or the window stops this stream for now.
        stream->blocked = true;
        continue;
      }
      break;
    }
    if (on_the_path(c, ps.path.remote)) {
      burst.add(static_cast<std::size_t>(n));
    } else {
      // A probe of another path, or a packet through the relay, goes alone
      // along its own path, after what the burst holds.
      const std::uint8_t* packet = burst.next();
      burst.send();
      send_to(c, ps.path.remote, packet, static_cast<std::size_t>(n));
    }
  }
  burst.send();
  ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
}

void forget(EndpointState& ep, ConnState& c) {
  for (const auto& cid : c.cids) ep.by_cid.erase(cid);
  c.cids.clear();
  ep.changed = true;
  if (c.timer) c.timer->cancel();
}

// Pulls a caller waiting on a socket itself out of its wait.
void ring(EndpointState& ep) {
  if (!ep.direct.load()) return;
  const std::uint64_t one = 1;
  (void)!::write(ep.bell, &one, sizeof one);
}

void notify(ConnState& c) {
  c.cv.notify_all();
  ring(*c.ep);
}

// Wakes whoever waits on the connection, and on the endpoint when what
// they wait for changed. Called after the lock is let go, so the woken
// thread finds it free.
void wake(EndpointState& ep, std::span<const std::shared_ptr<ConnState>> conns, bool endpoint) {
  for (const auto& c : conns) notify(*c);
  if (endpoint) ep.cv.notify_all();
}

// Takes a connection's pending wake, under the endpoint's lock.
bool take_wake(ConnState& c) { return std::exchange(c.wake, false); }

// Takes the endpoint's pending change, under its lock.
bool take_changed(EndpointState& ep) { return std::exchange(ep.changed, false); }

void on_timer(std::weak_ptr<ConnState> weak, const boost::system::error_code& ec) {
  if (ec) return;
  auto c = weak.lock();
  if (!c) return;
  auto ep = c->ep;
  Lock lock(ep->mu);
  c->armed = Clock::time_point::max();
  bool forgotten = false;
  if (c->ended) {
    if (Clock::now() >= c->forget_at) {
      forget(*ep, *c);
      forgotten = true;
    }
  } else {
    const int rv = ngtcp2_conn_handle_expiry(c->conn, now_ts());
    if (rv != 0)
      close_liberr(*c, rv);
    else
      flush(*c);
  }
  if (!forgotten) arm(*c);
  const bool changed = take_changed(*ep);
  const bool woken = take_wake(*c);
  lock.unlock();
  wake(*ep, std::span(&c, woken ? 1 : 0), changed);
}

void arm(ConnState& c) {
  if (!c.timer) return;
  // What is due now (mostly the pacer's next send, which the transport
  // lets pass within a millisecond of its time) is handled here, by the
  // thread that made it due, rather than by a worker woken for it.
  for (int round = 0; round < 4 && !c.ended; ++round) {
    const auto ts = now_ts();
    if (ngtcp2_conn_get_expiry(c.conn) > ts + kPacingSlack) break;
    if (const int rv = ngtcp2_conn_handle_expiry(c.conn, ts); rv != 0) {
      close_liberr(c, rv);
      break;
    }
    flush(c);
  }
  const auto expiry = ngtcp2_conn_get_expiry(c.conn);
  arm_at(c, c.ended                   ? c.forget_at
            : expiry == UINT64_MAX ? Clock::now() + std::chrono::hours(1)
                                   : from_ts(expiry));
}

void arm_at(ConnState& c, Clock::time_point at) {
  // A wait that ends no later serves: firing early only finds nothing due
  // and arms again. Moving it costs a worker's wake for the cancelled wait.
  if (at >= c.armed) return;
  c.armed = at;
  c.timer->expires_at(at);
  c.timer->async_wait([weak = c.weak_from_this()](const boost::system::error_code& ec) { on_timer(weak, ec); });
}

// ngtcp2's callbacks ---------------------------------------------------------

ConnState& state_of(void* user_data) { return *static_cast<ConnState*>(user_data); }

void rand_cb(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
  zelmor_mesh::crypto::random_bytes({dest, len});
}

int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* user_data) {
  auto& c = state_of(user_data);
  zelmor_mesh::crypto::random_bytes({cid->data, cidlen});
  cid->datalen = cidlen;
  zelmor_mesh::crypto::random_bytes({token, NGTCP2_STATELESS_RESET_TOKENLEN});
  std::string key(reinterpret_cast<const char*>(cid->data), cidlen);
  c.cids.push_back(key);
  c.ep->by_cid[key] = c.shared_from_this();
  return 0;
}

int remove_cid_cb(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
  auto& c = state_of(user_data);
  std::string key(reinterpret_cast<const char*>(cid->data), cid->datalen);
  c.ep->by_cid.erase(key);
  std::erase(c.cids, key);
  return 0;
}

int recv_stream_data_cb(ngtcp2_conn*, std::uint32_t flags, std::int64_t sid, std::uint64_t, const std::uint8_t* data,
                        std::size_t len, void* user_data, void*) {
  auto& s = state_of(user_data).streams[sid];
  if (s.in_head == s.in.size()) {
    s.in.clear();
    s.in_head = 0;
  } else if (s.in_head >= kChunk && s.in_head * 2 >= s.in.size()) {
    s.in.erase(s.in.begin(), s.in.begin() + static_cast<std::ptrdiff_t>(s.in_head));
    s.in_head = 0;
  }
  s.in.insert(s.in.end(), data, data + len);
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.in_fin = true;
  if (s.want && (s.in_fin || s.in.size() - s.in_head >= std::min(s.want, kWakeRead))) state_of(user_data).wake = true;
  if (s.want && s.in.size() - s.in_head >= s.want) state_of(user_data).answer_soon = true;
  return 0;
}

int acked_cb(ngtcp2_conn*, std::int64_t sid, std::uint64_t offset, std::uint64_t len, void* user_data, void*) {
  auto& c = state_of(user_data);
  auto it = c.streams.find(sid);
  if (it == c.streams.end()) return 0;
  auto& s = it->second;
  s.acked = std::max(s.acked, offset + len);
  while (!s.out.empty() && s.base + s.out.front().size() <= s.acked) {
    s.base += s.out.front().size();
    s.out.pop_front();
  }
  // A writer waiting for room gets half the buffer at once; one waiting
  // for the peer to have everything, the last acknowledgement.
  if ((s.wants_room && s.total - s.acked <= kSendBuffer / 2) || (s.wants_acked && s.acked >= s.total)) c.wake = true;
  return 0;
}

int stream_open_cb(ngtcp2_conn*, std::int64_t sid, void* user_data) {
  auto& c = state_of(user_data);
  c.streams[sid];
  // Only bidirectional streams opened by the peer are offered.
  if ((sid & 0x2) == 0) c.incoming.push_back(sid);
  c.wake = true;
  return 0;
}

int stream_close_cb(ngtcp2_conn*, std::uint32_t, std::int64_t sid, std::uint64_t, void* user_data, void*) {
  state_of(user_data).wake = true;
  auto& s = state_of(user_data).streams[sid];
  s.closed = true;
  s.in_fin = s.in_fin || !s.in_reset;
  return 0;
}

int stream_reset_cb(ngtcp2_conn*, std::int64_t sid, std::uint64_t, std::uint64_t code, void* user_data, void*) {
  state_of(user_data).streams[sid].in_reset = code;
  state_of(user_data).wake = true;
  return 0;
}

int stop_sending_cb(ngtcp2_conn*, std::int64_t sid, std::uint64_t, void* user_data, void*) {
  state_of(user_data).streams[sid].stopped = true;
  state_of(user_data).wake = true;
  return 0;
}

int recv_datagram_cb(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* user_data) {
  auto& c = state_of(user_data);
  // A reader that falls behind loses datagrams, never memory.
  if (c.datagrams.size() < kDatagramQueue) c.datagrams.emplace_back(data, data + len);
  c.wake = true;
  if (c.datagram_readers > 0) c.answer_soon = true;
  return 0;
}

int path_validation_cb(ngtcp2_conn*, std::uint32_t, const ngtcp2_path*, ngtcp2_path_validation_result res,
                       void* user_data) {
  auto& c = state_of(user_data);
  c.validated = res == NGTCP2_PATH_VALIDATION_RESULT_SUCCESS;
  c.wake = true;
  return 0;
}

int handshake_completed_cb(ngtcp2_conn*, void* user_data) {
  auto& c = state_of(user_data);
  gnutls_datum_t alpn{};
  if (gnutls_alpn_get_selected_protocol(c.tls, &alpn) != 0 ||
      std::string_view(reinterpret_cast<const char*>(alpn.data), alpn.size) != kAlpn)
    return NGTCP2_ERR_CALLBACK_FAILURE;
  if (!c.remote_key) return NGTCP2_ERR_CALLBACK_FAILURE;
  c.handshake_done = true;
  c.wake = true;
  if (c.server && !c.announced) {
    c.announced = true;
    --c.ep->handshaking;
    c.ep->changed = true;
    // Nobody takes them: closed once the packet is read.
    if (c.ep->accepted.size() >= kIncoming)
      c.unclaimed = true;
    else
      c.ep->accepted.emplace_back(std::make_shared<Connection>(c.shared_from_this()));
  }
  return 0;
}

// A stream the caller could not open may be opened now.
int more_streams_cb(ngtcp2_conn*, std::uint64_t, void* user_data) {
  state_of(user_data).wake = true;
  return 0;
}

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnState*>(ref->user_data)->conn; }

// The peer's certificate must carry an Ed25519 key, and when dialling, the
// key dialled.
int verify_peer(gnutls_session_t session) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto& c = *static_cast<ConnState*>(ref->user_data);
  auto refuse = [&](std::string text) {
    c.auth_failed = true;
    c.auth_text = std::move(text);
    return GNUTLS_E_CERTIFICATE_ERROR;
  };
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  if (!certs || count == 0) return refuse("the peer sent no certificate");
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return refuse("the peer's certificate does not read");
  struct Free {
    gnutls_x509_crt_t crt;
    ~Free() { gnutls_x509_crt_deinit(crt); }
  } free_it{crt};
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) < 0)
    return refuse("the peer's certificate does not read");
  if (gnutls_x509_crt_get_pk_algorithm(crt, nullptr) != GNUTLS_PK_EDDSA_ED25519)
    return refuse("the peer's certificate is not an Ed25519 key");
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) < 0 || x.size != 32) {
    gnutls_free(x.data);
    gnutls_free(y.data);
    return refuse("the peer's certificate is not an Ed25519 key");
  }
  PeerId key;
  std::memcpy(key.bytes.data(), x.data, 32);
  gnutls_free(x.data);
  gnutls_free(y.data);
  if (c.expected && *c.expected != key)
    return refuse(fmt::format("the peer proved key {}, not the key dialled ({})", key.segment(), c.expected->segment()));
  c.remote_key = key;
  return 0;
}

std::expected<void, Failure> setup_tls(ConnState& c) {
  auto fail = [](int rv) { return std::unexpected(Failure::of(Kind::Io, "TLS: " + gnutls_text(rv))); };
  int rv = gnutls_init(&c.tls, (c.server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA);
  if (rv < 0) return fail(rv);
  rv = c.server ? ngtcp2_crypto_gnutls_configure_server_session(c.tls) : ngtcp2_crypto_gnutls_configure_client_session(c.tls);
  if (rv != 0) return std::unexpected(Failure::of(Kind::Io, "TLS: the QUIC layer refused the session"));
  if ((rv = gnutls_priority_set_direct(c.tls, kPriority, nullptr)) < 0) return fail(rv);
  if ((rv = gnutls_credentials_set(c.tls, GNUTLS_CRD_CERTIFICATE, c.ep->identity->cred)) < 0) return fail(rv);
  if (c.server) gnutls_certificate_server_set_request(c.tls, GNUTLS_CERT_REQUIRE);
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(kAlpn.data())),
                      static_cast<unsigned>(kAlpn.size())};
  if ((rv = gnutls_alpn_set_protocols(c.tls, &alpn, 1, GNUTLS_ALPN_MANDATORY)) < 0) return fail(rv);
  c.ref.get_conn = get_conn;
  c.ref.user_data = &c;
  gnutls_session_set_ptr(c.tls, &c.ref);
  ngtcp2_conn_set_tls_native_handle(c.conn, c.tls);
  return {};
}

ngtcp2_callbacks callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server)
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = new_cid_cb;
  cb.remove_connection_id = remove_cid_cb;
  cb.recv_stream_data = recv_stream_data_cb;
  cb.acked_stream_data_offset = acked_cb;
  cb.stream_open = stream_open_cb;
  cb.stream_close = stream_close_cb;
  cb.stream_reset = stream_reset_cb;
  cb.stream_stop_sending = stop_sending_cb;
  cb.recv_datagram = recv_datagram_cb;
  cb.handshake_completed = handshake_completed_cb;
  cb.extend_max_local_streams_bidi = more_streams_cb;
  cb.path_validation = path_validation_cb;
  return cb;
}

void defaults(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = now_ts();
  settings.max_tx_udp_payload_size = kMaxUdp;
  settings.max_stream_window = 3 * kStreamWindow;
  settings.max_window = 3 * kConnWindow;
  settings.handshake_timeout = 10 * NGTCP2_SECONDS;
  // Pacing spreads the first flights over the first estimate of the round
  // trip: the standard's third of a second holds a handshake back by tens
  // of milliseconds. The first sample replaces it.
  settings.initial_rtt = 25 * NGTCP2_MILLISECONDS;
  // Every packet received is due for acknowledgement at once. The
  // transport puts an acknowledgement in a packet only once it is due, so
  // under its own delay (an eighth of the round trip) a reader's quick
  // answer left without one and a packet of its own followed. When it goes
  // is this layer's choice: with the answer of a reader that was waiting
  // (`kAnswerWait`), otherwise after each read of the socket, for all the
  // packets that read took.
  settings.ack_thresh = 1;
  ngtcp2_transport_params_default(&params);
  params.initial_max_stream_data_bidi_local = kStreamWindow;
  params.initial_max_stream_data_bidi_remote = kStreamWindow;
  params.initial_max_data = kConnWindow;
  params.initial_max_streams_bidi = 16;
  params.initial_max_streams_uni = 0;
  params.max_idle_timeout = 30 * NGTCP2_SECONDS;
  params.max_datagram_frame_size = 65535;
  params.active_connection_id_limit = 4;
}

std::shared_ptr<ConnState> new_conn(const std::shared_ptr<EndpointState>& ep, bool server, std::size_t socket,
                                    const SockAddrStorage& remote) {
  auto c = std::make_shared<ConnState>();
  c->ep = ep;
  c->server = server;
  c->socket = socket;
  c->local = from_sockaddr(reinterpret_cast<const sockaddr*>(&remote.ss)).is_relay() ? relay_local() : ep->bound[socket];
  c->remote = remote;
  c->timer.emplace(ep->rt->io());
  return c;
}

ngtcp2_path path_of(ConnState& c) {
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c.local.ss);
  path.local.addrlen = c.local.len;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&c.remote.ss);
  path.remote.addrlen = c.remote.len;
  return path;
}

void register_cid(ConnState& c, const ngtcp2_cid& cid) {
  std::string key(reinterpret_cast<const char*>(cid.data), cid.datalen);
  c.cids.push_back(key);
  c.ep->by_cid[key] = c.shared_from_this();
}

// A first packet of a connection a peer opens.
void accept_new(const std::shared_ptr<EndpointState>& ep, std::size_t socket, const SockAddrStorage& from,
                const std::uint8_t* data, std::size_t len) {
  if (ep->closing || ep->handshaking >= kIncoming) return;
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0) return;
  auto c = new_conn(ep, true, socket, from);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  defaults(settings, params);
  params.original_dcid = hd.dcid;
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  zelmor_mesh::crypto::random_bytes({scid.data, kCidLen});
  const auto cb = callbacks(true);
  const auto path = path_of(*c);
  if (ngtcp2_conn_server_new(&c->conn, &hd.scid, &scid, &path, hd.version, &cb, &settings, &params, nullptr,
                             c.get()) != 0)
    return;
  if (!setup_tls(*c)) return;
  register_cid(*c, scid);
  // The client's first id reaches this connection too until it learns ours.
  register_cid(*c, hd.dcid);
  ++ep->handshaking;
}

void receive(const std::shared_ptr<EndpointState>& ep, std::size_t socket, const SockAddrStorage& from,
             const std::uint8_t* data, std::size_t len, std::vector<std::shared_ptr<ConnState>>& touched) {
  ngtcp2_version_cid vc;
  const int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;
  std::string dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
  auto it = ep->by_cid.find(dcid);
  if (it == ep->by_cid.end()) {
    accept_new(ep, socket, from, data, len);
    it = ep->by_cid.find(dcid);
    if (it == ep->by_cid.end()) return;
  }
  auto c = it->second;
  if (c->ended) {
    // Late packets are answered with the close again, ever more sparsely:
    // when both ends closed at once, each would answer the other's close
    // for the whole closing period.
    ++c->late;
    if (!c->close_packet.empty() && (c->late & (c->late - 1)) == 0)
      send_packet(*c, c->close_packet.data(), c->close_packet.size());
    return;
  }
  SockAddrStorage remote = from;
  SockAddrStorage local =
      from_sockaddr(reinterpret_cast<const sockaddr*>(&from.ss)).is_relay() ? relay_local() : ep->bound[socket];
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local.ss);
  path.local.addrlen = local.len;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote.ss);
  path.remote.addrlen = remote.len;
  ngtcp2_pkt_info pi{};
  const int read = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, now_ts());
  if (read == NGTCP2_ERR_DRAINING) {
    end(*c, failure_of_close(*c));
  } else if (read == NGTCP2_ERR_CALLBACK_FAILURE && !c->handshake_done) {
    close_with(*c,
               [&] {
                 ngtcp2_connection_close_error ccerr;
                 ngtcp2_connection_close_error_default(&ccerr);
                 ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, GNUTLS_A_NO_APPLICATION_PROTOCOL,
                                                                             nullptr, 0);
                 return ccerr;
               }(),
               Failure::of(c->remote_key ? Kind::Tls : Kind::Authentication,
                           c->remote_key ? "the peer chose no application protocol of ours"
                                         : "the peer proved no key"));
  } else if (read != 0) {
    close_liberr(*c, read);
  } else if (c->unclaimed) {
    close_app(*c, 0, "");
  } else {
    ++c->unflushed;
    const auto* now = ngtcp2_conn_get_path(c->conn);
    if (now->remote.addrlen == remote.len && std::memcmp(now->remote.addr, &remote.ss, remote.len) == 0)
      c->heard = Clock::now();
    std::memcpy(&c->remote.ss, now->remote.addr, now->remote.addrlen);
    c->remote.len = now->remote.addrlen;
    std::memcpy(&c->local.ss, now->local.addr, now->local.addrlen);
    c->local.len = now->local.addrlen;
  }
  if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(c);
}

void read_sockets(std::weak_ptr<EndpointState> weak);
void answer_received(EndpointState& ep, std::vector<std::shared_ptr<ConnState>>& touched, Lock& lock);

void wait_sockets(const std::shared_ptr<EndpointState>& ep) {
  ep->polled->async_wait(asio::posix::descriptor_base::wait_read,
                         [weak = std::weak_ptr(ep)](const boost::system::error_code& ec) {
                           if (!ec) read_sockets(weak);
                         });
}

// Puts the socket in the workers' set for its next wake, or takes it out.
void watch_socket(EndpointState& ep, std::size_t index, bool on) {
  epoll_event event{};
  event.events = on ? EPOLLIN | EPOLLONESHOT : 0;
  event.data.u64 = index;
  (void)::epoll_ctl(ep.poller, EPOLL_CTL_MOD, ep.sockets[index], &event);
}

// Reads what waits on the socket (up to 256 packets) and answers it; lets
// the lock go. A read that finds fewer packets than it has room for found
// the socket empty, and no further read asks again.
void drain(const std::shared_ptr<EndpointState>& ep, std::size_t index, Lock& lock) {
  std::vector<std::shared_ptr<ConnState>> touched;
  const int fd = ep->sockets[index];
  std::array<mmsghdr, kInbox> msgs;
  std::array<iovec, kInbox> iov;
  std::array<SockAddrStorage, kInbox> from;
  for (std::size_t round = 0; round < 256 / kInbox; ++round) {
    for (std::size_t k = 0; k < kInbox; ++k) {
      iov[k] = {ep->inbox.get() + k * kInboxSlot, kInboxSlot};
      msgs[k] = {};
      msgs[k].msg_hdr.msg_name = &from[k].ss;
      msgs[k].msg_hdr.msg_namelen = sizeof from[k].ss;
      msgs[k].msg_hdr.msg_iov = &iov[k];
      msgs[k].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, msgs.data(), kInbox, MSG_DONTWAIT, nullptr);
    if (n <= 0) break;
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) {
      from[k].len = msgs[k].msg_hdr.msg_namelen;
      receive(ep, index, from[k], static_cast<const std::uint8_t*>(iov[k].iov_base), msgs[k].msg_len, touched);
    }
    if (static_cast<std::size_t>(n) < kInbox) break;
  }
  answer_received(*ep, touched, lock);
}

// Keeps the socket with the callers: out of the workers' set, with the tick
// running to give it back once it is left alone.
void hold_socket(EndpointState& ep, std::size_t index) {
  auto& hold = ep.holds[index];
  if (hold.held) return;
  hold.held = true;
  watch_socket(ep, index, false);
  if (!ep.ticking && ep.tick >= 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(kHoldTick).count();
    const itimerspec every{{0, ns}, {0, ns}};
    ep.ticking = ::timerfd_settime(ep.tick, 0, &every, nullptr) == 0;
  }
}

void release_socket(EndpointState& ep, std::size_t index) {
  ep.holds[index].held = false;
  watch_socket(ep, index, true);
}

// Gives every held socket no caller waits on back to the workers: for a
// caller about to wait for what the workers' reads bring.
void release_idle(EndpointState& ep) {
  for (std::size_t index = 0; index < ep.holds.size(); ++index)
    if (ep.holds[index].held && !(ep.direct.load() && ep.direct_socket.load() == index)) release_socket(ep, index);
}

// Waits on one of the endpoint's conditions for what the workers' reads bring.
std::cv_status wait_for(std::condition_variable& cv, EndpointState& ep, Lock& lock, Clock::time_point deadline) {
  release_idle(ep);
  if (deadline == Clock::time_point::max()) {
    cv.wait(lock);
    return std::cv_status::no_timeout;
  }
  return cv.wait_until(lock, deadline);
}

// Whether the callers keep the held socket: one waits on it, or one did
// within `kHoldIdle`.
bool kept(const EndpointState& ep, std::size_t index, Clock::time_point now) {
  return (ep.direct.load() && ep.direct_socket.load() == index) ||
         now - Clock::time_point(Clock::duration(ep.holds[index].waited.load())) < kHoldIdle;
}

// The tick: a held socket no caller has waited on for `kHoldIdle` goes back
// to the workers, after this worker reads what waits on it; the tick stops
// once no socket is held. Called without the lock.
void on_tick(const std::shared_ptr<EndpointState>& ep) {
  std::uint64_t expirations;
  (void)!::read(ep->tick, &expirations, sizeof expirations);
  auto now = Clock::now();
  bool any = false, due = false;
  for (std::size_t index = 0; index < ep->holds.size(); ++index) {
    if (!ep->holds[index].held.load()) continue;
    any = true;
    due = due || !kept(*ep, index, now);
  }
  if (any && !due) return;
  Lock lock(ep->mu);
  now = Clock::now();
  for (std::size_t index = 0; index < ep->holds.size(); ++index) {
    auto& hold = ep->holds[index];
    if (!hold.held || kept(*ep, index, now)) continue;
    // A caller that takes the socket meanwhile holds it again.
    hold.held = false;
    drain(ep, index, lock);
    lock.lock();
    if (!ep->holds[index].held) watch_socket(*ep, index, true);
  }
  if (ep->ticking && std::none_of(ep->holds.begin(), ep->holds.end(), [](const auto& h) { return h.held.load(); })) {
    const itimerspec off{};
    (void)::timerfd_settime(ep->tick, 0, &off, nullptr);
    ep->ticking = false;
  }
}

void read_sockets(std::weak_ptr<EndpointState> weak) {
  auto ep = weak.lock();
  if (!ep) return;
  std::array<epoll_event, 3> ready{};
  const int n = ::epoll_wait(ep->poller, ready.data(), static_cast<int>(ready.size()), 0);
  for (int i = 0; i < n; ++i) {
    const auto index = static_cast<std::size_t>(ready[static_cast<std::size_t>(i)].data.u64);
    if (index == kTickEvent) {
      on_tick(ep);
      continue;
    }
    Lock lock(ep->mu);
    // A socket the callers hold goes back to the workers through the tick.
    if (index >= ep->sockets.size() || ep->holds[index].held) continue;
    drain(ep, index, lock);
    lock.lock();
    if (!ep->holds[index].held) watch_socket(*ep, index, true);
  }
  wait_sockets(ep);
}

// Waits, under the lock, until something the callers of the connection wait
// for may have happened or the deadline passes. When no other caller does,
// this one waits on the connection's socket itself and reads what comes:
// the packet's wake and the answer then cost no thread hop.
std::cv_status await(ConnState& c, Lock& lock, Clock::time_point deadline) {
  if (deadline <= Clock::now()) return std::cv_status::timeout;
  auto& ep = *c.ep;
  const std::size_t index = c.socket;
  const bool relayed = from_sockaddr(reinterpret_cast<const sockaddr*>(&c.remote.ss)).is_relay();
  if (ep.bell < 0 || relayed || ep.closing || c.ended || index >= ep.sockets.size() || ep.direct.load())
    return wait_for(c.cv, ep, lock, deadline);
  ep.direct_socket = index;
  ep.direct = true;
  hold_socket(ep, index);
  const auto keep = c.ep;
  std::array<pollfd, 2> fds{pollfd{ep.sockets[index], POLLIN, 0}, pollfd{ep.bell, POLLIN, 0}};
  timespec wait{};
  const timespec* until = nullptr;
  if (deadline != Clock::time_point::max()) {
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    until = &wait;
  }
  lock.unlock();
  const int ready = ::ppoll(fds.data(), fds.size(), until, nullptr);
  if (ready > 0 && (fds[1].revents & POLLIN)) {
    std::uint64_t rung;
    (void)!::read(ep.bell, &rung, sizeof rung);
  }
  lock.lock();
  ep.direct = false;
  if (ready > 0 && (fds[0].revents & POLLIN)) {
    drain(keep, index, lock);
    lock.lock();
  }
  // The socket stays held for the next wait, given back by the tick; with
  // no tick running it goes back now.
  const auto now = Clock::now();
  ep.holds[index].waited = now.time_since_epoch().count();
  if (!ep.ticking) release_socket(ep, index);
  return now >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
}

// What the packets just received ask: sends, timers, then the wakes of
// whoever waits on what changed, after the lock is let go.
void answer_received(EndpointState& ep, std::vector<std::shared_ptr<ConnState>>& touched, Lock& lock) {
  for (auto& c : touched) {
    // A reader handed a datagram, or all the stream bytes it waited for,
    // often answers at once: its answer then carries the acknowledgement,
    // and the peer reads one packet, not two. Only for one packet, so that
    // a flow of them is acknowledged as the transport asks, and only while
    // nothing else waits to be sent.
    if (std::exchange(c->answer_soon, false) && c->unflushed == 1 && !c->ended && !has_output(*c)) {
      c->answer_by = Clock::now() + kAnswerWait;
      arm_at(*c, c->answer_by);
      continue;
    }
    flush(*c);
    arm(*c);
  }
  std::erase_if(touched, [](const auto& c) { return !take_wake(*c); });
  const bool changed = take_changed(ep);
  lock.unlock();
  wake(ep, touched, changed);
}

// Whether stream bytes, a stream's end or datagrams wait to be sent.
bool has_output(const ConnState& c) {
  return !c.datagrams_out.empty() || std::any_of(c.streams.begin(), c.streams.end(), [](const auto& s) {
    return s.second.sent < s.second.total || (s.second.fin && !s.second.fin_sent);
  });
}

// Bytes a writer hands to the stream, behind what waits unacknowledged.
void append(StreamState& s, std::span<const std::uint8_t> bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    if (s.out.empty() || s.out.back().size() >= kChunk) {
      // Chunks are reserved whole and never reallocated: the transport
      // points at their bytes until they are acknowledged.
      s.out.emplace_back();
      s.out.back().reserve(kChunk);
    }
    auto& chunk = s.out.back();
    const auto room = std::min(kChunk - chunk.size(), bytes.size() - put);
    chunk.insert(chunk.end(), bytes.begin() + static_cast<std::ptrdiff_t>(put),
                 bytes.begin() + static_cast<std::ptrdiff_t>(put + room));
    put += room;
    s.total += room;
  }
}

// After a call changed what a connection has to send. While the
// acknowledgement waits for a reader's answer, a read alone sends nothing:
// the window it opens goes with the answer.
void kick(ConnState& c) {
  if (c.answer_by == Clock::time_point::min() || Clock::now() >= c.answer_by || has_output(c)) {
    flush(c);
    arm(c);
  }
  if (take_wake(c)) notify(c);
  if (take_changed(*c.ep)) c.ep->cv.notify_all();
}

}  // namespace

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
  if (c.datagrams_out.size() >= kDatagramQueue) c.datagrams_out.pop_front();
  c.datagrams_out.emplace_back(bytes.begin(), bytes.end());
  kick(c);
  return {};
}

std::expected<std::optional<std::size_t>, Failure> Connection::recv_datagram(std::span<std::uint8_t> area,
                                                                             Deadline deadline) {
  auto& c = *state_;
  Lock lock(c.ep->mu);
  for (;;) {
    while (!c.datagrams.empty()) {
      auto d = std::move(c.datagrams.front());
      c.datagrams.pop_front();
      if (d.size() > area.size()) continue;
      std::copy(d.begin(), d.end(), area.begin());
      return d.size();
    }
    if (c.ended) return std::unexpected(*c.ended);
    ++c.datagram_readers;
    const auto status = await(c, lock, deadline);
    --c.datagram_readers;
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
                                                                 std::optional<SocketAddr> listen) {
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
    wanted.push_back(SocketAddr::v4(0, 0, 0, 0, 0));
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
    const auto sa = to_sockaddr(addr);
    if (!error && ::bind(socket, reinterpret_cast<const sockaddr*>(&sa.ss), sa.len) != 0) error = errno;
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
  std::vector<std::shared_ptr<ConnState>> touched;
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
  std::map<std::string, std::shared_ptr<ConnState>> all;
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

const PeerId& Endpoint::id() const { return state_->id; }

std::vector<SocketAddr> Endpoint::local_addrs() const {
  std::vector<SocketAddr> out;
  for (const auto& bound : state_->bound) out.push_back(from_sockaddr(reinterpret_cast<const sockaddr*>(&bound.ss)));
  return out;
}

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
    if (const int rv = ngtcp2_conn_client_new(&c->conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                              &params, nullptr, c.get());
        rv != 0)
      return std::unexpected(Failure::of(Kind::Io, fmt::format("dialling: {}", ngtcp2_strerror(rv))));
    if (auto tls = setup_tls(*c); !tls) return std::unexpected(tls.error());
    register_cid(*c, scid);
    kick(*c);
    while (!c->handshake_done && !c->ended)
      if (wait_for(c->cv, ep, lock, until) == std::cv_status::timeout) break;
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
