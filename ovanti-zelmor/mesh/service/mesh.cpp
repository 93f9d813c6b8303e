/*
 * Binds one endpoint per configured mesh, runs a single detached thread over all of them, and
 * answers questions about the meshes from other threads. `Mesh::start` builds a `Worker` with a
 * slot per mesh and a `Running` with a `Net` per mesh, in the same order, so that an index means
 * the same mesh on both sides. Calls reach the thread as `Cmd` values through `Commands`; its
 * figures come back through a `StatusCell` refreshed about every 100 ms. `Mesh::lock_` guards
 * `running_` and is taken before the cell, ticket, admission and tailnet locks. Destroying the
 * `Running` is what ends the thread.
 */
#include "ovanti-zelmor/mesh/service/mesh.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

#include "ovanti-base/text.hpp"
#include "ovanti-base/thread_name.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/mesh/service/inner.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-mesh-kelp/endpoint.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/tailnet.hpp"

namespace zelmor::mesh {
namespace {

using inner::kTarget;
using inner::trim;
using ovanti_base::text::q;
using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;
namespace tailnet = zelmor_mesh_overlay::tailnet;

// A kept port may still be held for a moment by the hub's own last run:
// tried again for up to 2 seconds.
template <typename Bind>
auto bind_kept(std::uint16_t port, const Bind& bind) {
  // The first try is made at once and any failure is retried, whatever its cause. With 50 ms
  // between tries that is about 40 more at most, and the last failure is returned. The caller
  // sleeps meanwhile: `Mesh::start` holds `lock_` here, so other calls that wait for that lock
  // wait too.
  const auto first = std::chrono::steady_clock::now();
  auto bound = bind(port);
  while (!bound && std::chrono::steady_clock::now() - first < std::chrono::seconds(2)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bound = bind(port);
  }
  return bound;
}

// The address comes from `listen`, or from the tailnet when that is blank. The port is tried in a
// fixed order: a configured port once and nothing else; otherwise the kept port, then the key's
// fallback ports, then one the system picks. The earlier a port succeeds, the more of the tickets
// already handed out still lead here.
std::expected<Net, std::string> bind_overlay(const config::MeshAt& at, const HubKey& key, const std::string& name,
                                             const std::map<std::string, std::uint16_t>& kept_ports,
                                             const std::optional<Mesh::TailnetSource>& installed) {
  std::string_view listen = trim(at.listen);
  IpAddr ip;
  if (!listen.empty()) {
    auto parsed = IpAddr::parse(listen);
    if (!parsed) return std::unexpected(fmt::format("[mesh] listen = {} is not an IP address", q(at.listen)));
    ip = *parsed;
  } else {
    auto status = tailnet::tailscale_status();
    std::optional<IpAddr> self = status ? tailnet::tailnet_self(*status) : std::nullopt;
    if (!self) return std::unexpected(std::string("no tailnet address: is Tailscale running? (or set [mesh] listen)"));
    ip = *self;
  }
  std::optional<Mesh::TailnetSource> source = installed;
  // An installed source wins even on loopback. Without one, a loopback mesh gets no tailnet source
  // at all, so `with_tailnet` below is skipped for it.
  if (!source && !ip.is_loopback()) source = Mesh::TailnetSource([] { return tailnet::tailscale_status(); });

  std::optional<IpAddr> advertised;
  if (ip.is_unspecified()) {
    std::optional<std::string> text = source ? (*source)() : std::nullopt;
    advertised = text ? tailnet::tailnet_self(*text) : std::nullopt;
    if (!advertised)
      return std::unexpected(fmt::format(
          "the mesh {} listens on {} (every interface), which no peer can dial, and this machine has no tailnet "
          "address to put in its tickets: set [mesh] listen to an address peers can reach",
          q(at.id), ip.to_string()));
  }

  auto bind = [&](std::uint16_t port) { return zelmor_mesh_overlay::OverlayEndpoint::bind(key, name, ip, port); };
  // Starts as an error on purpose: a default-made `expected` would hold a null endpoint and read
  // as a success. Each branch below assigns over it.
  std::expected<std::shared_ptr<zelmor_mesh_overlay::OverlayEndpoint>, zelmor_mesh::MeshError> bound =
      std::unexpected(zelmor_mesh::MeshError::io(""));
  auto kept = kept_ports.find(at.id);
  if (at.port != 0) {
    bound = bind(at.port);
  } else if (kept != kept_ports.end()) {
    const std::uint16_t k = kept->second;
    // Only the kept port gets the two seconds of retries; the fallback ports are tried once each,
    // in the order given, and the first that binds is used.
    bound = bind_kept(k, bind);
    if (!bound) {
      const std::string why = bound.error().message();
      for (std::uint16_t port : zelmor_mesh_overlay::fallback_ports(key.id())) {
        bound = bind(port);
        if (bound) {
          logger::warn(kTarget,
                       "mesh {}: port {} (kept, its tickets name it) is taken ({}): listening on {} instead, a port "
                       "this hub's key falls back to, where hubs on the tailnet that hold its tickets look for it",
                       at.id, k, why, port);
          break;
        }
      }
      if (!bound) {
        logger::warn(kTarget,
                     "mesh {}: port {} (kept, its tickets name it) is taken ({}), and so are the ports this hub's key "
                     "falls back to: one the system picks instead; tickets made before need making again",
                     at.id, k, why);
        bound = bind(0);
      }
    }
  } else {
    bound = bind(0);
  }
  // Reached with an error when a configured port is taken, since that one has no fallback, or when
  // even port 0 could not be bound.
  if (!bound)
    return std::unexpected(
        fmt::format("the mesh {} cannot listen on {}:{}: {}", q(at.id), ip.to_string(), at.port, bound.error().message()));
  auto& endpoint = *bound;
  // The port is read from the bound endpoint, as `at.port` is 0 when the system or a kept entry
  // chose it.
  if (advertised) endpoint->set_advertised(SockAddr{*advertised, endpoint->bound().port});
  if (source) endpoint->with_tailnet(*source, at.port);

  Net net;
  net.backend = Transport::overlay;
  net.id = at.id;
  net.address = endpoint->bound().to_string();
  net.endpoint = endpoint;
  // Set only when the configuration leaves the port open. `Mesh::kept` hands it out, and it comes
  // back through `kept_ports` under the mesh's id at a later start.
  if (at.port == 0) net.port = endpoint->bound().port;
  return net;
}

// Differs from the overlay in two ways: a blank `listen` needs no tailnet address, and a taken
// kept port falls straight to one the system picks, with no list of fallback ports between.
std::expected<Net, std::string> bind_kelp(const config::MeshAt& at, const HubKey& key,
                                          const std::string& name,
                                          const std::map<std::string, std::uint16_t>& kept_ports) {
  std::string_view listen = trim(at.listen);
  std::optional<IpAddr> ip;
  if (!listen.empty()) {
    ip = IpAddr::parse(listen);
    if (!ip) return std::unexpected(fmt::format("[mesh] listen = {} is not an IP address", q(listen)));
  }
  using Relays = zelmor_mesh_kelp::Relays;
  // A configured relay is the only one used. Without it, a mesh listening on loopback uses no
  // relay and any other uses the library's default ones.
  Relays relays;
  if (!at.relay.empty()) {
    if (!at.relay.starts_with("https://") && !at.relay.starts_with("http://"))
      return std::unexpected(fmt::format("[mesh] relay = {}: a relay's URL, https://… or http://…", q(at.relay)));
    relays = Relays{Relays::Kind::Urls, {at.relay}};
  } else {
    relays.kind = ip && ip->is_loopback() ? Relays::Kind::Off : Relays::Kind::Default;
  }
  auto bind = [&](std::uint16_t port) {
    zelmor_mesh_kelp::Options options;
    options.relays = relays;
    if (ip) {
      options.listen = zelmor_mesh_kelp::quic::SocketAddr::parse(SockAddr{*ip, port}.to_string());
    } else if (at.port != 0) {
      options.listen = zelmor_mesh_kelp::quic::SocketAddr::v4(0, 0, 0, 0, port);
    } else {
      options.port = port;
    }
    return zelmor_mesh_kelp::real::KelpEndpoint::bind(key, name, std::move(options));
  };

  // The tickets name this hub's addresses and the port the system picked
  // the first time: every later start listens there again (as it keeps its
  // key), so that hubs holding them (the ones that joined here, dialling
  // back) find this hub where it was.
  const bool keeps_port = at.port == 0;
  // A configured port makes this `end()`, which switches off both the two-second retry and the
  // fall to port 0 below: such a mesh listens where it was told or fails to start.
  const auto kept = keeps_port ? kept_ports.find(at.id) : kept_ports.end();
  auto bound = kept != kept_ports.end() ? bind_kept(kept->second, bind) : bind(at.port);
  if (!bound && kept != kept_ports.end()) {
    const std::string why = bound.error().message();
    bound = bind(0);
    if (bound)
      logger::warn(
          kTarget,
          "mesh {}: port {} (kept, its tickets name it) is taken ({}): listening on {} instead; tickets "
          "made before need making again",
          at.id, kept->second, why, (*bound)->port().value_or(0));
  }
  if (!bound)
    return std::unexpected(fmt::format("the mesh {} cannot start kelp: {}", q(at.id), bound.error().message()));
  Net net;
  net.backend = Transport::kelp;
  net.id = at.id;
  if (keeps_port) net.port = (*bound)->port();
  net.endpoint = *bound;
  return net;
}

}  // namespace

const std::string_view kOff = "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)";

// False means the queue is closed and the command is destroyed unsent. For a join that destroys
// its reply too, so whoever waits on it is woken with no answer.
bool Commands::send(Cmd command) {
  std::lock_guard hold(lock_);
  if (closed_) return false;
  queue_.push_back(std::move(command));
  // Set after the push and under the lock, so a `drain` that gets the lock and clears the flag has
  // also taken this command.
  waiting_.store(true, std::memory_order_relaxed);
  return true;
}

void Commands::close() {
  // Declared before the guard, so it is destroyed after the lock is released: the destructors of
  // the dropped commands, which wake waiting joins, run without the lock held.
  std::deque<Cmd> dropped;
  std::lock_guard hold(lock_);
  closed_ = true;
  dropped.swap(queue_);
}

void Commands::drain(std::vector<Cmd>& into) {
  // Every turn asks; with nothing sent it takes no lock.
  if (!waiting_.load(std::memory_order_relaxed)) return;
  // The mesh thread does not wait for a sender. If the lock is busy the flag stays set, and the
  // next turn, about a millisecond later, tries again.
  std::unique_lock hold(lock_, std::try_to_lock);
  if (!hold.owns_lock()) return;
  // Appended in the order sent, which matters to callers: an `Open` followed by a `Close` of the
  // same stream must end closed.
  for (Cmd& command : queue_) into.push_back(std::move(command));
  queue_.clear();
  waiting_.store(false, std::memory_order_relaxed);
}

// An overlay mesh answers with the text taken when it was bound. A kelp endpoint is asked each
// time and its addresses are joined as "a, b"; the result is empty while it has none.
std::string Net::address_text() const {
  if (backend == Transport::overlay) return address;
  const auto* kelp = dynamic_cast<const zelmor_mesh_kelp::real::KelpEndpoint*>(endpoint.get());
  if (!kelp) return address;
  std::string out;
  for (const auto& at : kelp->addrs()) out += (out.empty() ? "" : ", ") + at;
  return out;
}

// The thread is detached, so it is told to end here and not waited for. It holds its own shared
// pointers to the queue, the cell and the flag, which therefore outlive this object. The null
// checks let a `Running` whose pointers were moved away be destroyed without stopping the thread.
Running::~Running() {
  if (stop) stop->store(true, std::memory_order_release);
  if (commands) commands->close();
}

// No name, or a blank one, means the mesh called "default", which must exist like any other. The
// match is exact after trimming, and the error lists the meshes there are. The index also picks
// the thread's slot and the status row.
std::expected<std::size_t, std::string> Running::index(std::optional<std::string_view> name) const {
  std::string_view wanted = name ? trim(*name) : std::string_view{};
  if (wanted.empty()) wanted = "default";
  for (std::size_t i = 0; i < meshes.size(); ++i)
    if (meshes[i].id == wanted) return i;
  std::string names;
  for (const Net& net : meshes) names += (names.empty() ? "" : ", ") + net.id;
  return std::unexpected(fmt::format("this hub is in no mesh {} (it is in {})", q(wanted), names));
}

void Slot::say_silenced() {
  // The time is rounded to a tenth of a second: 12,340,000,000 ns divided by 1e8 is 123.4, rounds
  // to 123, and is shown as 12.3.
  for (const zelmor_mesh::session::Silenced& silent : session->take_silenced())
    logger::warn(kTarget, "mesh {}: the link to {} carried nothing for {} s: {}", name, silent.peer.segment(),
                 ovanti_base::text::number(std::round(static_cast<double>(silent.silent_ns) / 1e8) / 10),
                 zelmor_mesh::MeshError::closed().message());
}

// Takes the finished joins out of the session, so each outcome is handled once. Success makes the
// peer a kept one before the waiting caller is told, so the hub is already followed when
// `Mesh::join` returns.
void Slot::answer_joins() {
  for (auto& [peer, outcome] : session->take_joins()) {
    if (outcome) {
      // The `true` is the flag `cmd::Keep` carries as `band`: a fresh join counts like the last
      // ticket in `Mesh::rejoin` and decides the band.
      session->keep(peer, true);
      logger::info(kTarget, "mesh {}: joined {} and follows it", name, peer.segment());
    } else {
      logger::warn(kTarget, "mesh {}: joining {} failed: {}", name, peer.segment(),
                   refusal(outcome.error(), peer, session->id()));
    }
    // Several calls may be joining the same hub at once; one outcome answers them all. `erase`
    // returns the next entry, so the iterator moves on only in the other branch.
    for (auto it = pending_joins.begin(); it != pending_joins.end();) {
      if (it->peer == peer) {
        if (it->reply) {
          if (outcome)
            it->reply({});
          else
            it->reply(std::unexpected(outcome.error()));
        }
        it = pending_joins.erase(it);
      } else {
        ++it;
      }
    }
  }
}

namespace {

// The row at `at`, one more at the end when `at` is the size.
template <class Row>
Row& row_at(std::vector<Row>& rows, std::size_t at) {
  // `at` may be at most the size. Rows already there are handed back with their old contents, so
  // the caller must overwrite them whole.
  if (at == rows.size()) rows.emplace_back();
  return rows[at];
}

}  // namespace

// Fills the list in place, so rows, strings and maps from an earlier tick are reused. Whatever is
// optional must therefore be reset or erased here, or a figure from the last tick would stay. It
// runs on the mesh thread, and once in `Mesh::start` before that thread exists.
void Worker::status(std::vector<Status>& list) {
  list.resize(slots.size());
  for (std::size_t at = 0; at < slots.size(); ++at) {
    const Slot& slot = slots[at];
    const zelmor_mesh::session::Session& session = *slot.session;
    const std::uint64_t now = clock->now().nanos;
    Status& s = list[at];
    s.name = slot.name;
    // Counts the rows written this time; the resize after the loop cuts off those left from a tick
    // with more streams.
    std::size_t shown = 0;
    const auto show = [&](const zelmor_mesh::stream::StreamDesc* description) {
      if (description) row_at(s.published, shown++) = *description;
    };
    show(session.published(0));
    for (const Republished& passed : republished)
      if (passed.into == at) show(session.published(passed.record.id));
    s.published.resize(shown);
    // The first row, this hub's own stream 0 when it is published, keeps its place; the rows after
    // it are ordered by id. An empty list adds no offset, as `begin() + 1` would pass its end.
    std::sort(s.published.begin() + (s.published.empty() ? 0 : 1), s.published.end(),
              [](const auto& x, const auto& y) { return x.id < y.id; });
    s.peers.resize(slot.peers.size());
    for (std::size_t i = 0; i < slot.peers.size(); ++i) {
      const zelmor_mesh::session::Peer& peer = slot.peers[i];
      PeerStatus& p = s.peers[i];
      p.id = peer.key;
      p.name = peer.name;
      p.rtt = peer.round_trip;
      p.path = peer.path;
      p.returns = !peer.followed;
      const auto streams = session.streams_of(peer.key);
      p.streams.assign(streams.begin(), streams.end());
      p.input.reset();
      // The peer's input is its first audio stream whose path holds the peer alone. A stream it
      // passes on for another hub has a different path and is not taken for its own sound.
      for (const auto& desc : p.streams)
        if (desc.kind == zelmor_mesh::stream::kAudio && desc.path.size() == 1 && desc.path[0] == peer.key) {
          p.input = desc.id;
          break;
        }
      // A peer with no codec chosen for it is shown with the hub's general one.
      auto chosen = slot.codecs.find(peer.key);
      p.codec = chosen == slot.codecs.end() ? sends : chosen->second;
      p.lag = p.input ? session.lag(peer.key, *p.input) : std::nullopt;
      // Given per channel: an encoder at 128,000 bit/s over 2 channels shows 64,000. It stays
      // empty for a peer sent L16.
      p.sent_bps.reset();
      if (p.codec == zelmor_mesh::audio::kOpus && opus)
        p.sent_bps =
            static_cast<std::uint32_t>(opus->bitrate()) / static_cast<std::uint32_t>(opus->channels());
      // Per stream of the peer's inbounds, its figures; a stream with no
      // inbound any more goes.
      const auto gone = [&](const auto& entry) {
        return std::none_of(slot.inbounds.begin(), slot.inbounds.end(), [&](const Inbound& in) {
          return in.peer() == peer.key && in.stream() == entry.first;
        });
      };
      std::erase_if(p.late, gone);
      std::erase_if(p.concealed, gone);
      p.net.reset();
      for (const Inbound& in : slot.inbounds) {
        if (in.peer() != peer.key) continue;
        // Two separate counts are added: units the inbound itself found late and units its reorder
        // window dropped.
        p.late[in.stream()] = in.late() + in.window().dropped();
        p.concealed[in.stream()] = in.concealed();
        if (!p.input || in.stream() != *p.input) continue;
        // Both measurements are needed; until the session has them `net` stays empty rather than
        // showing zeros.
        auto spread = session.spread(peer.key, in.stream());
        auto least = session.least_lag_ns(peer.key, in.stream());
        if (!spread || !least) continue;
        // Sound from the followed hub is heard at the timeline's delay, sound from any other peer
        // at the return hold, so the spare time is measured against a different figure for each.
        const bool follows = session.followed_hub() == peer.key;
        const double delay = static_cast<double>(
            (follows ? session.delay_at(now) : std::chrono::nanoseconds(session.return_hold().current())).count());
        zelmor_api::mesh::NetStats net;
        net.jitter_ms = std::max(0.0, static_cast<double>(spread->count()) / 1e6);
        // What is left of the delay after the quickest arrival: a delay of 20 ms with a least lag
        // of 12.5 ms gives 7.5 ms. A lag above the delay shows as 0.
        net.buffer_ms = std::max(0.0, (delay - static_cast<double>(*least)) / 1e6);
        net.lost = in.lost();
        net.late = in.late() + in.window().dropped();
        net.concealed = in.concealed();
        p.net = net;
      }
      p.asks = session.asked(peer.key);
      p.report = session.reported(peer.key, 0);
      p.carries = carries(slot, peer.key, p.report);
      if (const signals::Want* want = slot.wire.want(peer.key))
        p.wants = want->lines;
      else
        p.wants.clear();
      p.signals = slot.wire.counts(peer.key);
    }
    session.kept(s.kept);
    session.lost(s.gone);
    s.guarded = guarded;
    s.beat = session.timeline();
    s.delay = session.delay_at(now);
    s.hold = session.return_hold().current();
    session.band(s.band);
    s.link.reset();
    s.undecodable = slot.undecodable;
    // Counts only what the reorder windows dropped, over all peers of this mesh; the inbounds' own
    // late units are not in it.
    s.reorder_late = 0;
    for (const Inbound& in : slot.inbounds) s.reorder_late += in.window().dropped();
  }
  timeline_status(list);
}

// Runs on the mesh thread, so it changes slots without a lock. A mesh index past the slots is
// ignored; a join sent to one is answered when `run` clears its command list on the next turn,
// which destroys the reply and wakes the caller empty-handed.
void Worker::apply(Cmd& command) {
  auto slot = [&](std::size_t index) -> Slot* { return index < slots.size() ? &slots[index] : nullptr; };
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, cmd::Join>) {
          if (Slot* s = slot(c.mesh)) {
            // The reply is stored before the session is asked, so that an outcome ready at once
            // finds someone to answer.
            s->pending_joins.push_back({c.peer, std::move(c.reply)});
            // A linked hub is asked again too: the ticket may name a session
            // it never invited, and only its answer says so.
            s->session->ask_join_anew(c.peer);
            s->answer_joins();
          }
        } else if constexpr (std::is_same_v<T, cmd::Keep>) {
          if (Slot* s = slot(c.mesh)) s->session->keep(c.peer, c.band);
        } else if constexpr (std::is_same_v<T, cmd::Disconnect>) {
          if (Slot* s = slot(c.mesh)) s->session->disconnect(c.peer);
        } else if constexpr (std::is_same_v<T, cmd::Forget>) {
          if (Slot* s = slot(c.mesh)) s->session->forget(c.peer);
        } else if constexpr (std::is_same_v<T, cmd::Lead>) {
          // Only the newest is held: of two `Lead` commands taken in one turn, the second replaces
          // the first.
          pending_lead = std::move(c.timeline);
          pending_made = c.made;
        } else if constexpr (std::is_same_v<T, cmd::Bridge>) {
          bridged = std::move(c.link);
          // What was kept about the former link is cleared along with it, so nothing measured on
          // that one is applied to the new one.
          bridge = {};
        } else if constexpr (std::is_same_v<T, cmd::Propose>) {
          propose(c);
        } else if constexpr (std::is_same_v<T, cmd::Leave>) {
          leave(c);
        } else if constexpr (std::is_same_v<T, cmd::Republish>) {
          republish(c);
        } else if constexpr (std::is_same_v<T, cmd::Unpublish>) {
          unpublish(c);
        } else if constexpr (std::is_same_v<T, cmd::Open>) {
          Slot* s = slot(c.mesh);
          if (!s || !c.feed) return;
          // Must come before the feed is moved into the inbound below; after that `c.feed` is
          // null.
          c.feed->played(s->session->played(c.peer));
          // An earlier inbound for the same peer and stream goes first, so opening twice leaves
          // one, with fresh counts and decoder, and units are not heard twice.
          std::erase_if(s->inbounds, [&](const Inbound& in) { return in.peer() == c.peer && in.stream() == c.stream; });
          s->inbounds.emplace_back(c.peer, c.stream, std::move(c.feed), channels, rate);
        } else if constexpr (std::is_same_v<T, cmd::Close>) {
          if (Slot* s = slot(c.mesh))
            std::erase_if(s->inbounds,
                          [&](const Inbound& in) { return in.peer() == c.peer && in.stream() == c.stream; });
        }
      },
      command);
}

