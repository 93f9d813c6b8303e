// MIDI ports: a destination's MIDI output as configured, and the port lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// Where a MIDI output's beat clock comes from; `link` by default.
enum class MidiClock : std::uint8_t { link, thru, off };
OVANTI_DESCRIBED(MidiClock)

// What a MIDI port speaks; `midi1` by default.
enum class MidiProtocol : std::uint8_t { midi1, midi2 };
OVANTI_DESCRIBED(MidiProtocol)

// A destination's MIDI output: the port, and how it is clocked.
struct MidiPort {
  std::string port;
  bool virtual_ = false;
  MidiClock clock = MidiClock::link;
  MidiProtocol protocol = MidiProtocol::midi1;
  bool operator==(const MidiPort&) const = default;
};
OVANTI_DESCRIBED(MidiPort)

// One MIDI input plugged in.
struct MidiInput {
  std::string device;
  std::string port;
  bool added = false;
  bool open = false;
  bool operator==(const MidiInput&) const = default;
};
OVANTI_DESCRIBED(MidiInput)

// The answer to `list_midi_inputs`.
struct MidiInputs {
  std::vector<MidiInput> ports;
  bool operator==(const MidiInputs&) const = default;
};
OVANTI_DESCRIBED(MidiInputs)

enum class MidiOutputState : std::uint8_t { open, missing, failed, available };
OVANTI_DESCRIBED(MidiOutputState)

// One MIDI output port.
struct MidiOutput {
  std::string name;
  bool virtual_ = false;
  std::optional<std::string> dest;
  MidiOutputState state = MidiOutputState::available;
  std::optional<std::string> error;
  bool paused = false;
  std::vector<MidiProtocol> protocols;
  bool operator==(const MidiOutput&) const = default;
};
OVANTI_DESCRIBED(MidiOutput)

// The answer to `list_midi_outputs`.
struct MidiOutputs {
  std::vector<MidiOutput> ports;
  bool operator==(const MidiOutputs&) const = default;
};
OVANTI_DESCRIBED(MidiOutputs)

}  // namespace zelmor_api::state
