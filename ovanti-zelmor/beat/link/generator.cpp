/*
 * Runs the hub's beat clock on one thread, as a loop of turns. start() joins Link and start_on()
 * moves the whole configuration into the thread, where a Turns works on the Session by reference.
 * A turn applies the commands, reads the session view, picks the own beat, the session or the mesh
 * as source, and publishes the record in force before it sends signals and status from it. It then
 * returns the Link time of the next wake-up, or nothing once the sink refuses a signal, which ends
 * the thread. Times are Link microseconds unless a record's offset has been added, which makes
 * them session time.
 */
#include "ovanti-zelmor/beat/link/generator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-zelmor/beat/link/local.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::link {

namespace {

constexpr std::string_view target = "zelmor_hub::link";
// One microsecond more than Turns::kFast, so an on-beat found one whole fast period late still
// carries the beat's own time.
constexpr std::int64_t kLateOnbeat = 16'668;
constexpr std::int64_t kStatusEvery = 250'000;
// Listing the network interfaces is kept apart from the status rate: with a status every 250 ms,
// about twenty of them share one reading.
constexpr std::int64_t kAddressesEvery = 5'000'000;

using ovanti_link::round_i64;
using ovanti_link::session::Status;
using ovanti_link::timeline::Timeline;
using ovanti_link::wire::StartStop;

// Owns the Link handle by value, so Link stays joined as long as the Session that over() returns
// is alive. Turns sees only the Session interface and so runs the same over any other
// implementation.
class OverLink final : public Session {
 public:
  explicit OverLink(ovanti_link::net::Link link) : link_(std::move(link)) {}
  const ovanti_link::clock::HostClock& clock() const override { return link_.clock(); }
  std::int64_t now() const override { return link_.clock().now(); }
  SessionState state() const override { return link_.state(); }
  ovanti_link::session::LocalState local() const override { return link_.local(); }
  std::vector<ovanti_link::session::PeerInfo> peers() const override { return link_.peers(); }
  void found(double tempo, double beat) override { link_.found(tempo, beat); }
  void leave() override { link_.leave(); }
  void propose_tempo(std::int64_t at, double tempo) override { link_.propose_tempo(at, tempo); }
  void propose_start_stop(bool playing, std::int64_t at) override { link_.propose_start_stop(playing, at); }
  void propose_timeline(std::int64_t at, double tempo, double beat, double quantum) override {
    link_.propose_timeline(at, tempo, beat, quantum);
  }

