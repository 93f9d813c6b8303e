/*
 * Links a client to a relay by length-prefixed frames over TCP, plain or under TLS.
 * `Client::start` parses the URL and starts one thread, which dials, serves the connection and
 * dials again about a second after it ends. On each connection a Challenge is answered with a
 * signed Register, and only after Welcome do packets and offers reach the handlers or does `send`
 * queue a frame. That thread and the callers share `State` under its lock, which also keeps reads
 * and writes of the TLS session apart. The server's side of TLS and the registration check are
 * here too.
 */
#include "zelmor-mesh-kelp/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"
#include "ovanti-rt/realtime.hpp"
#include "zelmor-mesh-kelp/quic_library.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh_kelp::relay {

using zelmor_mesh::PeerId;
using Clock = std::chrono::steady_clock;

// A frame is one type byte, the body's length in four bytes, highest first, and the body: 300
// bytes of body give the length 00 00 01 2C. The length is not held against `kMaxFrame` here, but
// `take_frames` at the other end refuses a longer one, so callers must keep within it.
std::vector<std::uint8_t> encode(Type type, std::span<const std::uint8_t> body) {
  std::vector<std::uint8_t> out;
  out.reserve(5 + body.size());
  out.push_back(static_cast<std::uint8_t>(type));
  const auto n = static_cast<std::uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(n >> shift));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Puts the peer's 32-byte key ahead of the bytes, the layout that `split_keyed` takes apart.
std::vector<std::uint8_t> encode(Type type, const PeerId& key, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> body(key.bytes.begin(), key.bytes.end());
  body.insert(body.end(), bytes.begin(), bytes.end());
  return encode(type, body);
}

// Cuts the whole frames off the front of `buffer` and leaves an unfinished one for the next call.
// With 12 bytes buffered and a first body of 3, that frame takes 8 and the other 4 stay, too few
// for a header. An error leaves the buffer as it was, with no way to find the next frame, so the
// caller has to end the connection.
std::expected<std::vector<Frame>, std::string> take_frames(std::vector<std::uint8_t>& buffer) {
  std::vector<Frame> out;
  std::size_t at = 0;
  while (buffer.size() - at >= 5) {
    const std::uint8_t type = buffer[at];
    if (type < 1 || type > 7) return std::unexpected("not a relay frame: type " + std::to_string(type));
    std::uint32_t n = 0;
    for (int i = 1; i <= 4; ++i) n = (n << 8) | buffer[at + i];
    // Checked before the body is waited for, so a huge length is refused from its header alone
    // instead of being buffered for.
    if (n > kMaxFrame) return std::unexpected("relay frame too big: " + std::to_string(n) + " bytes");
    // Cannot wrap below zero, as the loop's condition guarantees at least 5 bytes from `at` on.
    if (buffer.size() - at - 5 < n) break;
    out.push_back({static_cast<Type>(type), {buffer.begin() + static_cast<std::ptrdiff_t>(at + 5),
                                             buffer.begin() + static_cast<std::ptrdiff_t>(at + 5 + n)}});
    at += 5 + n;
  }
  // Erased once after the loop rather than per frame, so the remaining bytes move only one time.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  return out;
}

// Signer and checker both build the signed bytes here, so they must change together. The label in
// front ties the signature to registration: one made over the bare nonce does not check.
std::vector<std::uint8_t> registration_message(std::span<const std::uint8_t> nonce) {
  std::vector<std::uint8_t> out(kRegisterLabel.size() + nonce.size());
  std::copy(kRegisterLabel.begin(), kRegisterLabel.end(), out.begin());
  std::copy(nonce.begin(), nonce.end(), out.begin() + static_cast<std::ptrdiff_t>(kRegisterLabel.size()));
  return out;
}

// The body of a Register frame: the 32-byte key, then the signature over the label and the nonce,
// 96 bytes in all as `check_registration` demands.
std::vector<std::uint8_t> registration(const zelmor_mesh::HubKey& key, std::span<const std::uint8_t> nonce) {
  const auto signature = key.sign(registration_message(nonce));
  std::vector<std::uint8_t> out(key.id().bytes.begin(), key.id().bytes.end());
  out.insert(out.end(), signature.begin(), signature.end());
  return out;
}

