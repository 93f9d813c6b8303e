// The audio mix inspector: its frame (caption and the "Remove mix" footer)
// and its body (timing, the channels it holds, its limiter, the outputs
// that play it).
#pragma once

#include <string>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"

namespace zelmor::gui::inspector::mix {

// "3 channels", "1 channel · live".
std::string detail(const view::MixRow& row);
// Whether a channel row may be put in a user mix.
bool offered(const view::ChannelRow& row);
// The names of the outputs whose mixes hold `mix`, in the view's order.
std::vector<std::string> played_by(const view::View& view, std::string_view mix);

void show(const frame::Frame& frame, const view::MixRow& row, Inspector& inspector, Lent lent, Outcome& outcome);

}  // namespace zelmor::gui::inspector::mix
