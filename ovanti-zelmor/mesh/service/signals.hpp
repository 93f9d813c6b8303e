// Control signals between hubs, between the hub loop (the router's thread)
// and the mesh protocol: which local signals may leave the hub and under
// which mesh address, each session's `Wire` (who wants what, the per-peer
// outboxes and inboxes, batched sends, the checking, timing and counting of
// what arrives), and the hub loop's per-peer tapes that play what arrived at
// the local time of its beat.
//
// Control signals between hubs (`signals`: `shareable`, `rewrite` into
// "/zelmor/mesh/<segment>/…" (the `osc` family for any other address),
// `from_peer`, `same_port` (trimmed, lower-cased, one containing the other),
// `class_of`, `row`; `Wire`, one a session: the peers' wishes each line parsed
// alone, outboxes made and the latest states given at once when a peer starts
// wanting, the signal stream published while some peer wants, flushes at most
// every 5 ms, received units into the peer's inbox, placing with the forged,
// late and dropped counts and the three delays; the `Egress` and `Heard`
// channels of 4096 items, `SignalPorts`, and the hub loop's `PeerTapes` of
// four readers capped at 2 s, 64 slots growing to 65 536; the thread's steps
// in `worker_signals.cpp`: the `[mesh] share` filter, the rewrite by the first
// mesh's id, the class, `last_values` of at most 4096 addresses, the wishes,
// the signal delay and the guarded ports; `Mesh::signal_ports` only tries the
// mesh lock, and each heard signal wakes the parking spot `set_signal_wake`
// gave).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-tape/signal.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "zelmor-api/mesh/peers.hpp"
#include "zelmor-mesh/lib.hpp"
#include "zelmor-mesh/session.hpp"
#include "zelmor-mesh/signals.hpp"

namespace zelmor::mesh::signals {

using zelmor_mesh::PeerId;

// The six families a hub sends under its own segment.
inline constexpr std::array<std::string_view, 6> kFamilies = {"pad", "dev", "surface", "midi", "knob", "osc"};

// Whether a routed signal may leave the hub at all: the hub's own pad,
// device, surface, MIDI and knob signals, and any OSC address outside
// "/zelmor/". So nothing heard from a peer is shared again.
bool shareable(std::string_view address);
// The including share rules that can take one address only ("/fader" takes
// "/fader" and nothing under it, where "/fader/" takes all below), as
// written: a start warns of each.
std::vector<std::string> one_address_rules(const filter::Filter& share);
// The address a shared signal travels under: "/zelmor/local/<rest>" becomes
// "/zelmor/mesh/<segment>/<rest>", any other "/x" becomes
// "/zelmor/mesh/<segment>/osc/x"; none when not shareable.
std::optional<std::string> rewrite(std::string_view address, const PeerId& me);
// Whether a received address lies under the sender's own segment, in one of
// the six families, with something after the family.
bool from_peer(std::string_view address, const PeerId& peer);
// Whether two MIDI port names are one port: each trimmed and lower-cased,
// both non-empty and one containing the other.
bool same_port(std::string_view a, std::string_view b);

// The class of a shared signal.
enum class Class : std::uint8_t { event = 0, state = 1, note = 2 };
Class class_of(std::string_view address);

// What the hub loop sends the mesh thread.
namespace egress {
struct Message {
  ovanti_osc::types::Message message;
  std::uint64_t host = 0;
};
struct Wants {
  std::vector<std::string> lines;
};
// Whole milliseconds, 0 to 5000.
struct SignalDelay {
  std::chrono::milliseconds delay{0};
};
struct Guarded {
  std::vector<std::string> ports;
};
}  // namespace egress
using Egress = std::variant<egress::Message, egress::Wants, egress::SignalDelay, egress::Guarded>;

// One received signal as the mesh thread hands it to the hub loop.
struct Heard {
  std::string mesh;
  ovanti_osc::types::Packet packet;
  std::array<std::chrono::nanoseconds, 3> delays{};
  PeerId peer;
  std::uint64_t arrival = 0;
  // The local host time of its beat.
  std::uint64_t stamp = 0;
  bool event = false;
};

inline constexpr std::size_t kChannelItems = 4096;
using EgressQueue = ovanti_rt::LockedQueue<Egress>;
using HeardQueue = ovanti_rt::LockedQueue<Heard>;

// The hub loop's ends of the two channels.
struct SignalPorts {
  std::shared_ptr<EgressQueue> egress;
  std::shared_ptr<HeardQueue> heard;
};

// One peer's wish of this hub's signals.
struct Want {
  std::vector<std::string> lines;
  filter::Filter filter;
};

// The filter of wish lines, each parsed alone; lines that do not parse are skipped.
filter::Filter want_filter(std::span<const std::string> lines);

// One peer's signal counts, from its inbox, its outbox and the wire's own
// (the listing's row without the wish).
using Counts = zelmor_api::mesh::MeshSignals;

// The listing row of one peer; none when every count is zero and it wants nothing.
std::optional<zelmor_api::mesh::MeshSignals> row(const Counts& counts, std::span<const std::string> wants);

// A received signal waiting to be placed.
struct Came {
  std::vector<std::uint8_t> packet;
  PeerId peer;
  double beat = 0;
  std::uint64_t arrival = 0;
  std::uint8_t mark = 0;
};

// One session's signal exchange, on the mesh thread.
class Wire {
 public:
  explicit Wire(std::string name) : name_(std::move(name)) {}

