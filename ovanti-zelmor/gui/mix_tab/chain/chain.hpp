// What a plug-in chain holds, shown without opening it: its summary and
// words, the "fx" chip that sums it up, and the one gesture that bypasses a
// whole chain or turns it back on. Also the few painting helpers the Mix
// tab's chips and wires share: a colour faded by a factor and dashed lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

struct ImDrawList;

namespace zelmor::gui::chain {

using zelmor_api::plugins::ChainPoint;
using zelmor_api::plugins::PluginSlot;

// The slot's own chain point.
ChainPoint point_of(const PluginSlot& slot);
// The view's slots at `point`, in chain order.
std::vector<const PluginSlot*> slots_at(const view::View& view, const ChainPoint& point);
// The plug-in's name, else its id.
std::string label(const PluginSlot& slot);

struct Summary {
  // The label of every slot that is not ready, in chain order.
  std::vector<std::string> missing;
  std::uint32_t count = 0;
  // Some slots, every one bypassed.
  bool all_bypassed = false;

  static Summary of(const view::View& view, const ChainPoint& point);
  // "{} not installed", "{} and {} more not installed", "chain bypassed", or none.
  std::optional<std::string> words() const;
  // "fx off" or "fx {count}".
  std::string chip_label() const;
  bool operator==(const Summary&) const = default;
};

// The fx chip's width and height.
kit::Point chip_size(const Summary& summary);
// Paints the chip ending at `right_x`, centred on `centre_y`; its rectangle.
kit::Rect paint_chip(ImDrawList* painter, const Summary& summary, bool hovered, const kit::Palette& palette,
                     float right_x, float centre_y);
// The tooltip every fx chip shows.
std::string_view chip_tip(const Summary& summary);

// One gesture that bypasses the active slots at the point, or turns them
// all on when every one is bypassed; nothing for an empty chain.
std::vector<op::Op> bypass_all(const view::View& view, const ChainPoint& point);

// The palette colour scaled by `k`: its alpha floored, its channels kept in
// proportion to it.
kit::Rgba times(kit::Rgba colour, float k);
// An open polyline drawn in dashes of `dash` with `gap` between them.
void dashed(ImDrawList* painter, const std::vector<kit::Point>& points, float dash, float gap, float width,
            kit::Rgba colour);
// A rectangle's outline drawn dashed.
void dashed_rect(ImDrawList* painter, kit::Rect rect, float dash, float gap, float width, kit::Rgba colour);

}  // namespace zelmor::gui::chain
