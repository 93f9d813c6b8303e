// The QUIC platform's inner state and the steps its sources share: the
// endpoint's and its connections' state under the endpoint's lock, sending
// and timers (quic_send.cpp), the transport's callbacks and received packets
// (quic_transport.cpp), reading and waiting on the sockets
// (quic_sockets.cpp), the TLS layer (quic_tls.cpp) and the calls of
// quic.hpp (quic.cpp). Only these sources include it.
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/container/small_vector.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh-kelp/quic_library.hpp"

namespace zelmor_mesh_kelp::quic {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using Kind = Failure::Kind;
using Lock = std::unique_lock<std::mutex>;

// Connection ids this endpoint gives out: short-header packets carry no
// length, so every id of ours has this one length.
inline constexpr std::size_t kCidLen = 18;
// A stream's window, large enough for a whole 1 MiB frame and its length
// in flight; the transport grows it up to the maximum when the reader keeps up.
inline constexpr std::uint64_t kStreamWindow = 2 << 20;
inline constexpr std::uint64_t kConnWindow = 4 << 20;
// How many unacknowledged bytes a stream's writer may leave buffered.
inline constexpr std::size_t kSendBuffer = 1 << 20;
inline constexpr std::size_t kDatagramQueue = 1024;
// How long a datagram may wait for the congestion window: what it carries
// (a unit of audio, a timing ping, a signal) is of no use to the peer any
// later than a hub holds audio for, and waiting longer only delays every
// datagram behind it. A link whose window stays shut loses its datagrams
// rather than falling seconds behind.
inline constexpr std::chrono::milliseconds kDatagramAge{250};
// Incoming connections in their handshake, and outcomes nobody has taken
// yet: a peer's flood of first packets costs no more.
inline constexpr std::size_t kIncoming = 64;
// How long an incoming connection has for its handshake before it is
// dropped, and a dialled one for its own (the dial's deadline comes first).
inline constexpr ngtcp2_duration kIncomingHandshake = 5 * NGTCP2_SECONDS;
inline constexpr ngtcp2_duration kDialHandshake = 10 * NGTCP2_SECONDS;
inline constexpr std::size_t kMaxUdp = 1452;
// The sockets' buffers: a window's burst that lands while the reading
// worker waits for a processor is held, not dropped (the system caps it).
inline constexpr int kSocketBuffer = 4 << 20;
// A burst of full-size packets leaves in one call that the system cuts
// into datagrams: at most this many, under 64 KiB in all.
inline constexpr std::size_t kBurstPackets = 44;
inline constexpr std::size_t kChunk = 64 << 10;
// A waiting reader is woken once this much (or all it still needs) has
// come, not for every packet. Every stream the peer may open holding this
// much unread stays well inside the connection's window.
inline constexpr std::size_t kWakeRead = 64 << 10;
// How early the transport lets a paced packet go.
inline constexpr ngtcp2_duration kPacingSlack = NGTCP2_MILLISECONDS;
// How long a connection's acknowledgement waits for the answer of a reader
// woken with a datagram or with all the stream bytes it waited for.
inline constexpr auto kAnswerWait = std::chrono::milliseconds(2);
// How long the acknowledgement of a packet that brought a datagram and no
// stream bytes waits for a packet of this end to carry it (a mesh's units
// go both ways every few milliseconds): well inside the delay the
// transport tells the peer it may take.
inline constexpr auto kAckRide = std::chrono::milliseconds(16);
// A socket a caller waited on stays with the callers for their next wait
// while they come back within `kHoldIdle`; the endpoint's tick looks
// `kHoldTick` after the last wait on it ended and gives one left longer back
// to the workers. A link's reader waits on its socket nearly all the time,
// and ends a wait more often than that: the tick, pushed on by each, then
// wakes no worker, and a socket left alone waits a few milliseconds more for
// the workers.
inline constexpr auto kHoldIdle = std::chrono::microseconds(500);
inline constexpr auto kHoldTick = std::chrono::milliseconds(4);
// A socket read by a try for a datagram is not read again by the tries
// that follow within this span: the other links' tries of the same turn.
inline constexpr auto kPollAgain = std::chrono::microseconds(200);
// Packets one read takes from a socket, each in a slot of the largest size.
inline constexpr std::size_t kInbox = 8;
inline constexpr std::size_t kInboxSlot = 65536;
// The tick's mark in the poller's set, beside the sockets' indexes.
inline constexpr std::uint64_t kTickEvent = UINT64_MAX;
// A caller blocks in its read of the socket only for a wait this long or
// longer: the system rounds a socket's receive time-out up to its clock's
// tick (up to 10 ms), and a shorter wait polls to end on time.
inline constexpr auto kBlockingWait = std::chrono::milliseconds(20);
// The longest a blocking read waits before it looks again: a knock the
// system lost delays its caller no longer.
inline constexpr auto kBlockingMost = std::chrono::milliseconds(64);

inline ngtcp2_tstamp ts_of(Clock::time_point at) {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

inline ngtcp2_tstamp now_ts() { return ts_of(Clock::now()); }

inline Clock::time_point from_ts(ngtcp2_tstamp ts) {
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ts)));
}

