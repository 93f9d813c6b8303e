#include "ovanti-zelmor/gui/mix_tab/mix/menu.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::mix {

std::vector<std::string_view> items(const Menu& m) {
  std::vector<std::string_view> out;
  if (m.muted) out.emplace_back(*m.muted ? "Unmute" : "Mute");
  if (m.enabled) out.emplace_back(*m.enabled ? "Disable" : "Enable");
  if (m.rename) out.emplace_back("Rename");
  if (m.reset) out.emplace_back("Reset input settings");
  if (m.deletes || m.refused) out.emplace_back("Delete");
  return out;
}

namespace {

bool item(std::string_view mark, std::string_view label, bool enabled = true) {
  const std::string text(label);
  const bool picked = ImGui::MenuItem(text.c_str(), nullptr, false, enabled);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  kit::marks::mark(mark, {{a.x, a.y}, {b.x, b.y}});
  return picked;
}

void tip(std::string_view text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    kit::whole_tip(text);
}

}  // namespace

Picked menu(std::string_view id, const Menu& m, bool open) {
  const std::string name(id);
  if (open && !m.empty()) ImGui::OpenPopup(name.c_str());
  if (!ImGui::BeginPopup(name.c_str())) return Picked::nothing;
  Picked picked = Picked::nothing;
  if (m.muted && item("menu:mute", *m.muted ? "Unmute" : "Mute")) picked = Picked::mute;
  if (m.enabled) {
    if (item("menu:enabled", *m.enabled ? "Disable" : "Enable")) picked = Picked::enabled;
    if (*m.enabled) tip("Switch it off: nothing of it opens, no error, until it is enabled");
  }
  if (m.rename && item("menu:rename", "Rename")) picked = Picked::rename;
  if (m.reset && item("menu:reset", "Reset input settings")) picked = Picked::reset;
  if (m.deletes) {
    if (item("menu:delete", "Delete")) picked = Picked::remove;
    tip(fmt::format("Delete {}", *m.deletes));
  } else if (m.refused) {
    item("menu:delete", "Delete", false);
    tip(*m.refused);
  }
  ImGui::EndPopup();
  return picked;
}

}  // namespace zelmor::gui::mix
