/*
 * Finds, joins and keeps one session by running messages, measurement results and ticks through a
 * single set of state. A peer's message updates the peer table and may lead to a Measure action;
 * the result handed to on_measured gives the offset and, if that session is preferred, its
 * timeline is adopted. Local proposals add that offset to an own-clock instant to get session
 * time, then change the state and return a broadcast. Ticks expire peers, time out measurements
 * and repeat announcements, so they must keep coming. The state already assumes that returned
 * actions are carried out.
 */
#include "ovanti-link/session.hpp"

#include <algorithm>
#include <cmath>

namespace ovanti_link::session {

namespace {

// x mod q taken into [0, q).
double wrapped(double x, double q) {
  // fmod keeps the sign of x: -1 mod 4 gives -1, which the next step lifts to 3.
  double r = std::fmod(x, q);
  if (r < 0) r += q;
  return r;
}

// Orders by beat origin first, then time origin, then tempo, so an origin of 8,000,000 beats
// 7,000,000 whatever the other two hold. place relies on this when it moves the origin forward.
bool newer(const Timeline& a, const Timeline& b) {
  return std::tie(a.beat_origin, a.time_origin, a.micros_per_beat) >
         std::tie(b.beat_origin, b.time_origin, b.micros_per_beat);
}

bool sane(const Timeline& t) {
  if (t.micros_per_beat <= 0) return false;
  const double bpm = t.bpm();
  return bpm >= 19.5 && bpm <= 999.5;
}

// A ttl of 5 gives now + 5,000,000 µs; a ttl of 0 counts as one second, so a fresh entry doesn't
// expire at once.
std::int64_t expiry(std::int64_t now, std::uint8_t ttl) {
  return now + std::int64_t{std::max<std::uint8_t>(ttl, 1)} * 1'000'000;
}

}  // namespace

std::string_view name(Status status) {
  switch (status) {
    case Status::Searching:
      return "Searching";
    case Status::Measuring:
      return "Measuring";
    case Status::Joined:
      return "Joined";
  }
  return "Searching";
}

Engine::Engine(EngineConfig config, NodeId node, std::optional<Endpoint4> endpoint, std::int64_t now)
    : config_(config),
      endpoint_(endpoint),
      node_(node),
      session_(node),
      timeline_{round_i64(60'000'000.0 / clamp_tempo(config.tempo)), 0, now},
      searching_since_(now),
      last_own_measurement_(now),
      next_measurement_(now) {}

// Timeline and session are always included because on_discovery drops a message that lacks either.
wire::Discovery Engine::message(wire::Kind kind) const {
  wire::Discovery m;
  m.entries.emplace_back(wire::entry::Timeline{timeline_});
  m.entries.emplace_back(wire::entry::Session{session_});
  if (start_stop_) m.entries.emplace_back(wire::entry::StartStop{*start_stop_});
  if (endpoint_) m.entries.emplace_back(wire::entry::Endpoint{*endpoint_});
  m.node = node_;
  m.group = 0;
  m.kind = kind;
  m.ttl = config_.ttl;
  return m;
}

// Records the broadcast as sent, which restarts the interval and settles an urgent change; the
// caller must therefore return the action.
Action Engine::announce(std::int64_t now) {
  last_broadcast_ = now;
  urgent_ = false;
  return action::Broadcast{message(wire::Kind::Alive)};
}

// Nothing unless joined, so it has to be taken before reset puts the status back to Searching.
std::optional<wire::Bytes> Engine::byebye() const {
  if (status_ != Status::Joined) return std::nullopt;
  wire::Discovery m;
  m.node = node_;
  m.kind = wire::Kind::ByeBye;
  m.ttl = config_.ttl;
  return m.encode();
}

void Engine::reset(std::int64_t now) {
  status_ = Status::Searching;
  session_ = node_;
  founder_ = false;
  offset_ = 0;
  start_stop_.reset();
  beat_offset_ = 0.0;
  rejected_.clear();
  last_broadcast_.reset();
  searching_since_ = now;
}

Actions Engine::on_discovery(const SocketAddr& from, const wire::Discovery& m, std::int64_t now) {
  // Multicast can bring the endpoint's own messages back; dropping them keeps it out of its own
  // peer table and peer count.
  if (m.node == node_) return {};
  if (m.kind == wire::Kind::ByeBye) {
    peers_.erase(m.node);
    return {};
  }
  const auto* tl = wire::first<wire::entry::Timeline>(m.entries);
  const auto* sess = wire::first<wire::entry::Session>(m.entries);
  if (tl == nullptr || sess == nullptr || !sane(tl->value)) return {};

  auto known = peers_.find(m.node);
  const bool is_new = known == peers_.end();
  // The peer's entry is replaced whole below, so the endpoints already known are copied out first.
  // Start/stop isn't carried over: a message without it clears the peer's.
  std::vector<PeerEndpoint> endpoints = is_new ? std::vector<PeerEndpoint>{} : known->second.endpoints;
  if (const auto* ep = wire::first<wire::entry::Endpoint>(m.entries)) {
    PeerEndpoint fresh{expiry(now, m.ttl), ep->value, from.ip};
    // One endpoint is kept per sender address, so a peer heard over two interfaces has two, each
    // with its own expiry.
    auto same = std::find_if(endpoints.begin(), endpoints.end(), [&](const PeerEndpoint& e) { return e.via == from.ip; });
    if (same != endpoints.end())
      *same = fresh;
    else
      endpoints.push_back(fresh);
  }
  const auto* ss = wire::first<wire::entry::StartStop>(m.entries);
  Peer& peer = peers_[m.node];
  peer = Peer{std::move(endpoints), ss ? std::optional<StartStop>(ss->value) : std::nullopt, sess->value, tl->value,
              now, expiry(now, m.ttl)};

  Actions actions;
  if (status_ == Status::Joined) {
    // Only an Alive from an unknown peer is answered, and the answer is a Response, so two
    // endpoints don't go on replying to each other.
    if (m.kind == wire::Kind::Alive && is_new) actions.emplace_back(action::Reply{message(), from});
    if (peer.session == session_) {
      bool changed = false;
      if (newer(peer.timeline, timeline_)) {
        timeline_ = peer.timeline;
        changed = true;
      }
      if (ss != nullptr && (!start_stop_ || ss->value.time > start_stop_->time)) {
        start_stop_ = ss->value;
        changed = true;
      }
      if (changed) {
        // With the last broadcast at 0, a change at 20,000 µs only sets the flag, and the first
        // tick from 50,000 µs on sends it; a change at 60,000 µs goes out immediately.
        if (last_broadcast_ && now - *last_broadcast_ < kUrgentGap)
          urgent_ = true;
        else
          actions.push_back(announce(now));
      }
      return actions;
    }
  }
  if (!rejected_.contains(peer.session)) {
    if (auto a = measure(peer.session, now)) actions.push_back(std::move(*a));
  }
  return actions;
}

// Starts at most one measurement at a time, and none before the cooldown ends. Nothing is returned
// either when no peer of the session has an endpoint.
std::optional<Action> Engine::measure(const NodeId& session, std::int64_t now) {
  if (in_flight_ || now < next_measurement_) return std::nullopt;
  const Peer* member = nullptr;
  // A session's id is its founder's node id, so the founder can be looked up directly; it is
  // preferred to other members.
  if (auto founder = peers_.find(session);
      founder != peers_.end() && founder->second.session == session && !founder->second.endpoints.empty()) {
    member = &founder->second;
  } else {
    for (const auto& [id, p] : peers_) {
      if (p.session == session && !p.endpoints.empty()) {
        member = &p;
        break;
      }
    }
  }
  if (member == nullptr) return std::nullopt;
  const PeerEndpoint* best = nullptr;
  for (const PeerEndpoint& e : member->endpoints) {
    // A loopback endpoint wins over any other, then the later expiry; on a tie the later one in
    // the list is taken.
    if (best == nullptr ||
        std::pair(e.endpoint.loopback(), e.expires) >= std::pair(best->endpoint.loopback(), best->expires))
      best = &e;
  }
  in_flight_ = std::pair(session, now);
  if (status_ == Status::Searching) status_ = Status::Measuring;
  return action::Measure{session, best->endpoint};
}

Actions Engine::on_measured(const NodeId& session, bool success, std::int64_t offset, std::int64_t now) {
  if (in_flight_ && in_flight_->first == session) in_flight_.reset();
  if (session == session_) last_own_measurement_ = now;
  if (!success) {
    // There is one cooldown for all sessions, so a failure here also delays measuring the others.
    next_measurement_ = now + config_.measure_cooldown;
    if (status_ == Status::Measuring) status_ = Status::Searching;
    return {};
  }
  if (status_ == Status::Joined) {
    if (session == session_) {
      offset_ = offset;
      return {};
    }
    // At the same instant d is how far the other session's time is ahead. With offset_ at
    // 1,000,000, a measured 1,700,000 gives 700,000 and wins; 1,300,000 gives 300,000 and wins
    // only with the smaller id; 400,000 gives -600,000 and loses. Exactly 500,000 either way also
    // loses.
    const std::int64_t d = offset - offset_;
    const bool ahead = d > kSessionMargin;
    const bool close_and_smaller = (d > -kSessionMargin && d < kSessionMargin) && session < session_;
    if (!ahead && !close_and_smaller) {
      rejected_.insert(session);
      return {};
    }
  }
  return take(session, offset, now);
}

Actions Engine::take(const NodeId& s, std::int64_t offset, std::int64_t now) {
  const Peer* first = nullptr;
  const Peer* latest = nullptr;
  for (const auto& [id, p] : peers_) {
    if (p.session != s) continue;
    if (first == nullptr) first = &p;
    if (p.start_stop && (latest == nullptr || p.start_stop->time >= latest->start_stop->time)) latest = &p;
  }
  // The session's peers may all have expired or moved on while it was being measured, leaving no
  // timeline to adopt.
  if (first == nullptr) {
    if (status_ == Status::Measuring) status_ = Status::Searching;
    return {};
  }
  auto founder = peers_.find(s);
  timeline_ = founder != peers_.end() ? founder->second.timeline : first->timeline;
  start_stop_ = latest ? latest->start_stop : std::nullopt;
  // Must run before session_ is overwritten: the session being left is marked rejected, so peers
  // still announcing it don't cause another measurement.
  if (status_ == Status::Joined) rejected_.insert(session_);
  rejected_.erase(s);
  session_ = s;
  beat_offset_ = 0.0;
  offset_ = offset;
  last_own_measurement_ = now;
  founder_ = false;
  status_ = Status::Joined;
  return {announce(now)};
}

Actions Engine::tick(std::int64_t now) {
  for (auto it = peers_.begin(); it != peers_.end();) {
    if (it->second.expires <= now) {
      it = peers_.erase(it);
      continue;
    }
    std::erase_if(it->second.endpoints, [now](const PeerEndpoint& e) { return e.expires <= now; });
    ++it;
  }
  // Runs after the expiry above, so a rejected session is forgotten once its last peer is gone and
  // can be measured afresh if it returns.
  std::erase_if(rejected_, [this](const NodeId& s) {
    return std::none_of(peers_.begin(), peers_.end(), [&s](const auto& p) { return p.second.session == s; });
  });
  if (in_flight_ && now - in_flight_->second > kMeasureTimeout) {
    // A timed-out try on the followed session counts as its last measurement, so the next waits
    // the full remeasure interval.
    if (in_flight_->first == session_) last_own_measurement_ = now;
    in_flight_.reset();
    next_measurement_ = now + config_.measure_cooldown;
    if (status_ == Status::Measuring) status_ = Status::Searching;
  }

  Actions actions;
  switch (status_) {
    case Status::Searching: {
      for (const auto& [id, p] : peers_) {
        if (p.endpoints.empty()) continue;
        if (auto a = measure(p.session, now)) actions.push_back(std::move(*a));
        // Returns even when measure declined, so no session is founded while a peer with an
        // endpoint is known.
        return actions;
      }
      if (config_.auto_found && now - searching_since_ >= *config_.auto_found) return found(now, config_.tempo, 0.0);
      return actions;
    }
    case Status::Measuring:
      return actions;
    case Status::Joined: {
      if (!last_broadcast_ || now - *last_broadcast_ >= config_.broadcast_interval ||
          (urgent_ && now - *last_broadcast_ >= kUrgentGap))
        actions.push_back(announce(now));
      for (const auto& [id, p] : peers_) {
        if (p.session == session_ || rejected_.contains(p.session)) continue;
        if (auto a = measure(p.session, now)) actions.push_back(std::move(*a));
        break;
      }
      // The founder's own clock defines the session's time, so it has nothing to remeasure. If a
      // measurement was started just above, measure declines this one.
      if (!founder_ && peers_in_session() > 0 && now - last_own_measurement_ >= config_.remeasure_interval) {
        if (auto a = measure(session_, now)) actions.push_back(std::move(*a));
      }
      return actions;
    }
  }
  return actions;
}

Actions Engine::found(std::int64_t now, double tempo, double beat) {
  if (status_ == Status::Joined) return {};
  session_ = node_;
  founder_ = true;
  // Makes session time 0 at founding: at now = 7,000,000 the offset is -7,000,000, matching the
  // timeline's anchor at 0.
  offset_ = -now;
  timeline_ = Timeline::at(tempo, beat, 0);
  beat_offset_ = 0.0;
  status_ = Status::Joined;
  return {announce(now)};
}

Actions Engine::propose_tempo(std::int64_t at, std::int64_t now, double tempo) {
  if (status_ != Status::Joined || !std::isfinite(tempo)) return {};
  timeline_ = timeline_.retempo(at + offset_, tempo);
  return {announce(now)};
}

Actions Engine::propose_timeline(std::int64_t at, std::int64_t now, double tempo, double beat, double quantum) {
  if (status_ != Status::Joined || !std::isfinite(tempo) || !std::isfinite(beat)) return {};
  return place(timeline_.retempo(at + offset_, tempo), at, now, beat, quantum);
}

// Shifts the timeline to the beat nearest its present one that has the same phase as `beat`. With
// 9.5 beats at `at`, beat 6 and quantum 4: m = 7.5, o = 3.5, p = 2, so l = 7.5 + 2.5 = 10, which
// is 2 mod 4 like 6. The timeline moves by half a beat and the remaining -4 becomes the local beat
// offset. With quantum 0 or less nothing is shifted and the offset takes the whole difference.
Actions Engine::place(const Timeline& proposed, std::int64_t at, std::int64_t now, double beat, double quantum) {
  if (status_ != Status::Joined) return {};
  const std::int64_t g = at + offset_;
  const double h = proposed.beat_at(g);
  double l = h;
  if (quantum > 0) {
    const double m = h - quantum / 2;
    const double o = wrapped(m, quantum);
    const double p = wrapped(beat, quantum);
    l = m + wrapped(p - o, quantum);
  }
  // Set before the early return below, since the local offset can change while the shared timeline
  // doesn't.
  beat_offset_ = beat - l;
  Timeline shifted = proposed;
  shifted.beat_origin += round_i64((l - h) * 1'000'000.0);
  if (shifted == timeline_) return {};
  const double mpb = static_cast<double>(shifted.micros_per_beat);
  Timeline next{shifted.micros_per_beat,
                round_i64((static_cast<double>(g - proposed.time_origin) / mpb +
                           static_cast<double>(shifted.beat_origin) / 1'000'000.0) *
                          1'000'000.0),
                g};
  // Peers adopt only a timeline that orders higher, so the origin goes at least one beat past the
  // current one. The time origin slides along the same line, leaving the beat at each instant
  // unchanged: from beat 10 at time 0 with 500,000 µs per beat, a least origin of beat 12 lands at
  // 1,000,000.
  const std::int64_t least = timeline_.beat_origin + 1'000'000;
  if (next.beat_origin < least) {
    next.beat_origin = least;
    next.time_origin = proposed.time_origin +
                       round_i64((static_cast<double>(least) / 1'000'000.0 -
                                  static_cast<double>(shifted.beat_origin) / 1'000'000.0) *
                                 mpb);
  }
  timeline_ = next;
  return {announce(now)};
}

// Stamped with session time, which is what peers compare: they take it only if it is later than
// the one they hold.
Actions Engine::propose_start_stop(bool playing, std::int64_t at, std::int64_t now) {
  if (status_ != Status::Joined) return {};
  const std::int64_t g = at + offset_;
  start_stop_ = StartStop{playing, round_i64(1'000'000.0 * timeline_.beat_at(g)), g};
  return {announce(now)};
}

std::size_t Engine::peers_in_session() const {
  return static_cast<std::size_t>(
      std::count_if(peers_.begin(), peers_.end(), [this](const auto& p) { return p.second.session == session_; }));
}

SessionState Engine::state() const {
  return SessionState{peers_in_session(), timeline_, offset_,   start_stop_,
                      status_,            status_ == Status::Joined, session_, founder_};
}

LocalState Engine::local() const {
  LocalState l;
  static_cast<SessionState&>(l) = state();
  l.beat_offset = beat_offset_;
  return l;
}

std::vector<PeerInfo> Engine::peers() const {
  std::vector<PeerInfo> rows;
  rows.reserve(peers_.size());
  for (const auto& [id, p] : peers_) {
    PeerInfo row{id, p.session, p.timeline, p.start_stop, p.heard, status_ == Status::Joined && p.session == session_, {}};
    std::vector<PeerEndpoint> eps = p.endpoints;
    // Sorts a copy, so the stored order that measure uses to break ties is untouched.
    std::stable_sort(eps.begin(), eps.end(), [](const PeerEndpoint& a, const PeerEndpoint& b) { return a.expires > b.expires; });
    for (const auto& e : eps) row.endpoints.emplace_back(e.endpoint, e.via);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace ovanti_link::session
