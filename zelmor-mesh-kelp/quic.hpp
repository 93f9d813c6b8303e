// The QUIC platform under the mesh's default transport, on ngtcp2 and
// GnuTLS: endpoints bound to UDP sockets that dial a hub by its key and
// addresses and accept hubs that dial them, each connection authenticated
// both ways by the hubs' Ed25519 keys in a TLS 1.3 handshake under the one
// application protocol "zelmor/mesh/1", carrying bidirectional streams and
// unreliable datagrams, and closed with a code and a reason.
//
// Every call here may wait for the network and is made from a plain thread
// (the run time's own threads reach it through `real::Rt::block`). All of an
// endpoint's QUIC work (its packets, timers and every call on its
// connections and streams) runs under the endpoint's one lock, since ngtcp2's
// objects are not safe across threads; the run time's two workers read the
// sockets and fire the timers, except that a caller waiting to read reads
// its connection's socket itself while no other caller does, and keeps it
// for its next wait unless it stays away for half a millisecond.
//
// `Endpoint` (`bind` at one exact address, or an IPv4 and an IPv6 socket of
// the system's choosing; `connect` to a key at a list of addresses; `accept`
// giving each incoming connection's outcome, the connection or its failed
// handshake, with at most 64 in their handshake and 64 outcomes waiting (a
// connection beyond is closed, a failure beyond forgotten); `close` with a
// code and reason, waiting out the closing periods), `Connection`
// (`remote_key`, `path`, `open_bi`/`accept_bi`, datagrams of at most 1101
// bytes refused as `TooLarge`, `ConnectionLost` or `NotSupported` (up to 1024
// wait for the congestion window, the oldest dropped first), `close`,
// `closed`) and `Stream` (`read_exact`, `write_all` with 1 MiB unacknowledged
// at most, `try_write` that takes bytes only when that needs no wait,
// `finish`, `stopped`). TLS 1.3 alone under the ALPN "zelmor/mesh/1", both
// ends sending a self-signed certificate of the hub's Ed25519 key made in
// memory; each end takes only an Ed25519 key, the dialling end only the key
// dialled; `Failure` kinds tell a refused proof (`Authentication`, `Tls`) from
// the rest. Connection ids demultiplex one socket's connections; every ngtcp2
// and GnuTLS object of an endpoint is touched under the endpoint's one lock,
// by the run time's workers (socket reads, timers) and by the calling threads
// (streams, datagrams, dials), which wait on their connection's condition
// (accepting and closing on the endpoint's) and are woken, after the lock is
// let go, only for what they wait on. The workers wait on an epoll set of the
// sockets, each armed for one wake at a time; one caller at a time that waits
// to read a stream or a datagram takes its connection's socket out of that set
// and waits on the socket itself, reading whatever comes for any connection,
// so that a packet wakes that one thread and no worker. A caller that tries
// for a datagram without waiting, turn after turn (the mesh thread), reads
// the socket itself in its try and keeps it while its tries come within
// 4 ms: the callers waiting on its connections then wait on their
// conditions, and a packet wakes no thread at all. Where an empty
// datagram to the socket's own address arrives (loopback up, no firewall in
// the way), the wait is the socket's blocking read itself, as a plain UDP
// receiver's (one packet for a datagram's reader, which leaves what else came
// for its next wait or for the workers once it goes; a batch for a stream's),
// and every wake of a connection meanwhile knocks with such a datagram; the
// read looks again every 64 ms at most, and a socket whose knocks the system
// refuses or loses goes back to a poll of the socket and an eventfd that the
// wakes ring instead. Waits shorter than 20 ms poll as well. A datagram goes
// from the caller's bytes straight into its packet while none is queued, and
// from the packet straight into the area of a reader waiting for it. Timer
// expiries already due are handled by the thread that made them due; an
// acknowledgement of one packet waits up to 2 ms for the answer of a reader
// woken with a datagram or with all the stream bytes it waited for, a read
// sending nothing meanwhile; a closed connection answers late packets ever
// more sparsely; the sockets ask for 4 MiB buffers, and a stream's burst of
// full-size packets leaves in one call the system cuts into datagrams (one by
// one where it cannot).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmor-mesh/lib.hpp"

