#include "zelmor-mesh-overlay/endpoint.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "zelmor-mesh-overlay/probe.hpp"
#include "zelmor-mesh-overlay/tailnet.hpp"
#include "zelmor-mesh-overlay/ticket.hpp"

namespace zelmor_mesh_overlay {

using namespace std::chrono_literals;
using zelmor_mesh::Join;

std::array<std::uint16_t, 3> fallback_ports(const PeerId& id) {
  std::array<std::uint16_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const unsigned value = static_cast<unsigned>(id.bytes[2 * i]) << 8 | id.bytes[2 * i + 1];
    out[i] = static_cast<std::uint16_t>(20000 + value % 12000);
  }
  return out;
}

namespace {

void answer_one(const Me& me, net::Fd connection,
                const std::shared_ptr<OverlayEndpoint::Incoming>& incoming) {
  auto link = me.answer(std::move(connection), net::Clock::now() + kHandshakeLimit);
  if (link && *link) {
    const std::lock_guard held(incoming->lock);
    if (incoming->open) incoming->links.push_back(std::move(*link));
  }
}

void accept_loop(const Me& me, net::Fd listener, const std::shared_ptr<OverlayEndpoint::Incoming>& incoming) {
  while (true) {
    net::Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection) {
      // A caller that gave up before it was taken is nothing; anything else
      // (no descriptors left, no memory) is waited out a little.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) std::this_thread::sleep_for(10ms);
      continue;
    }
    if (incoming->stop.load()) return;
    // A flood of silent or trickling callers holds at most this many
    // threads; the rest are closed at once.
    if (incoming->handshakes.load() >= kHandshakes) continue;
    ++incoming->handshakes;
    try {
      std::thread([me, incoming, connection = std::move(connection)]() mutable {
        ovanti_base::threads::set_name("mesh-overlay-hello");
        answer_one(me, std::move(connection), incoming);
        --incoming->handshakes;
      }).detach();
    } catch (const std::system_error&) {
      --incoming->handshakes;
    }
  }
}

auto take(KnownTable& table, bool wait) {
  return table.grab(wait);
}

// Takes the lock, or only tries it; false when it is held and may not wait.
bool take(std::unique_lock<std::mutex>& held, bool wait) {
  if (!wait) return held.try_lock();
  held.lock();
  return true;
}

}  // namespace

OverlayEndpoint::OverlayEndpoint(Me me, net::SockAddr bound, std::shared_ptr<Incoming> incoming)
    : me_(std::move(me)), bound_(bound), incoming_(std::move(incoming)), advertised_(bound) {}

std::expected<std::shared_ptr<OverlayEndpoint>, MeshError> OverlayEndpoint::bind(
    const zelmor_mesh::HubKey& key, std::string name, net::IpAddr ip, std::uint16_t port) {
  auto listener = net::tcp_listen({ip, port});
  if (!listener) return std::unexpected(listener.error());
  const auto local = net::local_of(listener->get());
  if (!local) return std::unexpected(net::io(errno));
  Me me{std::move(name),
        *local,
        std::make_shared<zelmor_mesh::trust::SharedAdmission>(),
        std::make_shared<KnownTable>(),
        key.id(),
        key,
        ip};
  auto incoming = std::make_shared<Incoming>();
  try {
    std::thread([me, incoming, listener = std::move(*listener)]() mutable {
      ovanti_base::threads::set_name("mesh-overlay-accept");
      accept_loop(me, std::move(listener), incoming);
    }).detach();
  } catch (const std::system_error& failed) {
    return std::unexpected(MeshError::io(failed.what()));
  }
  return std::shared_ptr<OverlayEndpoint>(new OverlayEndpoint(std::move(me), *local, std::move(incoming)));
}

OverlayEndpoint::~OverlayEndpoint() {
  incoming_->stop.store(true);
  {
    const std::lock_guard held(incoming_->lock);
    incoming_->open = false;
    incoming_->links.clear();
  }
  // Wakes the accept thread, which then sees the stop.
  net::SockAddr wake = bound_;
  if (wake.ip.is_unspecified())
    wake.ip = wake.ip.is_v6() ? net::IpAddr::v6_loopback() : net::IpAddr::v4(127, 0, 0, 1);
  [[maybe_unused]] auto knock = net::tcp_connect(wake, 200ms);
}

void OverlayEndpoint::with_tailnet(StatusSource source, std::uint16_t mesh_port) {
  const std::lock_guard held(config_lock_);
  tailnet_ = std::move(source);
  mesh_port_ = mesh_port;
}

std::pair<OverlayEndpoint::StatusSource, std::uint16_t> OverlayEndpoint::tailnet() const {
  const std::lock_guard held(config_lock_);
  return {tailnet_, mesh_port_};
}

net::SockAddr OverlayEndpoint::advertised() const {
  const std::lock_guard held(config_lock_);
  return advertised_;
}

void OverlayEndpoint::set_advertised(const net::SockAddr& at) {
  const std::lock_guard held(config_lock_);
  advertised_ = at;
}

std::optional<std::string> OverlayEndpoint::readdressed(std::string_view text) const {
  auto parsed = ticket::parse(text);
  if (!parsed) return std::nullopt;
  auto table = me_.known->lock();
  const auto found = table->find(parsed->peer);
  if (found == table->end() || found->second.addr == parsed->addr) return std::nullopt;
  parsed->addr = found->second.addr;
  return ticket::make(*parsed);
}

