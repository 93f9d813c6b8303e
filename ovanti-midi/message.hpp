// A complete MIDI 1.0 channel message in the form the device values apply.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace ovanti_midi::message {

struct NoteOn {
  std::uint8_t channel = 0, note = 0, velocity = 0;  // velocity 1..127
  bool operator==(const NoteOn&) const = default;
};
struct NoteOff {
  std::uint8_t channel = 0, note = 0;
  bool operator==(const NoteOff&) const = default;
};
struct ControlChange {
  std::uint8_t channel = 0, controller = 0, value = 0;
  bool operator==(const ControlChange&) const = default;
};
struct ProgramChange {
  std::uint8_t channel = 0, program = 0;
  bool operator==(const ProgramChange&) const = default;
};
struct PitchBend {
  std::uint8_t channel = 0;
  std::uint16_t value = 8192;  // 0..16383, centre 8192
  bool operator==(const PitchBend&) const = default;
};
struct ChannelPressure {
  std::uint8_t channel = 0, pressure = 0;
  bool operator==(const ChannelPressure&) const = default;
};
struct PolyPressure {
  std::uint8_t channel = 0, note = 0, pressure = 0;
  bool operator==(const PolyPressure&) const = default;
};

struct MidiMessage {
  using Kind = std::variant<NoteOn, NoteOff, ControlChange, ProgramChange, PitchBend, ChannelPressure, PolyPressure>;
  Kind kind;

  // A complete channel message, status byte first; none for system
  // messages and for messages short of their data bytes. A note on with
  // velocity 0 is a note off.
  static std::optional<MidiMessage> decode(std::span<const std::uint8_t> bytes);
  std::uint8_t channel() const;
  bool operator==(const MidiMessage&) const = default;
};

}  // namespace ovanti_midi::message