// Gives the key only when its owner signed this very nonce, so the caller must pass the nonce it
// sent on the same connection. The size is checked first, since the copy and the `subspan` below
// rely on it.
std::expected<PeerId, std::string> check_registration(std::span<const std::uint8_t> body,
                                                       std::span<const std::uint8_t> nonce) {
  if (body.size() != 96) return std::unexpected("a registration is a key and a signature");
  PeerId key;
  std::copy_n(body.begin(), 32, key.bytes.begin());
  if (!zelmor_mesh::crypto::verify(key.bytes, registration_message(nonce), body.subspan(32)))
    return std::unexpected("the registration's signature does not check");
  return key;
}

// The span given back points into `body` and lasts no longer than it. A body of exactly 32 bytes
// is a key with nothing after it, which is allowed.
std::optional<std::pair<PeerId, std::span<const std::uint8_t>>> split_keyed(std::span<const std::uint8_t> body) {
  if (body.size() < 32) return std::nullopt;
  PeerId key;
  std::copy_n(body.begin(), 32, key.bytes.begin());
  return std::make_pair(key, body.subspan(32));
}

// Makes an address out of a key, so that the same key gives the same address each time. The first
// 8 key bytes fill the address's last 8 and the next two make the port: 0x12 and 0x34 give 0x1234,
// or 4660. Keys that agree in their first 10 bytes would share one address.
quic::SocketAddr stand_in(const PeerId& key) {
  quic::SocketAddr out;
  out.v6 = true;
  out.ip[0] = 0x01;
  std::copy_n(key.bytes.begin(), 8, out.ip.begin() + 8);
  out.port = static_cast<std::uint16_t>(key.bytes[8] << 8 | key.bytes[9]);
  return out;
}

// Takes the scheme, host and port from a URL and gives the reason in words when it does not fit.
// The scheme sets the default port, which an explicit one then replaces.
std::expected<Target, std::string> target_of(std::string_view url) {
  const auto bad = [&](std::string_view why) {
    return std::unexpected(std::string("not a relay URL (") + std::string(why) + "): " + std::string(url));
  };
  Target out;
  std::string_view rest;
  if (url.starts_with("http://")) {
    rest = url.substr(7);
    out.port = 80;
  } else if (url.starts_with("https://")) {
    rest = url.substr(8);
    out.tls = true;
    out.port = 443;
  } else {
    return bad("not http or https");
  }
  // Path, query and fragment are cut off here and play no part in the target.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return bad("user info");
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("unclosed bracket");
    // The host is kept without its brackets, the form in which `getaddrinfo` and `inet_pton` take
    // an IPv6 address.
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return bad("bad port");
    if (!after.empty()) port = after.substr(1);
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    // The split is at the last colon, so `a:b:80` leaves `a:b` as the host. A colon still in it
    // means an IPv6 address without brackets, where host and port cannot be told apart.
    if (out.host.find(':') != std::string::npos) return bad("bad host");
  }
  if (out.host.empty()) return bad("empty host");
  if (authority.find(':') != std::string_view::npos && !authority.starts_with('[') && port.empty())
    return bad("bad port");
  if (!port.empty()) {
    // At most five digits reach `stoul`, so it can neither throw nor overflow; 99999 passes here
    // and falls to the range check below.
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return bad("bad port");
    const auto value = std::stoul(std::string(port));
    if (value == 0 || value > 65535) return bad("bad port");
    out.port = static_cast<std::uint16_t>(value);
  }
  // Looks at the whole URL, the ignored path included, as the text also goes into log lines.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return bad("white space or control character");
  return out;
}

// ---------------------------------------------------------------------------
// The channel

struct Channel::ServerCredentials {
  gnutls_certificate_credentials_t cred = nullptr;
  ~ServerCredentials() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};

