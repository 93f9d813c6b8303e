/*
 * Decides which OSC addresses may be shared with peers and carries the messages both ways, with an
 * outbox, an inbox, wishes and counters kept for each peer. Wire::follow must run first, since it
 * turns the peers' wishes into the filters and outboxes that offer fills and flush sends. Incoming
 * units go through take, which only collects signals, and then place, which checks the sender,
 * works out the timing and pushes them to the queue. No lock is taken here, so calls on one Wire
 * must not overlap.
 */
#include "ovanti-zelmor/mesh/service/signals.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/takes/record/grid.hpp"

namespace zelmor::mesh::signals {

namespace {

// Lies inside the wider prefix below, so code that tests both must test this one first.
constexpr std::string_view kLocal = "/zelmor/local/";
constexpr std::string_view kZelmor = "/zelmor/";

bool local_family(std::string_view family) {
  return family == "pad" || family == "dev" || family == "surface" || family == "midi" || family == "knob";
}

std::string folded(std::string_view name) {
  return ovanti_base::text::lower_ascii(ovanti_base::text::trim_white_space(name));
}

}  // namespace

// A local address needs a listed family and something after it: "/zelmor/local/pad/3" passes,
// "/zelmor/local/pad" and "/zelmor/local/pad/" do not. Other addresses under "/zelmor/" are
// refused, and outside it a bare "/" is too short.
bool shareable(std::string_view address) {
  if (address.size() >= kLocal.size() && address.starts_with(kLocal)) {
    const std::string_view rest = address.substr(kLocal.size());
    const auto slash = rest.find('/');
    return slash != std::string_view::npos && local_family(rest.substr(0, slash)) && slash + 1 < rest.size();
  }
  return address.size() >= 2 && address.front() == '/' && !address.starts_with(kZelmor);
}

// Patterns that are not literal, or that cover a subtree, are skipped because they can stand for
// more than one address.
std::vector<std::string> one_address_rules(const filter::Filter& share) {
  std::vector<std::string> out;
  for (const filter::Rule& rule : share.take)
    if (rule.form == filter::Rule::Form::pattern && rule.literal && !rule.subtree) out.push_back(rule.text);
  return out;
}

// The local prefix is cut off, so "/zelmor/local/pad/3" becomes "pad/3" under this hub, while
// "/mixer/1" becomes "osc/mixer/1".
std::optional<std::string> rewrite(std::string_view address, const PeerId& me) {
  if (!shareable(address)) return std::nullopt;
  if (address.starts_with(kLocal)) return me.address(address.substr(kLocal.size()));
  return me.address("osc" + std::string(address));
}

bool from_peer(std::string_view address, const PeerId& peer) {
  const std::string base = peer.address("");
  // The slash right after the base keeps out addresses that merely begin with the same characters;
  // the size test before it keeps the index in range.
  if (!address.starts_with(base) || address.size() <= base.size() || address[base.size()] != '/') return false;
  const std::string_view rest = address.substr(base.size() + 1);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash + 1 >= rest.size()) return false;
  return std::ranges::find(kFamilies, rest.substr(0, slash)) != kFamilies.end();
}

// Either name may contain the other, ignoring case and outer white space: "Synth" matches " synth
// port 2".
bool same_port(std::string_view a, std::string_view b) {
  const std::string x = folded(a);
  const std::string y = folded(b);
  // An empty name is contained in every other, so it must be ruled out first.
  if (x.empty() || y.empty()) return false;
  return x.find(y) != std::string::npos || y.find(x) != std::string::npos;
}

// The event test goes first, so an address that passes it is an event even if it also looks like a
// midi note.
Class class_of(std::string_view address) {
  if (takes::is_event(address)) return Class::event;
  if (address.find("/midi/") != std::string_view::npos && address.find("/note/") != std::string_view::npos)
    return Class::note;
  return Class::state;
}

filter::Filter want_filter(std::span<const std::string> lines) {
  filter::Filter joined;
  for (const std::string& line : lines) {
    // Each line is parsed alone, so one that fails to parse loses only itself and the other wishes
    // still count.
    auto one = filter::Filter::parse(std::span<const std::string>(&line, 1));
    if (!one) continue;
    joined.take.insert(joined.take.end(), one->take.begin(), one->take.end());
    joined.exclude.insert(joined.exclude.end(), one->exclude.begin(), one->exclude.end());
  }
  return joined;
}