namespace zelmor_mesh_kelp::real {
class Rt;
}

namespace zelmor_mesh_kelp::quic {

using zelmor_mesh::HubKey;
using zelmor_mesh::PeerId;
using Deadline = std::chrono::steady_clock::time_point;

// The one application protocol every connection speaks.
inline constexpr std::string_view kAlpn = "zelmor/mesh/1";
// The largest datagram a connection sends: a medium byte and 1100 bytes.
inline constexpr std::size_t kMaxDatagram = 1101;

// An IPv4 or IPv6 socket address.
struct SocketAddr {
  std::array<std::uint8_t, 16> ip{};  // IPv4 in the first 4 bytes
  bool v6 = false;
  std::uint16_t port = 0;

  bool operator==(const SocketAddr&) const = default;
  // "10.0.0.1:5000", "[::1]:5000".
  std::string text() const;
  // The forms `text` writes; none for anything else.
  static std::optional<SocketAddr> parse(std::string_view text);
  static SocketAddr v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  bool is_loopback() const;
  // In the discard-only prefix 100::/64, which no host answers at: the
  // stand-in for a hub whose packets go through a relay.
  bool is_relay() const;
};

// Why a connection, a handshake or a stream operation failed. Callers tell
// failures apart by kind only; the text is the platform's sentence.
struct Failure {
  enum class Kind : std::uint8_t {
    // This end's check of the peer's certificate refused it: not Ed25519,
    // or (when dialling) not the key dialled.
    Authentication,
    // The TLS layer ended the handshake (here or at the peer): another
    // application protocol, no client certificate, no common algorithm.
    Tls,
    // Nothing answered in time, or the connection went idle.
    TimedOut,
    // The peer (or this end) closed the connection; `code` and `reason`
    // are the application's close.
    Closed,
    // The stream ended or was reset before the read was whole, or was
    // stopped before the write.
    Stream,
    // Anything else: a socket or protocol failure.
    Io,
  };
  Kind kind = Kind::Io;
  std::string text;
  std::uint64_t code = 0;
  std::string reason;

  static Failure of(Kind kind, std::string text) { return {kind, std::move(text), 0, {}}; }
};

// Why a datagram was not sent.
enum class DatagramError : std::uint8_t {
  // Over `kMaxDatagram`, or over what the peer takes; nothing was sent.
  TooLarge,
  // The connection is closed or lost.
  ConnectionLost,
  // The peer does not take datagrams.
  NotSupported,
};
std::string_view text_of(DatagramError error);

struct EndpointState;
struct ConnState;

// One bidirectional stream of a connection. Reads and writes may each be
// made from one thread at a time.
class Stream {
 public:
  Stream(std::shared_ptr<ConnState> conn, std::int64_t id) : conn_(std::move(conn)), id_(id) {}
  std::int64_t id() const { return id_; }

  // Fills `out` whole from the stream, waiting as long as it takes; fails
  // when the stream ends or is reset first, or the connection ends. Only
  // what the reader has taken is given back to the peer as window, so a
  // reader that stops stalls its writer.
  std::expected<void, Failure> read_exact(std::span<std::uint8_t> out);
  // Hands every byte to the stream, waiting while the unacknowledged bytes
  // fill the send buffer (1 MiB) under the peer's window.
  std::expected<void, Failure> write_all(std::span<const std::uint8_t> bytes);
  // Hands every byte to the stream and sends them when that needs no wait
  // at all: the connection's lock free at once, the connection running and
  // the send buffer with room for them. False, with nothing taken,
  // otherwise.
  bool try_write(std::span<const std::uint8_t> bytes);
  // Ends the sending half after what was written.
  std::expected<void, Failure> finish();
  // Waits until the peer has everything up to the end, or stopped or reset
  // the stream, or the connection ended, or the deadline passed; true in
  // the first two cases.
  bool stopped(Deadline deadline);

