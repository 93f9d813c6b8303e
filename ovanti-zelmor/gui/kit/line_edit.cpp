/*
 * Lays one borderless ImGui text input over the caller's string inside a given rect and reports
 * where the keyboard stood after the frame.
 */
#include "ovanti-zelmor/gui/kit/line_edit.hpp"

#include "ovanti-zelmor/gui/kit/state.hpp"

namespace zelmor::gui::kit {

Edited line_edit(const char* id, Rect rect, std::string& text, const LineEdit& how) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(detail::vec(rect.min));
  ImGui::PushFont(typeface::imfont(how.type));
  // Needs the font pushed first. A 26-point rect with a 14-point font gets 6 above and below; a
  // rect lower than the font gets 0, not a negative padding.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0F, (rect.height() - ImGui::GetFontSize()) / 2)));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, detail::colour(how.ink));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, detail::colour(how.hint_ink));
  ImGui::SetNextItemWidth(rect.width());
  if (how.focus) ImGui::SetKeyboardFocusHere();
  const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize |
                                    (how.select_all ? ImGuiInputTextFlags_AutoSelectAll : 0) |
                                    (how.enter_returns ? ImGuiInputTextFlags_EnterReturnsTrue : 0);
  Edited edited;
  // ImGui edits the string's own buffer, and the 1 is the terminating null. InputText also returns
  // true on plain edits, so without enter_returns the result is masked.
  edited.enter = ImGui::InputTextWithHint(id, how.hint != nullptr ? how.hint : "", text.data(), text.capacity() + 1,
                                          flags, detail::grow, &text) &&
                 how.enter_returns;
  edited.active = ImGui::IsItemActive();
  edited.left = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(cursor);
  return edited;
}

}  // namespace zelmor::gui::kit
