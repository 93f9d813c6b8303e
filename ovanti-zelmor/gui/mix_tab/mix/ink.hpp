// The Mix tab's one direct use of the toolkit's input: a rectangle that
// senses the pointer under its id and marks itself there for the tests that
// click by id.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"

namespace zelmor::gui::mix {

using kit::detail::colour;
using kit::detail::vec;

struct Hit {
  kit::Rect rect;
  bool hovered = false;
  bool pressed = false;
  bool clicked = false;
  bool double_clicked = false;
  bool secondary = false;
  bool drag_started = false;
  // The press went on to drag before it was let go: its release ends a
  // drag and is no click.
  bool dragged = false;
  // Alt was held as the click came.
  bool alt = false;
};

inline Hit sense(std::string_view id, kit::Rect rect) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  ImGui::PushID(id.data(), id.data() + id.size());
  Hit h{rect};
  h.clicked = ImGui::InvisibleButton("##sense", {std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)},
                                     ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight) &&
              ImGui::GetIO().MouseReleased[0];
  ImGui::PopID();
  h.hovered = ImGui::IsItemHovered();
  h.pressed = ImGui::IsItemActive();
  h.secondary = h.hovered && ImGui::IsMouseReleased(ImGuiMouseButton_Right);
  h.double_clicked = h.hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
  h.drag_started = kit::drag_began();
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  h.dragged = ImGui::GetIO().MouseDragMaxDistanceSqr[0] >= threshold * threshold;
  h.alt = ImGui::GetIO().KeyAlt;
  kit::marks::mark(id, rect);
  return h;
}

// Whether this frame's press is the second of a double click whose first
// press came at `at` and `time` (the toolkit's clock).
inline bool second_press(kit::Point at, double time) {
  const ImGuiIO& io = ImGui::GetIO();
  const float dx = io.MousePos.x - at.x, dy = io.MousePos.y - at.y;
  return io.MouseDoubleClicked[0] && ImGui::GetTime() - time <= io.MouseDoubleClickTime &&
         dx * dx + dy * dy <= io.MouseDoubleClickMaxDist * io.MouseDoubleClickMaxDist;
}

// Takes this frame's press: no control drawn after it sees a click, a
// double click or a press begin, and its release finds nothing pressed.
inline void take_press() {
  ImGuiIO& io = ImGui::GetIO();
  io.MouseClicked[0] = false;
  io.MouseDoubleClicked[0] = false;
  // Held on, as pressed before this frame.
  io.MouseDownDuration[0] = std::max(io.MouseDownDuration[0], 1e-6F);
}

}  // namespace zelmor::gui::mix