 private:
  ovanti_link::net::Link link_;
};

std::int32_t beat_number(double b) {
  if (!(b > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  if (b >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(b);
}

}  // namespace

std::string_view text(Mode mode) {
  switch (mode) {
    case Mode::Waiting:
      return "Waiting";
    case Mode::Joined:
      return "Joined";
    case Mode::Started:
      return "Started";
  }
  return "Waiting";
}

zelmor_api::state::LinkMode json_mode(Mode mode) {
  switch (mode) {
    case Mode::Waiting:
      return zelmor_api::state::LinkMode::waiting;
    case Mode::Joined:
      return zelmor_api::state::LinkMode::joined;
    case Mode::Started:
      return zelmor_api::state::LinkMode::started;
  }
  return zelmor_api::state::LinkMode::waiting;
}

std::string_view words(Source source) {
  switch (source) {
    case Source::Own:
      return "its own beat";
    case Source::Session:
      return "the Link session";
    case Source::Mesh:
      return "the mesh";
  }
  return "its own beat";
}

// Timelines are kept in session time, so the record's offset is added to the Link time first.
// time_of() takes it off again, and the two must stay inverse to each other.
double beat_at(const SessionState& r, std::int64_t t) {
  return r.timeline.beat_at(t + r.offset);
}
double tempo_of(const SessionState& r) {
  return r.timeline.bpm();
}
// A record that has heard no start or stop counts as playing, so the clock runs until someone
// stops it.
bool playing(const SessionState& r) {
  return !r.start_stop || r.start_stop->playing;
}
// Solves the timeline for time. With time_origin 1'000'000, beat_origin 0, 500'000 micros per beat
// and offset 200, beat 4 falls at session time 3'000'000, which is Link time 2'999'800.
// beat_origin is in millionths of a beat, hence the division.
std::int64_t time_of(const SessionState& r, double beat) {
  const double session = static_cast<double>(r.timeline.time_origin) +
                         (beat - static_cast<double>(r.timeline.beat_origin) / 1'000'000.0) *
                             static_cast<double>(r.timeline.micros_per_beat);
  return round_i64(session) - r.offset;
}

// A function-local static is built on first use, and C++ guarantees that this happens once even
// when several threads call at the same time.
ovanti_rt::latest::Latest<Now>& now_cell() {
  static ovanti_rt::latest::Latest<Now> cell;
  return cell;
}

std::unique_ptr<Session> over(ovanti_link::net::Link link) {
  return std::make_unique<OverLink>(std::move(link));
}

std::vector<zelmor_api::state::LinkPeer> peer_rows(const std::vector<ovanti_link::session::PeerInfo>& peers,
                                                   const std::vector<ovanti_link::IpAddr>& local_addresses,
                                                   std::int64_t now, const AppOfPort& app_of) {
  std::vector<zelmor_api::state::LinkPeer> rows;
  rows.reserve(peers.size());
  for (const auto& p : peers) {
    zelmor_api::state::LinkPeer row;
    row.node = p.node.text();
    row.session = p.session.text();
    row.in_session = p.in_session;
    // A Link session bears the node id of the peer that founded it, so equal ids mark the founder.
    row.founder = p.node == p.session;
    // The first address that is not loopback is preferred, as it tells the user more. A peer heard
    // over loopback alone falls back to its first endpoint, and one without endpoints gets no
    // host.
    const ovanti_link::IpAddr* host = nullptr;
    for (const auto& [endpoint, via] : p.endpoints) {
      if (!via.loopback()) {
        host = &via;
        break;
      }
    }
    if (host == nullptr && !p.endpoints.empty()) host = &p.endpoints.front().second;
    if (host != nullptr) row.host = host->text();
    // One matching endpoint is enough: a peer on this machine may be heard both over loopback and
    // through one of the machine's own addresses.
    row.local = std::any_of(p.endpoints.begin(), p.endpoints.end(), [&](const auto& e) {
      return e.second.loopback() ||
             std::find(local_addresses.begin(), local_addresses.end(), e.second) != local_addresses.end();
    });
    if (row.local && app_of) {
      // Port 0 means no measurement endpoint to look up, so the first endpoint with a real port is
      // used. If there is none, the row stays without an app.
      const auto measured =
          std::ranges::find_if(p.endpoints, [](const auto& e) { return e.first.port != 0; });
      if (measured != p.endpoints.end()) row.app = app_of(measured->first.port);
    }
    row.bpm = p.timeline.bpm();
    if (p.start_stop) row.playing = p.start_stop->playing;
    // A peer heard after `now` was read would have a negative age, which the unsigned cast would
    // turn into a huge one; it is held at 0. The division turns microseconds into whole
    // milliseconds.
    row.age_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(now - p.heard, 0) / 1000);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.in_session != b.in_session) return a.in_session;
    if (a.host != b.host) return !a.host.has_value() || (b.host.has_value() && *a.host < *b.host);
    return a.node < b.node;
  });
  return rows;
}

std::optional<follow::HeardOn> heard_on(const follow::Follow& follow,
                                        const ovanti_link::clock::HostClock& clock, std::int64_t now) {
  const std::optional<follow::Heard> heard = follow.heard();
  if (!heard) return std::nullopt;
  // Converts the follower's host seconds to Link microseconds by way of host nanoseconds. Negative
  // values become 0, and so does a NaN, because std::max returns its first argument when the
  // comparison fails. Values near the top of the 64-bit range saturate, since the cast would be
  // undefined beyond it.
  const auto link_micros = [&](double seconds) {
    const double ns = std::max(0.0, seconds) * 1e9;
    const ovanti_time::HostTime host{ns >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max()
                                                  : static_cast<std::uint64_t>(ns)};
    return clock.micros(host.instant());
  };
  // A time of 0 skips the age test, so an estimate without a time is never dropped as too old.
  if (heard->time != 0 && link_micros(heard->time) < now - 2'000'000) return std::nullopt;
  return follow::HeardOn{heard->tempo, link_micros(heard->beat_time), heard->locked};
}

