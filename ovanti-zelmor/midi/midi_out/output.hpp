// A MIDI destination's output: its port, its threads and its state.
#pragma once

namespace zelmor::midi_out {}