// Each turn applies commands, polls each session, then does the timeline, the sending and the
// signals, and sleeps 1 ms. Locks shared with other threads are only tried in the steps shown
// here, so a slow caller costs a delayed command or status and not a gap in the sound.
void Worker::run(Commands& channel, StatusCell& cell, const std::atomic<bool>& stop) {
  if (stop.load(std::memory_order_acquire)) return;
  // A refused policy is said once, and the thread runs on under the default one.
  ovanti_rt::realtime_or_warn("ovanti-zelmor mesh");
  logger::mark_realtime();
  commands.reserve(64);
  while (true) {
    // Also destroys the commands of the turn before, and with them any reply that was not passed
    // on.
    commands.clear();
    channel.drain(commands);
    for (Cmd& command : commands) apply(command);
    for (Slot& s : slots) {
      // Comes before the poll, so a join that finishes during this poll is answered on the next
      // turn.
      s.answer_joins();
      Slot* at = &s;
      s.session->poll([this, at](const zelmor_mesh::session::ReceivedUnit& unit) { step(*at, unit); });
      s.say_silenced();
      if (heard_out) s.wire.place(s.name, *s.session, signal_delay, clock->now().nanos, *heard_out);
      // After the poll, so that units which just arrived are in their windows before it is decided
      // what to let out.
      flush_windows(s, clock->now().nanos);
    }
    step_timeline(clock->now().nanos);
    place(clock->now().nanos);
    send_local();
    ping(clock->now().nanos);
    share_signals(clock->now().nanos);
    const std::uint64_t now = clock->now().nanos;
    // True from 100 ms on. Peers are read and codecs chosen before `status`, so the rows show this
    // tick's choices.
    if (now - last_tick > 99'999'999) {
      last_tick = now;
      refresh_republished();
      read_peers();
      follow_signals(clock->now().nanos);
      choose_codecs();
      status(shown);
      // If a reader holds the cell, this tick's list is skipped and the next one tries again. The
      // swap hands the previous list back, and `status` fills its memory anew.
      std::unique_lock hold(cell.lock, std::try_to_lock);
      if (hold.owns_lock()) cell.list.swap(shown);
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000));
    if (stop.load(std::memory_order_acquire)) return;
  }
}

