// A MIDI destination's beat clock thread: the Link session's beat as MIDI
// clock on the destination's port.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "ovanti-link-midi/clock.hpp"

namespace zelmor::midi_out {

// The beat clock's latest published state, read without locking; none until
// the beat clock has run.
ovanti_link_midi::Source link_timeline();

// The clock thread's work: asks for real-time scheduling, waits for a
// published state (polling every 50 ms), then runs the clock on `port` until
// `stop` is set. A running clock sends Stop on its way out.
void run_clock(ovanti_link_midi::Sink& port, ovanti_link_midi::Source source, double quantum,
               const std::atomic<bool>& stop);

// How the clock thread spends time: the wait between two reads of a source
// that has nothing yet, and the clock loop's time on the host clock of the
// first state read. `run_clock` uses the real ones; tests drive their own.
struct ClockTime {
  std::function<void(std::chrono::nanoseconds)> poll_wait;
  std::function<ovanti_link_midi::Time(const ovanti_link::clock::HostClock&)> loop;
};
void run_clock(ovanti_link_midi::Sink& port, const ovanti_link_midi::Source& source, double quantum,
               const std::atomic<bool>& stop, const ClockTime& time);

}  // namespace zelmor::midi_out
