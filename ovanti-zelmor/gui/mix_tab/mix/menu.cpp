/*
 * Turns the actions a row allows into a list of items and runs that list as an ImGui popup. The
 * popup needs a call to menu on each frame it stays up, with the same id, while open is wanted
 * only on the frame that brings it up. The answer holds for one frame: the action picked then,
 * else Picked::nothing. Building the list touches no ImGui state, so items can be read without a
 * frame.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/menu.hpp"

#include <imgui.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::mix {

std::vector<Item> items(const Menu& m) {
  std::vector<Item> out;
  if (m.muted) out.push_back({"menu:mute", *m.muted ? "Unmute" : "Mute", Picked::mute});
  if (m.enabled)
    out.push_back({"menu:enabled", *m.enabled ? "Disable" : "Enable", Picked::enabled, true,
                   *m.enabled ? "Switch it off: nothing of it opens, no error, until it is enabled" : ""});
  if (m.rename) out.push_back({"menu:rename", "Rename", Picked::rename});
  if (m.reset) out.push_back({"menu:reset", "Reset input settings", Picked::reset});
  // A deletion that is allowed wins over a refusal when both are set, so at most one Delete item
  // appears.
  if (m.deletes)
    out.push_back({"menu:delete", "Delete", Picked::remove, true, fmt::format("Delete {}", *m.deletes)});
  else if (m.refused)
    out.push_back({"menu:delete", "Delete", Picked::nothing, false, *m.refused});
  return out;
}

namespace {

bool item(std::string_view mark, std::string_view label, bool enabled = true) {
  // MenuItem needs a zero-terminated string, which a string_view does not promise.
  const std::string text(label);
  const bool picked = ImGui::MenuItem(text.c_str(), nullptr, false, enabled);
  // The rectangle is that of the last item submitted, so it is read before anything else is drawn.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  kit::marks::mark(mark, {{a.x, a.y}, {b.x, b.y}});
  return picked;
}

void tip(std::string_view text) {
  // ImGui reports a disabled item as not hovered unless asked, and a refused deletion has its
  // reason in this tooltip.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    kit::whole_tip(text);
}

}  // namespace

Picked menu(std::string_view id, const Menu& m, bool open) {
  const std::string name(id);
  if (open && !m.empty()) ImGui::OpenPopup(name.c_str());
  // EndPopup may follow only a BeginPopup that returned true, hence the early return.
  if (!ImGui::BeginPopup(name.c_str())) return Picked::nothing;
  Picked picked = Picked::nothing;
  for (const Item& it : items(m)) {
    if (item(it.mark, it.label, it.enabled)) picked = it.picked;
    if (!it.tip.empty()) tip(it.tip);
  }
  ImGui::EndPopup();
  return picked;
}

}  // namespace zelmor::gui::mix