struct SockAddrStorage {
  sockaddr_storage ss{};
  socklen_t len = 0;
};


SockAddrStorage to_sockaddr(const SocketAddr& addr);
SocketAddr from_sockaddr(const sockaddr* sa);

// The hub's certificate: self-signed, in memory, over its Ed25519 key.
struct Identity {
  gnutls_certificate_credentials_t cred = nullptr;
  ~Identity() {
    if (cred) gnutls_certificate_free_credentials(cred);
  }
};


// ---------------------------------------------------------------------------
// State

// The datagrams a connection received and nobody has read yet, oldest
// first, in buffers made once when its handshake is done: receiving one
// copies it into a free buffer and allocates nothing. With every buffer
// taken, or before there are any, a datagram is dropped.
class DatagramRing {
 public:
  void make() {
    if (slots_.empty()) slots_.resize(kDatagramQueue);
  }
  bool empty() const { return count_ == 0; }
  // False when no buffer is free or the datagram is over `kMaxDatagram`.
  bool push(std::span<const std::uint8_t> datagram) {
    if (count_ == slots_.size() || datagram.size() > kMaxDatagram) return false;
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    std::copy(datagram.begin(), datagram.end(), slot.bytes.begin());
    slot.len = datagram.size();
    ++count_;
    return true;
  }
  // The oldest datagram, copied into `area`, and its buffer freed; none
  // when it does not fit there, which drops it.
  std::optional<std::size_t> pop(std::span<std::uint8_t> area) {
    const Slot& slot = slots_[head_];
    head_ = (head_ + 1) % slots_.size();
    --count_;
    if (slot.len > area.size()) return std::nullopt;
    std::copy_n(slot.bytes.begin(), slot.len, area.begin());
    return slot.len;
  }

 private:
  struct Slot {
    std::array<std::uint8_t, kMaxDatagram> bytes;
    std::size_t len = 0;
  };
  std::vector<Slot> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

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
struct ConnState;

// The connections the packets of one read reached: nearly always one, kept
// without an allocation.
using Touched = boost::container::small_vector<std::shared_ptr<ConnState>, 4>;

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
  DatagramRing datagrams;
  // Callers waiting in `recv_datagram`, and whether a reader was handed a
  // datagram or its stream bytes since the last packets were read.
  int datagram_readers = 0;
  bool answer_soon = false;
  // One caller waiting in `recv_datagram` while none is queued lends its
  // area: the next datagram that fits is copied there from the packet, and
  // `datagram_given` is its length.
  bool datagram_lent = false;
  std::span<std::uint8_t> datagram_area;
  std::optional<std::size_t> datagram_given;
  // Packets read since the connection last wrote, whether they brought a
  // datagram or stream bytes; until when the acknowledgement of the one
  // read waits for the reader's answer, or for a packet to ride on.
  int unflushed = 0;
  bool datagram_in = false;
  bool stream_in = false;
  Clock::time_point answer_by = Clock::time_point::min();
  // When an acknowledgement last began to wait for a reader's answer, and
  // for a packet of this end to ride on.
  Clock::time_point answer_waited = Clock::time_point::min();
  Clock::time_point ride_waited = Clock::time_point::min();
  // Datagrams waiting for the congestion window, oldest dropped first,
  // each with when it was queued: one older than `kDatagramAge` is dropped.
  struct Waiting {
    std::vector<std::uint8_t> bytes;
    Clock::time_point since;
  };
  std::deque<Waiting> datagrams_out;
  // Wakes the callers waiting on this connection alone, when `wake` says
  // something they wait for happened.
  std::condition_variable cv;
  bool wake = false;
  std::optional<asio::steady_timer> timer;
  // When the pending wait of `timer` ends; max when none is pending.
  Clock::time_point armed = Clock::time_point::max();
  Clock::time_point forget_at = Clock::time_point::max();
  // The pacer's next time that the last flush set, while it is the
  // transport's earliest; and the earliest of its other times then.
  ngtcp2_tstamp paced_at = UINT64_MAX;
  ngtcp2_tstamp unpaced_at = UINT64_MAX;

  ~ConnState();
};