// Keeps a reference to the session, which must therefore outlive this object; the thread's lambda
// holds the session while its Turns is a local inside it.
Turns::Turns(LinkConfig config, Session& link, SignalSink sink, std::shared_ptr<StatusTap> tap)
    : config_(std::move(config)),
      link_(link),
      sink_(std::move(sink)),
      tap_(std::move(tap)),
      on_mesh_(std::make_unique<OnMesh>()) {
  const std::int64_t now = link_.now();
  own_.timeline = Timeline::at(config_.tempo, 0.0, now);
  own_.status = Status::Joined;  // so that its timeline counts as usable
  own_.joined = false;
  record_ = own_;
  // The first sample is due at once, and the status time is set back by a full interval so that
  // the first turn may report without waiting.
  next_sample_ = now;
  last_status_ = now - kStatusEvery;
}

// Defined here because the header only declares OnMesh, and unique_ptr needs the complete type to
// destroy it.
Turns::~Turns() = default;

// Copies only what defines the beat. status and joined stay as the constructor set them, so the
// own beat remains usable for signals after the session has gone.
void Turns::take_over(const SessionState& view) {
  own_.timeline = view.timeline;
  own_.offset = view.offset;
  own_.start_stop = view.start_stop;
}

// Applies one command on the link thread. `changed` is only ever set, never cleared, so one
// effective command among many makes this turn's status go out without waiting for its interval.
void Turns::command(const LinkCmd& c, bool& changed) {
  if (!acceptable(c)) {
    logger::debug(target, "link: {} dropped: {}", text(c),
                  std::holds_alternative<cmd::Quantum>(c) ? "a bar is a positive number of beats"
                  : std::holds_alternative<cmd::Line>(c)  ? "a line's tempo and beat are finite numbers"
                                                          : "the tempo is not a finite number");
    return;
  }
  // A vibe's bar: what the clock reports, the take's timeline and the band's
  // steps count in it from now on, as the clips already do.
  if (const auto* q = std::get_if<cmd::Quantum>(&c)) {
    // Repeating the bar already in force is not a change and triggers no early status.
    if (q->beats != config_.quantum) changed = true;
    config_.quantum = q->beats;
    return;
  }
  // source_ still holds the choice of the last turn here, because the new one is made after the
  // commands.
  if (std::holds_alternative<cmd::OwnTempo>(c) && source_ == Source::Mesh) {
    logger::debug(target, "link: a vibe's tempo, ignored while the clock follows the mesh");
    return;
  }
  changed = true;
  const std::int64_t now = link_.now();
  const SessionState state = link_.state();
  const std::int64_t own_time = now + own_.offset;
  // Retempo pivots at the present moment, so the beat does not jump. While the session is the
  // source, take_over() overwrites this later in the same turn, so the tempo lasts only when the
  // own beat is in force.
  if (const auto* t = std::get_if<cmd::OwnTempo>(&c)) {
    own_.timeline = own_.timeline.retempo(own_time, ovanti_link::clamp_tempo(t->bpm));
  } else if (std::holds_alternative<cmd::Start>(c)) {
    if (state.joined) {
      logger::info(target, "link: already in a session; nothing to start");
      return;
    }
    logger::info(target, "link: starting a session at {:.2f} BPM (console)", tempo_of(own_));
    // The session is founded on the own beat's current tempo and position, so listeners hear no
    // jump. The transport state is passed on only if one was ever set.
    link_.found(tempo_of(own_), beat_at(own_, now));
    if (own_.start_stop) link_.propose_start_stop(own_.start_stop->playing, now);
  } else if (const auto* t = std::get_if<cmd::Tempo>(&c)) {
    const double bpm = ovanti_link::clamp_tempo(t->bpm);
    // A direct tempo replaces a line that is still waiting; otherwise the old line would undo it
    // when its moment came.
    coming_.reset();
    if (state.joined) {
      logger::debug(target, "link: tempo → {:.2f} BPM", bpm);
      link_.propose_tempo(now, bpm);
    } else {
      logger::debug(target, "link: own beat (waiting) — {}", text(c));
      own_.timeline = own_.timeline.retempo(own_time, bpm);
    }
  } else if (const auto* l = std::get_if<cmd::Line>(&c)) {
    const double bpm = ovanti_link::clamp_tempo(l->bpm);
    const std::int64_t at = link_micros(link_.clock(), ovanti_time::HostTime{l->at});
    logger::debug(target, "link: {}", text(c));
    // A Link session holds one line for all of its time, and its peers take
    // a new one as soon as they hear of it: a line whose moment is still to
    // come is held here and proposed then, as the own beat takes it then.
    if (at > now) {
      // Only one line is held: a newer one replaces it, and a line that is due at once clears it
      // below.
      coming_ = Coming{at, l->beat, bpm};
    } else {
      // The line stays anchored at its own moment rather than at now. At 120 BPM, a line giving
      // beat 8 that is heard 250 ms late puts the clock at beat 8.5 already.
      take(Coming{at, l->beat, bpm}, state.joined);
      coming_.reset();
    }
  } else if (const auto* p = std::get_if<cmd::Playing>(&c)) {
    if (state.joined) {
      logger::info(target, "link: {}", p->on ? "start" : "stop");
      link_.propose_start_stop(p->on, now);
    } else {
      logger::debug(target, "link: own beat (waiting) — {}", text(c));
      // Beats are stored in millionths here: a stop at beat 12.5 is kept as 12'500'000, with the
      // session time beside it.
      own_.start_stop = StartStop{p->on, round_i64(own_.timeline.beat_at(own_time) * 1'000'000.0), own_time};
    }
  }
}

