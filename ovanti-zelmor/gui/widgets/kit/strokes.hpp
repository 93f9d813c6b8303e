// The direct strokes pages draw with the toolkit's painter, taking the
// kit's premultiplied colours and points.
#pragma once

#include <imgui.h>

#include <algorithm>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::kit::strokes {

// Premultiplied to the toolkit's straight colours.
inline ImU32 col(Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) { return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
inline ImVec2 v(Point p) { return {p.x, p.y}; }
inline Rect rect_of(ImVec2 a, ImVec2 b) { return {{a.x, a.y}, {b.x, b.y}}; }
inline void fill(ImDrawList* d, Rect r, Rgba c, float radius = 0) { d->AddRectFilled(v(r.min), v(r.max), col(c), radius); }
inline void outline(ImDrawList* d, Rect r, Rgba c, float radius, float width = 1) {
  d->AddRect({r.min.x + 0.5f, r.min.y + 0.5f}, {r.max.x - 0.5f, r.max.y - 0.5f}, col(c), radius, 0, width);
}
inline void line(ImDrawList* d, Point a, Point b, Rgba c, float w) { d->AddLine(v(a), v(b), col(c), w); }

}  // namespace zelmor::gui::kit::strokes
