// The window's typefaces and text roles, and the kit's own text layout
// (letter spacing, cutting with "…", anchors, capitals) over the toolkit's
// font metrics.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

struct ImDrawList;
struct ImFont;

namespace zelmor::gui::kit {

enum class Type : std::uint8_t { Display, Title, Heading, Strong, Body, Small, Caption, Figure, Mono };
inline constexpr int kTypes = 9;

namespace typeface {

// One face of the font set: its family name, the embedded file, and whether
// its fallbacks are the monospace list.
struct Face {
  std::string family;
  std::span<const std::uint8_t> data;
  bool mono = false;
};

struct Definitions {
  std::vector<Face> faces;
  // The fallback merged into every face for what it lacks.
  std::span<const std::uint8_t> fallback;
  // Toolkit text without a role is set in "inter" and "mono".
  bool as_default = true;
  // The family list of "proportional" and "monospace", first to last.
  std::vector<std::string> proportional;
  std::vector<std::string> monospace;
};

// The kit's six faces, in order.
Definitions definitions(bool as_default);

struct Font {
  std::string_view family;
  float size = 0;
  float spacing = 0;
};
Font font(Type type);
// The role's face in the current context (installed by `install`).
ImFont* imfont(Type type);

// The text as the role sets it: upper-cased for `Type::Caption`.
std::string shown(Type type, std::string_view text);

// Lays `text` out in `type`, places it by `anchor` at `at`, paints it in
// `colour` (and records it in the frame's marks); the rectangle it takes.
Rect text(ImDrawList* painter, Anchor anchor, Type type, std::string_view text, Point at, Rgba colour);
// The laid-out width of `text` in `type`, in points.
float width(Type type, std::string_view text);
// The line height of the role.
float height(Type type);

// The longest start of `text` that with "…" fits `max_width` (the whole text
// when it fits); `cut` says whether any was left out.
struct Fitted {
  std::string text;
  bool cut = false;
};
Fitted fit(Type type, std::string_view text, float max_width);
// Up to `rows` rows of `text` broken anywhere to `max_width`, the last ending
// in "…" where it was cut.
std::vector<std::string> wrap(Type type, std::string_view text, float max_width, int rows);
// Rows of whole words where they fit `max_width`, a word wider than a row
// broken where it must be: the pages' hints and messages.
std::vector<std::string> wrap_words(Type type, std::string_view text, float max_width);
// At most `rows` such rows, the last cut with "…" where the text goes on.
std::vector<std::string> wrap_words(Type type, std::string_view text, float max_width, std::size_t rows);

}  // namespace typeface

// Full Unicode upper-casing ("ß" becomes "SS").
std::string upper(std::string_view text);

}  // namespace zelmor::gui::kit
