// What the add sheet's parts draw with: its colours, the rectangles that
// take clicks and mark themselves for the tests, lines cut to a width, the
// mono fields, the capsule pills and buttons, and the picked row's option
// lines below its header.
#pragma once

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/sheets/add/sheet.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/widgets/ndi/ndi.hpp"

namespace zelmor::gui::add::sheet::parts {

namespace st = zelmor_api::state;
using K = AddKind;
using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

// GLFW's key codes, as the window layer hands them on.
constexpr int kEnter = 257, kPadEnter = 335, kEscape = 256;

// The sheet's colours by what they paint.
struct Ink {
  Rgba row, chip, field, raised, stroke, accent_stroke, accent, on_accent, strong, text, weak, warning, panel;
  static Ink of(const kit::Palette& p) {
    return {p.surface, p.control_fill, p.ground, p.faint,     p.hairline, p.sea,          p.accent,
            p.ground,  p.ink_bright,   p.ink,    p.ink_muted, p.warn,     p.ground_raised};
  }
};

// A fill a shade lighter, under the pointer.
Rgba lightened(Rgba c);

// A text's width in the body role.
float body_width(std::string_view t);

struct Hit {
  bool clicked = false;
  bool hovered = false;
};

// A rect that takes clicks under `id` and marks itself for the tests.
// With `under`, controls drawn over it later still take their own clicks.
Hit sense(const std::string& id, Rect r, bool under = false);

// One line of text cut with "…" to `max`; anchor as the kit's.
Rect line(ImDrawList* d, kit::Anchor a, Type type, std::string_view text, Rgba c, Point at, float max);

// A field of mono text on the field's ground; whether its text changed.
bool mono_field(ImDrawList* d, Rect r, const std::string& id, std::string& text, const char* hint,
                const Ink& ink, bool focus = false);

// One capsule choice: filled with the accent when it is the current one; a
// click, or a press while over it, takes it.
bool pill(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label,
          Rect r, bool on, const Ink& ink);

template <typename T>
struct Choice {
  std::string_view name;
  std::string_view label;
  T value;
};

// One pill per value from `x`; the value clicked, if any.
template <typename T>
std::optional<T> pills(AddSheet& sheet, ImDrawList* d, std::string_view key,
                       std::span<const Choice<T>> choices, std::optional<T> current, float x, float cy,
                       const Ink& ink) {
  std::optional<T> out;
  for (const auto& c : choices) {
    const float w = body_width(c.label) + 26;
    const Rect r{{x, cy - 13}, {x + w, cy + 13}};
    if (pill(sheet, d, fmt::format("add-opt:{}:{}", key, c.name), fmt::format("{}:{}", key, c.name), c.label,
             r, current && *current == c.value, ink))
      out = c.value;
    x += w + 8;
  }
  return out;
}

// A row's pick mark at `c`: a ticked disc when picked, else a ring.
void pick_mark(ImDrawList* d, bool picked, const Ink& ink, Point c);

// A capsule button at `x` whose click, not a mere press, counts: what it
// does is sent to the hub.
struct Pressed {
  Rect rect;
  bool clicked = false;
};
Pressed button(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label, float x,
               float cy, const Ink& ink);

// The option lines of the picked row under its header.
void option_lines(AddSheet& s, ImDrawList* d, Rect row, const Candidate& c, const view::View& view,
                  const Ink& ink);

}  // namespace zelmor::gui::add::sheet::parts