// Connections by the ids this endpoint gave out, looked up by the bytes of
// a packet's id without copying them.
using CidTable = std::map<std::string, std::shared_ptr<ConnState>, std::less<>>;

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
    // Where a system lets one, the caller blocks in its read of the socket
    // as a plain UDP receiver does, with no poll before it: what would ring
    // `bell` sends an empty datagram from `knocker` to `knock_at`, the
    // socket's own address, instead. -1 where it cannot.
    int knocker = -1;
    SockAddrStorage knock_at;
    // Knocks sent and not yet read; false once the system lost or refused
    // one (a firewall's rule), and the callers poll from then on.
    std::atomic<int> knocks_out{0};
    std::atomic<bool> knocks{false};
    // When a caller that tries for a datagram without waiting last read the
    // socket itself (`poll_socket`): while such tries come within `kHoldTick` no
    // caller waits on the socket, and a packet wakes no thread.
    std::atomic<Clock::rep> polled{0};
    // The receive time-out the socket holds for that blocking read.
    Clock::duration timeout{};
  };
  std::deque<Hold> holds;
  // The socket the caller waiting on one reads, while `direct`.
  std::atomic<std::size_t> direct_socket{0};
  // A timer in `poller`'s set that fires `kHoldTick` after the last wait on
  // a held socket ended, or every `kHoldTick` while several are held;
  // whether it is set, and whether to repeat.
  int tick = -1;
  bool ticking = false;
  bool tick_every = false;
  // When the tick set to fire once fires: the tries push it on only once it
  // is within `kHoldTick`, as a system call every turn would cost more than
  // the socket's later return.
  Clock::time_point tick_due = Clock::time_point::min();
  // Where a read lays out the packets it takes, `kInbox` slots.
  std::unique_ptr<std::uint8_t[]> inbox{new std::uint8_t[kInbox * kInboxSlot]};
  // Where a flush lays out its burst; whether the system refused to cut one.
  std::vector<std::uint8_t> burst = std::vector<std::uint8_t>(kBurstPackets * kMaxUdp);
  bool no_segments = false;
  std::vector<SockAddrStorage> bound;
  CidTable by_cid;
  std::deque<Incoming> accepted;
  Endpoint::RelaySend relay;
  // Incoming connections still in their handshake.
  std::size_t handshaking = 0;
  bool closing = false;
  // Set at close: the weak handle every handler starts from.
  std::weak_ptr<EndpointState> self;
  // A caller waits on a socket: what wakes a connection rings `bell` too,
  // or knocks on the socket while the caller blocks in its read (`knocked`).
  std::atomic<bool> direct{false};
  std::atomic<bool> knocked{false};
  int bell = -1;
  // Where the caller's blocking read lays out the packets it takes; apart
  // from `inbox`, which the workers fill under the lock meanwhile.
  std::unique_ptr<std::uint8_t[]> direct_inbox;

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
    for (const auto& hold : holds)
      if (hold.knocker >= 0) ::close(hold.knocker);
    if (tick >= 0) ::close(tick);
  }
};

// The TLS layer (quic_tls.cpp).
std::expected<std::unique_ptr<Identity>, Failure> make_identity(const HubKey& key);
std::expected<void, Failure> setup_tls(ConnState& c);

// Sending, closing and timers (quic_send.cpp).
const SockAddrStorage& relay_local();
void send_packet(ConnState& c, const std::uint8_t* data, std::size_t len);
Failure failure_of_close(ConnState& c);
void end(ConnState& c, Failure failure);
void close_with(ConnState& c, const ngtcp2_connection_close_error& ccerr, Failure failure);
void close_app(ConnState& c, std::uint64_t code, std::string_view reason);
void close_liberr(ConnState& c, int liberr);
void flush(ConnState& c, std::optional<std::span<const std::uint8_t>> fresh = std::nullopt);
void forget(EndpointState& ep, ConnState& c);
void notify(ConnState& c);
void wake(EndpointState& ep, std::span<const std::shared_ptr<ConnState>> conns, bool endpoint);
bool take_wake(ConnState& c);
bool take_changed(EndpointState& ep);
void arm(ConnState& c);
void arm_at(ConnState& c, Clock::time_point at);
bool has_output(const ConnState& c);
void append(StreamState& s, std::span<const std::uint8_t> bytes);
void kick(ConnState& c, std::optional<std::span<const std::uint8_t>> datagram = std::nullopt);

// The transport's callbacks and received packets (quic_transport.cpp).
ngtcp2_callbacks callbacks(bool server);
void defaults(ngtcp2_settings& settings, ngtcp2_transport_params& params);
std::shared_ptr<ConnState> new_conn(const std::shared_ptr<EndpointState>& ep, bool server, std::size_t socket,
                                    const SockAddrStorage& remote);
ngtcp2_path path_of(ConnState& c);
void register_cid(ConnState& c, const ngtcp2_cid& cid);
void receive(const std::shared_ptr<EndpointState>& ep, std::size_t socket, const SockAddrStorage& from,
             const std::uint8_t* data, std::size_t len, Touched& touched);

// Reading and waiting on the sockets (quic_sockets.cpp).
void wait_sockets(const std::shared_ptr<EndpointState>& ep);
std::cv_status wait_for(std::condition_variable& cv, EndpointState& ep, Lock& lock, Clock::time_point deadline);
std::cv_status await(ConnState& c, Lock& lock, Clock::time_point deadline);
void answer_received(EndpointState& ep, Touched& touched, Lock& lock);
// For a caller that tries for a datagram without waiting and comes back
// every turn (the mesh thread): reads what waits on the connection's socket,
// under the lock, and keeps the socket for such tries, out of the workers'
// set, while the callers that wait on the connection wait on its condition.
// What comes meanwhile waits on the socket for the next try, as a datagram
// in the connection's queue would. False when it read nothing, the socket
// being another caller's wait or the connection relayed.
bool poll_socket(ConnState& c, Lock& lock);
void set_knocker(EndpointState& ep, std::size_t index);
void ring(EndpointState& ep);

}  // namespace zelmor_mesh_kelp::quic