// Has a lock of its own, so it does not wait behind a `start` that is still binding ports. `start`
// copies the source, so a change counts from the next start.
void Mesh::set_tailnet_source(std::optional<TailnetSource> source) {
  std::lock_guard hold(tailnet_lock_);
  tailnet_ = std::move(source);
}

// All or nothing: whatever can fail comes before `running_` is set, and an early return drops the
// endpoints bound so far. The endpoints, sessions and first statuses are made on the caller's
// thread, and the worker is then moved whole into its own.
std::expected<void, std::string> Mesh::start(const config::MeshConfig& config, HubKey key, std::string name,
                                             ovanti_time::timeline::Timeline timeline, unsigned channels, std::uint32_t rate,
                                             const std::map<std::string, std::uint16_t>& kept_ports,
                                             const std::map<std::string, zelmor_mesh::trust::Admission>& admitted) {
  std::lock_guard hold(lock_);
  if (running_) return std::unexpected(std::string("the mesh already runs"));
  auto clock = std::shared_ptr<const ovanti_time::Clock>(std::make_shared<ovanti_time::RealClock>());
  auto resolved = config.meshes();
  if (!resolved) return std::unexpected(resolved.error());

  // Copied out so that the lock is not held while ports are bound, which can take seconds.
  std::optional<TailnetSource> installed;
  {
    std::lock_guard cell(tailnet_lock_);
    installed = tailnet_;
  }
  std::vector<Net> nets;
  Worker worker;
  worker.clock = clock;
  {
    std::lock_guard cell(bridge_lock_);
    worker.bridged = bridge_;
  }
  worker.followed = followed_;
  worker.channels = std::max(channels, 1u);
  worker.rate = rate;
  // The encoder goes to the thread whatever the hub sends, for the peers
  // that ask for Opus; "opus" sends it only where it codes the hub's audio.
  worker.opus = zelmor_mesh::codec::OpusSender::make(worker.channels, rate);
  const bool opus_wanted = config.codec == config::MeshCodec::opus;
  // Sending Opus needs an encoder here, asking for it does not. With "opus" configured and no
  // encoder for this rate, the hub sends L16 and still asks its peers for Opus.
  worker.sends = opus_wanted && worker.opus ? zelmor_mesh::audio::kOpus : zelmor_mesh::audio::kL16;
  worker.asks = opus_wanted ? zelmor_mesh::audio::kOpus : zelmor_mesh::audio::kL16;
  worker.send_l16 = worker.sends == zelmor_mesh::audio::kL16;
  worker.send_opus = worker.sends == zelmor_mesh::audio::kOpus;
  for (const config::MeshAt& at : *resolved) {
    auto net = at.transport == Transport::overlay ? bind_overlay(at, key, name, kept_ports, installed)
                                                  : bind_kelp(at, key, name, kept_ports);
    if (!net) return std::unexpected(net.error());
    // Who was admitted before is admitted from the first hello on: a peer
    // that dials a restarting hub is never told it has no invitation.
    if (auto kept = admitted.find(at.id); kept != admitted.end()) {
      auto shared = net->endpoint->admission();
      std::lock_guard lock(shared->lock);
      shared->admission = kept->second;
    }
    auto session = std::make_unique<zelmor_mesh::session::Session>(net->endpoint, clock, timeline);
    session->sign_with(key);
    // A kelp mesh proves every hub's key in its handshake, so it takes only
    // descriptions that are signed too.
    if (net->backend == Transport::kelp) session->set_signed_only(true);
    // The description has 8 bits for the channel count: 300 channels are described as 255, where a
    // plain cast would give 44.
    session->publish(zelmor_mesh::stream::StreamDesc::audio(0, worker.sends, rate,
                                                            static_cast<std::uint8_t>(std::min(worker.channels, 255u)),
                                                            session->id(), name));
    session->ask_codec(worker.asks);
    Slot slot;
    slot.session = std::move(session);
    slot.name = at.id;
    slot.wire = signals::Wire(name);
    // Slots and nets are pushed together, once per mesh. Commands carry only the index, so
    // reordering or skipping one of the two lists would send them to the wrong mesh.
    worker.slots.push_back(std::move(slot));
    nets.push_back(std::move(*net));
  }
  // With no `share` setting the worker keeps its default filter. A rule that does not parse stops
  // the whole start, although the ports are already bound.
  if (config.share) {
    auto rules = filter::Filter::parse(std::span<const std::string>(*config.share));
    if (!rules) return std::unexpected(fmt::format("[mesh] share: {}", rules.error().message()));
    for (const std::string& rule : signals::one_address_rules(*rules))
      logger::warn(
          kTarget,
          "mesh: [mesh] share rule {} shares the one address {} only; {} shares every address under it",
          q(rule), rule, rule + "/");
    worker.share = std::move(*rules);
  }
  signals::SignalPorts ports{std::make_shared<signals::EgressQueue>(signals::kChannelItems, nullptr),
                             std::make_shared<signals::HeardQueue>(signals::kChannelItems, signal_wake_)};
  // The thread and `Running` hold the same two queues. The outgoing one is made without a parker;
  // the heard one gets `signal_wake_`, so that has to be set before the start.
  worker.signals_in = ports.egress;
  worker.heard_out = ports.heard;

  if (opus_wanted && !worker.opus)
    logger::warn(kTarget, "mesh: Opus doesn't code {} channels at {} Hz; sending L16 (and asking for Opus)",
                 worker.channels, rate);
  auto [feed_in, feed_out] = feed(worker.channels);
  worker.feed.emplace(std::move(feed_out));
  worker.make_room();

  Running running;
  running.commands = std::make_shared<Commands>();
  running.statuses = std::make_shared<StatusCell>();
  running.stop = std::make_shared<std::atomic<bool>>(false);
  running.name = name;
  running.channels = std::max(channels, 1u);
  running.rate = rate;
  running.ports = ports;
  // Filled before the thread exists, so no lock is needed and a caller asking right after the
  // start finds a row for each mesh.
  worker.read_peers();
  worker.status(running.statuses->list);
  // Read now because the worker is moved away below, while the log line still needs it.
  const bool sends_opus = worker.sends == zelmor_mesh::audio::kOpus;
  try {
    ovanti_base::threads::spawn("ovanti-zelmor mesh",
                                [worker = std::make_shared<Worker>(std::move(worker)), commands = running.commands,
                                 cell = running.statuses, stop = running.stop]() mutable {
                                  worker->run(*commands, *cell, *stop);
                                  // Done on the mesh thread once its loop has ended, so it does
                                  // not overlap with a turn.
                                  worker->unfollow();
                                })
        .detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string(error.what()));
  }
  for (const Net& net : nets)
    logger::info(kTarget, "mesh {}: {} ({}) over {} at {}, sends {}", net.id, name,
                 net.endpoint->id().segment(), net.backend == Transport::overlay ? "overlay" : "kelp",
                 net.address_text(), sends_opus ? "Opus" : "L16");
  // Moved only after the log lines, which still read `nets`. The feed is handed out last, when the
  // thread that reads its other end is already running.
  running.meshes = std::move(nets);
  running_ = std::move(running);
  set_feed(std::move(feed_in));
  return {};
}

