// The small painters pages share: the two-line row, text cut to a width
// with its whole text kept as a tip, chevrons, check boxes, a gradient, the
// modal backdrop, and the ask.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImDrawList;

namespace zelmor::gui::kit {

namespace paint {
struct Fit {
  Rect rect;
  bool cut = false;
};
// One row of `text` cut with "…" to `max_width` (at least 1), placed by
// `anchor` at `at`.
Fit fit(ImDrawList* painter, Anchor anchor, std::string_view text, Type type, Point at, float max_width, Rgba colour);
struct Stroke {
  float width = 1;
  Rgba colour;
};
void fold_chevron(ImDrawList* painter, bool open, Stroke stroke, Point centre);
void dropdown_chevron(ImDrawList* painter, bool up, Stroke stroke, Point centre);
void check(ImDrawList* painter, Rect rect, bool on, float radius, const Palette& palette);
void field(ImDrawList* painter, Rect rect, Rgba top, Rgba bottom);
// An away row's status for `width`, measured in `Type::Small`: the text,
// else its short form ("Not plugged in", "Not connected") when that fits,
// else the text.
std::string fit_away(std::string_view text, float width);
// Why an edit made in `under` was refused: the whole text, wrapped, on a
// raised ground just below it and over everything else, kept inside the
// window. Returns where it was drawn.
Rect note_below(Rect under, std::string_view text, const Palette& palette);
// The dimming backdrop of modal sheets, which keeps clicks from what lies
// under it; whether it was clicked.
bool scrim(std::string_view id, Rect rect);
}  // namespace paint

// The tooltip of a text shown cut: the whole text, wrapped to fit the
// window, so that a long error is read whole and stays on screen.
void whole_tip(std::string_view text);
// One row of `text` cut to `max_width` as `paint::fit` cuts it, read whole in
// `whole_tip` while the pointer is over it.
Rect fit_with_tip(ImDrawList* painter, Anchor anchor, std::string_view text, Type type, Point at, float max_width,
                  Rgba colour);

// Texts cut on this frame, with their whole texts, shown as tooltips.
struct Tips {
  std::vector<std::pair<Rect, std::string>> entries;
  Rect fit(ImDrawList* painter, Anchor anchor, std::string_view text, Type type, Point at, float max_width,
           Rgba colour);
  void show() const;
};

namespace row {
struct RowContent {
  std::string_view name;
  std::string_view detail;
  std::optional<std::string_view> button;
  std::optional<std::string_view> tag;
  std::optional<std::pair<float, float>> level;
  bool problem = false;
  bool held = false;
  std::uint8_t live = 1;
  gui::kind::Kind kind = gui::kind::Kind::Interface;
};
struct RowLayout {
  std::optional<Rect> clip;
  std::optional<Rect> button;
  float right = 0;
  float centre_y = 0;
};
void line(ImDrawList* painter, Anchor anchor, Type type, std::string_view text, Rgba colour, Point at,
          float max_width);
RowLayout paint_keeping(ImDrawList* painter, Rect rect, const RowContent& content, bool clipped, bool hovered,
                        bool selected, float keep, const Palette& palette);
}  // namespace row

namespace ask {
enum class Choice : std::uint8_t { Cancel, Confirm, Open };
struct Asked {
  Choice choice = Choice::Open;
  Rect yes;
  Rect no;
};
// The modal question over `rect` (the whole window): a red button that
// does the step and "Cancel"; only the buttons answer.
Asked ask(Rect rect, float radius, std::string_view key, std::string_view title, std::string_view body,
          std::string_view confirm);
void line(ImDrawList* painter, Type type, std::string_view text, Rgba colour, int rows, float left, float y,
          float width);
}  // namespace ask

}  // namespace zelmor::gui::kit