struct Channel::Tls {
  gnutls_session_t session = nullptr;
  // A client's own trust; a server's is shared by its connections.
  gnutls_certificate_credentials_t own = nullptr;
  // Held because the session only points at the credentials: they must outlive it even if the
  // loader's own reference is gone.
  std::shared_ptr<ServerCredentials> server;
  bool done = false;
  // The length of a record the socket did not take: offered again as it
  // was, as TLS asks.
  std::size_t held = 0;
  ~Tls() {
    // The session goes first, since it still refers to the credentials freed after it.
    if (session) gnutls_deinit(session);
    if (own) gnutls_certificate_free_credentials(own);
  }
};

namespace {

std::string tls_error(std::string_view what, int rv) { return std::string(what) + ": " + gnutls_strerror(rv); }

// Why a handshake failed, in words; a certificate that does not check says
// what is wrong with it.
std::string handshake_error(gnutls_session_t session, int rv) {
  // Only this error comes with a verification status to print; any other gets the library's own
  // text.
  if (rv != GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) return tls_error("the TLS handshake failed", rv);
  const unsigned status = gnutls_session_get_verify_cert_status(session);
  gnutls_datum_t out{};
  std::string text = "its certificate does not check";
  if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
    std::string words(reinterpret_cast<const char*>(out.data), out.size);
    // The library allocated the text, so it is freed with the library's function, after the copy
    // above.
    gnutls_free(out.data);
    while (!words.empty() && (words.back() == ' ' || words.back() == '\0')) words.pop_back();
    text += ": " + words;
  }
  return text;
}

}  // namespace

// Loads a PEM certificate and key once for any number of `tls_server` connections. When a step
// fails, the shared object's destructor frees what was allocated.
std::expected<std::shared_ptr<Channel::ServerCredentials>, std::string> Channel::load_server(const std::string& cert,
                                                                                             const std::string& key) {
  // Opened ahead of the first TLS call. `tls_server` does not repeat this, because the credentials
  // it needs come from here.
  if (const auto& opened = quic_library::library().open(); !opened) return std::unexpected(opened.error());
  auto out = std::make_shared<ServerCredentials>();
  if (const int rv = gnutls_certificate_allocate_credentials(&out->cred); rv < 0) return std::unexpected(tls_error("TLS", rv));
  if (const int rv = gnutls_certificate_set_x509_key_file(out->cred, cert.c_str(), key.c_str(), GNUTLS_X509_FMT_PEM);
      rv < 0)
    return std::unexpected(tls_error("reading " + cert + " and " + key, rv));
  return out;
}

Channel::Channel() = default;
// Takes over the descriptor: from here on the channel closes it.
Channel::Channel(int fd) : fd_(fd) {}
Channel::Channel(Channel&& other) noexcept : fd_(std::exchange(other.fd_, -1)), tls_(std::move(other.tls_)) {}
Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    // The old session is let go before its descriptor is closed, as it holds that number as its
    // transport; the destructor keeps the same order.
    tls_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    tls_ = std::move(other.tls_);
  }
  return *this;
}
Channel::~Channel() {
  tls_.reset();
  if (fd_ >= 0) ::close(fd_);
}