std::optional<OverlayEndpoint::Ticketed> OverlayEndpoint::invite_by(std::string_view session, bool wait) {
  std::unique_lock held(me_.admission->lock, std::defer_lock);
  if (!take(held, wait)) return std::nullopt;
  const auto token = me_.admission->admission.invite(session);
  held.unlock();
  if (!token) return Ticketed(std::unexpected(token.error()));
  return Ticketed(ticket::make({me_.name, std::string(session), advertised(), me_.id, *token}));
}

std::optional<OverlayEndpoint::Admitted> OverlayEndpoint::admit_by(std::string_view text, bool wait) {
  const auto parsed = ticket::parse(text);
  if (!parsed) return Admitted(std::unexpected(MeshError::bad_ticket(std::string(text))));
  auto table = take(*me_.known, wait);
  if (!table) return std::nullopt;
  std::unique_lock held(me_.admission->lock, std::defer_lock);
  if (!take(held, wait)) return std::nullopt;
  (**table)[parsed->peer] = Known{parsed->name, parsed->session, parsed->addr, parsed->token};
  me_.admission->admission.admit(parsed->peer);
  return Admitted(PeerInfo{parsed->name, parsed->peer});
}

void OverlayEndpoint::admit_peer(const PeerId& key) {
  const std::lock_guard held(me_.admission->lock);
  me_.admission->admission.admit(key);
}

std::optional<std::optional<Join>> OverlayEndpoint::joins_by(const PeerId& key, bool wait) {
  auto table = take(*me_.known, wait);
  if (!table) return std::nullopt;
  const auto found = (*table)->find(key);
  if (found == (*table)->end() || !found->second.token) return std::optional<Join>();
  return std::optional<Join>(Join{found->second.session, *found->second.token});
}

std::unique_ptr<Link> OverlayEndpoint::accept() {
  const std::lock_guard held(incoming_->lock);
  if (incoming_->links.empty()) return nullptr;
  std::unique_ptr<Link> next = std::move(incoming_->links.front());
  incoming_->links.pop_front();
  return next;
}

std::vector<PeerInfo> OverlayEndpoint::discover() {
  const auto [source, mesh_port] = tailnet();
  if (source && mesh_port != 0) {
    const auto status = source();
    std::vector<probe::Candidate> candidates;
    if (status)
      for (const auto& peer : tailnet::tailnet_peers(*status))
        candidates.push_back({0, {peer.addr, mesh_port}});
    const auto answers = probe::fan_out(candidates, me_, 3s, std::nullopt);
    auto table = me_.known->lock();
    for (const auto& answer : answers) {
      if (answer.info.key == me_.id) continue;
      Known& entry = (*table)[answer.info.key];
      entry.name = answer.info.name;
      entry.addr = answer.candidate.addr;
    }
  }
  std::vector<PeerInfo> out;
  auto table = me_.known->lock();
  for (const auto& [key, known] : *table) out.push_back({known.name, key});
  return out;
}

namespace {

bool refusal(const MeshError& error) {
  using Kind = MeshError::Kind;
  const Kind kind = error.kind();
  return kind == Kind::Forged || kind == Kind::Unadmitted || kind == Kind::WrongSession ||
         kind == Kind::BadToken || kind == Kind::BadTicket;
}

}  // namespace

std::expected<std::unique_ptr<Link>, MeshError> OverlayEndpoint::connect(const PeerId& peer) {
  std::optional<Known> known;
  {
    auto table = me_.known->lock();
    if (const auto found = table->find(peer); found != table->end()) known = found->second;
  }
  if (!known) return std::unexpected(MeshError::unreachable(peer.segment()));
  auto first = dial(me_, peer, known->addr, known->session, known->token);
  if (first || refusal(first.error())) return first;

  // The hub may have moved: look for it on the tailnet's machines, at the
  // ports it may listen on now.
  const auto [source, mesh_port] = tailnet();
  if (!source) return first;
  const auto status = source();
  if (!status) return first;
  const auto machines = tailnet::tailnet_peers(*status);
  std::vector<std::uint16_t> ports;
  const auto add = [&](std::uint16_t port) {
    if (port != 0 && std::find(ports.begin(), ports.end(), port) == ports.end()) ports.push_back(port);
  };
  add(known->addr.port);
  add(mesh_port);
  for (const std::uint16_t port : fallback_ports(peer)) add(port);
  std::vector<probe::Candidate> candidates;
  for (std::size_t i = 0; i < ports.size(); ++i)
    for (const auto& machine : machines) {
      const net::SockAddr at{machine.addr, ports[i]};
      if (at != known->addr) candidates.push_back({static_cast<unsigned>(i), at});
    }
  const auto answers = probe::fan_out(candidates, me_, 3s, peer);
  std::expected<std::unique_ptr<Link>, MeshError> last = std::move(first);
  for (const auto& answer : answers) {
    if (answer.info.key != peer) continue;
    last = dial(me_, peer, answer.candidate.addr, known->session, known->token);
    if (last) {
      auto table = me_.known->lock();
      if (const auto found = table->find(peer); found != table->end())
        found->second.addr = answer.candidate.addr;
      return last;
    }
  }
  return last;
}

}  // namespace zelmor_mesh_overlay
