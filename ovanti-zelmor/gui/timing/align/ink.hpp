// The few drawing helpers the tab's files share (private to the tab).
#pragma once

#include <imgui.h>

#include <algorithm>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::align::ink {

using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
namespace tf = kit::typeface;

// Premultiplied to the toolkit's straight colours.
inline ImU32 col(kit::Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) { return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
inline ImVec2 v(kit::Point p) { return {p.x, p.y}; }
// The palette's colour by its place in the palette.
inline kit::Rgba slot(const kit::Palette& p, int n) { return (&p.mist)[n]; }
inline void fill(ImDrawList* d, kit::Rect r, kit::Rgba c, float radius = 0) {
  d->AddRectFilled(v(r.min), v(r.max), col(c), radius);
}
inline void line(ImDrawList* d, kit::Point a, kit::Point b, kit::Rgba c, float w) { d->AddLine(v(a), v(b), col(c), w); }

}  // namespace zelmor::gui::align::ink