  void offer(std::string_view address, std::span<const std::uint8_t> message, Class cls, double beat);
  // Sends every peer's outbox, at most every 5 ms.
  void flush(zelmor_mesh::session::Session& session, std::uint64_t now);
  // Follows the session's peers, read into `peers` this tick, and their
  // wishes; a new wish is given every cached state it matches at once.
  void follow(zelmor_mesh::session::Session& session, const std::vector<zelmor_mesh::session::Peer>& peers,
              const std::map<std::string, std::vector<std::uint8_t>, std::less<>>& latest, double beat);
  // A signals unit goes to its peer's inbox; false for any other unit.
  bool take(const zelmor_mesh::session::ReceivedUnit& unit);
  // Checks, times and sends every received signal to the hub loop, never waiting.
  void place(std::string_view mesh, const zelmor_mesh::session::Session& session, std::chrono::nanoseconds signal_delay,
             std::uint64_t now, HeardQueue& out);
  Counts counts(const PeerId& peer) const;
  const Want* want(const PeerId& peer) const;
  std::optional<std::uint16_t> published() const { return published_; }

 private:
  struct Own {
    std::uint64_t forged = 0;
    std::uint64_t late = 0;
    std::uint64_t dropped = 0;
  };
  std::string name_;
  std::vector<Came> came_;
  std::map<PeerId, zelmor_mesh::signals::Outbox> outboxes_;
  std::map<PeerId, zelmor_mesh::signals::Inbox> inboxes_;
  std::map<PeerId, Want> wants_;
  std::map<PeerId, Own> own_;
  std::optional<std::uint64_t> last_flush_;
  std::optional<std::uint16_t> published_;
  // The peers' keys in order, kept for the next tick.
  std::vector<PeerId> current_;
};

// The hub loop's event for a heard signal, kept on the tape beside it.
template <typename Event>
struct Taped {
  Heard heard;
  Event event{};
};

// The hub loop's tapes of received signals: one per (mesh, peer), each with
// four readers: the three delays, and the third again with the hub loop's
// own delay added. Empty tapes go.
template <typename Event>
class PeerTapes {
 public:
  using Tape = ovanti_tape::signal::SignalTape<Taped<Event>>;
  static constexpr std::size_t kReaders = 4;
  static constexpr std::size_t kFirst = 64;
  static constexpr std::size_t kMost = 65'536;

  void write(Heard heard, std::chrono::nanoseconds extra, Event event) {
    auto specs = reads(heard, extra);
    auto key = std::make_pair(heard.mesh, heard.peer);
    auto at = tapes_.find(key);
    if (at == tapes_.end()) {
      at = tapes_.emplace(std::move(key), Tape(specs, kFirst, kMost)).first;
    }
    at->second.set_specs(specs);
    const std::uint64_t stamp = heard.stamp;
    (void)at->second.write(stamp, ++written_, [&](Taped<Event>& slot) {
      slot.heard = std::move(heard);
      slot.event = std::move(event);
    });
  }
  // Every due signal to `deliver(const Taped<Event>&, std::size_t reader)`.
  template <typename Deliver>
  void release(std::uint64_t now, Deliver&& deliver) {
    for (auto it = tapes_.begin(); it != tapes_.end();) {
      for (std::size_t r = 0; r < kReaders; ++r)
        it->second.read_due(r, now, [&](const Taped<Event>& item, std::uint64_t) { deliver(item, r); });
      it = it->second.drained() ? tapes_.erase(it) : std::next(it);
    }
  }
  std::optional<std::uint64_t> next_due() const {
    std::optional<std::uint64_t> best;
    for (const auto& [key, tape] : tapes_) {
      if (auto d = tape.next_due(); d && (!best || *d < *best)) best = d;
    }
    return best;
  }
  std::size_t size() const { return tapes_.size(); }
  std::uint64_t written() const { return written_; }

 private:
  std::array<ovanti_tape::Read, kReaders> reads(const Heard& heard, std::chrono::nanoseconds extra) const {
    using ovanti_base::Duration;
    const Duration cap = Duration::from_secs(2);
    auto d = [](std::chrono::nanoseconds n) { return Duration::from_chrono(n); };
    return {ovanti_tape::Read{d(heard.delays[0]), Duration{}, cap, true},
            ovanti_tape::Read{d(heard.delays[1]), Duration{}, cap, true},
            ovanti_tape::Read{d(heard.delays[2]), Duration{}, cap, true},
            ovanti_tape::Read{d(heard.delays[2]), d(extra), cap, true}};
  }
  std::map<std::pair<std::string, PeerId>, Tape> tapes_;
  std::uint64_t written_ = 0;
};

}  // namespace zelmor::mesh::signals