// The session is given the Link time as it stands, while the own timeline lives in session time
// and needs the offset added. The tempo was already clamped in command().
void Turns::take(const Coming& line, bool joined) {
  if (joined) {
    link_.propose_timeline(line.at, line.bpm, line.beat, config_.quantum);
  } else {
    own_.timeline = Timeline::at(line.bpm, line.beat, line.at + own_.offset);
  }
}

std::optional<std::int64_t> Turns::turn(const std::vector<LinkCmd>& commands, bool clock_wanted) {
  bool changed = false;
  // 1. Commands, and a line whose moment has come.
  for (const LinkCmd& c : commands) command(c, changed);
  // Checked after the commands, so a Tempo or a newer Line arriving in this turn can still cancel
  // it. The joined state is read afresh because a Start among those commands may have founded a
  // session.
  if (coming_ && coming_->at <= link_.now()) {
    take(*coming_, link_.state().joined);
    coming_.reset();
    changed = true;
  }

  // 2. The session view, with the local beat offset folded in.
  auto view_of = [this] {
    const ovanti_link::session::LocalState local = link_.local();
    SessionState view = local;
    // An offset of 0.25 beat becomes 250'000. The timeline and the start/stop mark are moved by
    // the same amount, or the transport would disagree with the beat it refers to.
    const std::int64_t shift = round_i64(local.beat_offset * 1'000'000.0);
    view.timeline.beat_origin += shift;
    if (view.start_stop) view.start_stop->beats += shift;
    return view;
  };
  SessionState view = view_of();
  // The founder flag is the engine's own, read each turn: a hub that founded
  // a session and then moved into another's is no longer its founder.
  if (view.joined && !view.founder && view.peers == 0) {
    logger::info(target, "link: everyone else has left the session — waiting for the next one");
    link_.leave();
    // Uses the view read before leave(), so the own beat goes on from where the session stood. The
    // view is then read again, so that the mode and the status below describe the hub after
    // leaving.
    take_over(view);
    view = view_of();
    changed = true;
  }

  // 3. One reading of the Link clock for the whole turn.
  const std::int64_t now = link_.now();

  // 4. The band's timeline, when there is one to follow, wins unless the
  // Link session already agrees with it.
  std::optional<Followed> band;
  if (band_) band = band_->followed();
  // Chooses the source for this turn. Everything after it, from the shadowing to the published
  // record, depends on this one choice.
  const OnMesh::Turn chosen = on_mesh_->step(now, link_.clock(), view, own_, band, config_.quantum);
  const Source source = chosen.source;
  if (band_ && chosen.report) band_->ask(*chosen.report);
  if (source_ != source) {
    logger::info(target, "link: the clock follows {}", words(source));
    if (band_) band_->set_clock_source(static_cast<std::uint8_t>(source));
    // source_ is empty before the first turn, so the first choice is logged and told to the band
    // but does not count as a change.
    if (source_) changed = true;
    source_ = source;
  }

  // 5. The own beat shadows the session, so that it goes on without a jump.
  if (source == Source::Session) take_over(view);

  // 6. The beat heard in the music.
  if (follow_) {
    const bool session = source == Source::Session;
    // Following the mesh uses own_ as well, just as record_ does below: only the session source
    // reads the session's view.
    const SessionState& in_force = session ? view : own_;
    const follow::Setting setting{session ? follow::ClockMode::session : follow::ClockMode::own, view.founder,
                                  follow_->proposes(), view.peers};
    const follow::Line line{static_cast<double>(in_force.timeline.micros_per_beat),
                            in_force.timeline.beat_origin, in_force.timeline.time_origin, in_force.offset};
    const follow::Action action = driver_.step(now, heard_on(*follow_, link_.clock(), now), setting, line);
    if (const auto* t = std::get_if<follow::NewTimeline>(&action)) {
      own_.timeline = Timeline::at(t->tempo, t->beat, t->at);
      changed = true;
    } else if (const auto* p = std::get_if<follow::Proposal>(&action)) {
      logger::debug(target, "link: the music's beat proposed, {:.2f} BPM", p->tempo);
      link_.propose_timeline(p->at, p->tempo, p->beat, 1.0);
    }
  }

  // 7. Mode.
  mode_ = !view.joined ? Mode::Waiting : view.founder ? Mode::Started : Mode::Joined;

  // 8. Publish.
  record_ = source == Source::Session ? view : own_;
  // Written before the signals go out, so whoever reacts to a signal finds a record at least as
  // new as the one it was made from.
  now_cell().write(Now{link_.clock().anchor(), record_});

  // 9. Session log.
  session_log(view, now);

  // 10. The take being recorded.
  if (take_) {
    const std::optional<std::uint64_t> take = take_->take();
    // A changed identity drops the last written entry, so a new take gets its first entry at once
    // instead of inheriting the old take's comparison. take_id_ also keeps the turns at the fast
    // period below.
    if (take != take_id_) timeline_.forget();
    take_id_ = take;
    if (take) timeline_.record(*take_, record_, mode_, now, link_.clock().instant(now), config_.quantum);
  }

  // 11. Clock signals.
  if (!signals(record_, now, clock_wanted)) return std::nullopt;

  // 12. Status.
  status(view, now, changed);

  // 13. When to wake.
  const bool following = follow_ && follow_->following().kind != follow::Kind::off;
  const std::int64_t period =
      clock_wanted || following || take_id_ || band || source == Source::Mesh ? kFast : kSlow;
  // Coming from the slow period, the next sample could be up to 250 ms away; this pulls it to
  // within one fast period. The loop after it then steps in whole periods until the time lies
  // ahead. Both must follow signals(), which compares against the old value.
  if (period == kFast) next_sample_ = std::min(next_sample_, now + kFast);
  while (next_sample_ <= now) next_sample_ += period;
  std::int64_t wake = next_sample_;
  if (playing(record_)) {
    // The next whole beat strictly ahead: 7.3 gives 8, and exactly 8.0 gives 9. The extra
    // microsecond keeps rounding from waking the thread just short of the beat, where floor would
    // still give the old one.
    const double next_beat = std::floor(beat_at(record_, now)) + 1.0;
    wake = std::min(wake, std::max(time_of(record_, next_beat) + 1, now));
  }
  // The bridge works in host nanoseconds, so its due time is converted both ways. A moment already
  // past becomes now, giving an immediate turn.
  if (const auto due = on_mesh_->bridge().next(host_time(link_.clock(), now).nanos))
    wake = std::min(wake, std::max(link_micros(link_.clock(), ovanti_time::HostTime{*due}), now));
  if (coming_) wake = std::min(wake, std::max(coming_->at, now));
  return wake;
}