// Three answers: nothing at all means the lock was busy and the caller should ask again; a pair
// without ports means the mesh is off; a pair with ports means it runs. The lock is only tried,
// since `start` may hold it for seconds.
std::optional<std::pair<std::uint64_t, std::optional<signals::SignalPorts>>> Mesh::signal_ports() {
  std::unique_lock hold(lock_, std::try_to_lock);
  if (!hold.owns_lock()) return std::nullopt;
  std::optional<signals::SignalPorts> ports;
  if (running_) ports = running_->ports;
  return std::make_pair(generation(), std::move(ports));
}

void Mesh::set_signal_wake(std::shared_ptr<ovanti_rt::Parker> wake) {
  std::lock_guard hold(lock_);
  signal_wake_ = std::move(wake);
}

// Takes the `Running` out under the lock but leaves destroying it to the caller, after the lock is
// released. The feed is withdrawn in the same step, so nobody sees a stopped mesh with a live
// feed.
std::optional<Running> Mesh::take_running() {
  std::optional<Running> taken;
  std::lock_guard hold(lock_);
  if (!running_) return taken;
  taken.swap(running_);
  set_feed(nullptr);
  return taken;
}

void Mesh::stop() {
  // Released here, outside the lock: the thread sees its stop flag.
  (void)take_running();
}

