// The inspector's gain row for one input: its gain fader and its mute
// button, whose gestures become the page's edits.
#pragma once

#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::kit::meter {

// In the current area's flow: a fader as wide as the area less the mute
// button's 34 points, marked "gain", then the button marked "M". A drag
// appends `GestureBegin` "gain {input}" on its first frame, `SetGain` on
// each frame the gain moves and `GestureEnd` on its last, so the drag is one
// step of the history; a click of the button appends the `UpdateInput` that
// flips `muted`.
void gain_row(std::string_view input, float gain, bool muted, std::vector<op::Op>& edits, const Palette& palette);

}  // namespace zelmor::gui::kit::meter