// Runs the whole handshake before it returns, waiting on the socket between steps until
// `deadline`. The descriptor must be non-blocking, or a single step could wait past that time.
std::expected<Channel, std::string> Channel::tls_client(int fd, const std::string& host, quic::Deadline deadline) {
  // Made before anything can fail, so that each error return below closes the descriptor and frees
  // the session; the caller must not close it again.
  Channel out(fd);
  if (const auto& opened = quic_library::library().open(); !opened) return std::unexpected(opened.error());
  out.tls_ = std::make_unique<Tls>();
  auto& t = *out.tls_;
  int rv = gnutls_certificate_allocate_credentials(&t.own);
  if (rv < 0) return std::unexpected(tls_error("TLS", rv));
  // Tests trust a CA of their own through the variable the ecosystem's
  // tools read for the same purpose; everyone else the system's store.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    // The call gives the number of certificates read, so 0, a file without any, counts as a
    // failure too.
    if (gnutls_certificate_set_x509_trust_file(t.own, file, GNUTLS_X509_FMT_PEM) <= 0)
      return std::unexpected(std::string("the certificates in SSL_CERT_FILE (") + file + ") do not read");
  } else if (gnutls_certificate_set_x509_system_trust(t.own) <= 0) {
    return std::unexpected(std::string("the system's trusted certificates do not read"));
  }
  if ((rv = gnutls_init(&t.session, GNUTLS_CLIENT | GNUTLS_NONBLOCK)) < 0 ||
      (rv = gnutls_set_default_priority(t.session)) < 0 ||
      (rv = gnutls_credentials_set(t.session, GNUTLS_CRD_CERTIFICATE, t.own)) < 0)
    return std::unexpected(tls_error("TLS", rv));
  // A name goes in the server name extension; an address only in the check.
  std::array<std::uint8_t, 16> ip;
  if (::inet_pton(AF_INET, host.c_str(), ip.data()) != 1 && ::inet_pton(AF_INET6, host.c_str(), ip.data()) != 1)
    if ((rv = gnutls_server_name_set(t.session, GNUTLS_NAME_DNS, host.data(), host.size())) < 0)
      return std::unexpected(tls_error("TLS", rv));
  // Has the library check the chain and the host's name during the handshake itself, so a bad
  // certificate ends it and `handshake_error` can say why.
  gnutls_session_set_verify_cert(t.session, host.c_str(), 0);
  gnutls_transport_set_int(t.session, fd);
  // Turns off the library's own time limit; the deadline in the loop below is the one that counts.
  gnutls_handshake_set_timeout(t.session, 0);
  for (;;) {
    auto done = out.handshake();
    if (!done) return std::unexpected(done.error());
    if (*done) return out;
    // Whole milliseconds are counted, so 0.6 ms left is 0 and ends the wait. The check also keeps
    // a negative time from `poll`, which would take it as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(std::string("the TLS handshake timed out"));
    pollfd p{fd, static_cast<short>(out.wants_write() ? POLLOUT : POLLIN), 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

// Only prepares the session and never waits. The caller has to call `handshake` until it gives
// true, polling for what `wants_write` says in between.
std::expected<Channel, std::string> Channel::tls_server(int fd, const std::shared_ptr<ServerCredentials>& credentials) {
  Channel out(fd);
  out.tls_ = std::make_unique<Tls>();
  auto& t = *out.tls_;
  t.server = credentials;
  int rv = 0;
  if ((rv = gnutls_init(&t.session, GNUTLS_SERVER | GNUTLS_NONBLOCK)) < 0 ||
      (rv = gnutls_set_default_priority(t.session)) < 0 ||
      (rv = gnutls_credentials_set(t.session, GNUTLS_CRD_CERTIFICATE, credentials->cred)) < 0)
    return std::unexpected(tls_error("TLS", rv));
  // Clients are not asked for a certificate; a peer's key is proved by the signed registration
  // instead.
  gnutls_certificate_server_set_request(t.session, GNUTLS_CERT_IGNORE);
  gnutls_transport_set_int(t.session, fd);
  gnutls_handshake_set_timeout(t.session, 0);
  return out;
}

// True when the channel is ready for traffic, at once for a plain one; false means to call again
// when the socket is ready. Warnings that are not fatal also give false and do not end the
// connection.
std::expected<bool, std::string> Channel::handshake() {
  if (!tls_ || tls_->done) return true;
  const int rv = gnutls_handshake(tls_->session);
  if (rv == GNUTLS_E_SUCCESS) {
    tls_->done = true;
    return true;
  }
  if (rv == GNUTLS_E_AGAIN || rv == GNUTLS_E_INTERRUPTED || !gnutls_error_is_fatal(rv)) return false;
  return std::unexpected(handshake_error(tls_->session, rv));
}

// Matters only during the handshake: a direction of 1 means the library was stopped while sending.
bool Channel::wants_write() const { return tls_ && !tls_->done && gnutls_record_get_direction(tls_->session) == 1; }

// Gives how many bytes were taken, often fewer than offered; 0 means not now. The caller drops
// that many from the front and offers the rest again, with the front unchanged.
std::expected<std::size_t, std::string> Channel::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  if (!tls_) {
    const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EAGAIN || errno == EINTR) return 0;
    return std::unexpected(std::string(std::strerror(errno)));
  }
  auto& t = *tls_;
  // A refused record must be retried at its old length even if more bytes have been added since:
  // 100 bytes refused and grown to 300 are offered as 100 first. A new record takes at most 16384
  // bytes, the most TLS allows in one.
  const std::size_t len = t.held ? t.held : std::min<std::size_t>(bytes.size(), 16384);
  const auto n = gnutls_record_send(t.session, bytes.data(), len);
  if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
    t.held = len;
    return 0;
  }
  t.held = 0;
  if (n < 0) return std::unexpected(tls_error("TLS", static_cast<int>(n)));
  return static_cast<std::size_t>(n);
}