void Mesh::leave(std::chrono::steady_clock::time_point deadline) {
  std::optional<Running> taken = take_running();
  if (!taken) return;
  // The endpoints are held here because destroying the `Running` lets its own pointers go. That
  // comes first, so the thread has been told to stop before the endpoints leave. All of them share
  // one deadline: time spent on the first is gone for the next.
  std::vector<std::shared_ptr<zelmor_mesh::MeshEndpoint>> endpoints;
  for (const Net& net : taken->meshes) endpoints.push_back(net.endpoint);
  taken.reset();
  for (const auto& endpoint : endpoints) endpoint->leave(deadline);
}

// A copy, up to about 100 ms old. While it is made the thread cannot swap in a new list and passes
// over that tick.
std::vector<Status> Mesh::statuses() {
  std::lock_guard hold(lock_);
  if (!running_) return {};
  std::lock_guard cell(running_->statuses->lock);
  return running_->statuses->list;
}

std::optional<Status> Mesh::status_of(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return std::nullopt;
  auto at = running_->index(mesh);
  if (!at) return std::nullopt;
  std::lock_guard cell(running_->statuses->lock);
  // The index comes from `meshes` and the row from the list the thread swaps in, so it is checked
  // against that list as well.
  if (*at >= running_->statuses->list.size()) return std::nullopt;
  return running_->statuses->list[*at];
}

