// The names of the Mix page's Outputs column, in its order, for the parts
// that follow them across renames without drawing the column.
#pragma once

#include <string>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::view {

// "main" (the master chain), each destination, each video output, then
// "audio out" while no destination plays "main" on an output device.
std::vector<std::string> output_names(const View& view);

// An output that plays sound: it is sent audio and has no MIDI port.
bool audio_output(const DestRow& dest);

}  // namespace zelmor::gui::view
