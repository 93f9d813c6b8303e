// The small shapes the Mix tab's rows and cards share: a wire, the header's
// plus button, a line of text cut to a width, the anchor diamond, the veil
// over an absent row, the compact row, and the effects box of a row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/mix_tab/chain/chain.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

struct ImDrawList;

namespace zelmor::gui::mix {

// The 33 points of a wire's curve from `from` to `to`.
std::vector<kit::Point> wire_points(kit::Point from, kit::Point to);
// The pieces of that curve that stay outside `around` (the whole curve when
// `around` is empty), in order from `from`.
std::vector<std::vector<kit::Point>> wire_runs(kit::Point from, kit::Point to, kit::Rect around);
// Kind 0 audio, 1 control (dashed), 2 video; a failing wire dashed in alert.
// No part of it is drawn inside `around`.
void wire(ImDrawList* painter, std::uint8_t kind, bool failing, const kit::Palette& palette, kit::Point from,
          kit::Point to, kit::Rect around = {});

struct Plus {
  kit::Rect rect;
  bool clicked = false;
};
// The 22-point "+" centred at `centre`, marked "mix-plus:{key}".
Plus plus(ImDrawList* painter, bool active, std::string_view key, kit::Point centre, const kit::Palette& palette);

// One row of text at `x`, centred on `cy`, cut with "…" to at least 8
// points; whether it was cut.
bool line(ImDrawList* painter, kit::Type type, std::string_view text, kit::Rgba colour, float x, float cy,
          float max_width);

void diamond(ImDrawList* painter, kit::Rgba colour, bool filled, const kit::Palette& palette, kit::Point centre);
void dim_box(ImDrawList* painter, kit::Rect rect, const kit::Palette& palette);

// What a compact row shows.
struct Compact {
  std::string_view name;
  std::string_view status;
  std::optional<std::string_view> button;
  bool level_on = false;
  float level = 0;
  float peak = 0;
  bool trouble = false;
  bool selected = false;
  std::uint8_t live = 1;
  kind::Kind icon = kind::Kind::Interface;
};
// Paints a 28-point row on one line, `reserve` kept free at its right end;
// a cut name or status, or no room for the status, registers `tip` for the
// row. The button's rectangle when it drew one.
std::optional<kit::Rect> compact(ImDrawList* painter, kit::Rect rect, const Compact& row, bool clipped, bool hovered,
                                 float reserve, bool pressed, const kit::Palette& palette, kit::Tips& tips,
                                 std::string_view tip);

// Whether a full row's title and status are cut at its width.
struct Cut {
  bool title = false;
  bool status = false;
};
Cut cut_in_row(kit::Rect rect, std::string_view title, std::string_view status, bool right_side);

// The effects box of a row: a chip per slot and "+ effect" where there is
// room, else the one fx chip.
struct BoxFx {
  struct Chip {
    std::string slot;
    std::string label;
    float width = 0;
    bool operator==(const Chip&) const = default;
  };
  std::vector<Chip> chips;
  std::optional<chain::Summary> summary;
  bool add = false;
  float add_width = 0;
  float width = 0;
  static BoxFx plan(const view::View& view, const chain::ChainPoint& point, bool add, float available);
  bool operator==(const BoxFx&) const = default;
};
// One slot's chip; `slot` is none when it has gone from the view.
void box_chip(ImDrawList* painter, kit::Rect rect, std::string_view label, const chain::PluginSlot* slot, bool hovered,
              const kit::Palette& palette);

}  // namespace zelmor::gui::mix
