// MIDI beat clock from a Link timeline: Song Position Pointer 0 and Start on
// the next bar line, 24 Timing Clocks a beat each at the host instant its
// beat falls on, and Stop when the transport stops, the session is lost or
// the beat moves under the clock. `pace` decides between sleeping and
// spinning the last stretch before a tick.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "ovanti-link/clock.hpp"
#include "ovanti-link/timeline.hpp"

namespace ovanti_midi_clock {

// How long to sleep before a tick due in `wait`; none: spin the rest.
std::optional<std::chrono::nanoseconds> pace(std::chrono::nanoseconds wait);

}  // namespace ovanti_midi_clock

namespace ovanti_link_midi {

// What the clock reads of the published Link state.
struct Snapshot {
  ovanti_link::clock::HostClock clock;
  ovanti_link::timeline::Timeline timeline;
  std::int64_t offset = 0;  // microseconds added to host time to get session time
  bool playing = false;
  bool joined = false;
  bool operator==(const Snapshot&) const = default;
};
// The latest published state, or none before the beat clock runs.
using Source = std::function<std::optional<Snapshot>()>;

// One clock message: F8, FA, FC (one byte) or F2 00 00 (three).
struct Tick {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t length = 1;
  bool operator==(const Tick&) const = default;
};

// Where ticks go: a port's tick queue. Neither call may wait on another
// thread.
class Sink {
 public:
  virtual ~Sink() = default;
  // Queues one tick; false when the queue is full (the sink counts the drop).
  virtual bool push(const Tick& tick) = 0;
  // Writes the queued ticks unless another thread holds the port.
  virtual void flush() = 0;
  // Whether the port was connected since the last call (it opened after the
  // clock began, or its device came back): the device heard no Song
  // Position or Start, so a started clock starts again on the next bar line.
  virtual bool reconnected() { return false; }
};

enum class Phase : std::uint8_t { idle, armed, running };

// One clock's state: idle, armed for a start beat (Song Position sent or
// not), or running with the pulses sent since Start.
struct State {
  Phase phase = Phase::idle;
  bool position_sent = false;
  double start_beat = 0.0;
  std::uint64_t pulses = 0;
  double quantum = 4.0;       // beats in a bar; not above 0: start at once
  std::int64_t latency = 0;   // microseconds of extra advance
  bool free_running = false;  // run as if the transport played
};

// The loop's sense of time: host microseconds now, a sleep, and the spin's
// pause. Tests hand a virtual one.
struct Time {
  std::function<std::int64_t()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  std::function<void()> pause;
};
// The host clock's time: `clock.now()`, a thread sleep, the processor's pause hint.
Time real_time(const ovanti_link::clock::HostClock& clock);

// Runs the clock until `stop` is set, reading `source` again before every
// wait of at most 1 ms, so that tempo changes are followed as they come. A
// clock runs while the session is joined and its transport plays: Song
// Position 0, Start and the first Timing Clock go out together on the next
// bar line, then a Timing Clock every 1/24 beat. A stopped transport, a lost
// session or a beat more than two pulses off the clock's grid sends Stop at
// once; a running clock also sends it when `stop` is set. A timeline without
// a positive tempo sends nothing.
void run(const Source& source, const Time& time, State& state, Sink& sink, const std::atomic<bool>& stop);

}  // namespace ovanti_link_midi
