// The few strokes the MIDI pictures paint straight onto the toolkit's
// painter, in the kit's premultiplied colours.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::roll::ink {

// Converts a premultiplied colour to the straight alpha ImGui takes, dividing each channel by
// alpha and rounding by half the divisor: 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128.
// Alpha 0 returns early because it would divide by zero. A channel larger than its alpha is capped
// at 255, so it cannot spill into its neighbour when packed.
inline ImU32 col(kit::Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) { return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
inline ImVec2 v(kit::Point p) { return {p.x, p.y}; }
inline void fill(ImDrawList* d, kit::Rect r, kit::Rgba c, float radius = 0) {
  d->AddRectFilled(v(r.min), v(r.max), col(c), radius);
}
inline void outline(ImDrawList* d, kit::Rect r, kit::Rgba c, float radius, float width) {
  d->AddRect(v(r.min), v(r.max), col(c), radius, 0, width);
}
inline void line(ImDrawList* d, kit::Point a, kit::Point b, kit::Rgba c, float width) {
  d->AddLine(v(a), v(b), col(c), width);
}
inline void disc(ImDrawList* d, kit::Point centre, float radius, kit::Rgba c) {
  d->AddCircleFilled(v(centre), radius, col(c), 0);
}
// Fewer than two points make no line, so the empty result `steps` gives for a lane without points
// can be passed straight in.
inline void polyline(ImDrawList* d, const std::vector<ImVec2>& points, kit::Rgba c, float width) {
  if (points.size() >= 2) d->AddPolyline(points.data(), static_cast<int>(points.size()), col(c), 0, width);
}
// A rectangle centred on `c`, `w` × `h`.
inline kit::Rect centred(kit::Point c, float w, float h) { return {{c.x - w / 2, c.y - h / 2}, {c.x + w / 2, c.y + h / 2}}; }

}  // namespace zelmor::gui::roll::ink
