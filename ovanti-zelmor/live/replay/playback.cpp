/*
 * Turns a recorded take into live output in two stages: `prepare` does the slow work that can fail
 * (deriving events, decoding, joining Link), and `start` fixes when the first pass begins, adds
 * the audio voice and launches the events thread. That thread loops in `Events::run`, where each
 * `turn` locates the present in the shared plan, sends what is due and returns its next wake time.
 * Times on the replay clock are microseconds; a pass maps them to take time through its `start`
 * and `take_from`. The plan is read under `plan_lock`, while the stop flag is an atomic that also
 * ends a blocked send. `Replay` owns the thread and the voice, and `stop` ends both.
 */
#include "ovanti-zelmor/live/replay/playback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "ovanti-base/thread_name.hpp"
#include "ovanti-mix/link.hpp"
#include "ovanti-rt/realtime.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/beat/link/signals.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/live/replay/reader.hpp"

namespace zelmor::replay {
namespace {

constexpr std::string_view playback_target = "zelmor::replay";
constexpr double kMicrosPerMinute = 60'000'000.0;
// In microseconds: the longest a turn may sleep and the spacing of clock samples, so about 60
// turns a second even when no event is near. It also bounds how long `Replay::stop` waits for a
// sleeping events thread.
constexpr std::int64_t kHorizon = 16'667;

using ovanti_osc::types::Kind;
using ovanti_osc::types::Value;

// The stop flag of the replay whose events thread this is: a send waiting on
// a full channel gives up when the replay is stopped, so that stopping never
// hangs on a router that stopped reading.
thread_local const std::atomic<bool>* t_stop = nullptr;

// Sends by copy on each try, so `item` is still whole for the next one after a full channel. On a
// thread that never set `t_stop`, a full channel is waited on without limit.
template <typename T>
bool send_waiting(const ovanti_rt::Sender<T>& to, T item) {
  for (;;) {
    // A full channel is waited on; only a gone receiver ends the replay.
    switch (to.send(item)) {
      case ovanti_rt::Sent::sent: return true;
      case ovanti_rt::Sent::closed: return false;
      case ovanti_rt::Sent::full:
        // Tested only after a failed try, so a message that fits still goes out once stop is
        // raised.
        if (t_stop && t_stop->load(std::memory_order_acquire)) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        break;
    }
  }
}

// A game-pad address, or a MIDI note address (a note under a device).
bool resets_at_seam(std::string_view a) {
  if (a.starts_with("/zelmor/local/pad/")) return true;
  constexpr std::string_view midi = "/zelmor/local/midi/";
  if (!a.starts_with(midi)) return false;
  // The first segment after the prefix is the device, so the search for `/note/` starts at the
  // slash behind it. `/zelmor/local/midi/keys/note/60` matches through `/note/60`;
  // `/zelmor/local/midi/note/60` leaves only `/60` and does not.
  const std::string_view rest = a.substr(midi.size());
  const std::size_t slash = rest.find('/');
  return slash != std::string_view::npos && rest.substr(slash).find("/note/") != std::string_view::npos;
}

// Whether a held message's first argument leaves something sounding.
bool not_zero(const Message& m) {
  // A message without arguments, or with a first argument that is not a number or bool, counts as
  // silent and so gets no reset.
  if (m.args.empty()) return false;
  const Value& v = m.args.front();
  switch (v.kind()) {
    case Kind::Int32: return std::get<std::int32_t>(v) != 0;
    case Kind::Int64: return std::get<std::int64_t>(v) != 0;
    case Kind::Float32: return std::get<float>(v) != 0.0f;
    case Kind::Double: return std::get<double>(v) != 0.0;
    case Kind::Bool: return std::get<bool>(v);
    default: return false;
  }
}

// Beat of the Link session at replay-clock time `at`. `offset` moves `at` onto the session's time,
// and `beat_origin` is in millionths of a beat. With 500,000 µs per beat, both origins 0 and `at +
// offset` = 1,250,000, the result is 2.5.
double session_beat(const ovanti_link::session::SessionState& s, std::int64_t at) {
  const auto& tl = s.timeline;
  return static_cast<double>(at + s.offset - tl.time_origin) / static_cast<double>(tl.micros_per_beat) +
         static_cast<double>(tl.beat_origin) / 1'000'000.0;
}

// Inverse of `session_beat`, rounded to the nearest microsecond; the two must change together, as
// `start` goes to beats with one and back with the other.
std::int64_t session_time(const ovanti_link::session::SessionState& s, double beat) {
  const auto& tl = s.timeline;
  return tl.time_origin +
         std::llround(static_cast<double>(tl.micros_per_beat) *
                      (beat - static_cast<double>(tl.beat_origin) / 1'000'000.0)) -
         s.offset;
}

// `v` modulo `q` in [0, q) for positive `q`, also for negative `v`: -5.5 by 4 gives 2.5.
double wrapped(double v, double q) {
  double r = std::fmod(v, q);
  if (r < 0) r += q;
  // A tiny negative remainder plus `q` can round to exactly `q`, which would mean waiting a whole
  // extra bar.
  return r >= q ? 0.0 : r;
}

}  // namespace

// The channel key is dropped here: receivers of plain messages see no difference between channels.
Out plain(ovanti_rt::Sender<Message> to) {
  return [to = std::move(to)](std::uint32_t, Message m) { return send_waiting(to, std::move(m)); };
}

// The time stamp is taken once, before the first try, so waiting on a full channel does not move
// it.
Out keyed(ovanti_rt::Sender<router::Replayed> to) {
  return [to = std::move(to)](std::uint32_t key, Message m) {
    return send_waiting(to, router::Replayed{std::move(m), router::now_us(), key});
  };
}

Mount Mount::standalone(Playing playing, ovanti_rt::Sender<Message> signals, std::optional<Audio> audio,
                        std::shared_ptr<router::Tap> tap) {
  return Mount{std::move(playing), plain(std::move(signals)), std::move(audio), std::move(tap), true};
}

ovanti_base::Result<Prepared> prepare(const Take& take, const Options& options, Mount mount,
                                      const std::atomic<bool>& stop, takes::derive::Midi* midi) {
  Prepared p;
  // A take's MIDI is derived again as live input would publish it now.
  std::unique_ptr<takes::derive::Midi> own;
  // `own` only keeps a layer made here alive until the events are derived; a layer passed in stays
  // the caller's.
  if (!midi) {
    own = takes::derive::midi_layer(options.midi);
    midi = own.get();
  }
  p.take = std::make_shared<const Take>(take.with_events(takes::derive::events(take, midi)));
  // Ends are exclusive (`due` stops at `t_us >= take_end`), so the extra microsecond keeps an
  // event stamped exactly at the duration inside the take.
  const std::uint64_t end = take.meta.duration_us + 1;
  p.grid = std::make_shared<const takes::Grid>(takes::Grid::make(take.segments, end, options.quantum));
  auto bounds = takes::bounds(*p.grid, takes::ReplayBars{options.loop_bars, options.from_bar}, end);
  if (!bounds) return ovanti_base::fail(bounds.error());
  p.bounds = *bounds;
  if (options.offset_ms && *options.offset_ms != 0) {
    const std::int32_t n = *options.offset_ms;
    logger::info(playback_target, "replay: audio nudged {} ms {} the signals (--offset-ms)",
                 std::abs(static_cast<std::int64_t>(n)), n > 0 ? "ahead of" : "behind");
    // Milliseconds to microseconds, positive meaning audio ahead: 15 becomes 15,000. The widening
    // comes first so that a large value cannot overflow 32 bits.
    p.audio_offset_us = static_cast<std::int64_t>(n) * 1000;
  }
  if (mount.audio) {
    const bool has_channel =
        std::ranges::any_of(mount.playing.channels, [](const auto& c) { return c.name == "audio"; });
    // Missing audio is no error: `samples` stays null, `start` then adds no voice, and the signals
    // play alone.
    if (take.audio_frames == 0 || !has_channel) {
      logger::info(playback_target, "replay: the take holds no audio");
    } else {
      // Checked before decoding, so a mismatch fails without that work.
      if (take.meta.sample_rate != mount.audio->sample_rate)
        return ovanti_base::fail(
            fmt::format("the take was recorded at {} Hz and the hub runs at {} Hz; replaying it needs the same rate",
                        take.meta.sample_rate, mount.audio->sample_rate));
      auto decoded = options.decode ? options.decode(take) : take.decode_audio();
      if (!decoded) return std::unexpected(decoded.error());
      p.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(*decoded));
    }
  }
  if (!options.no_link) {
    ovanti_link::session::EngineConfig settings;
    settings.tempo = 120.0;
    auto joined = Link::join_on(settings, options.link);
    if (!joined) return ovanti_base::fail(fmt::format("joining Ableton Link: {}", joined.error().to_string()));
    p.link = std::make_shared<Link>(std::move(*joined));
    const auto deadline = std::chrono::steady_clock::now() + options.link_wait;
    // The state is read before the deadline, so even a `link_wait` of zero looks once. Running out
    // of time or a raised `stop` only ends the wait; `prepare` still succeeds, with
    // `session_found` telling what was seen.
    for (;;) {
      if (p.link->state().joined) break;
      if (std::chrono::steady_clock::now() >= deadline) break;
      if (stop.load(std::memory_order_acquire)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.session_found = p.link->state().joined;
  }
  if (options.layers) p.layers = takes::Layered::of(take.meta);
  p.loop_bars = options.loop_bars;
  p.clock = options.clock;
  // Moved last, because the audio checks above still read `mount.audio` and `mount.playing`.
  p.mount = std::move(mount);
  return p;
}

Events::Events(Input input)
    : in_(std::move(input)), osc_key_(osc_key(in_.playing)), running_status_(in_.take->events) {}

bool Events::send(std::uint32_t key, const Message& message) {
  return in_.out(key, message);
}

// Walks the time-sorted events from `cursor_`. An event at take time 2,500,000 in a pass with
// `take_from` 2,000,000 and `start` 5,000,000 is due at 5,500,000. `NextAt` leaves the cursor on
// the event it names, so the next call begins there.
Events::Due Events::due(const takes::Pass& pass, std::int64_t now) {
  const auto& events = in_.take->events;
  while (cursor_ < events.size()) {
    const Event& e = events[cursor_];
    if (e.t_us >= pass.take_end) return Exhausted{};
    const std::int64_t at = pass.start + static_cast<std::int64_t>(e.t_us) - static_cast<std::int64_t>(pass.take_from);
    if (at > now) return NextAt{at};
    // The cursor moves on before the skip test; otherwise a skipped address would be met again
    // forever.
    const std::size_t index = cursor_++;
    if (takes::is_skipped(e.message.address)) continue;
    const std::uint32_t key = key_for(in_.playing, *in_.take, e);
    // Addresses that hold a value are remembered with their key, so that `start_pass` can tell
    // what receivers have now. The recorded message is kept, not the one `running_status_` may put
    // in its place.
    if (!takes::is_event(e.message.address)) held_.insert_or_assign(e.message.address, std::pair(e.message, key));
    std::optional<Message> fixed = running_status_.play(index, e);
    if (!send(key, fixed ? *fixed : e.message)) return Closed{};
  }
  return Exhausted{};
}

// Brings receivers to the state the take has at `take_from`: first the snapshot's values, then
// zeros for pads and notes still on that the snapshot does not mention. On the first pass `held_`
// is empty, so the whole snapshot goes out.
bool Events::start_pass(const takes::Running& running) {
  const takes::Pass& pass = running.pass;
  const auto& events = in_.take->events;
  // The binary search needs events sorted by time; it lands on the first one at or after
  // `take_from`, and earlier ones are covered by the snapshot.
  cursor_ = static_cast<std::size_t>(
      std::ranges::lower_bound(events, pass.take_from, {}, [](const Event& e) { return e.t_us; }) - events.begin());
  // Looped passes begin at the same `take_from`, so the snapshot is computed once for each
  // starting point.
  auto cached = snapshots_.find(pass.take_from);
  if (cached == snapshots_.end()) {
    std::vector<std::pair<Message, std::uint32_t>> values;
    for (const Event& e : takes::snapshot_at(*in_.take, pass.take_from))
      values.emplace_back(e.message, key_for(in_.playing, *in_.take, e));
    cached = snapshots_.emplace(pass.take_from, std::move(values)).first;
  }
  for (const auto& [message, key] : cached->second) {
    auto held = held_.find(message.address);
    // A value receivers already have is not sent again, so an unmoved control stays quiet across
    // the seam.
    if (held != held_.end() && held->second.first == message) continue;
    if (!send(key, message)) return false;
    held_.insert_or_assign(message.address, std::pair(message, key));
  }
  for (auto& [address, value] : held_) {
    if (!resets_at_seam(address) || !not_zero(value.first)) continue;
    if (std::ranges::any_of(cached->second, [&](const auto& m) { return m.first.address == address; })) continue;
    // An Int32 is reset with an Int32 zero; other kinds get a float zero.
    const bool int32 = value.first.args.front().kind() == Kind::Int32;
    Message reset(address);
    if (int32) {
      reset.arg(Value(std::int32_t{0}));
    } else {
      reset.arg(Value(0.0f));
    }
    if (!send(value.second, reset)) return false;
    // Storing the zero makes `not_zero` false at the next seam, so the reset is not repeated.
    value.first = std::move(reset);
  }
  logger::debug(playback_target, "replay: pass {} from {} µs", pass.number, pass.take_from);
  return true;
}

// Passes the take's tempo and transport on to the session this replay founded, proposing only
// changes against what it proposed last.
void Events::lead(const takes::Running& running, std::int64_t now) {
  const takes::Pass& pass = running.pass;
  const takes::Grid& grid = *in_.grid;
  const takes::ClockSegment& seg = grid.in_force(running.position);
  // Compared by address, which relies on `in_force` returning a reference into `grid.segments`.
  const bool first_segment = &seg == &grid.segments.front();
  std::int64_t from = pass.start;
  // A segment that begins inside the pass is dated to its own moment, not to the turn that noticed
  // it: pass start 10,000,000, `take_from` 2,000,000 and a segment at 3,500,000 give 11,500,000.
  // The `min` below keeps the date from lying in the future.
  const std::int64_t since = static_cast<std::int64_t>(seg.t_us) - static_cast<std::int64_t>(pass.take_from);
  if (since > 0 && !first_segment) from = pass.start + since;
  from = std::min(now, from);
  const bool first = !led_tempo_;
  if (first || std::abs(*led_tempo_ - seg.tempo) > 0.0001) in_.link->propose_tempo(from, seg.tempo);
  led_tempo_ = seg.tempo;
  // The first call proposes a transport state only if the take is stopped. `led_playing_` is set
  // whenever `led_tempo_` is, so reading it on later calls is valid.
  if (first ? !seg.playing : *led_playing_ != seg.playing) in_.link->propose_start_stop(seg.playing, from);
  led_playing_ = seg.playing;
}

// Needs a non-null tap, which `turn` checks. Without Link, the peer count, mode and peer list keep
// their defaults.
void Events::report(std::int64_t now, const takes::Sample& clk) {
  using zelmor_api::state::LinkMode;
  zelmor_api::state::LinkStatus s;
  s.ts = link::hub_us(in_.clock, now);
  s.beat = clk.beat;
  s.bpm = clk.tempo;
  s.quantum = in_.grid->quantum;
  s.playing = clk.running;
  if (in_.link) {
    const auto state = in_.link->state();
    s.peers = static_cast<std::uint32_t>(state.peers);
    s.mode = in_.leads ? LinkMode::started : state.joined ? LinkMode::joined : LinkMode::waiting;
    s.peer_list = link::peer_rows(in_.link->peers(), {}, now);
  }
  const Status status{in_.take_name, bar_, in_.grid->lines.size(), in_.loop_bars};
  in_.tap->send(router::event::LinkState{std::move(s), status.json()});
}

std::optional<std::int64_t> Events::turn(std::int64_t now) {
  if (!first_turn_) {
    first_turn_ = now;
    drift_since_ = now;
  }
  takes::Location loc;
  takes::Sample clk;
  {
    // Never blocks on the plan: if another thread holds the lock, this turn does nothing and is
    // tried again 1 ms later.
    std::unique_lock lock(in_.shared->plan_lock, std::try_to_lock);
    if (!lock.owns_lock()) return now + 1000;
    loc = in_.shared->plan.locate(now);
    clk = in_.shared->plan.clock(now);
  }
  const std::int64_t horizon = now + kHorizon;
  std::int64_t wake = horizon;
  const auto* running = std::get_if<takes::Running>(&loc);
  // The old pass may have events left between the last wake and the seam. They go out first, with
  // no time limit, because `start_pass` moves the cursor away from them.
  if (started_pass_ && (!running || running->pass.number != started_pass_->number)) {
    if (std::holds_alternative<Closed>(due(*started_pass_, INT64_MAX))) return std::nullopt;
  }
  if (!running) {
    // Pass numbers start at 0, as does `last_pass_`, so the number alone cannot show that a pass
    // has begun. Clearing this makes `start_pass` run again after a wait, even for the same
    // number.
    started_ = false;
    started_pass_.reset();
    wake = std::min(wake, std::get<takes::Waiting>(loc).resume);
  } else {
    if (!started_ || running->pass.number != last_pass_) {
      if (!start_pass(*running)) return std::nullopt;
      last_pass_ = running->pass.number;
    }
    const Due d = due(running->pass, now);
    if (std::holds_alternative<Closed>(d)) return std::nullopt;
    if (const auto* next = std::get_if<NextAt>(&d)) wake = std::min(wake, next->at);
    if (in_.layers) {
      for (const Message& m : in_.layers->due(running->position))
        if (!send(osc_key_, m)) return std::nullopt;
      // Wakes for coming routing and vibe switches, so that a switch is not noticed up to a
      // horizon late.
      for (const auto& s : in_.layers->meta.switches) {
        using zelmor_api::layers::Layer;
        if (s.layer != Layer::routing && s.layer != Layer::vibe) continue;
        if (s.t_us <= running->position || s.t_us >= running->pass.take_end) continue;
        const std::int64_t at =
            s.t_us < running->pass.take_from
                ? running->pass.start
                : running->pass.start + static_cast<std::int64_t>(s.t_us - running->pass.take_from);
        wake = std::min(wake, at);
      }
    }
    wake = std::min(wake, running->pass.end());
    if (in_.leads && in_.link) lead(*running, now);
    bar_ = in_.grid->bar_at(running->position);
    started_ = true;
    started_pass_ = running->pass;
  }
  if (in_.clock_signals) {
    const double whole = std::floor(clk.beat);
    // A beat is announced only when the clock ran on the last turn as well and the whole beat
    // rose; starting or jumping back announces none. If one turn spans several beats, say 3 to 5,
    // only 5 is sent.
    if (clk.running && was_running_ && last_whole_beat_ && whole > *last_whole_beat_) {
      if (!send(osc_key_, link::onbeat(static_cast<std::int32_t>(whole)))) return std::nullopt;
    }
    last_whole_beat_ = whole;
    was_running_ = clk.running;
    if (now >= next_sample_) {
      const link::Sample sample{clk.tempo, clk.beat, clk.phase, clk.running};
      for (const Message& m : sample.messages())
        if (!send(osc_key_, m)) return std::nullopt;
      next_sample_ = horizon;
    }
    if (clk.running && clk.tempo > 0) {
      // Microseconds to the next whole beat: at beat 3.75 and 120 BPM, 0.25 × 60,000,000 / 120 =
      // 125,000. The added microsecond makes up for truncation, so the wake does not fall just
      // before the beat.
      const double left = (whole + 1 - clk.beat) * kMicrosPerMinute / clk.tempo;
      wake = std::min(wake, now + static_cast<std::int64_t>(left) + 1);
    }
    // The first comparison comes 10 s after the first turn. From then on each turn compares, until
    // a warning restarts the 10 s.
    if (in_.link && now - drift_since_ >= 10'000'000) {
      const auto state = in_.link->state();
      if (state.joined) {
        const double off = session_beat(state, now) - clk.beat;
        if (std::abs(off) > 0.05) {
          logger::warn(playback_target,
                       "replay: the Link session is {:+.2f} beats off the take; re-placing at the next seam",
                       off);
          drift_since_ = now;
        }
      }
    }
    if (in_.tap && in_.tap->observed() && (!last_report_ || now - *last_report_ >= 250'000)) {
      last_report_ = now;
      report(now, clk);
    }
  }
  // The lower bound keeps a wake time already past from spinning the thread; the upper one keeps
  // the clock samples and the stop flag served.
  return std::clamp(wake, now + 200, horizon);
}

void Events::run() {
  if (!ovanti_rt::realtime())
    logger::warn(playback_target, "replay: no real-time priority; signals may land a few ms late");
  // `send_waiting` sees the flag only on this thread. The pointer stays valid because `in_.shared`
  // keeps its owner alive.
  t_stop = &in_.shared->stop;
  while (!in_.shared->stop.load(std::memory_order_acquire)) {
    const std::int64_t now = in_.clock.now();
    std::optional<std::int64_t> wake = turn(now);
    if (!wake) break;
    std::this_thread::sleep_until(in_.clock.instant(*wake));
  }
  // Drops the sender held inside the output as soon as the turns end.
  in_.out = nullptr;
}

Replay& Replay::operator=(Replay&& other) noexcept {
  if (this != &other) {
    // The old thread must be joined before `threads_` is overwritten, since destroying a joinable
    // `std::thread` terminates the process.
    stop();
    playing_ = std::move(other.playing_);
    shared_ = std::move(other.shared_);
    threads_ = std::move(other.threads_);
    link_ = std::move(other.link_);
    audio_ = std::move(other.audio_);
    voice_ = std::move(other.voice_);
    leads_ = other.leads_;
  }
  return *this;
}

Replay::~Replay() {
  stop();
}

// Can be called repeatedly and on an empty or moved-from handle: a moved-from `voice_` may still
// hold a number, but its `audio_` is null. The flag is raised before the join, as it is what ends
// the thread's loop and any send waiting on a full channel.
void Replay::stop() {
  if (shared_) shared_->stop.store(true, std::memory_order_release);
  if (audio_ && voice_) audio_->stop_voice(*voice_);
  voice_.reset();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

ovanti_base::Result<Replay> start(Prepared prepared) {
  const ovanti_link::clock::HostClock clock = prepared.link ? prepared.link->clock() : ovanti_link::clock::HostClock{};
  const takes::Grid& grid = *prepared.grid;
  const std::uint64_t from = prepared.bounds.start;
  const takes::ClockSegment& seg = grid.in_force(from);
  const double b = grid.beat_at(from);
  const std::int64_t now = clock.now();
  // 100 ms ahead, leaving time to add the voice and start the thread before the first event is
  // due.
  std::int64_t first = now + 100'000;
  double beat_offset = 0;
  bool leads = false;
  if (prepared.link) {
    const auto state = prepared.link->state();
    if (prepared.session_found && state.joined) {
      const double l = session_beat(state, first);
      // Delays the start until the session is at the same place in the bar as the take. With take
      // beat 0, session beat 5.5 and quantum 4, `d` is 2.5, so the pass starts at session beat 8
      // and `beat_offset` is 8.
      const double d = wrapped(b - l, grid.quantum);
      first = session_time(state, l + d);
      beat_offset = l + d - b;
      logger::info(
          playback_target,
          "replay: following the Link session ({} other peer(s)) at {:.2f} BPM, on its bar grid (the take "
          "is at {:.2f})",
          state.peers, kMicrosPerMinute / static_cast<double>(state.timeline.micros_per_beat), seg.tempo);
    } else {
      logger::info(playback_target, "replay: no Link session — founding one at {:.2f} BPM", seg.tempo);
      // Sets the new session's present beat so that it reaches `b` just at `first`: at 120 BPM and
      // 100 ms ahead, that is `b` - 0.2.
      prepared.link->found(seg.tempo, b - static_cast<double>(first - clock.now()) * seg.tempo / kMicrosPerMinute);
      leads = true;
    }
  }
  takes::Plan plan;
  plan.grid = prepared.grid;
  plan.loop_start = prepared.bounds.loop_start;
  plan.loop_end = prepared.bounds.loop_end;
  plan.current = takes::Pass{0, first, from, prepared.bounds.loop_end, beat_offset};
  if (prepared.link) plan.link = [link = prepared.link] { return link->state(); };

  Replay replay;
  replay.playing_ = prepared.mount.playing;
  replay.link_ = prepared.link;
  replay.leads_ = leads;
  if (prepared.samples && prepared.mount.audio) {
    const Audio& audio = *prepared.mount.audio;
    if (audio.pace)
      if (auto paced = audio.pace(); !paced) return std::unexpected(paced.error());
    // -1 stands for no slot, and stays when the audio channel has no key or is unkeyed.
    std::int32_t slot = -1;
    for (const auto& c : prepared.mount.playing.channels)
      if (c.name == "audio") {
        if (c.key && *c.key != kUnkeyed) slot = static_cast<std::int32_t>(*c.key);
        break;
      }
    // Host time and replay clock are read close together; their difference, passed to the reader,
    // converts between the two.
    const std::int64_t host_us = static_cast<std::int64_t>(ovanti_time::HostTime::now().nanos / 1000);
    // Must come before `plan` is moved into `Shared` below, which would leave the reader an empty
    // plan.
    auto source = std::make_unique<reader::Reader>(plan, prepared.take, prepared.samples, audio.channels,
                                                   prepared.audio_offset_us, host_us - clock.now());
    if (audio.link) {
      replay.voice_ = audio.link->add_voice(
          slot, std::make_unique<ovanti_tape::audio::PullTape>(std::move(source)), prepared.mount.voice_flag);
      replay.audio_ = audio.link;
    }
  }
  replay.shared_ = std::make_shared<Shared>();
  replay.shared_->plan = std::move(plan);
  Events::Input input{std::move(prepared.mount.out),
                      prepared.mount.playing,
                      prepared.mount.playing.take,
                      std::move(prepared.layers),
                      clock,
                      prepared.take,
                      prepared.grid,
                      replay.shared_,
                      prepared.link,
                      prepared.clock ? prepared.mount.tap : nullptr,
                      prepared.loop_bars,
                      leads,
                      prepared.clock};
  try {
    replay.threads_.emplace_back([events = std::make_shared<Events>(std::move(input))] {
      ovanti_base::threads::set_name("ovanti-zelmor replay");
      events->run();
    });
  } catch (const std::system_error& e) {
    // Returning here destroys `replay`, whose `stop` also takes back the voice added above.
    return ovanti_base::fail(fmt::format("replay: cannot start its thread: {}", e.what()));
  }
  return replay;
}

// Its stop flag is never raised, so joining Link can block the caller for the full `link_wait`.
ovanti_base::Result<Replay> play(const Take& take, const Options& options, Mount mount, takes::derive::Midi* midi) {
  std::atomic<bool> stop{false};
  auto prepared = prepare(take, options, std::move(mount), stop, midi);
  if (!prepared) return std::unexpected(prepared.error());
  return start(std::move(*prepared));
}

// Keys are handed out in channel order, one apart. `plain` drops them from the messages, but the
// audio channel's key still becomes the voice's slot in `start`.
Playing standalone_playing(const Take& take) {
  Playing p = playing_of(take, 1, std::nullopt);
  std::uint32_t key = kFirstStandaloneKey;
  for (auto& c : p.channels) c.key = key++;
  return p;
}

ovanti_base::Result<Replay> start_standalone(const Take& take, const Options& options,
                                             ovanti_rt::Sender<Message> signals, std::optional<Audio> audio,
                                             std::shared_ptr<router::Tap> tap) {
  return play(take, options, Mount::standalone(standalone_playing(take), std::move(signals), std::move(audio),
                                               std::move(tap)));
}

}  // namespace zelmor::replay
