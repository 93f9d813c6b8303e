// The inspector of a control input channel (OSC, MIDI, a game pad, a
// controller): who it is, its switch, whether signals arrive and how fast,
// what a MIDI device looks like (its controller's picture or the MIDI
// roll), its time offset and "More".
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "zelmor-api/control/controllers.hpp"

namespace zelmor::gui::inspector::control {

using zelmor_api::control::ControllerInfo;

// The MIDI view takes the place of the activity card from this panel width on.
inline constexpr float kMidiViewWidth = 663;
// Messages a second from which a channel is moving.
inline constexpr float kMoving = 0.05f;

// A device or port name without "in", "out", "daw", "midi" and "port"; none
// when nothing was dropped or nothing is left.
std::optional<std::string> device_of(std::string_view name);
// The view's controller that a channel's source names: by a port's name,
// else the only one of the known model.
const ControllerInfo* controller_of(std::string_view source, std::span<const ControllerInfo> controllers);
// The row state the card and the dot show: a plain state without traffic
// reads as silent.
RowState shown_state(const RowState& state, bool moving);
// The header's live dot.
std::uint8_t dot_of(const RowState& state, bool moving);

void activity(const RowState& state, bool moving, const kit::Palette& p, float rate);
void show(const frame::Frame& frame, const view::ChannelRow& row, Inspector& inspector, Lent lent, Outcome& outcome);

}  // namespace zelmor::gui::inspector::control
