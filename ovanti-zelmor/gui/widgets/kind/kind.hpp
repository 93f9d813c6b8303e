// The kit's icon kinds, one byte each.
#pragma once

#include <cstdint>
#include <string_view>

namespace zelmor::gui::kind {

enum class Kind : std::uint8_t {
  Interface, Mic, App, Network, Replay, Camera, Screen, Midi, Osc, Gamepad,
  Speakers, Phones, Mix, Control, Lights, Player, Inputs, Outputs, Routing, Vibe,
};

// The kind's name, "Replay"; texture names carry it.
std::string_view name(Kind kind);

}  // namespace zelmor::gui::kind
