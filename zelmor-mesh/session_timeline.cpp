// The session's side of the shared timeline: the map it sends, proposals,
// the hub it follows and the timing ping to it.
#include <algorithm>
#include <limits>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::session {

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
    if (own_.time_at(at).nanos < t_now) beat = own_.next_bar({t_now});
    const ovanti_time::HostTime t = own_.time_at(beat);
    own_ = own_.with_change(t, ovanti_time::timeline::Change{change, value});
    broadcast_map();
    return;
  }
  if (const auto index = find_link(*followed_)) {
    (void)links_[*index]->send_control(propose_message({change, at, value}));
  }
}

void Session::followed(const PeerId& peer) {
  followed_ = peer;
  if (follow_) {
    own_ = follow_->delayed();
    follow_.reset();
  }
  // Its lags so far were against another timeline.
  std::erase_if(meters_, [&](const auto& entry) { return entry.first.first == peer; });
  follow_hold_ = lag::Hold();
  follow_set_ = false;
  pending_map_.reset();
  placed_map_.reset();
  if (const auto heard = heard_maps_.find(peer); heard != heard_maps_.end()) {
    pending_map_ = std::move(heard->second);
    heard_maps_.erase(heard);
  }
}

void Session::ping() {
  if (!followed_) return;
  const auto index = find_link(*followed_);
  if (!index) return;
  const std::uint64_t at = now();
  const auto bytes = ping_datagram(shared_clock_->to_mesh(at), timeline().beat_at({at}), at);
  (void)links_[*index]->send_datagram(Medium::Timing, bytes);
}

void Session::place(TempoMap map, bool again) {
  (void)again;
  if (map.segments.empty()) return;
  // The map on this hub's clock as the offset stands, played without delay
  // until the fitting and the hold steer it.
  const std::int64_t offset = shared_clock_->offset.load(std::memory_order_relaxed);
  Timeline upstream;
  upstream.segments.clear();
  for (const MapSegment& segment : map.segments) {
    const std::int64_t host = add_saturating(segment.mesh, offset == std::numeric_limits<std::int64_t>::min()
                                                               ? std::numeric_limits<std::int64_t>::max()
                                                               : -offset);
    upstream.segments.push_back({{static_cast<std::uint64_t>(std::max<std::int64_t>(host, 0))},
                                 segment.beat,
                                 ovanti_time::timeline::clamp_bpm(segment.tempo),
                                 segment.playing});
  }
  std::ranges::stable_sort(upstream.segments, {}, [](const auto& s) { return s.time; });
  upstream.quantum = map.quantum;
  upstream.revision = (follow_ ? follow_->upstream().revision : own_.revision) + 1;
  const auto delay = follow_ ? follow_->target() : std::chrono::nanoseconds(0);
  if (follow_) {
    follow_->set_upstream(std::move(upstream));
  } else {
    follow_.emplace(std::move(upstream), delay);
  }
  placed_map_ = std::move(map);
}

}  // namespace zelmor_mesh::session
