/*
 * Lays out a fader and a mute button on one line and turns what the user did this frame into
 * edits. Nothing here changes the gain or the mute: both are drawn from the arguments, and the
 * edits are appended for the caller to apply.
 */
#include "ovanti-zelmor/gui/widgets/kit/gain_row.hpp"

#include <string>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::kit::meter {

void gain_row(std::string_view input, float gain, bool muted, std::vector<op::Op>& edits, const Palette& palette) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, ImGui::GetStyle().ItemSpacing.y));
  // 34 is the 10 point gap plus the 24 point button: an area of 300 gives a fader of 266. A very
  // narrow area still gives 1.
  const float width = std::max(ImGui::GetContentRegionAvail().x - 34, 1.0F);
  float moved = gain;
  const Response fader = fader::fader("gain", moved, std::nullopt, width, 0);
  // Begin, change, end: a gesture that starts and stops within one frame still yields its edits in
  // order.
  if (fader.gesture_began) edits.emplace_back(op::GestureBegin{"gain " + std::string(input)});
  if (fader.changed) edits.emplace_back(op::SetGain{std::string(input), moved});
  if (fader.gesture_ended) edits.emplace_back(op::GestureEnd{true});

  ImGui::SameLine();
  // Centred on the fader's 30 points.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // (30 - 24) / 2 = 3.
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 3));
  ImGui::InvisibleButton("M", ImVec2(24, 24));
  const Rect r = detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const bool hover = ImGui::IsItemHovered();
  if (ImGui::IsItemVisible())
    button::paint(ImGui::GetWindowDrawList(), r, ButtonKind::Mute, "M", muted, hover, ImGui::IsItemActive(), palette);
  marks::mark("M", r);
  if (hover) ImGui::SetTooltip("%s", muted ? "Unmute" : "Mute");
  // Letting go away from the button cancels the click.
  if (ImGui::IsItemDeactivated() && hover) {
    op::UpdateInput flip;
    flip.input = std::string(input);
    flip.mute = !muted;
    // Named in the history as the button reads, not as the edit is sent.
    edits.emplace_back(op::GestureBegin{(muted ? "unmute " : "mute ") + std::string(input)});
    edits.emplace_back(std::move(flip));
    edits.emplace_back(op::GestureEnd{true});
  }
  ImGui::PopStyleVar();
}

}  // namespace zelmor::gui::kit::meter
