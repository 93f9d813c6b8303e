// Sending and closing a connection, waking its callers, and its timer: the
// packets a connection has to send, laid out in bursts; the close from
// either end; the timer that fires what the transport has due.
#include <fmt/format.h>
#include <netinet/udp.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "zelmor-mesh-kelp/quic_state.hpp"

namespace zelmor_mesh_kelp::quic {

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

namespace {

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

}  // namespace

void send_packet(ConnState& c, const std::uint8_t* data, std::size_t len) {
  const auto remote = path_remote(c);
  if (from_sockaddr(remote.addr).is_relay()) return send_to(c, remote, data, len);
  const int fd = c.ep->sockets[c.socket];
  // A full socket buffer loses the packet as the network might: the
  // transport's loss recovery sends it again.
  (void)::sendto(fd, data, len, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&c.remote.ss), c.remote.len);
}

namespace {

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
      // A longer packet cannot join the burst: the burst leaves without
      // it, and it moves to the front to begin the next one.
      const std::size_t at = used;
      send();
      std::memmove(area, area + at, n);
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

}  // namespace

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

// Writes everything the connection has to send: the datagrams queued, then
// `fresh` (queued behind them when the congestion window stops it), stream
// data, acks, probes.
void flush(ConnState& c, std::optional<std::span<const std::uint8_t>> fresh) {
  if (c.ended) return;
  c.unflushed = 0;
  c.datagram_in = c.stream_in = false;
  c.answer_by = Clock::time_point::min();
  std::array<std::uint8_t, kMaxUdp> buf;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  for (auto& [id, s] : c.streams) s.blocked = false;
  const auto ts = now_ts();
  // Whether the datagram left (or can never leave) rather than waiting for
  // the window; false after the connection failed too.
  const auto write_datagram = [&](std::span<const std::uint8_t> datagram) {
    for (;;) {
      ngtcp2_vec vec{const_cast<std::uint8_t*>(datagram.data()), datagram.size()};
      int accepted = 0;
      const auto n = ngtcp2_conn_writev_datagram(c.conn, &ps.path, &pi, buf.data(), buf.size(), &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_NONE, 0, &vec, 1, ts);
      if (n == NGTCP2_ERR_INVALID_ARGUMENT) return true;
      if (n < 0) {
        close_liberr(c, static_cast<int>(n));
        return false;
      }
      if (n == 0) return false;
      send_to(c, ps.path.remote, buf.data(), static_cast<std::size_t>(n));
      if (accepted) return true;
    }
  };
  const auto now = Clock::now();
  while (!c.datagrams_out.empty() && now - c.datagrams_out.front().since > kDatagramAge) {
    c.datagrams_out.pop_front();
  }
  while (!c.datagrams_out.empty() && write_datagram(c.datagrams_out.front().bytes)) c.datagrams_out.pop_front();
  if (c.ended) return;
  if (fresh) {
    if (!c.datagrams_out.empty() || !write_datagram(*fresh)) {
      if (c.ended) return;
      if (c.datagrams_out.size() >= kDatagramQueue) c.datagrams_out.pop_front();
      c.datagrams_out.push_back({std::vector<std::uint8_t>(fresh->begin(), fresh->end()), now});
    }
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
  c.unpaced_at = ngtcp2_conn_get_expiry(c.conn);
  ngtcp2_conn_update_pkt_tx_time(c.conn, ts);
  const auto expiry = ngtcp2_conn_get_expiry(c.conn);
  c.paced_at = expiry < c.unpaced_at ? expiry : UINT64_MAX;
}

void forget(EndpointState& ep, ConnState& c) {
  for (const auto& cid : c.cids) ep.by_cid.erase(cid);
  c.cids.clear();
  ep.changed = true;
  if (c.timer) c.timer->cancel();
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

namespace {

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

}  // namespace

void arm(ConnState& c) {
  if (!c.timer) return;
  // What is due now (mostly the pacer's next send, which the transport
  // lets pass within a millisecond of its time) is handled here, by the
  // thread that made it due, rather than by a worker woken for it.
  for (int round = 0; round < 4 && !c.ended; ++round) {
    const auto ts = now_ts();
    const auto expiry = ngtcp2_conn_get_expiry(c.conn);
    if (expiry > ts + kPacingSlack) break;
    if (const int rv = ngtcp2_conn_handle_expiry(c.conn, ts); rv != 0) {
      close_liberr(c, rv);
      break;
    }
    // Only the pacer's time came, after a flush that left nothing to send:
    // it spaces nothing, and another flush would write nothing.
    if (expiry == c.paced_at && c.unpaced_at > ts && !has_output(c)) {
      c.paced_at = UINT64_MAX;
      continue;
    }
    flush(c);
  }
  const auto expiry = ngtcp2_conn_get_expiry(c.conn);
  const auto now = Clock::now();
  auto at = c.ended ? c.forget_at : expiry == UINT64_MAX ? now + std::chrono::hours(1) : from_ts(expiry);
  // While readers answer packet after packet, the timer stays within an
  // answer's wait: each packet's wait then finds it armed no later and
  // moves nothing, where moving it back from the transport's far time-outs
  // would cost the reader a cancelled wait at every packet.
  if (!c.ended && c.answer_waited + 2 * kAnswerWait > now) at = std::min(at, now + kAnswerWait);
  // So too while acknowledgements wait for a packet to ride on.
  if (!c.ended && c.ride_waited + 2 * kAckRide > now) at = std::min(at, now + kAckRide);
  arm_at(c, at);
}

void arm_at(ConnState& c, Clock::time_point at) {
  // A wait that ends no later serves: firing early only finds nothing due
  // and arms again. Moving it costs a worker's wake for the cancelled wait.
  if (at >= c.armed) return;
  c.armed = at;
  c.timer->expires_at(at);
  c.timer->async_wait([weak = c.weak_from_this()](const boost::system::error_code& ec) { on_timer(weak, ec); });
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

// After a call changed what a connection has to send, or with a datagram
// to send. While the acknowledgement waits for a reader's answer, a read
// alone sends nothing: the window it opens goes with the answer.
void kick(ConnState& c, std::optional<std::span<const std::uint8_t>> datagram) {
  if (datagram || c.answer_by == Clock::time_point::min() || Clock::now() >= c.answer_by || has_output(c)) {
    flush(c, datagram);
    arm(c);
  }
  if (take_wake(c)) notify(c);
  if (take_changed(*c.ep)) c.ep->cv.notify_all();
}

}  // namespace zelmor_mesh_kelp::quic
