// The small drawing and sensing steps the light cards share: the card and
// its fills, placed texts, pills, click areas marked by id, and the one-line
// editor. Each draws into the current toolkit area.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::card {
struct Theme;
}

namespace zelmor::gui::card::draw {

using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;

// A `w` × `h` rectangle centred on `at`.
Rect centred(Point at, float w, float h);
// A fixed, unmovable area named `id` over `rect`, above the page.
void area(std::string_view id, Rect rect, const std::function<void()>& draw);
// Takes clicks, drags and focus over `rect` so that nothing under it reacts.
void claim(std::string_view id, Rect rect);
// The card: slot 0, washed with slot 2, outlined in slot 3.
void card(Rect rect, float radius, const Theme& theme);
void fill(Rect rect, float radius, Rgba colour);
void outline(Rect rect, float radius, float stroke, Rgba colour);
void disc(Point centre, float radius, Rgba colour);
void line(Point from, Point to, Rgba colour);
Rect text(kit::Anchor anchor, Type type, std::string_view text, Point at, Rgba colour);
// One line cut to `width` by its left edge and vertical centre.
void fitted(std::string_view text, Type type, Point at, float width, Rgba colour);
// Whether `rect` was clicked this frame; marked under `id`.
bool sense(std::string_view id, Rect rect);
// Whether the pointer is over the last sensed rectangle.
bool hovered();
// A filled pill with a label and no click.
void filled_pill(Rect rect, std::string_view label, const Theme& theme);
// A frameless one-line editor; whether it lost focus this frame.
// Whether the editor marked `id` in the current area has the keyboard.
bool editing(std::string_view id);
bool editor(Rect rect, std::string_view id, std::string& text, std::string_view hint, bool masked, const Theme& theme);

}  // namespace zelmor::gui::card::draw
