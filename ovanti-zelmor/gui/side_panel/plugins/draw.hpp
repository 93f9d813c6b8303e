// The small drawing steps the chain block, its bar and the picker share
// (private to this folder): each lays out at the current area's cursor or
// senses over a rect without moving the cursor.
#pragma once

#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImDrawList;

namespace zelmor::gui::plugins::draw {

using kit::Rect;
using kit::Type;

// The anchors the plug-in pages place text by.
inline constexpr kit::Anchor kLeftCentre{0, 1}, kRightCentre{2, 1}, kLeftBottom{0, 2}, kLeftTop{0, 0};

ImDrawList* painter();
void advance(float points);
// The area's width from the cursor to its right edge.
float room();
// `w` × `h` at the cursor, taking nothing.
Rect claim(float w, float h);

struct Hit {
  Rect rect;
  bool clicked = false;
  bool hovered = false;
  bool active = false;
  bool started = false;
  bool stopped = false;
};
// An invisible button over `r` under `id`, marked `mark` (when not empty);
// the cursor stays where it was.
Hit sense(std::string_view id, Rect r, std::string_view mark);

// One row cut with "…" to `width`.
Rect cut(kit::Anchor anchor, Type type, std::string_view text, kit::Point at, float width, kit::Rgba colour);
// A paragraph in the small role wrapped to the area's width.
void hint(std::string_view text, kit::Rgba colour);
// "CLAP" or "VST3" with its right edge at `right`, centred on `cy`.
Rect badge(std::string_view word, float right, float cy, bool lit, const kit::Palette& p);

}  // namespace zelmor::gui::plugins::draw