std::vector<std::pair<Joined, std::optional<zelmor_mesh::session::Keeping>>> Mesh::joined(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return {};
  auto at = running_->index(mesh);
  if (!at) return {};
  // Copied out so that the cell is free again before the tickets are looked at.
  std::vector<zelmor_mesh::session::Kept> kept;
  {
    std::lock_guard cell(running_->statuses->lock);
    if (*at < running_->statuses->list.size()) kept = running_->statuses->list[*at].kept;
  }
  Net& net = running_->meshes[*at];
  // Takes `joined_lock` itself, so it must finish before the guard below is made.
  net.readdress();
  std::vector<std::pair<Joined, std::optional<zelmor_mesh::session::Keeping>>> rows;
  std::lock_guard joined(*net.joined_lock);
  for (const Joined& j : net.joined) {
    // Stays empty for a hub the last status does not list yet, such as one joined since that tick.
    std::optional<zelmor_mesh::session::Keeping> state;
    for (const auto& k : kept)
      if (k.key == j.peer) {
        state = k.state;
        break;
      }
    rows.emplace_back(j, state);
  }
  return rows;
}

std::optional<Mesh::Whoami> Mesh::whoami(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return std::nullopt;
  auto at = running_->index(mesh);
  if (!at) return std::nullopt;
  const Net& net = running_->meshes[*at];
  return Whoami{net.endpoint->id(), running_->name, net.address_text()};
}