void TimelineTake::record(TakeTimeline& take, const SessionState& record, Mode mode, std::int64_t now,
                          std::chrono::steady_clock::time_point at, double quantum) {
  // The last written line is extended to now and compared there. If it stood at beat 10 at 120 BPM
  // half a second ago, it predicts 11: a beat of 11.0005 writes nothing, 11.002 writes an entry.
  const double beat = beat_at(record, now);
  if (previous_) {
    const Previous& p = *previous_;
    const bool due = p.mode != mode || std::abs(tempo_of(p.record) - tempo_of(record)) > 0.000001 ||
                     playing(p.record) != playing(record) ||
                     std::abs(beat_at(p.record, now) - beat) > 0.001 || now - p.now > 999'999;
    if (!due) return;
  }
  take.record(TimelineEntry{at, tempo_of(record), beat, playing(record), mode, quantum});
  // Updated only when an entry is written, so small drifts add up against that entry until they
  // pass a threshold.
  previous_ = Previous{record, mode, now};
}

void Turns::session_log(const SessionState& view, std::int64_t now) {
  const std::string description =
      fmt::format("{} ({}) in session {}", text(mode_), ovanti_link::session::name(view.status),
                  view.joined ? view.session.text() : std::string("-"));
  // Logs the session's tempo, not that of the record in force. The description leaves the tempo
  // out, so tempo changes alone go to the debug line, at most one per half second and only from
  // 0.01 BPM up.
  const double tempo = tempo_of(view);
  if (!last_description_ || *last_description_ != description || last_peers_ != view.peers) {
    logger::info(target, "link: {} at {:.2f} BPM, {} peer(s)", description, tempo, view.peers);
    last_description_ = description;
    last_peers_ = view.peers;
    remembered_tempo_ = tempo;
    remembered_at_ = now;
  } else if (view.joined && std::abs(tempo - remembered_tempo_) >= 0.01 && now - remembered_at_ >= 500'000) {
    logger::debug(target, "link: following {:.2f} BPM", tempo);
    remembered_tempo_ = tempo;
    remembered_at_ = now;
  }
}

