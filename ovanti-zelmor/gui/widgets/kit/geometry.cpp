/*
 * Scales colours and places boxes, with results kept in range by clamping or a default alignment.
 */
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

#include <cmath>

namespace zelmor::gui::kit {

Rgba faded(Rgba c, float factor) {
  // Clamped before narrowing, so 200 at factor 1.5 gives 255, not a wrapped 44.
  const auto f = [&](std::uint8_t x) { return static_cast<std::uint8_t>(std::clamp(std::lround(x * factor), 0L, 255L)); };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

Point anchored(Anchor anchor, Point at, float w, float h) {
  const float x = anchor.h == 0 ? at.x : anchor.h == 1 ? at.x - w / 2 : at.x - w;
  const float y = anchor.v == 0 ? at.y : anchor.v == 2 ? at.y - h : at.y - h / 2;
  return {x, y};
}

}  // namespace zelmor::gui::kit