// Gives no row for a peer with all counts at zero and no wishes; either one is enough for a row.
std::optional<zelmor_api::mesh::MeshSignals> row(const Counts& c, std::span<const std::string> wants) {
  if (c == Counts{} && wants.empty()) return std::nullopt;
  zelmor_api::mesh::MeshSignals out = c;
  out.wants.assign(wants.begin(), wants.end());
  return out;
}

void Wire::offer(std::string_view address, std::span<const std::uint8_t> message, Class cls, double beat) {
  for (auto& [peer, outbox] : outboxes_) {
    const auto want = wants_.find(peer);
    // An empty take list sends nothing, which is also the outcome when none of a peer's lines
    // could be parsed.
    if (want == wants_.end() || want->second.filter.take.empty() || !want->second.filter.accepts(address)) continue;
    // The outbox counts what it refuses.
    if (cls == Class::state) (void)outbox.state(message, beat);
    else (void)outbox.event(message, cls == Class::note, beat);
  }
}

void Wire::flush(zelmor_mesh::session::Session& session, std::uint64_t now) {
  if (outboxes_.empty()) return;
  constexpr std::uint64_t kApart = 5'000'000;
  // Sends at least 5,000,000 apart: after a send at 10,000,000, a call at 14,000,000 returns and
  // one at 15,000,000 sends. A clock that steps back sends at once instead of waiting to catch up.
  if (last_flush_ && now >= *last_flush_ && now - *last_flush_ < kApart) return;
  last_flush_ = now;
  for (auto& [peer, outbox] : outboxes_) (void)session.send_signals(peer, outbox);
}

void Wire::follow(zelmor_mesh::session::Session& session,
                  const std::vector<zelmor_mesh::session::Peer>& peers,
                  const std::map<std::string, std::vector<std::uint8_t>, std::less<>>& latest, double beat) {
  current_.clear();
  for (const auto& p : peers) current_.push_back(p.key);
  // The binary search below needs this order.
  std::ranges::sort(current_);
  const std::vector<PeerId>& current = current_;
  auto gone = [&](const PeerId& peer) { return !std::ranges::binary_search(current, peer); };
  // Everything kept for a departed peer goes together, counters included, so it starts from zero
  // if it returns.
  std::erase_if(outboxes_, [&](const auto& e) { return gone(e.first); });
  std::erase_if(inboxes_, [&](const auto& e) { return gone(e.first); });
  std::erase_if(wants_, [&](const auto& e) { return gone(e.first); });
  std::erase_if(own_, [&](const auto& e) { return gone(e.first); });

  static const std::vector<std::string> kNone;
  for (const PeerId& peer : current) {
    const std::vector<std::string>* wish = session.wants(peer);
    const std::vector<std::string>& lines = wish ? *wish : kNone;
    const auto stored = wants_.find(peer);
    // Unchanged wishes stop here; otherwise each call would queue all the latest values again.
    if (stored != wants_.end() && stored->second.lines == lines) continue;
    if (stored == wants_.end() && lines.empty()) continue;
    Want want{lines, want_filter(lines)};
    if (!lines.empty()) {
      // One stream serves all the outboxes, so it is published for the first peer that wishes for
      // something and its id is reused for the rest.
      if (!published_) {
        const std::uint16_t id = session.free_id(1).value_or(65535);
        session.publish(zelmor_mesh::stream::StreamDesc::signals(id, session.id(), name_));
        published_ = id;
      }
      // A peer that only changes its wishes keeps its outbox and the counts in it.
      auto box = outboxes_.try_emplace(peer, *published_).first;
      // Queues the latest value of each matching address, so the peer need not wait for the next
      // change to learn it.
      for (const auto& [address, message] : latest) {
        if (want.filter.take.empty() || !want.filter.accepts(address)) continue;
        (void)box->second.state(message, beat);
      }
    } else {
      // Only the outbox goes: the empty wish is still stored below, so the next call sees no
      // change.
      outboxes_.erase(peer);
    }
    wants_[peer] = std::move(want);
  }
  // With the last outbox gone the stream is withdrawn, and clearing the id lets a later wish
  // publish again.
  if (outboxes_.empty() && published_) {
    session.unpublish(*published_);
    published_.reset();
  }
}

// False means the unit is not a signals stream and was left untouched, so the caller can hand it
// elsewhere.
bool Wire::take(const zelmor_mesh::session::ReceivedUnit& unit) {
  if (!unit.description || unit.description->kind != zelmor_mesh::stream::kSignals) return false;
  auto& inbox = inboxes_[unit.peer];
  inbox.receive(unit.arrival, unit.header, unit.payload, [&](const zelmor_mesh::signals::Signal& signal) {
    // The message bytes are copied because place reads them only later.
    came_.push_back(Came{std::vector<std::uint8_t>(signal.message.begin(), signal.message.end()), unit.peer,
                         signal.beat, unit.arrival, signal.kind});
  });
  return true;
}

