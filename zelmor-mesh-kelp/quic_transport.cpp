// What the transport asks of a connection: ngtcp2's callbacks, the
// settings every connection starts from, new connections dialled or
// accepted, and the packets the sockets bring.
#include <algorithm>
#include <cstring>

#include "zelmor-mesh-kelp/real.hpp"
#include "zelmor-mesh-kelp/quic_state.hpp"
#include "zelmor-mesh/crypto.hpp"

namespace zelmor_mesh_kelp::quic {

namespace {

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
  state_of(user_data).stream_in = true;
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
  if (c.datagram_lent && !c.datagram_given && len <= c.datagram_area.size()) {
    std::memcpy(c.datagram_area.data(), data, len);
    c.datagram_given = len;
  } else {
    // A reader that falls behind loses datagrams, never memory.
    c.datagrams.push({data, len});
  }
  c.datagram_in = true;
  // Only a reader waiting for datagrams is woken: the connection's other
  // waiters (a link's control reader) have nothing to do with one, and a
  // mesh's hundreds a second would each cost them a turn.
  if (c.datagram_readers > 0) c.wake = c.answer_soon = true;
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
  c.datagrams.make();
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

}  // namespace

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
  settings.handshake_timeout = kDialHandshake;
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
  // BBR's second version paces by the rate and round trip it measures and
  // keeps a window of at least four packets through a loss. On a wire that
  // drops a fifth of its packets at random, Cubic's window shut and its
  // probes backed off, and the first BBR cut its window to two packets at
  // a loss: when the few packets then in flight and their acknowledgements
  // were lost, nothing was left to acknowledge and no probe was due (the
  // transport times no probe for packets of datagrams alone), so the link
  // sent nothing until it was closed as silent, both ways at once, within
  // seconds of the loss beginning. Audio needs only its own steady rate.
  settings.cc_algo = NGTCP2_CC_ALGO_BBR2;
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

namespace {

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
  settings.handshake_timeout = kIncomingHandshake;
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

}  // namespace

void receive(const std::shared_ptr<EndpointState>& ep, std::size_t socket, const SockAddrStorage& from,
             const std::uint8_t* data, std::size_t len, Touched& touched) {
  ngtcp2_version_cid vc;
  const int rv = ngtcp2_pkt_decode_version_cid(&vc, data, len, kCidLen);
  if (rv != 0) return;
  const std::string_view dcid(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen);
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
  // The transport only reads the path it is given.
  const SockAddrStorage& remote = from;
  const SockAddrStorage& local =
      from_sockaddr(reinterpret_cast<const sockaddr*>(&from.ss)).is_relay() ? relay_local() : ep->bound[socket];
  ngtcp2_path path{};
  path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&local.ss));
  path.local.addrlen = local.len;
  path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(const_cast<sockaddr_storage*>(&remote.ss));
  path.remote.addrlen = remote.len;
  ngtcp2_pkt_info pi{};
  const auto at = Clock::now();
  const int read = ngtcp2_conn_read_pkt(c->conn, &path, &pi, data, len, ts_of(at));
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
      c->heard = at;
    std::memcpy(&c->remote.ss, now->remote.addr, now->remote.addrlen);
    c->remote.len = now->remote.addrlen;
    std::memcpy(&c->local.ss, now->local.addr, now->local.addrlen);
    c->local.len = now->local.addrlen;
  }
  if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(std::move(c));
}

}  // namespace zelmor_mesh_kelp::quic