bool Turns::signals(const SessionState& record, std::int64_t now, bool clock_wanted) {
  // No usable timeline means nothing to send, yet the answer is true: false is kept for a refusing
  // sink and would end the thread.
  if (record.status != Status::Joined || record.timeline.micros_per_beat <= 0) return true;
  const double beat = beat_at(record, now);
  const bool running = playing(record);
  // The phase stays in [0, 1) for negative beats too: -0.25 has floor -1 and phase 0.75.
  const Sample sample{tempo_of(record), beat, beat - std::floor(beat), running};
  const auto& clock = link_.clock();
  if (running) {
    const double whole = std::floor(beat);
    // The clamp keeps the value inside the 64-bit range before the cast.
    const auto b = static_cast<std::int64_t>(std::clamp(whole, -9.0e18, 9.0e18));
    // Sent only for a beat entered while already running, so the first turn after a start just
    // notes where it is. A jump over several beats sends one on-beat, for the latest; a jump
    // backwards sends none and lowers last_onbeat_, so counting resumes from there.
    if (b > last_onbeat_ && prev_running_) {
      std::int64_t at = time_of(record, whole);
      // A beat 5'000 µs ago keeps its exact time, while one 40'000 µs ago is stamped now. A time
      // after now can come from rounding and is brought back to now.
      if (at > now || now - at >= kLateOnbeat) at = now;
      if (!sink_(Stamped{host_time(clock, at), onbeat(beat_number(whole))})) return false;
    }
    last_onbeat_ = b;
  }
  // Samples need someone who wants the clock, but the on-beat above is sent regardless. All
  // messages of one sample share a stamp.
  if (now >= next_sample_ && clock_wanted) {
    const ovanti_time::HostTime stamp = host_time(clock, now);
    for (auto& m : sample.messages())
      if (!sink_(Stamped{stamp, std::move(m)})) return false;
  }
  prev_running_ = running;
  return true;
}

