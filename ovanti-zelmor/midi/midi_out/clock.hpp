// A MIDI destination's beat clock thread: the Link session's beat as MIDI
// clock on the destination's port.
#pragma once

#include <atomic>

#include "ovanti-link-midi/clock.hpp"

namespace zelmor::midi_out {

// The beat clock's latest published state, read without locking.
ovanti_link_midi::Source link_timeline();

// The clock thread's work: waits for a published state (polling every
// 50 ms), then runs the clock on `port` until `stop` is set.
void run_clock(ovanti_link_midi::Sink& port, ovanti_link_midi::Source source, double quantum,
               const std::atomic<bool>& stop);

}  // namespace zelmor::midi_out
