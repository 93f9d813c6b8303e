#include "halvo-host/midi.hpp"

namespace halvo_host::midi {

std::optional<ChannelVoice> ChannelVoice::from_ump(std::span<const std::uint32_t> words) {
  if (words.empty()) return std::nullopt;
  const std::uint32_t w0 = words[0];
  const unsigned type = w0 >> 28;
  const unsigned status = (w0 >> 20) & 0xF;
  ChannelVoice v;
  v.channel = static_cast<std::uint8_t>((w0 >> 16) & 0xF);
  const auto first = static_cast<std::uint8_t>((w0 >> 8) & 0x7F);
  const auto second = static_cast<std::uint8_t>(w0 & 0x7F);
  if (type == 2) {
    switch (status) {
      case 8:
        v.action = Action::NoteOff, v.key = first, v.value = second / 127.0;
        return v;
      case 9:
        v.action = second == 0 ? Action::NoteOff : Action::NoteOn, v.key = first, v.value = second / 127.0;
        return v;
      case 10:
        v.action = Action::PolyPressure, v.key = first, v.value = second / 127.0;
        return v;
      case 11:
        v.action = Action::Control, v.controller = {Controller::Kind::Number, first},
        v.value = second / 127.0;
        return v;
      case 13:
        v.action = Action::Control, v.controller = {Controller::Kind::ChannelPressure, 0},
        v.value = first / 127.0;
        return v;
      case 14:
        v.action = Action::Control, v.controller = {Controller::Kind::PitchBend, 0};
        v.value = (second * 128.0 + first) / 16383.0;
        return v;
      default:
        return std::nullopt;
    }
  }
  if (type == 4) {
    if (words.size() < 2) return std::nullopt;
    const std::uint32_t w1 = words[1];
    const double whole = w1 / 4294967295.0;
    switch (status) {
      case 8:
        v.action = Action::NoteOff, v.key = first, v.value = (w1 >> 16) / 65535.0;
        return v;
      case 9:
        v.action = Action::NoteOn, v.key = first, v.value = (w1 >> 16) / 65535.0;
        return v;
      case 10:
        v.action = Action::PolyPressure, v.key = first, v.value = whole;
        return v;
      case 11:
        v.action = Action::Control, v.controller = {Controller::Kind::Number, first}, v.value = whole;
        return v;
      case 13:
        v.action = Action::Control, v.controller = {Controller::Kind::ChannelPressure, 0}, v.value = whole;
        return v;
      case 14:
        v.action = Action::Control, v.controller = {Controller::Kind::PitchBend, 0}, v.value = whole;
        return v;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace halvo_host::midi
