#include "zelmor-mesh-kelp/endpoint.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/log.hpp"

namespace zelmor_mesh_kelp::real {

namespace {

using Clock = std::chrono::steady_clock;
using zelmor_mesh::Link;
namespace trust = zelmor_mesh::trust;

// Closes a connection when its deadline passes, so that an exchange whose
// reads have no limit of their own ends in time.
class Guard {
 public:
  Guard(Rt& rt, const std::shared_ptr<quic::Connection>& conn, quic::Deadline deadline)
      : state_(std::make_shared<State>()),
        timer_(std::make_shared<boost::asio::steady_timer>(boost::asio::make_strand(rt.io()))) {
    timer_->expires_at(deadline);
    timer_->async_wait([state = state_, weak = std::weak_ptr(conn)](const boost::system::error_code& error) {
      if (error) return;
      const std::lock_guard held(state->lock);
      if (state->done) return;
      state->fired = true;
      if (auto conn = weak.lock()) conn->close(0, "timed out");
    });
  }
  ~Guard() {
    {
      const std::lock_guard held(state_->lock);
      state_->done = true;
    }
    boost::asio::post(timer_->get_executor(), [timer = timer_] { timer->cancel(); });
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  bool fired() const {
    const std::lock_guard held(state_->lock);
    return state_->fired;
  }

 private:
  struct State {
    std::mutex lock;
    bool done = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<boost::asio::steady_timer> timer_;
};

// The exchange's pieces on the link's stream: hellos as frames, whose
// payloads the transcripts cover, the rest unframed.
class Wire final : public trust::HandshakeWire {
 public:
  Wire(quic::Stream& stream, std::string addrs) : stream_(stream), addrs_(std::move(addrs)) {}

  std::expected<std::vector<std::uint8_t>, MeshError> send_hello(const trust::Hello& body) override {
    std::vector<std::uint8_t> payload = hello::Hello{addrs_, body}.encode();
    if (auto sent = write_frame(stream_, payload); !sent) return std::unexpected(sent.error());
    return payload;
  }
  std::expected<std::pair<trust::Hello, std::vector<std::uint8_t>>, MeshError> read_hello() override {
    auto payload = read_frame(stream_);
    if (!payload) return std::unexpected(payload.error());
    auto decoded = hello::Hello::decode(*payload);
    if (!decoded) return std::unexpected(decoded.error());
    theirs = *decoded;
    return std::make_pair(decoded->hello, std::move(*payload));
  }
  std::expected<void, MeshError> send(trust::Bytes bytes) override {
    if (auto sent = stream_.write_all(bytes); !sent) return std::unexpected(io(sent.error()));
    return {};
  }
  std::expected<void, MeshError> read(std::span<std::uint8_t> into) override {
    if (auto got = stream_.read_exact(into); !got) return std::unexpected(io(got.error()));
    return {};
  }

  std::optional<hello::Hello> theirs;

 private:
  quic::Stream& stream_;
  std::string addrs_;
};

// The interface addresses a socket on every interface is reached at, with
// its port: loopback only where there is nothing else.
std::vector<quic::SocketAddr> interface_addrs(bool v6, std::uint16_t port) {
  std::vector<quic::SocketAddr> out, loopback;
  ifaddrs* all = nullptr;
  if (::getifaddrs(&all) != 0) return out;
  for (ifaddrs* at = all; at; at = at->ifa_next) {
    if (!at->ifa_addr || at->ifa_addr->sa_family != (v6 ? AF_INET6 : AF_INET)) continue;
    quic::SocketAddr addr;
    addr.v6 = v6;
    addr.port = port;
    if (v6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(at->ifa_addr);
      // A link-local address needs its interface, which no ticket carries.
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
      std::memcpy(addr.ip.data(), &in6->sin6_addr, 16);
    } else {
      std::memcpy(addr.ip.data(), &reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr, 4);
    }
    auto& into = addr.is_loopback() ? loopback : out;
    if (std::find(into.begin(), into.end(), addr) == into.end()) into.push_back(addr);
  }
  ::freeifaddrs(all);
  return out.empty() ? loopback : out;
}

// Loopback reaches this machine alone: a hub with an address of either
// family beyond it lists no loopback one, not [::1] beside 10.0.0.5.
void loopback_only_alone(std::vector<quic::SocketAddr>& direct) {
  if (std::any_of(direct.begin(), direct.end(), [](const quic::SocketAddr& at) { return !at.is_loopback(); }))
    std::erase_if(direct, [](const quic::SocketAddr& at) { return at.is_loopback(); });
}

bool unspecified(const quic::SocketAddr& addr) {
  return std::all_of(addr.ip.begin(), addr.ip.begin() + (addr.v6 ? 16 : 4), [](std::uint8_t b) { return b == 0; });
}

// An offer: its kind ('o' from the dialler, 'a' the answer), then addresses.
std::vector<std::uint8_t> offer_of(char kind, const EndpointAddr& address) {
  const std::string text = ticket::addrs(EndpointAddr{address.key, {}, address.direct});
  std::vector<std::uint8_t> out(1 + text.size());
  out[0] = static_cast<std::uint8_t>(kind);
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}

// Opens this hub's router towards the addresses for a few seconds, so that
// packets from them get in.
void punch_for(const std::weak_ptr<quic::Endpoint>& weak, std::vector<quic::SocketAddr> to, Clock::duration span) {
  try {
    ovanti_base::threads::spawn("mesh-kelp-punch", [weak, to = std::move(to), span] {
      const auto until = Clock::now() + span;
      while (Clock::now() < until) {
        auto endpoint = weak.lock();
        if (!endpoint) return;
        for (const auto& addr : to) endpoint->punch(addr);
        endpoint.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

// The relay's side of a kelp endpoint: packets to and from stand-in
// addresses, and the offers of addresses with which links through the
// relay look for a direct path.
std::shared_ptr<relay::Client> start_home(const std::string& url, const zelmor_mesh::HubKey& key,
                                          const std::shared_ptr<quic::Endpoint>& endpoint,
                                          const std::shared_ptr<Relayed>& relayed) {
  std::weak_ptr<quic::Endpoint> weak = endpoint;
  auto client_slot = std::make_shared<std::weak_ptr<relay::Client>>();
  relay::Client::Handlers handlers;
  handlers.packet = [weak, relayed](const PeerId& from, std::span<const std::uint8_t> packet) {
    const auto stand_in = relay::stand_in(from);
    {
      const std::lock_guard held(relayed->lock);
      relayed->keys[stand_in] = from;
    }
    if (auto ep = weak.lock()) ep->relayed(stand_in, packet);
  };
  handlers.offer = [weak, relayed, client_slot, key_id = key.id()](const PeerId& from, std::string_view offer) {
    if (offer.empty()) return;
    auto addrs = ticket::parse_addrs(from, offer.substr(1));
    if (!addrs) return;
    if (offer[0] == 'a') {
      // An answer to this hub's offer: its mover takes it.
      const std::lock_guard held(relayed->lock);
      relayed->offers[from] = addrs->direct;
      relayed->offered.notify_all();
      return;
    }
    auto ep = weak.lock();
    auto client = client_slot->lock();
    if (!ep || !client) return;
    // The dialling side moves the connection; this side opens its router
    // to the dialler's addresses and says where it may be reached.
    punch_for(weak, addrs->direct, std::chrono::seconds(5));
    EndpointAddr mine{key_id, {}, {}};
    for (const auto& bound : ep->local_addrs())
      for (const auto& at : unspecified(bound) ? interface_addrs(bound.v6, bound.port) : std::vector{bound})
        mine.direct.push_back(at);
    loopback_only_alone(mine.direct);
    if (auto seen = client->seen())
      if (auto at = quic::SocketAddr::parse(*seen))
        for (const auto& bound : ep->local_addrs())
          if (bound.v6 == at->v6) {
            at->port = bound.port;
            mine.direct.push_back(*at);
            break;
          }
    client->send(relay::Type::Offer, from, offer_of('a', mine));
  };
  auto client = relay::Client::start(url, key, std::move(handlers));
  *client_slot = client;
  endpoint->relay_through([relayed, client](const quic::SocketAddr& to, std::span<const std::uint8_t> packet) {
    std::optional<PeerId> key;
    {
      const std::lock_guard held(relayed->lock);
      if (auto found = relayed->keys.find(to); found != relayed->keys.end()) key = found->second;
    }
    if (key) client->send(relay::Type::Packet, *key, packet);
  });
  return client;
}

}  // namespace

namespace {

enum class Search { moved, not_found, ended };

// One search for a direct path: offers this hub's addresses through the
// relay, takes the peer's, and moves the connection onto the first that
// validates, the relay staying the path until then. `ended` when the link
// or the relay's client is gone.
Search move_direct(const std::weak_ptr<quic::Connection>& weak, const std::weak_ptr<quic::Endpoint>& endpoint,
                   const std::weak_ptr<relay::Client>& home, Relayed& relayed, const EndpointAddr& peer,
                   const std::vector<std::uint8_t>& offer) {
  if (auto client = home.lock())
    client->send(relay::Type::Offer, peer.key, offer);
  else
    return Search::ended;
  const auto until = Clock::now() + kDirectSearch;
  std::vector<quic::SocketAddr> candidates = peer.direct;
  {
    std::unique_lock held(relayed.lock);
    relayed.offered.wait_until(held, Clock::now() + kReachLimit, [&] { return relayed.offers.contains(peer.key); });
    if (auto found = relayed.offers.find(peer.key); found != relayed.offers.end()) {
      // The addresses the peer offered now come first, the one its relay
      // saw (offered last) before its interfaces'.
      std::vector<quic::SocketAddr> offered(found->second.rbegin(), found->second.rend());
      for (const auto& at : candidates)
        if (std::find(offered.begin(), offered.end(), at) == offered.end()) offered.push_back(at);
      candidates = std::move(offered);
      relayed.offers.erase(found);
    }
  }
  // Another hub's loopback address is this hub's own, unless this hub
  // listens on loopback too.
  const auto ep = endpoint.lock();
  const auto mine = ep ? ep->local_addrs() : std::vector<quic::SocketAddr>{};
  if (!std::any_of(mine.begin(), mine.end(), [](const quic::SocketAddr& at) { return at.is_loopback(); }))
    std::erase_if(candidates, [](const quic::SocketAddr& at) { return at.is_loopback(); });
  if (candidates.empty()) return Search::not_found;
  while (Clock::now() < until) {
    for (const auto& at : candidates) {
      auto conn = weak.lock();
      if (!conn || conn->closed(Clock::now())) return Search::ended;
      if (ep) ep->punch(at);
      if (conn->migrate(at, std::min(until, Clock::now() + std::chrono::seconds(1)))) return Search::moved;
    }
    // A migration refused at once (the handshake not yet confirmed, no
    // spare connection id) is tried again shortly.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Search::not_found;
}

// Waits `pause` while the link lives; false when it ended first.
bool linger(const std::weak_ptr<quic::Connection>& weak, std::chrono::seconds pause) {
  for (const auto until = Clock::now() + pause; Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto conn = weak.lock();
    if (!conn || conn->closed(Clock::now())) return false;
  }
  return true;
}

// Watches a link that went direct; when its path stops answering while
// the relay still does, moves it back onto the relay. True once back; false
// when the link ended first.
bool fall_back(const std::weak_ptr<quic::Connection>& weak, const std::weak_ptr<relay::Client>& home,
               Relayed& relayed, const PeerId& peer) {
  if (auto conn = weak.lock()) conn->keep_alive(true);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto conn = weak.lock();
    if (!conn || conn->closed(Clock::now())) return false;
    if (conn->path().relay) return true;
    if (Clock::now() - conn->heard() < kDirectSilence) continue;
    const auto client = home.lock();
    if (!client || !client->registered()) continue;
    {
      const std::lock_guard held(relayed.lock);
      relayed.keys[relay::stand_in(peer)] = peer;
    }
    if (conn->migrate(relay::stand_in(peer), Clock::now() + kReachLimit)) {
      // The relay answers for a quiet link.
      conn->keep_alive(false);
      ovanti_rt::log::write(ovanti_rt::log::Level::info, "zelmor_mesh_kelp",
                            "mesh: the link to " + peer.segment() +
                                " went back onto the relay: its direct path stopped answering");
      return true;
    }
  }
}

}  // namespace

// The dialling side of a link to a hub on the same relay: through the
// relay, looks for a direct path, and again after a pause while none is
// found (a path that comes back later, a router that opens); on a direct
// path, gives the link back to the relay when that path dies, then looks
// again.
void Me::find_direct(const std::shared_ptr<quic::Connection>& conn, const EndpointAddr& peer) const {
  if (!home) return;
  auto offer = offer_of('o', address());
  try {
    ovanti_base::threads::spawn("mesh-kelp-direct", [weak = std::weak_ptr(conn), endpoint = std::weak_ptr(endpoint),
                                                     home = std::weak_ptr(home), relayed = relayed, peer,
                                                     offer = std::move(offer)] {
      // A link that started direct (the relay not yet reached) is watched
      // from the start.
      auto conn = weak.lock();
      bool on_relay = conn && conn->path().relay;
      conn.reset();
      auto pause = kDirectRetry;
      for (;;) {
        if (on_relay) {
          const Search found = move_direct(weak, endpoint, home, *relayed, peer, offer);
          if (found == Search::ended) return;
          if (found == Search::not_found) {
            if (!linger(weak, pause)) return;
            pause = std::min(pause * 2, std::chrono::seconds(kDirectRetryLongest));
            continue;
          }
          pause = kDirectRetry;
        }
        if (!fall_back(weak, home, *relayed, peer.key)) return;
        on_relay = true;
      }
    }).detach();
  } catch (const std::system_error&) {
  }
}

EndpointAddr Me::address() const {
  EndpointAddr out{key.id(), {}, {}};
  const bool registered = home && home->registered();
  if (registered) out.relays.push_back(home->url());
  const auto bound_addrs = endpoint->local_addrs();
  for (const auto& bound : bound_addrs) {
    const auto each = unspecified(bound) ? interface_addrs(bound.v6, bound.port) : std::vector{bound};
    for (const auto& addr : each)
      if (std::find(out.direct.begin(), out.direct.end(), addr) == out.direct.end()) out.direct.push_back(addr);
  }
  loopback_only_alone(out.direct);
  // The relay sees the router's address on its TCP connection; a router
  // that keeps ports maps the UDP socket's port alike.
  if (auto seen = registered ? home->seen() : std::nullopt)
    if (auto at = quic::SocketAddr::parse(*seen))
      for (const auto& bound : bound_addrs)
        if (bound.v6 == at->v6) {
          at->port = bound.port;
          if (std::find(out.direct.begin(), out.direct.end(), *at) == out.direct.end()) out.direct.push_back(*at);
          break;
        }
  return out;
}

std::expected<std::pair<std::unique_ptr<Link>, std::string>, MeshError> Me::open(
    const EndpointAddr& peer, std::string_view session, const std::optional<Token>& token,
    quic::Deadline deadline) const {
  const auto timed_out = [&] { return MeshError::unreachable(peer.key.segment(), "timed out"); };
  // Through the relay both hubs share first, which any router lets
  // through; a direct path is looked for once the link stands. A ticket
  // made before this hub had its relay of now (or with another) still
  // reaches the peer there when its direct addresses do not answer.
  std::vector<quic::SocketAddr> addrs;
  const bool named_relay =
      home && std::find(peer.relays.begin(), peer.relays.end(), home->url()) != peer.relays.end();
  const bool shared_relay = named_relay || (home && home->registered());
  if (shared_relay) {
    const std::lock_guard held(relayed->lock);
    relayed->keys[relay::stand_in(peer.key)] = peer.key;
  }
  if (named_relay && home->registered()) addrs.push_back(relay::stand_in(peer.key));
  addrs.insert(addrs.end(), peer.direct.begin(), peer.direct.end());
  if (!named_relay && shared_relay) addrs.push_back(relay::stand_in(peer.key));
  auto conn = endpoint->connect(peer.key, addrs, deadline);
  if (!conn) return std::unexpected(refused(peer.key, conn.error()));
  if ((*conn)->remote_key() != peer.key) return std::unexpected(MeshError::forged(peer.key.segment()));
  const Guard guard(*rt, *conn, deadline);
  auto stream = (*conn)->open_bi();
  if (!stream) return std::unexpected(guard.fired() ? timed_out() : io(stream.error()));
  Wire wire(*stream, ticket::addrs(address()));
  // The other key is named by the dialled one, which the caller knows.
  auto opened = trust::dial(wire, key, name, session, token, peer.key,
                            [](const trust::Hello&) { return MeshError::forged({}); });
  if (!opened) {
    if (guard.fired()) return std::unexpected(timed_out());
    if (opened.error().kind() == MeshError::Kind::Forged && opened.error().text().empty())
      return std::unexpected(MeshError::forged(peer.key.segment()));
    return std::unexpected(opened.error());
  }
  std::string their_name = opened->hello.name;
  if (shared_relay) find_direct(*conn, peer);
  return std::make_pair(KelpLink::open(*conn, *stream, *wire.theirs, rt), std::move(their_name));
}

std::expected<std::unique_ptr<Link>, MeshError> Me::answer(std::shared_ptr<quic::Connection> conn,
                                                           quic::Deadline deadline) const {
  const Guard guard(*rt, conn, deadline);
  auto stream = conn->accept_bi(deadline);
  if (!stream) return std::unexpected(io(stream.error()));
  Wire wire(*stream, ticket::addrs(address()));
  auto theirs = wire.read_hello();
  if (!theirs) return std::unexpected(theirs.error());
  const auto& [dialler, a] = *theirs;
  // The hello's frame and the signature over both hellos leave in one write.
  const std::vector<std::uint8_t> b = hello::Hello{ticket::addrs(address()), trust::Hello::make(key, name, "")}.encode();
  if (b.size() > zelmor_mesh::kMaxControl) return std::unexpected(MeshError::too_big(b.size(), zelmor_mesh::kMaxControl));
  std::vector<std::uint8_t> reply = framed(b, 64);
  const auto signature_out = trust::prove(key, 1, a, b);
  reply.insert(reply.end(), signature_out.begin(), signature_out.end());
  if (auto sent = wire.send(reply); !sent) return std::unexpected(sent.error());
  std::array<std::uint8_t, 96> block{};
  if (auto got = wire.read(block); !got) return std::unexpected(got.error());
  const auto signature = std::span(block).first(64);
  const auto proof = std::span(block).subspan(64);

  std::expected<void, MeshError> outcome;
  if (dialler.key != conn->remote_key())
    outcome = std::unexpected(MeshError::forged(dialler.key.segment()));
  else
    outcome = trust::check(dialler.key, 0, a, b, signature);
  if (outcome) {
    const std::lock_guard held(admission->lock);
    outcome = admission->admission.let_in(dialler.key, dialler.session, proof, a, b);
  }
  // The hub that invited says whom it let in, and whom it refused and why.
  const std::string who = fmt::format("{} ({})", dialler.name, dialler.key.segment());
  if (!outcome)
    ovanti_rt::log::write(ovanti_rt::log::Level::info, "zelmor_mesh_kelp",
                          fmt::format("mesh: {} refused: {}", who, outcome.error().message()));
  else if (dialler.session.empty())
    ovanti_rt::log::write(ovanti_rt::log::Level::info, "zelmor_mesh_kelp", fmt::format("mesh: {} let in, admitted here", who));
  else
    ovanti_rt::log::write(ovanti_rt::log::Level::info, "zelmor_mesh_kelp",
                          fmt::format("mesh: {} let in by its ticket for \"{}\"", who, dialler.session));
  const std::array<std::uint8_t, 1> verdict{trust::verdict_of(outcome)};
  if (auto sent = wire.send(verdict); !sent) return std::unexpected(sent.error());
  if (!outcome) {
    // The dialler reads the verdict and closes; until then the connection stays.
    if (stream->finish()) conn->closed(deadline);
    return std::unexpected(outcome.error());
  }
  if (auto addr = ticket::parse_addrs(dialler.key, wire.theirs->addrs)) {
    auto table = known->lock();
    Known& record = (*table)[dialler.key];
    record.name = dialler.name;
    record.address = std::move(*addr);
  }
  return KelpLink::open(conn, *stream, *wire.theirs, rt);
}

namespace {

void answer_one(const Me& me, std::shared_ptr<quic::Connection> conn,
                const std::shared_ptr<KelpEndpoint::Incoming>& incoming) {
  auto link = me.answer(std::move(conn), Clock::now() + kAnswerLimit);
  if (!link) return;
  std::unique_ptr<Link> dropped;
  const std::lock_guard held(incoming->lock);
  if (incoming->open && incoming->links.size() < kWaitingLinks) {
    incoming->links.push_back(std::move(*link));
    incoming->waiting.store(incoming->links.size(), std::memory_order_relaxed);
  } else
    dropped = std::move(*link);
}

void accept_loop(const Me& me, const std::shared_ptr<KelpEndpoint::Incoming>& incoming) {
  for (;;) {
    auto next = me.endpoint->accept(Clock::now() + std::chrono::seconds(1));
    if (!next) {
      const std::lock_guard held(incoming->lock);
      if (!incoming->open) return;
      continue;
    }
    // A failed handshake is nobody's business but the peer's.
    if (!*next) continue;
    auto conn = std::move(**next);
    if (incoming->answering.load() >= kAnswering) continue;
    ++incoming->answering;
    try {
      ovanti_base::threads::spawn("mesh-kelp-hello", [me, conn, incoming]() mutable {
        answer_one(me, std::move(conn), incoming);
        --incoming->answering;
      }).detach();
    } catch (const std::system_error&) {
      --incoming->answering;
    }
  }
}

// Takes the lock, or only tries it; false when it is held and may not wait.
bool take(std::unique_lock<std::mutex>& held, bool wait) {
  if (!wait) return held.try_lock();
  held.lock();
  return true;
}

}  // namespace

std::expected<std::shared_ptr<KelpEndpoint>, MeshError> KelpEndpoint::bind(zelmor_mesh::HubKey key, std::string name,
                                                                           Options options) {
  auto rt = Rt::make();
  if (!rt) return std::unexpected(rt.error());
  if (options.relays.kind == Relays::Kind::Urls)
    for (const auto& text : options.relays.urls)
      if (auto url = relay::target_of(text); !url) return std::unexpected(MeshError::io(url.error()));
  auto bound = quic::Endpoint::bind(*rt, key, options.listen, options.port);
  if (!bound) return std::unexpected(io(bound.error()));
  Me me{std::move(name),
        std::make_shared<trust::SharedAdmission>(),
        std::make_shared<KnownTable>(),
        *bound,
        std::make_shared<std::atomic<bool>>(false),
        std::make_shared<std::atomic<bool>>(false),
        *rt,
        key,
        nullptr,
        std::make_shared<Relayed>()};
  // The home relay is the first URL given; the build's own list is empty,
  // so a hub contacts no relay it was not given.
  if (options.relays.kind == Relays::Kind::Urls && !options.relays.urls.empty())
    me.home = start_home(options.relays.urls.front(), key, *bound, me.relayed);
  auto incoming = std::make_shared<Incoming>();
  try {
    ovanti_base::threads::spawn("mesh-kelp-accept", [me, incoming] { accept_loop(me, incoming); }).detach();
  } catch (const std::system_error& error) {
    (*bound)->close(0, "bye", Clock::now());
    return std::unexpected(MeshError::io(error.what()));
  }
  return std::shared_ptr<KelpEndpoint>(new KelpEndpoint(std::move(me), std::move(incoming)));
}

KelpEndpoint::~KelpEndpoint() {
  std::deque<std::unique_ptr<Link>> waiting;
  {
    const std::lock_guard held(incoming_->lock);
    incoming_->open = false;
    waiting.swap(incoming_->links);
  }
  waiting.clear();
  try {
    std::thread([endpoint = me_.endpoint] { endpoint->close(0, "bye", Clock::now() + std::chrono::seconds(1)); })
        .detach();
  } catch (const std::system_error&) {
    me_.endpoint->close(0, "bye", Clock::now());
  }
}

std::vector<std::string> KelpEndpoint::addrs() const {
  const EndpointAddr now = me_.address();
  std::vector<std::string> out = now.relays;
  for (const auto& at : now.direct) out.push_back(at.text());
  return out;
}

std::optional<std::uint16_t> KelpEndpoint::port() const {
  const auto bound = me_.endpoint->local_addrs();
  if (bound.empty()) return std::nullopt;
  return bound.front().port;
}

void KelpEndpoint::reached_now() {
  if (me_.reach_started->exchange(true)) return;
  if (!me_.home) {
    me_.reach_done->store(true);
    return;
  }
  // The relay is the only thing to reach: the wait ends when it answers or
  // at its limit, the endpoint online either way with what it has.
  try {
    std::thread([home = me_.home, done = me_.reach_done] {
      home->wait_registered(Clock::now() + kReachLimit);
      done->store(true);
    }).detach();
  } catch (const std::system_error&) {
    me_.reach_done->store(true);
  }
}

void KelpEndpoint::reached() {
  if (me_.home) me_.home->wait_registered(Clock::now() + kReachLimit);
}

std::optional<KelpEndpoint::Ticketed> KelpEndpoint::invite_by(std::string_view session, bool wait) {
  if (me_.home && !me_.home->registered()) {
    if (wait) {
      reached();
    } else if (!me_.reach_done->load()) {
      reached_now();
      return std::nullopt;
    }
  }
  const EndpointAddr address = me_.address();
  std::unique_lock held(me_.admission->lock, std::defer_lock);
  if (!take(held, wait)) return std::nullopt;
  const auto token = me_.admission->admission.invite(session);
  held.unlock();
  if (!token) return Ticketed(std::unexpected(token.error()));
  return Ticketed(ticket::make({me_.name, std::string(session), address, *token}));
}

std::optional<KelpEndpoint::Admitted> KelpEndpoint::admit_by(std::string_view text, bool wait) {
  auto parsed = ticket::parse(text);
  if (!parsed) {
    if (const auto key = ticket::unusable_key(text))
      return Admitted(std::unexpected(MeshError::io(fmt::format(
          "this ticket's hub key {} is not a valid key (cut short, or changed on the way): ask for a new one",
          key->to_hex()))));
    return Admitted(std::unexpected(MeshError::bad_ticket(std::string(text))));
  }
  auto table = me_.known->grab(wait);
  if (!table) return std::nullopt;
  std::unique_lock held(me_.admission->lock, std::defer_lock);
  if (!take(held, wait)) return std::nullopt;
  const PeerId key = parsed->address.key;
  (**table)[key] = Known{parsed->hub, parsed->session, parsed->address, parsed->token};
  me_.admission->admission.admit(key);
  return Admitted(PeerInfo{parsed->hub, key});
}

void KelpEndpoint::admit_peer(const PeerId& key) {
  const std::lock_guard held(me_.admission->lock);
  me_.admission->admission.admit(key);
}

std::vector<PeerInfo> KelpEndpoint::discover() {
  std::vector<PeerInfo> out;
  auto table = me_.known->lock();
  for (const auto& [key, known] : *table) out.push_back({known.name, key});
  return out;
}

std::expected<std::unique_ptr<Link>, MeshError> KelpEndpoint::connect(const PeerId& key) {
  std::optional<Known> record;
  {
    auto table = me_.known->lock();
    if (auto found = table->find(key); found != table->end()) record = found->second;
  }
  if (!record) return std::unexpected(MeshError::unreachable(key.segment()));
  const Me me = me_;
  auto opened = me_.rt->block([&]() -> std::expected<std::pair<std::unique_ptr<Link>, std::string>, MeshError> {
    return me.open(record->address, record->session, record->token, Clock::now() + kDialLimit);
  });
  if (!opened) return std::unexpected(opened.error());
  {
    auto table = me_.known->lock();
    if (auto found = table->find(key); found != table->end()) found->second.name = opened->second;
  }
  return std::move(opened->first);
}

std::optional<std::optional<zelmor_mesh::Join>> KelpEndpoint::joins_by(const PeerId& key, bool wait) {
  auto table = me_.known->grab(wait);
  if (!table) return std::nullopt;
  const auto found = (*table)->find(key);
  if (found == (*table)->end() || !found->second.token) return std::optional<zelmor_mesh::Join>();
  return std::optional<zelmor_mesh::Join>(zelmor_mesh::Join{found->second.session, *found->second.token});
}

std::unique_ptr<Link> KelpEndpoint::accept() {
  // The mesh thread asks every turn: with none waiting it takes no lock.
  if (incoming_->waiting.load(std::memory_order_relaxed) == 0) return nullptr;
  const std::lock_guard held(incoming_->lock);
  if (incoming_->links.empty()) return nullptr;
  std::unique_ptr<Link> next = std::move(incoming_->links.front());
  incoming_->links.pop_front();
  incoming_->waiting.store(incoming_->links.size(), std::memory_order_relaxed);
  return next;
}

void KelpEndpoint::leave(std::chrono::steady_clock::time_point deadline) {
  {
    const std::lock_guard held(incoming_->lock);
    incoming_->open = false;
  }
  me_.endpoint->close(0, "bye", deadline);
}

}  // namespace zelmor_mesh_kelp::real
