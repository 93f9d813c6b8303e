/*
 * Wraps ImGui's cursor and item calls in the few steps the plug-in pages draw with. Some take up
 * layout space at the cursor, others paint or sense at coordinates the caller gives, so a caller
 * can claim an area once and then place things freely inside it.
 */
#include "ovanti-zelmor/gui/side_panel/plugins/draw.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>

#include "ovanti-zelmor/gui/side_panel/plugins/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::plugins::draw {

namespace tf = kit::typeface;

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void advance(float points) {
  if (points > 0) ImGui::Dummy(ImVec2(0, points));
}

float room() { return std::max(ImGui::GetContentRegionAvail().x, 1.0f); }

// Sizes below one point are raised to one, so the rect handed back has some extent.
Rect claim(float w, float h) {
  ImGui::Dummy(ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
  return ink::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

Hit sense(std::string_view id, Rect r, std::string_view mark) {
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(r.min));
  Hit h;
  h.rect = r;
  // ImGui needs a terminated, non-empty id, so the view is copied and "##" stands in for an empty
  // one.
  const std::string name(id.empty() ? std::string_view("##") : id);
  h.clicked = ImGui::InvisibleButton(name.c_str(), ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)));
  h.hovered = ImGui::IsItemHovered();
  h.active = ImGui::IsItemActive();
  h.started = ImGui::IsItemActivated();
  h.stopped = ImGui::IsItemDeactivated();
  // The button moved the cursor, and without this the caller's layout would go on from below it.
  ImGui::SetCursorScreenPos(after);
  if (!mark.empty()) kit::marks::mark(mark, r);
  return h;
}

Rect cut(kit::Anchor anchor, Type type, std::string_view text, kit::Point at, float width, kit::Rgba colour) {
  return kit::paint::fit(painter(), anchor, text, type, at, std::max(width, 8.0f), colour).rect;
}

void hint(std::string_view text, kit::Rgba colour) {
  const float w = room();
  const auto rows = tf::wrap_words(Type::Small, text, w);
  // All rows are claimed before drawing, 17 points each: three rows take 51, and an empty text
  // still takes 17.
  const Rect r = claim(w, 17.0f * static_cast<float>(std::max<std::size_t>(rows.size(), 1)));
  float y = r.min.y;
  for (const auto& row : rows) {
    tf::text(painter(), {0, 0}, Type::Small, row, {r.min.x, y}, colour);
    y += 17;
  }
}

Rect badge(std::string_view word, float right, float cy, bool lit, const kit::Palette& p) {
  const ink::Ink c(p);
  const float w = tf::width(Type::Small, word) + 12;
  const Rect r{{right - w, cy - 9}, {right, cy + 9}};
  if (lit) {
    ink::fill(painter(), r, c.accent, 5);
  } else {
    ink::outline(painter(), r, c.line, 5);
  }
  tf::text(painter(), kit::anchor::centre, Type::Small, word, r.centre(), lit ? c.base : c.text_faint);
  return r;
}

}  // namespace zelmor::gui::plugins::draw