// Gives 0 when nothing is there yet, and an error for a failure or the peer's end, as "closed".
// `into` must not be empty, since a plain socket would then also return 0 and look closed.
std::expected<std::size_t, std::string> Channel::read(std::span<std::uint8_t> into) {
  if (!tls_) {
    const auto n = ::recv(fd_, into.data(), into.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    return std::unexpected(n == 0 ? std::string("closed") : std::string(std::strerror(errno)));
  }
  const auto n = gnutls_record_recv(tls_->session, into.data(), into.size());
  if (n > 0) return static_cast<std::size_t>(n);
  if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED || (n < 0 && !gnutls_error_is_fatal(static_cast<int>(n))))
    return 0;
  return std::unexpected(n == 0 ? std::string("closed") : tls_error("TLS", static_cast<int>(n)));
}

// ---------------------------------------------------------------------------
// The client

struct Client::State {
  std::string url;
  Target target;
  zelmor_mesh::HubKey key;
  Handlers handlers;
  // An eventfd that gets `serve` out of its poll, written by `queue` when bytes are left over and
  // by the client's destructor.
  int wake = -1;
  std::atomic<bool> stop{false};

  // Guards the fields below and each use of the channel's session by `serve` and by senders.
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  // The connection `serve` holds, while it holds one.
  Channel* channel = nullptr;
  bool registered = false;
  // The text of the last Welcome. It stays after the connection ends, unlike `registered`.
  std::optional<std::string> seen;
  // What the socket did not take yet; its frames leave whole and in order.
  std::vector<std::uint8_t> pending;

  State(std::string u, Target t, zelmor_mesh::HubKey k, Handlers h)
      : url(std::move(u)), target(std::move(t)), key(std::move(k)), handlers(std::move(h)) {}
  ~State() {
    if (wake >= 0) ::close(wake);
  }
};

