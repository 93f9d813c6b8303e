// The header's layer bar: one chip per layer the user works with, naming the
// running document, its unsaved edits and a waiting switch with a way to stay,
// shrinking and at last folding into one "Layers" pill as room runs out; and
// each layer's library menu, which switches, saves as, makes new, renames and
// reveals documents. Gestures only push edits onto the frame's list.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

struct ImDrawList;

namespace zelmor::gui::layer_bar {

using Layer = zelmor_api::layers::Layer;
inline constexpr std::array<Layer, 5> kLayers{Layer::inputs, Layer::outputs, Layer::routing, Layer::vibe,
                                              Layer::mappings};

// "Inputs", "Vibe", "Mappings".
std::string_view title(Layer layer);
kind::Kind icon(Layer layer);

// A waiting switch as the bar shows it: to what, and when it lands.
struct Waiting {
  std::string target;
  // "preparing", "in 2 bars", "next bar" or "next".
  std::string words;
  bool operator==(const Waiting&) const = default;
};
// The layer's waiting switch at `now_us` on the view's clock; none without one.
std::optional<Waiting> waiting(const view::View& view, Layer layer, std::uint64_t now_us);

// One chip as this frame measures it.
struct Measured {
  std::string name;
  std::optional<Waiting> waiting;
  bool dirty = false;
  Layer layer = Layer::inputs;
};
std::vector<Measured> measured(const view::View& view, std::span<const Layer> layers, std::uint64_t now_us);

// The "when" chip's width; it keeps it while it reads "cancel".
float chip_width(std::string_view words);
float pill_width(const Measured& chip, int form, float pad);
float folded_width(std::span<const Measured> chips);
float bar_width(std::span<const Measured> chips, int form);
// The fold form (0 to 4) for these chips in rooms A (the full form) and B
// (the others).
int fold_form(std::span<const Measured> chips, float room_a, float room_b);

// One document row of a library menu.
struct Choice {
  std::string name;
  std::optional<std::string> problem;
  std::optional<op::Op> op;
  std::size_t missing = 0;
  bool current = false;
  bool pending = false;
  bool dirty = false;
  bool locked = false;
};
std::vector<Choice> layer_choices(const view::View& view, Layer layer);

enum class Tool : std::uint8_t { save_as, new_from_this, rename, show_in_finder, vibes_tab };
// "Save as…", "Show in folder".
std::string_view tool_label(Tool tool);
// The layer's tools, in menu order, with whether each is enabled.
std::vector<std::pair<Tool, bool>> layer_tools(const view::View& view, Layer layer);
// What the naming field starts with.
std::string tool_name(const view::View& view, Layer layer, Tool tool);
// `base` and the first number from 2 up that makes a name not yet taken.
std::string free_name(std::string_view base, std::span<const std::string> names);
std::optional<op::Op> tool_op(const view::View& view, Layer layer, Tool tool, std::string_view typed);

// What switching to an inputs or outputs document would change.
struct Summary {
  std::vector<std::string> lines;
  std::size_t unchanged = 0;
  static Summary of(std::span<const zelmor_api::layers::LayerChange> changes);
  // The first `listed` lines, the rest counted, then what stays.
  std::string words(std::size_t listed) const;
};
// The words broken at " · " into lines no wider than `max_width` in the
// small role.
std::vector<std::string> summary_lines(const Summary& summary, std::size_t listed, float max_width);

// The bar's state, kept between frames.
struct BarRects {
  std::vector<std::pair<Layer, kit::Rect>> chips, cancels;
  std::vector<std::pair<std::string, kit::Rect>> rows;
  std::vector<std::pair<Tool, kit::Rect>> tools;
  std::vector<std::pair<Layer, kit::Rect>> folded_rows;
  std::optional<std::string> naming;
  bool naming_focused = false;
  Layer naming_layer = Layer::inputs;
  Tool naming_tool = Tool::save_as;
  std::optional<std::pair<Layer, std::optional<std::string>>> hovered;
  kit::Rect folded;
  kit::Rect vibe;
  int form = 0;
  std::optional<Layer> menu_layer;
  // The hub's refusal of the last name typed, shown in the open menu; `asked`
  // while a typed name waits for its answer (the menu closes when it is
  // taken).
  std::optional<std::string> refusal;
  bool asked = false;
};

// Draws the menu of a layer's library; the tab to open, if one was chosen.
std::optional<frame::Tab> library_menu(BarRects& bar, const view::View& view, Layer layer, const kit::Palette& palette,
                                       std::vector<op::Op>& pending);
// One checkable row `width` wide.
kit::Response pick_row(std::string_view id, std::string_view label, bool checked, const kit::Palette& palette,
                       float width);
// Draws one chip into `rect`; the tab its menu chose, if any.
std::optional<frame::Tab> pill(BarRects& bar, ImDrawList* painter, kit::Rect rect, const view::View& view,
                               const Measured& chip, float pad, int form, const kit::Palette& palette,
                               std::vector<op::Op>& pending);

// What the pointer did to a rect this frame, sensed under `id` (and marked
// under it); `tip` shows while it is hovered.
struct Hit {
  kit::Rect rect;
  bool hovered = false;
  bool pressed = false;
  bool clicked = false;
  bool double_clicked = false;
  bool right_clicked = false;
};
Hit hit(std::string_view id, kit::Rect rect, std::string_view tip = {});
// A one-line text field over `rect` under `id`; `focus` asks for the
// keyboard focus this frame (with the whole text selected when `select`).
struct Typed {
  bool active = false;
  // The field let the focus go this frame, and whether Enter did it.
  bool left = false;
  bool enter = false;
};
Typed text_field(std::string_view id, kit::Rect rect, std::string& text, kit::Type type, kit::Rgba colour, bool focus,
                 bool select);
// The empty rect: it contains no point.
kit::Rect nowhere();

// What the header's layer-bar step leaves: where the bar begins and the tab a
// menu chose.
struct Drawn {
  float left = 0;
  std::optional<frame::Tab> tab;
};
// Draws the bar right-aligned at `right` on the line `cy`.
Drawn bar(BarRects& bar, const frame::Frame& frame, std::span<const Layer> shown, float right, float cy,
          float room_a, float room_b);

}  // namespace zelmor::gui::layer_bar
