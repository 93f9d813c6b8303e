// What the window says of one input channel wherever it shows it: whether it
// is a control or an audio channel, whether it is failing, and the name a
// device's or source's name suggests for a new input. Free of any toolkit.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::inputs {

// A channel of signals (OSC, MIDI, a controller, a game pad).
bool control(const view::ChannelRow& row);
// Neither a control channel nor a picture.
bool audio(const view::ChannelRow& row);
// One app's share of a split app tap whose app has quit.
bool app_gone(const view::ChannelRow& row);

// The input is failing: never while disabled or unplugged; a picture by its
// state; anything else by the words its status begins with.
bool failing(const view::ChannelRow& row);

// The file of a clip the hub waits for because it is not there: its path.
std::optional<std::string> missing_file(const view::ChannelRow& row);

// A device's name as an input's: trimmed, letters and digits kept (ASCII
// capitals lowered), every run of anything else one "-", at most 32
// characters.
std::string suggested_name(std::string_view name);

}  // namespace zelmor::gui::inputs
