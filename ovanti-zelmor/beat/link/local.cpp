/*
 * Puts two beat records, the hub's own and a Link session's, behind one line/commit/set_playing
 * interface, and picks on each turn which clock leads. Host times become Link microseconds on the
 * way in and host nanoseconds on the way out, with each record's offset added or removed at that
 * border. The turn choice carries its decision from one call to the next, so it depends on being
 * stepped with successive views of the same session.
 */
#include "ovanti-zelmor/beat/link/local.hpp"

#include <cmath>

namespace zelmor::link {

namespace {

using ovanti_link::round_i64;
using ovanti_link::session::Status;
namespace bridge = zelmor_mesh::bridge;

// Agreeing to this many microseconds, a Link session takes over from the band.
constexpr double kAgreedMicros = 100.0;

std::uint8_t playing_of(const std::optional<ovanti_link::wire::StartStop>& state) {
  if (!state) return bridge::kUnstated;
  return state->playing ? bridge::kPlaying : bridge::kStopped;
}

bool usable(const SessionState& record) {
  return record.status == Status::Joined && record.timeline.micros_per_beat > 0;
}

LinkLine line_of(const ovanti_link::timeline::Timeline& timeline, std::int64_t offset,
                 const ovanti_link::clock::HostClock& clock, double quantum, double extra,
                 const std::optional<ovanti_link::wire::StartStop>& state) {
  // The timeline's origin includes the offset, so it comes off before conversion: origin 2,001,000
  // with offset 1,000 is anchored at the host time of Link microsecond 2,000,000.
  return LinkLine::of(
      timeline.micros_per_beat, timeline.beat_origin, static_cast<std::uint64_t>(timeline.time_origin),
      host_time(clock, timeline.time_origin - offset).nanos, quantum, extra, playing_of(state));
}

// The own beat's transport stands at `now` (plus its offset) as `playing` says.
void start_stop(SessionState& own, bool playing, std::int64_t link_now) {
  const std::int64_t at = link_now + own.offset;
  // The beat is stored in millionths, so beat 8 is written as 8,000,000.
  own.start_stop =
      ovanti_link::wire::StartStop{playing, round_i64(own.timeline.beat_at(at) * 1'000'000.0), at};
}

}  // namespace

std::int64_t link_micros(const ovanti_link::clock::HostClock& clock, ovanti_time::HostTime t) {
  return clock.micros(t.instant());
}

std::optional<LinkLine> Own::line() const {
  if (!usable(own_)) return std::nullopt;
  return line_of(own_.timeline, own_.offset, clock_, quantum_, 0.0, own_.start_stop);
}

// A NaN or infinite tempo or beat leaves the timeline as it was.
void Own::commit(std::uint64_t host, double tempo, double beat, double) {
  if (!std::isfinite(tempo) || !std::isfinite(beat)) return;
  own_.timeline = ovanti_link::timeline::Timeline::at(
      tempo, beat, link_micros(clock_, ovanti_time::HostTime{host}) + own_.offset);
}

void Own::set_playing(bool playing, std::uint64_t host) {
  start_stop(own_, playing, link_micros(clock_, ovanti_time::HostTime{host}));
}

// The lock keeps the session alive for this call only, and one snapshot supplies every field, so
// the line cannot mix two states.
std::optional<LinkLine> Bridged::line() const {
  const std::shared_ptr<Session> session = session_.lock();
  if (!session) return std::nullopt;
  const ovanti_link::session::LocalState s = session->local();
  if (!s.joined) return std::nullopt;
  return line_of(s.timeline, s.offset, session->clock(), quantum_, s.beat_offset, s.start_stop);
}

void Bridged::commit(std::uint64_t host, double tempo, double beat, double bar) {
  if (const std::shared_ptr<Session> session = session_.lock())
    session->propose_timeline(link_micros(session->clock(), ovanti_time::HostTime{host}), tempo, beat, bar);
}

void Bridged::set_playing(bool playing, std::uint64_t host) {
  if (const std::shared_ptr<Session> session = session_.lock())
    session->propose_start_stop(playing, link_micros(session->clock(), ovanti_time::HostTime{host}));
}

OnMesh::Turn OnMesh::step(std::int64_t now, const ovanti_link::clock::HostClock& clock,
                          const SessionState& session, SessionState& own, const std::optional<Followed>& band,
                          double quantum) {
  const bool joined = session.status == Status::Joined;
  if (!band) {
    // Forgetting everything here makes the next band timeline get compared with the session
    // afresh.
    bridge_ = bridge::LinkBridge{};
    decided_ = false;
    engaged_ = false;
    return {joined ? Source::Session : Source::Own, std::nullopt};
  }
  if (!joined) {
    decided_ = false;
    return follow(now, clock, own, *band, quantum);
  }
  // Once taken, the session is kept even if it drifts from the band, until it is no longer joined
  // or the band's timeline goes.
  if (decided_) return take_session();
  // Whole beats count, not just phase: at 500,000 µs per beat, 0.0002 beats apart is 100 µs and
  // agrees, while one full beat apart does not.
  const double apart = std::abs(beat_at(session, now) - beat_at(own, now)) *
                       static_cast<double>(session.timeline.micros_per_beat);
  const bool stopped = session.start_stop && !session.start_stop->playing;
  // A transport with no stated start or stop does not count as stopped.
  if (apart <= kAgreedMicros || stopped || !usable(own) || (own.start_stop && !own.start_stop->playing)) {
    decided_ = true;
    return take_session();
  }
  return follow(now, clock, own, *band, quantum);
}

OnMesh::Turn OnMesh::take_session() {
  bridge_ = bridge::LinkBridge{};
  engaged_ = false;
  return {Source::Session, std::nullopt};
}

OnMesh::Turn OnMesh::follow(std::int64_t now, const ovanti_link::clock::HostClock& clock, SessionState& own,
                            const Followed& band, double quantum) {
  const ovanti_time::HostTime h = host_time(clock, now);
  // Only the first turn of following aligns the transport here; `take_session` clears the flag, so
  // a later return aligns it again.
  if (!engaged_) {
    engaged_ = true;
    const bool playing = band.timeline.playing_at(h);
    if (!own.start_stop || own.start_stop->playing != playing) start_stop(own, playing, now);
  }
  // Holds references to the caller's record, so what the bridge commits lands in `own` directly.
  Own link(own, clock, quantum);
  return {Source::Mesh, bridge_.step(h.nanos, band.timeline, band.lead, link)};
}

}  // namespace zelmor::link