void Turns::status(const SessionState& view, std::int64_t now, bool changed) {
  // Leaves before touching last_status_, so a receiver that turns up after a long silence gets its
  // status on the next turn.
  if (!tap_ || !tap_->has_receivers()) return;
  if (!changed && now - last_status_ < kStatusEvery) return;
  last_status_ = now;
  if (!addresses_read_ || now - *addresses_read_ >= kAddressesEvery) {
    addresses_.clear();
    for (const auto& i : ovanti_link::net::interfaces(ovanti_link::net::NetConfig{}))
      addresses_.push_back(ovanti_link::IpAddr::v4(i.address));
    addresses_read_ = now;
  }
  zelmor_api::state::LinkStatus s;
  AppOfPort app_of;
  if (apps_) app_of = [this](std::uint16_t port) { return apps_->get(port); };
  s.peer_list = peer_rows(link_.peers(), addresses_, now, app_of);
  if (names_) {
    for (auto& row : s.peer_list) {
      // Rows on this machine are left to the app lookup. A host text that does not parse simply
      // leaves the hostname unset.
      if (row.local || !row.host) continue;
      if (const auto ip = ovanti_platform::host::IpAddr::parse(*row.host)) row.hostname = names_->get(*ip);
    }
  }
  s.ts = hub_us(link_.clock(), now);
  // Beat, tempo and playing come from the record in force, while the peer count and mode come from
  // the Link session, so they can describe different sources when the clock follows the mesh.
  s.beat = beat_at(record_, now);
  s.bpm = tempo_of(record_);
  s.quantum = config_.quantum;
  s.peers = static_cast<std::uint32_t>(view.peers);
  s.playing = playing(record_);
  s.mode = json_mode(mode_);
  // The result is ignored: a status that finds the tap full is lost, and the next regular one
  // carries fresh values anyway.
  tap_->try_send(std::move(s));
}

ovanti_link::session::EngineConfig engine_config(double tempo) {
  ovanti_link::session::EngineConfig c;
  // No founding tempo is set here; Turns calls found() only for a Start command.
  c.auto_found.reset();
  c.tempo = tempo;
  c.broadcast_interval = 250'000;
  c.remeasure_interval = 30'000'000;
  c.measure_cooldown = 1'000'000;
  c.ttl = 5;
  return c;
}

LinkGenerator::LinkGenerator(LinkConfig config, CommandReceiver commands, std::shared_ptr<StatusTap> tap)
    : config_(std::move(config)),
      commands_(std::move(commands)),
      tap_(std::move(tap)),
      wanted_(std::make_shared<zelmor::steady::Wanted>()) {
  // A NaN or infinite tempo would spoil the own timeline and the engine settings built from it.
  // wanted_ likewise starts out filled, because start_on() uses it even if steady() was never
  // called.
  if (!std::isfinite(config_.tempo)) config_.tempo = kDefaultTempo;
}

// This and the setters below consume the generator and hand it back by move, so calls are chained
// on a temporary or a moved object, ending in start().
LinkGenerator LinkGenerator::naming(rdns::Names<> names) && {
  names_ = std::move(names);
  return std::move(*this);
}

LinkGenerator LinkGenerator::naming_apps(rdns::Names<std::uint16_t> apps) && {
  apps_ = std::move(apps);
  return std::move(*this);
}

LinkGenerator LinkGenerator::bridging(std::shared_ptr<Band> band) && {
  band_ = std::move(band);
  return std::move(*this);
}

LinkGenerator LinkGenerator::following(std::shared_ptr<follow::Follow> follow) && {
  follow_ = std::move(follow);
  return std::move(*this);
}

LinkGenerator LinkGenerator::from_plane(ovanti_rt::Receiver<LinkCmd> commands) && {
  plane_ = std::move(commands);
  return std::move(*this);
}

