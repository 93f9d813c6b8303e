// The session's side of the shared timeline: the map it sends, proposals,
// the hub it follows and the timing ping to it.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

namespace {

// The first entry of `map` whose tempo or play state differs from what the
// placed entries had in force at its beat.
const MapSegment* first_change(const std::vector<MapSegment>& placed, const std::vector<MapSegment>& map) {
  for (const MapSegment& entry : map) {
    const auto before = std::find_if(placed.rbegin(), placed.rend(),
                                     [&](const MapSegment& old) { return old.beat <= entry.beat; });
    if (before == placed.rend()) continue;
    if (before->tempo != entry.tempo || before->playing != entry.playing) return &entry;
  }
  return nullptr;
}

}  // namespace

const Timeline& Session::timeline() const {
  return follow_ ? follow_->delayed() : own_;
}

const Timeline& Session::played(const PeerId& peer) const {
  if (!follow_) return own_;
  return followed_ == peer ? follow_->upstream() : follow_->delayed();
}

std::chrono::nanoseconds Session::delay_at(std::uint64_t host) const {
  return follow_ ? follow_->delay_at({host}) : std::chrono::nanoseconds(0);
}

void Session::set_timeline(const Timeline& timeline) {
  if (timeline == own_) return;
  own_ = timeline;
  if (!follow_) broadcast_map();
  // Played here while the band's maker is away, it is the band's tempo.
  if (band_tempo_ && !followed_ && !own_.segments.empty()) band_tempo_->second = own_.segments.back().bpm;
}

void Session::set_own_line(const Timeline& line, ovanti_time::HostTime made) {
  Timeline next = line;
  const std::uint64_t t_now = now();
  for (const Proposed& p : proposed_) {
    if (p.heard < made.nanos) continue;
    // On the beat it was laid on; one whose moment has passed on this line,
    // on the next bar line.
    const double beat = next.time_at(p.beat).nanos >= t_now ? p.beat : next.next_bar({t_now});
    next = next.with_change(next.time_at(beat), ovanti_time::timeline::Change{p.change, p.value});
  }
  set_timeline(next);
}

TempoMap Session::current_map() const {
  const std::uint64_t at = now();
  const Timeline& played = timeline();
  const std::int64_t offset = shared_clock_->offset.load(std::memory_order_relaxed);
  std::size_t first = 0;
  for (std::size_t i = 0; i < played.segments.size(); ++i) {
    if (played.segments[i].time.nanos <= at) first = i;
  }
  TempoMap map;
  map.quantum = played.quantum;
  const std::size_t end = std::min(played.segments.size(), first + kMaxSegments);
  for (std::size_t i = first; i < end; ++i) {
    const auto& segment = played.segments[i];
    map.segments.push_back({mesh_time(segment.time.nanos, offset), segment.time.nanos, segment.beat,
                            segment.bpm, segment.playing});
  }
  return map;
}

void Session::send_map(Link& link) {
  current_map().encode(scratch_);
  (void)link.send_control(scratch_);
}

void Session::broadcast_map() {
  current_map().encode(scratch_);
  for (const auto& link : links_) {
    if (followed_ == link->peer()) continue;
    (void)link->send_control(scratch_);
  }
}

void Session::propose(Change change, double at, double value) {
  if (!followed_) {
    const std::uint64_t t_now = now();
    double beat = at;
    // A change whose moment has passed lands on the next bar line, so every
    // hub hears of it before it takes effect.
    if (own_.time_at(at).nanos < t_now) beat = own_.next_bar({t_now});
    const ovanti_time::HostTime t = own_.time_at(beat);
    own_ = own_.with_change(t, ovanti_time::timeline::Change{change, value});
    std::erase_if(proposed_, [&](const Proposed& p) { return age(t_now, p.heard) > kProposedKeptNs; });
    proposed_.push_back({t_now, change, value, beat});
    broadcast_map();
    if (band_tempo_ && change == Change::Tempo) band_tempo_->second = own_.segments.back().bpm;
    return;
  }
  // Up to the followed hub; the change comes back in its next map.
  if (change == Change::Start || change == Change::Stop) value = 0;
  if (const auto index = find_link(*followed_)) {
    (void)links_[*index]->send_control(propose_message({change, at, value}));
  }
}

void Session::followed(const PeerId& peer) {
  followed_ = peer;
  if (follow_) {
    // The beat in force goes on without a jump until the new hub's map lands.
    own_ = follow_->delayed();
    follow_.reset();
  }
  // Its lags so far were against another timeline.
  std::erase_if(meters_, [&](const auto& entry) { return entry.first.first == peer; });
  follow_hold_ = lag::Hold();
  follow_set_ = false;
  pending_map_.reset();
  placed_map_.reset();
  placement_.reset();
  basis_.reset();
  rate_fit_ = RateFit{};
  if (const auto heard = heard_maps_.find(peer); heard != heard_maps_.end()) {
    pending_map_ = std::move(heard->second);
    heard_maps_.erase(heard);
  }
  feed_.restart();
  ping();
}

void Session::ping() {
  // A hub that follows nobody has no clock to fit: it pings a link only once
  // the link has carried nothing for a second, so that two hubs with nothing
  // to say to each other still show their link carries before it would be
  // taken as gone. One that follows pings every link, not only the followed
  // hub's: the answers are what shows a link still carries (the clock takes
  // the followed hub's alone).
  if (links_.empty()) return;
  const std::uint64_t at = now();
  const auto bytes = ping_datagram(shared_clock_->to_mesh(at), timeline().beat_at({at}), at);
  for (const auto& link : links_) {
    if (!followed_) {
      const auto heard = heard_at_.find(link->peer());
      if (heard == heard_at_.end() || age(at, heard->second) < kQuietPingNs) continue;
    }
    (void)link->send_datagram(Medium::Timing, bytes);
  }
}