namespace {

// The most bytes that may wait for the socket; a frame that would go over is dropped whole.
constexpr std::size_t kPendingLimit = 1 << 20;
constexpr auto kPing = std::chrono::seconds(2);

// A connected TCP socket to the target, or -1 after `limit`.
int dial(const Target& target, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(target.host.c_str(), std::to_string(target.port).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Tries the addresses in turn and goes on only while `fd` is negative, so each failure below
  // must set it back to -1 or a closed descriptor would be returned.
  for (addrinfo* at = found; at && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      fd = -1;
      continue;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    // Writable only means that the connection attempt is over; `SO_ERROR` tells whether it
    // succeeded.
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    // Small frames leave at once instead of waiting to be joined with later ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Writes what the socket takes now; the rest stays pending. Under the lock.
// A failed write shows again on the next read, which ends the connection.
void push(Client::State& s) {
  while (!s.pending.empty() && s.channel) {
    const auto n = s.channel->write(s.pending);
    if (!n || *n == 0) return;
    s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Call under the lock. Without a connection, or when the frame would take the waiting bytes over
// the limit, it is dropped without notice: 1,048,000 waiting and 1,000 more exceed 1,048,576.
// Dropping whole frames keeps the stream readable for the other end.
void queue(Client::State& s, std::span<const std::uint8_t> frame) {
  if (!s.channel || s.pending.size() + frame.size() > kPendingLimit) return;
  const bool was_empty = s.pending.empty();
  s.pending.insert(s.pending.end(), frame.begin(), frame.end());
  // Tried on the sender's own thread, so a frame the socket takes at once needs no wake of the
  // relay thread.
  push(s);
  // Wakes `serve` only when bytes start to wait, so that it polls for room to write. If some were
  // waiting already, it is doing so or has been woken.
  if (was_empty && !s.pending.empty()) {
    const std::uint64_t one = 1;
    (void)::write(s.wake, &one, sizeof one);
  }
}

// One registration and its traffic, until the connection ends or the
// client is released.
void serve(const std::shared_ptr<Client::State>& state, Channel channel) {
  auto& s = *state;
  const int fd = channel.fd();
  {
    const std::lock_guard held(s.lock);
    // Points at this function's own parameter, so it must be cleared under the lock before
    // returning, as the end does.
    s.channel = &channel;
    s.pending.clear();
  }
  std::vector<std::uint8_t> in;
  std::array<std::uint8_t, 16384> buf;
  // Marks the last ping only; other frames sent do not put off the next one.
  auto last_out = Clock::now();
  auto last_in = Clock::now();
  // This thread's own copy of the shared flag, read below without the lock.
  bool registered = false;
  while (!s.stop.load()) {
    bool out_waiting = false;
    {
      const std::lock_guard held(s.lock);
      out_waiting = !s.pending.empty();
    }
    // Room to write is asked for only while bytes wait, since an idle socket is nearly always
    // writable and the poll would return at once. The 200 ms limit lets pings and the silence
    // check run on a quiet link.
    std::array<pollfd, 2> polls{pollfd{fd, static_cast<short>(POLLIN | (out_waiting ? POLLOUT : 0)), 0},
                                pollfd{s.wake, POLLIN, 0}};
    ::poll(polls.data(), polls.size(), 200);
    if (polls[1].revents & POLLIN) {
      std::uint64_t ignored;
      (void)::read(s.wake, &ignored, sizeof ignored);
    }
    {
      const std::lock_guard held(s.lock);
      push(s);
    }
    // Read on every turn: TLS may hold a record the socket no longer shows.
    {
      // Under the lock: a TLS session is not read while another thread
      // writes to it.
      bool ended = false;
      std::size_t got = 0;
      {
        const std::lock_guard held(s.lock);
        for (;;) {
          const auto n = channel.read(buf);
          if (!n) ended = true;
          if (!n || *n == 0) break;
          got += *n;
          in.insert(in.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
        }
      }
      if (ended) break;
      if (got > 0) {
        last_in = Clock::now();
        // An unfinished frame stays in `in` for the next turn.
        auto frames = take_frames(in);
        if (!frames) break;
        bool refused = false;
        for (auto& frame : *frames) {
          // The challenge's body is the nonce to sign. Once welcomed, further challenges are
          // ignored.
          if (frame.type == Type::Challenge && !registered) {
            const auto reply = encode(Type::Register, registration(s.key, frame.body));
            const std::lock_guard held(s.lock);
            queue(s, reply);
          } else if (frame.type == Type::Welcome) {
            registered = true;
            const std::lock_guard held(s.lock);
            s.registered = true;
            s.seen = std::string(frame.body.begin(), frame.body.end());
            s.changed.notify_all();
          } else if (frame.type == Type::Refused) {
            // The frames left in this batch are still handled, then the connection ends and `run`
            // tries again later.
            refused = true;
          } else if (frame.type == Type::Packet && registered) {
            // Handlers run on this thread without the lock, so they may call `send`, but a slow
            // one holds up reading and pings. The span they get lies in `frame` and is gone after
            // the call. Bodies shorter than a key are skipped.
            if (auto keyed = split_keyed(frame.body); keyed && s.handlers.packet) s.handlers.packet(keyed->first, keyed->second);
          } else if (frame.type == Type::Offer && registered) {
            if (auto keyed = split_keyed(frame.body); keyed && s.handlers.offer)
              s.handlers.offer(keyed->first, std::string_view(reinterpret_cast<const char*>(keyed->second.data()),
                                                              keyed->second.size()));
          }
        }
        if (refused) break;
      }
    }
    // Any bytes received count as a sign of life, not only whole frames.
    if (Clock::now() - last_in > kSilence + kPing) break;
    if (Clock::now() - last_out > kPing) {
      last_out = Clock::now();
      const auto ping = encode(Type::Ping, std::span<const std::uint8_t>{});
      const std::lock_guard held(s.lock);
      queue(s, ping);
    }
  }
  // From here `send` drops its frames until the next Welcome. The waiters woken find `registered`
  // false and wait on until their deadline.
  const std::lock_guard held(s.lock);
  s.channel = nullptr;
  s.registered = false;
  s.pending.clear();
  s.changed.notify_all();
}

constexpr std::string_view kNoAnswer = "nothing answers";

// The connection to the relay, over TLS for "https://".
std::expected<Channel, std::string> reach(const Target& target) {
  constexpr auto kLimit = std::chrono::milliseconds(3000);
  // Set before dialling, so both steps draw on the same 3 seconds: a dial of 2 s leaves the
  // handshake 1 s.
  const auto until = Clock::now() + kLimit;
  const int fd = dial(target, kLimit);
  if (fd < 0) return std::unexpected(std::string(kNoAnswer));
  if (!target.tls) return Channel(fd);
  return Channel::tls_client(fd, target.host, until);
}

void run(const std::shared_ptr<Client::State>& state) {
  // A relayed link's units come in on this thread: at the priority of the
  // mesh thread that takes a direct path's, or a busy machine holds them
  // back here (a link through the relay heard 100 ms to 600 ms late, with
  // units lost, while its direct path ran clean).
  (void)ovanti_rt::realtime();
  std::string told;
  while (!state->stop.load()) {
    auto channel = reach(state->target);
    if (channel) {
      told.clear();
      serve(state, std::move(*channel));
    } else if (channel.error() != told) {
      // Said once per cause, not on every attempt, and again only after
      // the relay was reached in between.
      told = channel.error();
      ovanti_rt::log::write(ovanti_rt::log::Level::warn, "zelmor_mesh_kelp",
                            "mesh: the relay " + state->url + " is not used: " + told);
    }
    // A pause of 10 times 100 ms between connections, cut into steps so that a release is noticed
    // within about one of them.
    for (int i = 0; i < 10 && !state->stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

// Always gives a client. With a URL that does not parse, or when no thread can be started, it
// simply never registers, so callers learn of it through `registered` or `wait_registered`.
std::shared_ptr<Client> Client::start(std::string url, zelmor_mesh::HubKey key, Handlers handlers) {
  auto target = target_of(url);
  auto state = std::make_shared<State>(url, target.value_or(Target{}), std::move(key), std::move(handlers));
  state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  auto client = std::shared_ptr<Client>(new Client(state));
  if (!target) return client;
  try {
    // The thread holds the state and not the client, or the client's destructor, which stops the
    // thread, would never run.
    ovanti_base::threads::spawn("mesh-kelp-relay", [state] { run(state); }).detach();
  } catch (const std::system_error&) {
  }
  return client;
}

Client::~Client() {
  // Set before the wake, so that the woken thread sees it; the other way round it could poll once
  // more. The thread is not joined, so a handler may still be running after this returns, and
  // whichever of the two lets go last frees the state.
  state_->stop.store(true);
  const std::uint64_t one = 1;
  (void)::write(state_->wake, &one, sizeof one);
}

const std::string& Client::url() const { return state_->url; }

bool Client::registered() const {
  const std::lock_guard held(state_->lock);
  return state_->registered;
}

// False when the deadline passes first; true at once when already registered.
bool Client::wait_registered(quic::Deadline deadline) const {
  std::unique_lock held(state_->lock);
  return state_->changed.wait_until(held, deadline, [&] { return state_->registered; });
}

std::optional<std::string> Client::seen() const {
  const std::lock_guard held(state_->lock);
  return state_->seen;
}

// Gives no sign of whether the frame left: it is dropped while not registered or when too much is
// waiting. The frame is built before the lock is taken, to hold it for less time.
void Client::send(Type type, const PeerId& to, std::span<const std::uint8_t> bytes) {
  const auto frame = encode(type, to, bytes);
  const std::lock_guard held(state_->lock);
  if (state_->registered) queue(*state_, frame);
}

}  // namespace zelmor_mesh_kelp::relay