void Wire::place(std::string_view mesh, const zelmor_mesh::session::Session& session,
                 std::chrono::nanoseconds signal_delay, std::uint64_t now, HeardQueue& out) {
  if (came_.empty()) return;
  const std::chrono::nanoseconds delay = session.delay_at(now);
  const std::chrono::nanoseconds hold = session.return_hold().current();
  std::vector<Came> taken;
  // Takes the whole batch and leaves the member empty, so no signal is placed twice.
  taken.swap(came_);
  for (Came& c : taken) {
    Own& own = own_[c.peer];
    auto parsed = ovanti_osc::wire::parse(c.packet);
    const ovanti_osc::types::Message* first = parsed ? std::get_if<ovanti_osc::types::Message>(&*parsed) : nullptr;
    // A signal must carry an address under its own sender. Packets that do not parse, or that are
    // not a single message, count as forged too.
    if (!parsed || !first || !from_peer(first->address, c.peer)) {
      ++own.forged;
      continue;
    }
    std::chrono::nanoseconds lag{0};
    for (const auto& desc : session.streams_of(c.peer)) {
      // Only the peer's own audio counts, meaning a path with that peer as its single entry.
      // Without such a stream the lag stays zero.
      if (desc.kind == zelmor_mesh::stream::kAudio && desc.path.size() == 1 && desc.path[0] == c.peer) {
        lag = std::max(std::chrono::nanoseconds{0}, session.lag(c.peer, desc.id).value_or(std::chrono::nanoseconds{0}));
        break;
      }
    }
    const std::uint64_t stamp = session.played(c.peer).time_at(c.beat).nanos;
    const bool followed = session.followed_hub() == c.peer;
    const std::array<std::chrono::nanoseconds, 3> extras = {std::chrono::nanoseconds{0}, signal_delay,
                                                            std::max(signal_delay, hold)};
    Heard heard;
    // Each delay is at least the audio lag. With lag 12 ms, signal delay 5, hold 20 and session
    // delay 10, a followed hub gets 12, 15 and 30 ms; any other peer gets 12, 12 and 20.
    for (std::size_t k = 0; k < 3; ++k)
      heard.delays[k] = std::max(lag, extras[k] + (followed ? delay : std::chrono::nanoseconds{0}));
    const std::uint64_t d2 = static_cast<std::uint64_t>(std::max<std::int64_t>(0, heard.delays[2].count()));
    // Sticks at the maximum instead of wrapping, since a wrapped sum would look long past and
    // count as late.
    const std::uint64_t due = stamp > UINT64_MAX - d2 ? UINT64_MAX : stamp + d2;
    // Late signals are only counted; they are still passed on.
    if (due < c.arrival) ++own.late;
    heard.mesh = std::string(mesh);
    // The pointer to the first message looks into this packet, so it must not be used after the
    // move.
    heard.packet = std::move(*parsed);
    heard.peer = c.peer;
    heard.arrival = c.arrival;
    heard.stamp = stamp;
    // True when bit 1 is set and bit 4 is clear: a mark of 1 gives true, 5 gives false.
    heard.event = (c.mark & 1) != 0 && (c.mark & 4) == 0;
    // A signal the queue does not take is counted and lost; it is not tried again.
    if (out.push(std::move(heard)) != ovanti_rt::Sent::sent) ++own.dropped;
  }
}

// A peer missing from a map leaves those counts at zero, and looking it up adds no entry.
Counts Wire::counts(const PeerId& peer) const {
  Counts c;
  if (auto in = inboxes_.find(peer); in != inboxes_.end()) {
    const auto& k = in->second.counters();
    c.received = k.delivered;
    c.capped = k.state_budget + k.event_budget;
  }
  if (auto box = outboxes_.find(peer); box != outboxes_.end()) {
    const auto& k = box->second.counters();
    c.sent = k.units;
    c.sent_bytes = k.bytes;
    c.over = k.over_budget;
  }
  if (auto own = own_.find(peer); own != own_.end()) {
    c.forged = own->second.forged;
    c.late = own->second.late;
    c.dropped = own->second.dropped;
  }
  return c;
}

// Null when nothing is stored for the peer. The pointer leads into the map, so do not keep it
// across a call to follow, which may replace or erase the entry.
const Want* Wire::want(const PeerId& peer) const {
  auto at = wants_.find(peer);
  return at == wants_.end() ? nullptr : &at->second;
}

}  // namespace zelmor::mesh::signals
