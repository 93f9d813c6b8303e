// MIDI channel-voice messages decoded from Universal MIDI Packets.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace halvo_host::midi {

enum class Action : std::uint8_t { NoteOn, NoteOff, PolyPressure, Control };

// What a `Control` message controls.
struct Controller {
  enum class Kind : std::uint8_t { Number, ChannelPressure, PitchBend };
  Kind kind = Kind::Number;
  std::uint8_t number = 0;  // Kind::Number only
  bool operator==(const Controller&) const = default;
};

struct ChannelVoice {
  Action action = Action::NoteOn;
  std::uint8_t channel = 0;  // 0..15
  std::uint8_t key = 0;      // the note actions
  Controller controller{};   // Action::Control
  double value = 0;          // 0..1

  // The message the packet's words start with; none for anything else.
  static std::optional<ChannelVoice> from_ump(std::span<const std::uint32_t> words);
  bool operator==(const ChannelVoice&) const = default;
};

}  // namespace halvo_host::midi