 private:
  std::shared_ptr<ConnState> conn_;
  std::int64_t id_;
};

// Which way the connection's packets go now.
struct Path {
  SocketAddr remote;
  // The packets go through a relay.
  bool relay = false;
};

// One QUIC connection after its handshake; shared by every holder and safe
// to call from several threads. Released by its last holder, it closes with
// code 0 and no reason unless it closed before.
class Connection {
 public:
  explicit Connection(std::shared_ptr<ConnState> state);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The key the peer proved in the handshake.
  const PeerId& remote_key() const;
  Path path() const;

  std::expected<Stream, Failure> open_bi();
  // The next stream the peer opened, waiting until one comes or the
  // deadline passes (`TimedOut`).
  std::expected<Stream, Failure> accept_bi(Deadline deadline);

  // Sends one unreliable datagram without waiting.
  std::expected<void, DatagramError> send_datagram(std::span<const std::uint8_t> bytes);
  // The next received datagram copied into `area`, waiting until one comes
  // or the deadline passes (none). A datagram longer than the area is
  // skipped. Fails once the connection has ended and nothing waits.
  std::expected<std::optional<std::size_t>, Failure> recv_datagram(std::span<std::uint8_t> area,
                                                                   Deadline deadline);

  // Dialling side only: validates the path to `to` (from the socket of its
  // family, or through the relay for a stand-in address) and moves the
  // connection onto it; false when the validation fails or the deadline
  // passes, the connection left on its path.
  bool migrate(const SocketAddr& to, Deadline deadline);
  // When a packet last came along the connection's current path.
  Deadline heard() const;
  // While on, the connection sends a keep-alive whenever it has been quiet
  // for a second, so that a path that stops answering shows in `heard`.
  void keep_alive(bool on);

  // Closes the connection with an application code and reason, at once.
  void close(std::uint64_t code, std::string_view reason);
  // Waits until the connection has ended (closed by either end or lost) or
  // the deadline passes; how it ended, or none while it runs.
  std::optional<Failure> closed(Deadline deadline) const;

 private:
  std::shared_ptr<ConnState> state_;
};

// The outcome of one incoming connection: the connection once its
// handshake is done, or why the handshake failed.
using Incoming = std::expected<std::shared_ptr<Connection>, Failure>;

// A bound endpoint: dials and accepts. Shared by every holder; released by
// the last, it closes like `close` without waiting.
class Endpoint {
 public:
  // Binds one socket at exactly `listen`, or when none is given an IPv4
  // and an IPv6 socket on every interface, under the hub's key: the IPv4
  // one on `port` (0: the system picks), the IPv6 one on the same port
  // where it is free. Fails with the system's text.
  static std::expected<std::shared_ptr<Endpoint>, Failure> bind(std::shared_ptr<real::Rt> rt, const HubKey& key,
                                                                std::optional<SocketAddr> listen,
                                                                std::uint16_t port = 0);
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // The bound sockets' addresses (the unspecified address where no exact
  // one was asked for).
  std::vector<SocketAddr> local_addrs() const;

  // Dials the hub with the key at its addresses, in order, each given an
  // equal share of the time left. Only that key is taken from the peer.
  std::expected<std::shared_ptr<Connection>, Failure> connect(const PeerId& key, std::span<const SocketAddr> addrs,
                                                              Deadline deadline);
  // The next incoming connection's outcome, each once, oldest first; none
  // when the deadline passes or the endpoint is closed.
  std::optional<Incoming> accept(Deadline deadline);

  // Hands every packet for a relay's stand-in address to `send` instead of
  // a socket; `send` runs under the endpoint's lock and must not wait.
  using RelaySend = std::function<void(const SocketAddr& to, std::span<const std::uint8_t> packet)>;
  void relay_through(RelaySend send);
  // A packet a relay brought from the stand-in address `from`.
  void relayed(const SocketAddr& from, std::span<const std::uint8_t> packet);
  // One byte to `to` from the socket of its family, which no QUIC end
  // reads: a router on the way then lets that address's packets in.
  void punch(const SocketAddr& to);

  // Closes every connection with the code and reason, gives the peers a
  // moment to hear it (at most until the deadline) and stops accepting.
  void close(std::uint64_t code, std::string_view reason, Deadline deadline);

  explicit Endpoint(std::shared_ptr<EndpointState> state);

 private:
  std::shared_ptr<EndpointState> state_;
};

}  // namespace zelmor_mesh_kelp::quic