LinkGenerator LinkGenerator::recording(std::shared_ptr<TakeTimeline> take) && {
  take_ = std::move(take);
  return std::move(*this);
}

// Replaces the default cell; the pointer must not be null, since start_on() and the thread
// dereference it.
LinkGenerator LinkGenerator::steady(std::shared_ptr<zelmor::steady::Wanted> wanted) && {
  wanted_ = std::move(wanted);
  return std::move(*this);
}

ovanti_base::Result<LinkGenerator::Running> LinkGenerator::start(SignalSink sink) && {
  auto joined = ovanti_link::net::Link::join(engine_config(config_.tempo));
  if (!joined) return std::unexpected(joined.error().context("joining Ableton Link"));
  return std::move(*this).start_on(over(std::move(*joined)), std::move(sink));
}

ovanti_base::Result<LinkGenerator::Running> LinkGenerator::start_on(std::unique_ptr<Session> session,
                                                                    SignalSink sink) && {
  // The mesh's bridge steers the session from its own thread; the link
  // thread keeps the handle, so that the goodbye goes when it ends.
  std::shared_ptr<Session> shared(std::move(session));
  if (band_) {
    auto bridged = std::make_shared<LockedLink>();
    bridged->link = std::make_unique<Bridged>(shared, config_.quantum);
    band_->bridge_link(std::move(bridged));
  }
  logger::info(target, "link: waiting for a Link session to join (own beat at {} BPM until then), quantum {}",
               config_.tempo, config_.quantum);
  // Must come before the thread is built: commands_ is moved into the lambda there and has no
  // queue to take the wake-up from afterwards.
  wanted_->attach(commands_.wake());
  try {
    std::jthread thread = ovanti_base::threads::spawn(
        "ovanti-zelmor link",
        [config = config_, commands = std::move(commands_), tap = tap_, wanted = wanted_, follow = follow_,
         take = take_, band = band_, session = std::move(shared), sink = std::move(sink),
         plane = std::move(plane_), names = std::move(names_),
         apps = std::move(apps_)](std::stop_token stop) mutable {
          // Built inside the thread, so the state of the turns is created, used and destroyed on
          // that thread alone.
          Turns turns(config, *session, std::move(sink), tap);
          if (names) turns.name_hosts_with(std::move(*names));
          if (apps) turns.name_apps_with(std::move(*apps));
          turns.follow_with(follow);
          turns.record_into(take);
          turns.band_with(band);
          // Stopping ends the wait at once, so the hub's goodbye to the
          // session is not held up by a slow turn.
          const std::stop_callback wake_on_stop(stop, [wake = commands.wake()] { wake->ring(); });
          std::vector<LinkCmd> pending;
          while (!stop.stop_requested()) {
            std::vector<LinkCmd> more = commands.drain();
            pending.insert(pending.end(), more.begin(), more.end());
            // This queue is only polled, after the ordinary commands of the same turn. Nothing in
            // the loop waits on it, so its commands may lie until the next wake-up, up to
            // Turns::kSlow on an idle clock.
            while (auto c = plane.try_recv())
              if (acceptable(*c)) pending.push_back(std::move(*c));
            const auto wake = turns.turn(pending, wanted->clock.load(std::memory_order_relaxed));
            pending.clear();
            if (!wake) return;  // the router is gone
            const auto& clock = session->clock();
            // The router's poke rings the same wake-up as a command.
            const auto until = clock.instant(*wake);
            if (commands.closed()) {
              // Pokes no longer shorten the wait; only stopping does.
              while (!stop.stop_requested() && commands.wake()->wait_until(until)) {
              }
            } else {
              commands.wake()->wait_until(until);
            }
          }
        });
    return Running(std::move(thread));
  } catch (const std::system_error& e) {
    // Starting a thread can throw when the system has no resources left; the caller gets that as
    // an error result like a failed join.
    return ovanti_base::fail(std::string("starting the thread \"ovanti-zelmor link\": ") + e.what());
  }
}

}  // namespace zelmor::link
