#include "ovanti-midi/message.hpp"

namespace ovanti_midi::message {

std::optional<MidiMessage> MidiMessage::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return std::nullopt;
  const std::uint8_t channel = bytes[0] & 0x0F;
  const std::uint8_t d1 = bytes[1] & 0x7F;
  const bool three = bytes.size() >= 3;
  const std::uint8_t d2 = three ? bytes[2] & 0x7F : 0;
  switch (bytes[0] >> 4) {
    case 0x8:
      return MidiMessage{NoteOff{channel, d1}};
    case 0x9:
      if (!three) return std::nullopt;
      if (d2 == 0) return MidiMessage{NoteOff{channel, d1}};
      return MidiMessage{NoteOn{channel, d1, d2}};
    case 0xA:
      if (!three) return std::nullopt;
      return MidiMessage{PolyPressure{channel, d1, d2}};
    case 0xB:
      if (!three) return std::nullopt;
      return MidiMessage{ControlChange{channel, d1, d2}};
    case 0xC:
      return MidiMessage{ProgramChange{channel, d1}};
    case 0xD:
      return MidiMessage{ChannelPressure{channel, d1}};
    default:  // 0xE
      if (!three) return std::nullopt;
      return MidiMessage{PitchBend{channel, static_cast<std::uint16_t>(d1 | (d2 << 7))}};
  }
}

std::uint8_t MidiMessage::channel() const {
  return std::visit([](const auto& m) { return m.channel; }, kind);
}

}  // namespace ovanti_midi::message
