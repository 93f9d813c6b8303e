/*
 * Keeps a local beat session and the band's timeline in step, in whichever direction the hub's
 * role asks. `poll` is the entry point: a leading hub goes through `lead`, which turns local
 * changes into the band's timeline, and a following hub goes through `step`, whose reported
 * changes become proposals. `lead` ends in `step` too, after recording the line it adopted as the
 * bridge's own. Both tell a foreign change from the bridge's own commits by comparing the current
 * line's id with `own_line_`. That memory, the follower and the last playing states carry over
 * between calls.
 */
#include "zelmor-mesh/link_bridge.hpp"

#include <algorithm>
#include <cmath>

#include "zelmor-mesh/session.hpp"

namespace zelmor_mesh::bridge {

namespace {

constexpr double kNanosPerMinute = 60'000'000'000.0;
// Tempos closer than this, relative, are one tempo.
constexpr double kSameTempo = 1e-5;
// The local phase is steered afresh beyond this, and committed beyond this.
constexpr double kDriftNs = 1'000'000.0;
constexpr double kCommitNs = 20'000.0;
constexpr std::chrono::nanoseconds kLeadSlack = std::chrono::milliseconds(250);

using Change = ovanti_time::timeline::Change;

bool same_tempo(double a, double b) {
  // The tolerance scales with `b`: at 120 BPM it is 0.0012 BPM. The floor keeps it above zero when
  // `b` is zero.
  return std::abs(a - b) < kSameTempo * std::max(std::abs(b), 1e-9);
}

// Into (−bar/2, bar/2].
double wrapped(double beats, double bar) {
  // `fmod` keeps the sign and stays within one bar, so one correction is enough: with a bar of 4,
  // 7 gives 3 and then -1, and -2 becomes 2.
  double d = std::fmod(beats, bar);
  if (d > bar / 2) d -= bar;
  if (d <= -bar / 2) d += bar;
  return d;
}

std::uint8_t state_of(bool playing) { return playing ? kPlaying : kStopped; }

}  // namespace

LinkLine LinkLine::of(std::int64_t micros_per_beat, std::int64_t beat_micros, std::uint64_t origin,
                      std::uint64_t host, double quantum, double beat_offset, std::uint8_t playing) {
  // 500'000 microseconds a beat gives 120 BPM. The lower bound keeps a zero or negative reading
  // from dividing by zero or giving a negative tempo.
  const double divisor = micros_per_beat < 2 ? 1.0 : static_cast<double>(micros_per_beat);
  return {60'000'000.0 / divisor, host, static_cast<double>(beat_micros) / 1'000'000.0 + beat_offset,
          quantum, micros_per_beat, beat_micros, origin, playing};
}

double LinkLine::beat_at(std::uint64_t t) const {
  // The unsigned difference is read as signed, so a time before `host` counts backwards: one
  // second earlier at 120 BPM is two beats less.
  const auto since = static_cast<double>(static_cast<std::int64_t>(t - host));
  return beat + tempo * since / kNanosPerMinute;
}

Step::Changes Step::changes() const {
  Changes out;
  out.tempo_kind = tempo_proposal ? 0 : kNoChange;
  out.play_kind = play_change == kStopped ? 2 : play_change == kPlaying ? 1 : kNoChange;
  out.tempo = tempo;
  out.tempo_beat = tempo_beat;
  out.play_beat = play_beat;
  return out;
}

std::chrono::nanoseconds request_lead(std::optional<std::chrono::nanoseconds> target,
                                      const session::ClockSync& clock) {
  // With a target of 40 ms and a synced clock error of 3 ms the lead is 293 ms; with neither it is
  // the 250 ms slack.
  std::chrono::nanoseconds lead = kLeadSlack + target.value_or(std::chrono::nanoseconds(0));
  if (clock.on.load() && clock.synced.load()) lead += clock.error();
  return lead;
}

std::chrono::nanoseconds request_lead(const session::Session& session, std::uint64_t now) {
  (void)now;
  std::optional<std::chrono::nanoseconds> target;
  if (session.follows() && session.follow()) target = session.follow()->target();
  return request_lead(target, *session.clock_sync());
}

void LinkBridge::reset() {
  follow_.reset();
  own_line_.reset();
  pending_tempo_.reset();
  // `state_of` does not yield this value, so the next comparison with a real segment differs and
  // forces a commit.
  committed_.playing = kUnstated;
  band_revision_ = 0;
  band_playing_ = kUnstated;
  local_playing_ = kUnseen;
}

void LinkBridge::follow(std::uint64_t now, const Timeline& band, std::chrono::nanoseconds delay) {
  // The follower starts at `delay` and is asked to slew to `kShift`, where the earlier shift and
  // the delay cancel out and it plays the band as it is.
  follow_.emplace(band.shifted(-kShift.count()), delay);
  follow_->slew({now}, kShift);
  band_revision_ = band.revision;
}

// Positive when the local session is ahead: 0.01 beat at 120 BPM is 5 ms. Needs `follow_` to be
// set. The floor of 1 BPM bounds the division.
double LinkBridge::phase_gap(std::uint64_t now, const LinkLine& line, double bar) const {
  const Timeline& followed = follow_->delayed();
  const double d = wrapped(line.beat_at(now) - followed.beat_at({now}), bar);
  return d * kNanosPerMinute / std::max(followed.in_force_at({now}).bpm, 1.0);
}

void LinkBridge::engage(std::uint64_t now, const Timeline& band, const LinkLine& line) {
  const double bar = band.bar();
  std::chrono::nanoseconds delay = kShift;
  // Without a quantum, or while stopped, there is no local phase worth keeping, so the follower
  // starts right on the band.
  if (line.quantum > 0 && line.playing != kStopped) {
    // Start where the local session stands, then glide onto the band.
    const double d = wrapped(line.beat_at(now) - band.beat_at({now}), bar);
    // A local session half a beat ahead at 120 BPM gives 60 s - 250 ms = 59.75 s. The shorter
    // delay puts the follower that same half beat ahead, so nothing jumps.
    const double nanos = static_cast<double>(kShift.count()) -
                         d * kNanosPerMinute / std::max(band.in_force_at({now}).bpm, 1.0);
    delay = std::chrono::nanoseconds(std::max<std::int64_t>(session::round_saturating(nanos), 0));
  }
  follow(now, band, delay);
  committed_.playing = kUnstated;
}

Step LinkBridge::step(std::uint64_t now, const Timeline& band, std::chrono::nanoseconds lead, LocalLink& local) {
  const auto line = local.line();
  if (!line) {
    reset();
    return {};
  }
  Step out;
  out.tempo = line->tempo;
  const double bar = band.bar();
  const std::uint64_t ahead = now + static_cast<std::uint64_t>(std::max<std::int64_t>(lead.count(), 0));

  // The line counts as the bridge's own when nothing has been committed yet or when its id is the
  // one read back after the last commit.
  if (!own_line_ || *own_line_ == line->id()) {
    if (!follow_) {
      engage(now, band, *line);
    } else if (band.revision != band_revision_) {
      // A revised band timeline goes into the running follower; engaging again would measure the
      // local phase afresh.
      band_revision_ = band.revision;
      follow_->set_upstream(band.shifted(-kShift.count()));
    }
  } else {
    // Someone else moved the local session: its tempo goes to the band.
    const double committed = committed_.tempo > 0 ? committed_.tempo : line->tempo;
    // A tempo already proposed is not proposed again while the band has yet to take it up, even if
    // the local session is moved several times.
    if (!same_tempo(line->tempo, committed) && !(pending_tempo_ && same_tempo(line->tempo, *pending_tempo_))) {
      out.tempo_proposal = true;
      out.tempo_beat = band.next({ahead}, ovanti_time::timeline::Unit::bar());
      pending_tempo_ = line->tempo;
    }
    // Engages even if just the phase or beat moved, so the glide starts from the new local
    // position and a commit is due below.
    engage(now, band, *line);
  }

  if (std::abs(phase_gap(now, *line, bar)) > kDriftNs) engage(now, band, *line);

  // Read after the engage calls above, since each of them replaces the follower.
  const Timeline& followed = follow_->delayed();
  const auto& segment = followed.in_force_at({now});
  const Committed here{segment.time.nanos, segment.beat, segment.bpm, state_of(segment.playing)};
  if (here != committed_ || std::abs(phase_gap(now, *line, bar)) > kCommitNs) {
    local.commit(now, segment.bpm, followed.beat_at({now}), bar);
    committed_ = here;
    // The session may store the committed line in other numbers than it was given, so its id is
    // read back. Without this the next step could take its own commit for a foreign change.
    const auto back = local.line();
    own_line_ = back ? std::optional(back->id()) : std::nullopt;
    ++commits_;
    out.committed = true;
  }

  if (pending_tempo_ && same_tempo(segment.bpm, *pending_tempo_)) pending_tempo_.reset();

  // `x` and `y` are the local playing state now and at the last step; `e` and `a` are the followed
  // band's now and then.
  std::uint8_t x = line->playing;
  const std::uint8_t y = local_playing_;
  const std::uint8_t e = state_of(segment.playing);
  const std::uint8_t a = band_playing_;
  // Passes on a start or stop of the band, not a standing difference. With a = 1, e = 0 and x = 1
  // the local session is stopped and `x` becomes 0, so the next step does not read that stop as a
  // local change.
  auto band_check = [&] {
    if (a == kUnstated) return;
    const std::uint8_t local_state = x == kUnstated ? kPlaying : x;
    if (e != a && local_state != e) {
      local.set_playing(e == kPlaying, segment.time.nanos);
      x = e;
    }
  };
  auto local_change = [&] {
    // A local change that lands on the band's state needs no proposal.
    if (x == e) return;
    out.play_change = x;
    out.play_beat = band.next({ahead}, ovanti_time::timeline::Unit::bar());
  };
  if (y == kUnseen) {
    band_check();
  } else if (y == kUnstated) {
    if (x == kUnstated) {
      band_check();
    } else {
      local_change();
    }
  } else if (x == kUnstated) {
    // An unstated state says nothing about playing.
  } else if (x == y) {
    band_check();
  } else {
    local_change();
  }
  // Stored after the checks, so a state the bridge set itself is what the next step compares with.
  local_playing_ = x;
  band_playing_ = e;
  return out;
}

Step LinkBridge::lead(std::uint64_t now, session::Session& session, LocalLink& local) {
  if (const auto line = local.line()) {
    const Timeline& current = session.timeline();
    std::optional<Timeline> next;
    // On the bridge's own line just the playing state can have changed; any other line replaces
    // the timeline.
    if (own_line_ == line->id()) {
      const std::uint8_t x = line->playing;
      const std::uint8_t y = local_playing_;
      auto started_or_stopped = [&] {
        return current.with_change({now}, x == kPlaying ? Change::start() : Change::stop());
      };
      if (y == kUnstated) {
        if (x != kUnstated) next = started_or_stopped();
      } else if (y != kUnseen) {
        if (x == kUnstated) {
          // Nothing changes for the band, but the bookkeeping below still runs and records the
          // unstated state.
          next = current;
        } else if (x != y) {
          next = started_or_stopped();
        }
      }
    } else {
      // The local session is the source: its line is the band's timeline.
      next = Timeline({{line->host}, line->beat, line->tempo, line->playing != kStopped}, current.quantum);
      // Numbered after the timeline it replaces, since `step` notices a new one by its revision
      // alone.
      next->revision = current.revision + 1;
    }
    if (next) {
      session.set_timeline(*next);
      follow(now, *next, kShift);
      const auto& segment = follow_->delayed().in_force_at({now});
      // Recorded as if committed, so that `step` does not write back to the local session the line
      // that just came from it.
      committed_ = {segment.time.nanos, segment.beat, segment.bpm, state_of(segment.playing)};
      own_line_ = line->id();
      pending_tempo_.reset();
      local_playing_ = line->playing;
      band_playing_ = state_of(next->playing_at({now}));
    }
  }
  const Step kept = step(now, session.timeline(), std::chrono::nanoseconds(0), local);
  // Proposals from `step` are dropped: on the leading hub the local change is already in the
  // timeline.
  Step out;
  out.tempo = kept.tempo;
  out.committed = kept.committed;
  return out;
}

Step LinkBridge::poll(std::uint64_t now, session::Session& session, LocalLink& local) {
  if (!session.follows()) return lead(now, session, local);
  // The local session plays what this hub plays: the band late by its delay.
  const Step out = step(now, session.timeline(), request_lead(session, now), local);
  if (out.tempo_proposal) session.propose(session::Change::Tempo, out.tempo_beat, out.tempo);
  if (out.play_change == kPlaying) session.propose(session::Change::Start, out.play_beat, 0);
  if (out.play_change == kStopped) session.propose(session::Change::Stop, out.play_beat, 0);
  return out;
}

bool LinkBridge::slewing(std::uint64_t now) const {
  if (!follow_) return false;
  // True until the follower has both its target and its present delay at `kShift`, even if it
  // reports no slew itself.
  return follow_->slewing({now}) || follow_->target() != kShift || follow_->delay_at({now}) != kShift;
}

std::optional<std::uint64_t> LinkBridge::next(std::uint64_t time) const {
  if (!follow_) return std::nullopt;
  // Takes the first later segment it meets, which relies on the segments being in time order; one
  // exactly at `time` is passed over.
  for (const auto& segment : follow_->delayed().segments) {
    if (segment.time.nanos > time) return segment.time.nanos;
  }
  return std::nullopt;
}

}  // namespace zelmor_mesh::bridge
