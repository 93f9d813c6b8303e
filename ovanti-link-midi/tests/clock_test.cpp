#include "ovanti-link-midi/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace link_midi_clock_test {

using namespace std::chrono_literals;
using ovanti_link::timeline::Timeline;
using namespace ovanti_link_midi;

constexpr Tick kF8{0xF8};
constexpr Tick kFA{0xFA};
constexpr Tick kFC{0xFC};
constexpr Tick kF2{0xF2, 0, 0, 3};

// Session time is host time plus this.
constexpr std::int64_t kOffset = 7'000;
// 120 BPM, beat 0.25 at session time 100 ms: neither origin is zero.
const Timeline kLine = Timeline::at(120.0, 0.25, 100'000);

Snapshot joined_playing(const Timeline& line = kLine) {
  return Snapshot{{}, line, kOffset, true, true};
}

// The host time at which `line` reaches `beat`, to the nearest microsecond.
std::int64_t host_at(double beat, const Timeline& line = kLine) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(line.time_origin - kOffset) +
                                                (beat - static_cast<double>(line.beat_origin) / 1e6) *
                                                    static_cast<double>(line.micros_per_beat)));
}

double beat_of(std::int64_t host, const Timeline& line = kLine) {
  return line.beat_at(host + kOffset);
}

// One microsecond in beats, with room for rounding on both sides.
double one_micro(const Timeline& line = kLine) {
  return 1.5 / static_cast<double>(line.micros_per_beat);
}

struct Sent {
  std::int64_t at = 0;
  Tick tick;
};

std::string kinds(const std::vector<Sent>& sent) {
  std::string out;
  for (const Sent& s : sent) {
    if (!out.empty()) out += ' ';
    switch (s.tick.status) {
      case 0xF8:
        out += "F8";
        break;
      case 0xFA:
        out += "FA";
        break;
      case 0xFC:
        out += "FC";
        break;
      case 0xF2:
        out += "F2";
        break;
      default:
        out += "??";
        break;
    }
  }
  return out;
}

// "F2 FA F8 F8 …" with `pulses` Timing Clocks.
std::string started(std::size_t pulses) {
  std::string out = "F2 FA";
  for (std::size_t i = 0; i < pulses; ++i) out += " F8";
  return out;
}

// The clock loop on a virtual host clock in microseconds: sleeps and the
// spin's pauses move it on, the state read is a function of it, and the
// loop is released once it reaches `end`.
class Rig : public Sink {
 public:
  std::int64_t now = 0;
  std::int64_t end = 0;
  std::function<std::optional<Snapshot>(std::int64_t)> state = [](std::int64_t) { return joined_playing(); };
  // Whether the tick queue is full at a host time.
  std::function<bool(std::int64_t)> full = [](std::int64_t) { return false; };
  // Host times at which the port is connected again, each told once.
  std::vector<std::int64_t> connected_at;

  std::vector<Sent> sent;
  std::vector<Tick> dropped;
  std::size_t flushes = 0;
  std::vector<std::chrono::nanoseconds> sleeps;

  bool push(const Tick& tick) override {
    if (full(now)) {
      dropped.push_back(tick);
      return false;
    }
    sent.push_back({now, tick});
    return true;
  }
  void flush() override { ++flushes; }
  bool reconnected() override {
    auto it = std::ranges::find_if(connected_at, [&](std::int64_t at) { return at <= now; });
    if (it == connected_at.end()) return false;
    connected_at.erase(it);
    return true;
  }