std::expected<std::string, std::string> Mesh::mesh_id(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return std::unexpected(std::string(kOff));
  auto at = running_->index(mesh);
  if (!at) return std::unexpected(at.error());
  return running_->meshes[*at].id;
}

std::vector<std::string> Mesh::meshes() {
  std::lock_guard hold(lock_);
  std::vector<std::string> ids;
  if (running_)
    for (const Net& net : running_->meshes) ids.push_back(net.id);
  return ids;
}

// Picks the mesh exactly as `join` does, without joining: with no name, a ticket starting
// "zelmor-overlay:" goes to the first overlay mesh, and one that matches no mesh goes to the first
// of all.
std::expected<std::string, std::string> Mesh::mesh_for(std::optional<std::string_view> mesh, std::string_view ticket) {
  std::lock_guard hold(lock_);
  if (!running_) return std::unexpected(std::string(kOff));
  auto at = running_->for_ticket(mesh, ticket);
  if (!at) return std::unexpected(at.error());
  return running_->meshes[*at].id;
}

std::optional<Transport> Mesh::transport(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return std::nullopt;
  auto at = running_->index(mesh);
  if (!at) return std::nullopt;
  return running_->meshes[*at].backend;
}

// Gathers what a later start needs to resume this mesh: the tickets to rejoin, who was admitted,
// and the port if the system chose it. Hubs the session gave up on are left out, judged by the
// last status; one that gave up since then is still included.
std::optional<admission::Kept> Mesh::kept(std::optional<std::string_view> mesh) {
  std::lock_guard hold(lock_);
  if (!running_) return std::nullopt;
  auto at = running_->index(mesh);
  if (!at) return std::nullopt;
  // Done before the tickets are copied, so that they carry the newest addresses, and before
  // `joined_lock` is taken below, since it takes that lock too.
  running_->meshes[*at].readdress();
  std::vector<PeerId> stopped;
  {
    std::lock_guard cell(running_->statuses->lock);
    if (*at < running_->statuses->list.size())
      for (const auto& k : running_->statuses->list[*at].kept)
        if (k.state.state == zelmor_mesh::session::Keeping::State::GaveUp) stopped.push_back(k.key);
  }
  Net& net = running_->meshes[*at];
  admission::Kept kept;
  {
    std::lock_guard joined(*net.joined_lock);
    for (const Joined& j : net.joined)
      if (std::find(stopped.begin(), stopped.end(), j.peer) == stopped.end()) kept.joined.push_back(j.ticket);
  }
  auto shared = net.endpoint->admission();
  {
    std::lock_guard lock(shared->lock);
    kept.admission = shared->admission;
  }
  kept.port = net.port;
  return kept;
}