void Session::place(TempoMap map, bool again) {
  if (map.segments.empty()) return;
  const MapSegment& first = map.segments.front();
  const std::int64_t m0 = first.mesh;
  const double b0 = first.beat;

  // A map that only confirms the placed one keeps the timeline as it runs
  // here rather than moving it by the ping's latest guess.
  bool continuous = false;
  if (!again && placed_map_ && follow_) {
    const auto& entries = placed_map_->segments;
    const auto before = std::find_if(entries.rbegin(), entries.rend(),
                                     [&](const MapSegment& entry) { return entry.beat <= b0; });
    if (before != entries.rend()) {
      const __int128 miss = static_cast<__int128>(mesh_of_beat(*before, b0)) - m0;
      continuous = (miss < 0 ? -miss : miss) <= kContinuityNs;
    }
  }

  const double rate = placement_ ? placement_->rate : 1.0;
  const std::uint64_t h =
      continuous ? follow_->upstream().time_at(b0).nanos : shared_clock_->to_host(m0);
  if (!continuous) {
    placed_offset_ = shared_clock_->offset.load(std::memory_order_relaxed);
    placed_error_ = shared_clock_->error_ns.load(std::memory_order_relaxed);
    placed_at_ = now();
  }
  Placement basis{m0, static_cast<double>(h), rate};
  if (!continuous || !basis_) {
    basis_ = basis;
    rate_fit_ = RateFit{};
  }

  Timeline base = follow_ ? follow_->upstream().with_change({0}, ovanti_time::timeline::Change::quantum(map.quantum))
                          : Timeline({{h}, b0, first.tempo, first.playing}, map.quantum);
  std::uint64_t from = 0;
  if (continuous) {
    from = ovanti_time::timeline::host_time_of(std::max(static_cast<double>(h), basis_->host_origin)).nanos;
    // A change of tempo or play state that the line here reached before the
    // fit last moved plays from its own moment. Laid from the move, the old
    // tempo would run on up to it and put every later beat off for good.
    if (const MapSegment* change = first_change(placed_map_->segments, map.segments)) {
      from = std::min(from, base.time_at(change->beat).nanos);
    }
    if (from > 0) {
      const double beat = base.beat_at({from});
      const auto& entries = map.segments;
      auto in_force = std::upper_bound(entries.begin(), entries.end(), beat,
                                       [](double b, const MapSegment& entry) { return b < entry.beat; });
      if (in_force != entries.begin()) --in_force;
      basis = {mesh_of_beat(*in_force, beat), static_cast<double>(from), rate};
    }
  }
  placement_ = basis;
  Timeline timeline = placed(std::move(base), map.segments, basis, from);
  placed_map_ = std::move(map);

  if (!follow_) {
    follow_.emplace(std::move(timeline), std::chrono::nanoseconds(0));
    follow_set_ = false;
    follow_hold_ = lag::Hold();
  } else {
    if (!continuous) {
      // The followed hub's lags were measured against the line this map
      // moved: they start over, and so does the hold they steered, so that
      // the first new lags set the follow delay at once.
      if (followed_) std::erase_if(meters_, [&](const auto& entry) { return entry.first.first == *followed_; });
      follow_set_ = false;
      follow_hold_ = lag::Hold();
    }
    follow_->set_upstream(std::move(timeline));
  }
  broadcast_map();
}

void Session::rebase(std::uint64_t at) {
  if (!placement_ || !follow_ || !placed_map_) return;
  if (age(at, rebased_at_) < kRebaseNs) return;
  const auto rate = rate_fit_.rate();
  if (!rate || std::abs(*rate - 1.0) > kMaxDrift || std::abs(*rate - placement_->rate) < kMinRateStep) return;
  rebased_at_ = at;
  // Set together with the placement; one without the other is a fault here.
  assert(basis_);
  basis_ = basis_->moved(at, *rate);
  placement_ = placement_->moved(at, *rate);
  follow_->set_upstream(placed(follow_->upstream(), placed_map_->segments, *placement_, at));
  broadcast_map();
}

void Session::settle(std::uint64_t at) {
  if (!placement_ || !follow_ || !placed_map_ || !basis_) return;
  const ClockSync& clock = *shared_clock_;
  if (!clock.on.load() || !clock.synced.load()) return;
  // The map was placed by the clock's estimate of that moment, which the
  // first answers make loosely: a trip through a jittery path, or one held
  // up on either side, puts the offset off by up to half its excess. An
  // answer with a cleaner trip is a better estimate; the one in use ages as
  // the clocks drift, so a later, slightly longer trip can still replace it.
  const std::uint64_t error = clock.error_ns.load(std::memory_order_relaxed);
  const double aged =
      static_cast<double>(placed_error_) + static_cast<double>(age(at, placed_at_)) * kClockAging;
  if (static_cast<double>(error) >= aged) return;
  placed_error_ = error;
  placed_at_ = at;
  const std::int64_t offset = clock.offset.load(std::memory_order_relaxed);
  const __int128 shift = static_cast<__int128>(placed_offset_) - offset;
  if ((shift < 0 ? -shift : shift) < kClockShiftNs) return;
  placed_offset_ = offset;
  // Host time is mesh time less the offset: every entry moves by the change.
  const auto by = static_cast<double>(shift);
  placement_->host_origin += by;
  basis_->host_origin += by;
  Timeline base =
      follow_->upstream().with_change({0}, ovanti_time::timeline::Change::quantum(placed_map_->quantum));
  follow_->set_upstream(placed(std::move(base), placed_map_->segments, *placement_, 0));
  broadcast_map();
}

}  // namespace zelmor_mesh::session
