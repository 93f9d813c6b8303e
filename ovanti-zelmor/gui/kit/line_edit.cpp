#include "ovanti-zelmor/gui/kit/line_edit.hpp"

#include "ovanti-zelmor/gui/kit/state.hpp"

namespace zelmor::gui::kit {

namespace {
int grow(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* text = static_cast<std::string*>(data->UserData);
    text->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = text->data();
  }
  return 0;
}
}  // namespace

bool line_edit(const char* id, Rect rect, std::string& text, const LineEdit& how) {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(detail::vec(rect.min));
  ImGui::PushFont(typeface::imfont(how.type));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.0F, (rect.height() - ImGui::GetFontSize()) / 2)));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, detail::colour(how.ink));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, detail::colour(how.hint_ink));
  ImGui::SetNextItemWidth(rect.width());
  if (how.focus) ImGui::SetKeyboardFocusHere();
  const ImGuiInputTextFlags flags =
      ImGuiInputTextFlags_CallbackResize | (how.select_all ? ImGuiInputTextFlags_AutoSelectAll : 0);
  ImGui::InputTextWithHint(id, how.hint != nullptr ? how.hint : "", text.data(), text.capacity() + 1, flags, grow,
                           &text);
  const bool active = ImGui::IsItemActive();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  ImGui::PopFont();
  ImGui::SetCursorScreenPos(cursor);
  return active;
}

}  // namespace zelmor::gui::kit