// `lock_` is let go before the admission's own lock is taken, so waiting for the second does not
// hold up other calls. The shared pointer keeps the admission alive if the mesh stops in between.
std::optional<zelmor_mesh::trust::Admission> Mesh::admission(std::optional<std::string_view> mesh) {
  std::shared_ptr<zelmor_mesh::trust::SharedAdmission> shared;
  {
    std::lock_guard hold(lock_);
    if (!running_) return std::nullopt;
    auto at = running_->index(mesh);
    if (!at) return std::nullopt;
    shared = running_->meshes[*at].endpoint->admission();
  }
  std::lock_guard lock(shared->lock);
  return shared->admission;
}

// Replaces the whole admission and merges nothing: anyone admitted since the given copy was made
// is gone from it. With the mesh off or the name unknown it does nothing and does not say so.
void Mesh::restore(std::optional<std::string_view> mesh, const zelmor_mesh::trust::Admission& admission) {
  std::lock_guard hold(lock_);
  if (!running_) return;
  auto at = running_->index(mesh);
  if (!at) return;
  auto shared = running_->meshes[*at].endpoint->admission();
  std::lock_guard lock(shared->lock);
  shared->admission = admission;
}

std::expected<Mesh::Invited, std::string> Mesh::invite(std::optional<std::string_view> mesh,
                                                       std::optional<std::string_view> session) {
  std::lock_guard hold(lock_);
  if (!running_) return std::unexpected(std::string(kOff));
  auto at = running_->index(mesh);
  if (!at) return std::unexpected(at.error());
  std::string name(session ? trim(*session) : std::string_view{});
  // An unnamed session gets the first 16 hex digits of a newly made key's id, which makes two
  // unnamed sessions very unlikely to share a name. The key itself is thrown away.
  if (name.empty()) name = HubKey::generate().id().to_hex().substr(0, 16);
  auto& endpoint = running_->meshes[*at].endpoint;
  // A band is named everywhere by its maker's id in front ("<12 hex digits>/
  // <session>"): with this hub's own it is the session of that name here,
  // with another hub's it can only be a band this hub is in already. A new
  // session under such a name would be taken for another hub's band.
  name = zelmor_mesh::band::local_name(endpoint->id(), name);
  // This hub's own id was taken off just above, so an id still in front is another hub's. The lock
  // ends with this block, before the endpoint is asked for the ticket.
  if (zelmor_mesh::band::maker_segment(name)) {
    const auto shared = endpoint->admission();
    std::lock_guard lock(shared->lock);
    if (!shared->admission.sessions.contains(name))
      return std::unexpected(fmt::format(
          "{} names another hub's band, which this hub is not in: a session's name does not begin with "
          "a hub's id and \"/\"",
          q(name)));
  }
  auto ticket = endpoint->invite(name);
  if (!ticket) return std::unexpected(ticket.error().message());
  // The name returned is the one used here, which can differ from what was typed: trimmed, made
  // up, or without this hub's own id.
  return Invited{*ticket, name};
}

}  // namespace zelmor::mesh