  void run(State& clock) {
    std::atomic<bool> stop{false};
    auto step = [&](std::int64_t micros) {
      now += micros;
      if (now >= end) stop = true;
    };
    // A loop that reads the state again and again without letting time pass
    // would never end: it is released and fails.
    std::int64_t last_read = now - 1;
    int reads_now = 0;
    const Source source = [&] {
      reads_now = now == last_read ? reads_now + 1 : 0;
      last_read = now;
      if (reads_now > 1000) {
        ADD_FAILURE() << "the loop turns without waiting at " << now;
        stop = true;
      }
      return state(now);
    };
    const Time time{[this] { return now; },
                    [&](std::chrono::nanoseconds d) {
                      sleeps.push_back(d);
                      step(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
                    },
                    [&] { step(1); }};
    ovanti_link_midi::run(source, time, clock, *this, stop);
  }
  State run(double quantum = 4.0) {
    State clock;
    clock.quantum = quantum;
    run(clock);
    return clock;
  }

  // The Timing Clocks from `first` on: the k-th goes out `lead` microseconds
  // before `bar` + k/24 of the timeline `line_at` gives for its instant.
  // Returns the index after the last of them.
  std::size_t expect_grid(std::size_t first, double bar, const std::function<Timeline(std::int64_t)>& line_at,
                          std::int64_t lead = 0) const {
    std::size_t i = first;
    for (std::size_t k = 0; i < sent.size() && sent[i].tick == kF8; ++i, ++k) {
      const Timeline line = line_at(sent[i].at);
      EXPECT_NEAR(beat_of(sent[i].at + lead, line), bar + static_cast<double>(k) / 24.0, one_micro(line))
          << "pulse " << k << " at " << sent[i].at;
    }
    return i;
  }
  std::size_t expect_grid(std::size_t first, double bar) const {
    return expect_grid(first, bar, [](std::int64_t) { return kLine; });
  }
};

// Timing Clocks from `from` (exclusive) up to `to` (inclusive) on a 24-a-beat grid.
std::size_t pulses_between(double from, double to) {
  return static_cast<std::size_t>(std::floor(to * 24.0 + 1e-9) - std::floor(from * 24.0 + 1e-9));
}

TEST(MidiClockPace, SleepsInSlicesOfAtMostOneMillisecondAndSpinsTheLastOneAndAHalf) {
  struct Row {
    std::chrono::nanoseconds wait;
    std::optional<std::chrono::nanoseconds> sleep;
  };
  const Row rows[] = {
      {-5ms, std::nullopt},   {0ns, std::nullopt}, {1ms, std::nullopt},
      {1500us, std::nullopt}, {1500001ns, 1ns},    {2ms, 500us},
      {2500us, 1ms},          {2500001ns, 1ms},    {1s, 1ms},
  };
  for (const Row& row : rows)
    EXPECT_EQ(ovanti_midi_clock::pace(row.wait), row.sleep) << row.wait.count() << " ns";
}

TEST(MidiClock, StartsOnTheNextBarLineWithPositionStartAndTheFirstPulseTogether) {
  struct Row {
    double quantum;
    std::int64_t latency;
    bool playing;
    bool free_running;
    double start;  // the beat the clock starts on, from beat 5.2
  };
  const Row rows[] = {
      {4.0, 0, true, false, 8.0},
      {3.0, 0, true, false, 6.0},
      // The extra advance sends everything that much earlier.
      {4.0, 3'000, true, false, 8.0},
      // A free-running clock plays without the transport.
      {4.0, 0, false, true, 8.0},
      // No bar: at once, on the current beat.
      {0.0, 0, true, false, 5.2},
      {-1.0, 0, true, false, 5.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "quantum " << row.quantum << ", latency " << row.latency);
    Rig rig;
    rig.now = host_at(5.2);
    const std::int64_t bar = host_at(row.start) - row.latency;
    rig.end = bar + 2 * 500'000 + 10'000;  // two beats on, between two pulses
    rig.state = [&](std::int64_t) {
      Snapshot s = joined_playing();
      s.playing = row.playing;
      return s;
    };
    State clock;
    clock.quantum = row.quantum;
    clock.latency = row.latency;
    clock.free_running = row.free_running;
    rig.run(clock);

    // Two beats of pulses and the one on the second beat; then the release.
    ASSERT_EQ(kinds(rig.sent), started(49) + " FC");
    EXPECT_EQ(rig.sent[0].tick, kF2) << "Song Position Pointer 0, three bytes";
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(rig.sent[i].at, bar, 1) << "tick " << i;
    rig.expect_grid(
        2, row.start, [](std::int64_t) { return kLine; }, row.latency);
    EXPECT_EQ(clock.phase, Phase::idle);
  }
}

// What ends a clock: the transport stops, the session is left, the output
// is released. A running clock says Stop once, at once; an armed one has
// sent nothing and sends nothing. The transport and the session come back
// at `back`.
enum class End { transport, session, release };

void end_at(Rig& rig, End end, std::int64_t at, std::int64_t back) {
  if (end == End::release) {
    rig.end = at;
    return;
  }
  rig.state = [end, at, back](std::int64_t now) {
    Snapshot s = joined_playing();
    if (now >= at && now < back) (end == End::transport ? s.playing : s.joined) = false;
    return s;
  };
}

TEST(MidiClock, ARunningClockEndsWithOneStopAtOnce) {
  for (const End end : {End::transport, End::session, End::release}) {
    SCOPED_TRACE(static_cast<int>(end));
    Rig rig;
    rig.now = host_at(7.9);
    // Between two pulses, so that no pulse is being waited for.
    const std::int64_t at = host_at(9.52);
    rig.end = host_at(11.9);
    end_at(rig, end, at, rig.end);
    rig.run();
    ASSERT_EQ(kinds(rig.sent), started(pulses_between(8.0, 9.52) + 1) + " FC");
    rig.expect_grid(2, 8.0);
    EXPECT_GE(rig.sent.back().at, at);
    EXPECT_LE(rig.sent.back().at, at + 1'000) << "within one sleep";
  }
}

TEST(MidiClock, AnArmedClockEndsSilentlyAndArmsAfreshOnItsReturn) {
  for (const End end : {End::transport, End::session, End::release}) {
    SCOPED_TRACE(static_cast<int>(end));
    Rig rig;
    rig.now = host_at(5.2);
    // Armed for bar 8, ended before it, back after it.
    rig.end = host_at(12.2);
    end_at(rig, end, host_at(7.5), host_at(9.3));
    rig.run();
    if (end == End::release) {
      EXPECT_EQ(kinds(rig.sent), "");
      continue;
    }
    ASSERT_EQ(kinds(rig.sent), started(pulses_between(12.0, 12.2) + 1) + " FC");
    EXPECT_NEAR(rig.sent[0].at, host_at(12.0), 1);
  }
}

TEST(MidiClock, AStoppedTransportStartsAgainOnTheNextBarLine) {
  Rig rig;
  rig.now = host_at(7.9);
  const std::int64_t stopped = host_at(9.52), again = host_at(11.3);
  rig.end = host_at(12.5);
  rig.state = [&](std::int64_t now) {
    Snapshot s = joined_playing();
    s.playing = now < stopped || now >= again;
    return s;
  };
  rig.run();
  const std::size_t first = pulses_between(8.0, 9.52) + 1;
  ASSERT_EQ(kinds(rig.sent), started(first) + " FC " + started(pulses_between(12.0, 12.5) + 1) + " FC");
  const std::size_t restart = first + 3;
  EXPECT_NEAR(rig.sent[restart].at, host_at(12.0), 1);
  rig.expect_grid(restart + 2, 12.0);
}

TEST(MidiClock, APortConnectedWhileTheClockRunsStartsItOnTheNextBarLine) {
  Rig rig;
  rig.now = host_at(7.9);
  const std::int64_t plugged = host_at(9.52);
  rig.end = host_at(12.5);
  rig.connected_at = {host_at(7.95), plugged};
  rig.run();
  // The first, while armed, arms afresh for the same bar; the second, while
  // running: no Stop, and the device hears Song Position and Start on the
  // next bar, then the pulses on the grid.
  const std::size_t first = pulses_between(8.0, 9.52) + 1;
  ASSERT_EQ(kinds(rig.sent), started(first) + " " + started(pulses_between(12.0, 12.5) + 1) + " FC");
  rig.expect_grid(2, 8.0);
  const std::size_t restart = first + 2;
  EXPECT_NEAR(rig.sent[restart].at, host_at(12.0), 1);
  rig.expect_grid(restart + 2, 12.0);
}

TEST(MidiClock, FollowsATempoChangeWithoutStopping) {
  for (const double bpm : {140.0, 60.0}) {
    SCOPED_TRACE(bpm);
    Rig rig;
    rig.now = host_at(7.9);
    const std::int64_t change = host_at(9.52);
    const Timeline after = kLine.retempo(change + kOffset, bpm);
    const auto line_at = [&](std::int64_t now) { return now < change ? kLine : after; };
    rig.end = change + 1'500'000;
    rig.state = [&](std::int64_t now) { return joined_playing(line_at(now)); };
    rig.run();
    const double last = beat_of(rig.end, after);
    ASSERT_EQ(kinds(rig.sent), started(pulses_between(8.0, last) + 1) + " FC");
    rig.expect_grid(2, 8.0, line_at);
  }
}

TEST(MidiClock, ABeatJumpBeyondTwoPulsesStopsAndRestartsOnTheNextBar) {
  struct Row {
    double jump;  // beats
    bool stops;
  };
  // The jump lands at beat 9.52, 0.0217 beats after the last pulse: the
  // next pulse is then due 0.0217 − jump beats from now, and two pulses
  // are 0.0833 beats.
  const Row rows[] = {{0.5, true},  {-0.5, true},      {0.15, true},
                      {-0.1, true}, {1.0 / 48, false}, {-1.0 / 30, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.jump);
    Rig rig;
    rig.now = host_at(7.9);
    const std::int64_t jump = host_at(9.52);
    Timeline after = kLine;
    after.beat_origin += std::llround(row.jump * 1e6);
    const auto line_at = [&](std::int64_t now) { return now < jump ? kLine : after; };
    rig.end = host_at(12.5, after);
    rig.state = [&](std::int64_t now) { return joined_playing(line_at(now)); };
    rig.run();
    const std::size_t before = pulses_between(8.0, 9.52) + 1;
    if (row.stops) {
      ASSERT_EQ(kinds(rig.sent), started(before) + " FC " + started(pulses_between(12.0, 12.5) + 1) + " FC");
      EXPECT_LE(rig.sent[before + 2].at, jump + 1'000) << "Stop at once";
      EXPECT_NEAR(rig.sent[before + 3].at, host_at(12.0, after), 1);
      rig.expect_grid(before + 5, 12.0, line_at);
    } else {
      ASSERT_EQ(kinds(rig.sent), started(pulses_between(8.0, 12.5) + 1) + " FC");
      rig.expect_grid(2, 8.0, line_at);
    }
  }
}

TEST(MidiClock, AFullQueueDropsPulsesAndKeepsTheGrid) {
  Rig rig;
  rig.now = host_at(7.9);
  rig.end = host_at(10.2);
  const std::int64_t from = host_at(9.0), to = host_at(9.5);
  rig.full = [&](std::int64_t now) { return now >= from && now < to; };
  const State clock = rig.run();

  EXPECT_EQ(rig.dropped.size(), pulses_between(9.0 - 1e-6, 9.5 - 1e-6)) << "the pulses on 9.0 up to 9.5";
  EXPECT_EQ(rig.flushes, rig.sent.size()) << "one flush a queued tick, none for a dropped one";
  EXPECT_EQ(clock.pulses, pulses_between(8.0, 10.2) + 1) << "dropped pulses count as sent";
  // Every pulse that went through stands on its own place of the grid.
  for (std::size_t i = 2; i + 1 < rig.sent.size(); ++i) {
    ASSERT_EQ(rig.sent[i].tick, kF8);
    const double beat = beat_of(rig.sent[i].at);
    EXPECT_NEAR(beat * 24.0, std::round(beat * 24.0), 1e-3) << "at " << rig.sent[i].at;
    EXPECT_TRUE(rig.sent[i].at < from || rig.sent[i].at >= to);
  }
}

TEST(MidiClock, SendsNothingWithoutAJoinedPlayingTimeline) {
  struct Row {
    const char* what;
    std::optional<Snapshot> state;
    std::chrono::nanoseconds nap;
  };
  Snapshot alone = joined_playing(), halted = joined_playing(), still = joined_playing(),
           backwards = joined_playing();
  alone.joined = false;
  halted.playing = false;
  still.timeline.micros_per_beat = 0;
  backwards.timeline.micros_per_beat = -500'000;
  const Row rows[] = {
      {"no state published", std::nullopt, 20ms}, {"not in a session", alone, 20ms},
      {"transport stopped", halted, 1ms},         {"no tempo", still, 1ms},
      {"a negative tempo", backwards, 1ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Rig rig;
    rig.now = host_at(7.9);
    rig.end = host_at(12.0);
    rig.state = [&](std::int64_t) { return row.state; };
    rig.run();
    EXPECT_EQ(kinds(rig.sent), "");
    ASSERT_FALSE(rig.sleeps.empty());
    for (const auto nap : rig.sleeps) ASSERT_EQ(nap, row.nap);
  }
}

}  // namespace link_midi_clock_test
