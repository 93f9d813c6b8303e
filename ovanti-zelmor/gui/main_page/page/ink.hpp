// The page's few direct strokes: a kit colour as the toolkit's, and a
// rect that answers clicks and marks itself under its id.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"

namespace zelmor::gui::page {

inline ImU32 u32(kit::Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) { return static_cast<int>(std::min(255, x * 255 / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

inline ImVec2 im(kit::Point p) { return {p.x, p.y}; }

inline bool sensed(const std::string& id, kit::Rect rect) {
  ImGui::SetCursorScreenPos(im(rect.min));
  const bool clicked = ImGui::InvisibleButton(id.c_str(), {std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)});
  kit::marks::mark(id, rect);
  return clicked;
}

inline bool hovered(kit::Rect rect) { return ImGui::IsMouseHoveringRect(im(rect.min), im(rect.max)); }

}  // namespace zelmor::gui::page
