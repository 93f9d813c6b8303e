#include "ovanti-link-midi/clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "ovanti-rt/latest.hpp"

namespace ovanti_midi_clock {

namespace {
// The stretch before a tick that is spun rather than slept: a sleep may
// overshoot by a scheduler slice, a spin does not.
constexpr std::chrono::nanoseconds kSpin = std::chrono::microseconds(1500);
constexpr std::chrono::nanoseconds kLongestSleep = std::chrono::milliseconds(1);
}  // namespace

std::optional<std::chrono::nanoseconds> pace(std::chrono::nanoseconds wait) {
  if (wait <= kSpin) return std::nullopt;
  return std::min(wait - kSpin, kLongestSleep);
}

}  // namespace ovanti_midi_clock

namespace ovanti_link_midi {

namespace {

using namespace std::chrono_literals;

constexpr double kPulsesPerBeat = 24.0;
// How long an idle clock waits before it looks again: briefly while in a
// session (the transport may start any moment), longer while alone.
constexpr std::chrono::nanoseconds kIdleJoined = 1ms;
constexpr std::chrono::nanoseconds kIdleAlone = 20ms;

constexpr Tick kTimingClock{0xF8};
constexpr Tick kStart{0xFA};
constexpr Tick kStop{0xFC};
constexpr Tick kSongPosition{0xF2, 0, 0, 3};

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::int64_t sub_saturating(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// Before the beat clock publishes anything: a 120 BPM timeline that no
// session plays, so the clock stays idle.
Snapshot absent() {
  return Snapshot{{}, ovanti_link::timeline::Timeline::at(120.0, 0.0, 0), 0, false, false};
}

// One published timeline as host time against beats. `advance` is the
// session offset plus the clock's extra latency: ticks go out that much
// before their beat in session time.
class Grid {
 public:
  Grid(const ovanti_link::timeline::Timeline& timeline, std::int64_t advance)
      : tempo_(static_cast<double>(timeline.micros_per_beat)),
        beat_origin_(static_cast<double>(timeline.beat_origin) / 1'000'000.0),
        time_origin_(timeline.time_origin),
        advance_(advance) {}

  // A timeline without a positive tempo has no beat to follow.
  bool usable() const { return tempo_ > 0.0; }
  double micros_per_beat() const { return tempo_; }

  double beat(std::int64_t host) const {
    return (static_cast<double>(host) + static_cast<double>(advance_) - static_cast<double>(time_origin_)) /
               tempo_ +
           beat_origin_;
  }
  std::int64_t host(double beat) const {
    return add_saturating(sub_saturating(time_origin_, advance_),
                          ovanti_link::round_i64((beat - beat_origin_) * tempo_));
  }

 private:
  double tempo_;
  double beat_origin_;
  std::int64_t time_origin_;
  std::int64_t advance_;
};

void send(Sink& sink, const Tick& tick) {
  // A full queue has counted the drop; the tick's moment has passed either way.
  if (sink.push(tick)) sink.flush();
}

// The phase after `tick` went out (or was dropped).
void sent(State& state, const Tick& tick) {
  switch (tick.status) {
    case kSongPosition.status:
      state.position_sent = true;
      state.phase = Phase::armed;
      break;
    case kStart.status:
      state.phase = Phase::running;
      state.pulses = 0;
      break;
    case kTimingClock.status:
      ++state.pulses;
      state.phase = Phase::running;
      break;
    default:
      state.phase = Phase::idle;
      break;
  }
}

}  // namespace

Time real_time(const ovanti_link::clock::HostClock& clock) {
  return Time{[clock] { return clock.now(); },
              [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); },
              [] { ovanti_rt::latest::cpu_pause(); }};
}

void run(const Source& source, const Time& time, State& state, Sink& sink, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_acquire)) {
    if (sink.reconnected() && state.phase != Phase::idle) {
      state.phase = Phase::idle;
      state.position_sent = false;
    }
    const Snapshot snapshot = source().value_or(absent());
    const std::int64_t now = time.now();
    const bool go = snapshot.joined && (snapshot.playing || state.free_running);
    const std::chrono::nanoseconds idle = snapshot.joined ? kIdleJoined : kIdleAlone;
    const Grid grid(snapshot.timeline, add_saturating(snapshot.offset, state.latency));
    if (!grid.usable()) {
      time.sleep(idle);
      continue;
    }

    Tick tick;
    std::int64_t due = now;
    switch (state.phase) {
      case Phase::idle:
        if (!go) {
          time.sleep(idle);
          continue;
        }
        state.start_beat =
            state.quantum > 0.0 ? std::ceil(grid.beat(now) / state.quantum) * state.quantum : grid.beat(now);
        state.phase = Phase::armed;
        state.position_sent = false;
        tick = kSongPosition;
        due = grid.host(state.start_beat);
        break;
      case Phase::armed:
        if (!go) {
          state.phase = Phase::idle;
          time.sleep(idle);
          continue;
        }
        tick = state.position_sent ? kStart : kSongPosition;
        due = grid.host(state.start_beat);
        break;
      case Phase::running:
        if (!go) {
          tick = kStop;
          break;
        }
        due = grid.host(state.start_beat + static_cast<double>(state.pulses) / kPulsesPerBeat);
        // More than two pulses off either way: the beat moved under the
        // clock, and the device must be told to stop rather than rush.
        if (const double two_pulses = 2.0 * grid.micros_per_beat() / kPulsesPerBeat;
            static_cast<double>(due) < static_cast<double>(now) - two_pulses ||
            static_cast<double>(due) > static_cast<double>(now) + two_pulses) {
          tick = kStop;
          due = now;
        } else {
          tick = kTimingClock;
        }
        break;
    }

    // Longer than an hour is as good as an hour: it is only slept in slices.
    const std::int64_t left = std::clamp<std::int64_t>(sub_saturating(due, now), 0, 3'600'000'000);
    if (const auto nap = ovanti_midi_clock::pace(std::chrono::microseconds(left))) {
      time.sleep(*nap);
      continue;
    }
    while (time.now() < due) time.pause();
    send(sink, tick);
    sent(state, tick);
  }
  if (state.phase == Phase::running) send(sink, kStop);
  state.phase = Phase::idle;
}

}  // namespace ovanti_link_midi
