// A controller picture painted from its layout and surface: each control's
// position, a glow on what moved in the last 0.6 s, what the columns drive,
// and a footer naming the control moved last. Stateless: the bank shown and
// the footer's order follow the surface's answers every frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ovanti-zelmor/gui/control/picture/model.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

struct ImDrawList;

namespace zelmor::gui::picture {

// Changed at or before now, and less than 0.6 s before it.
bool recent(std::optional<std::uint64_t> changed, std::uint64_t now_us);
// The bank of the control moved last (side buttons aside), 0 when none moved.
std::uint32_t active_bank(const Layout& layout, const Surface& surface, std::uint64_t now_us);
// The controls that changed by now, newest first, ties in the layout's order.
std::vector<const Control*> footer_order(const Layout& layout, const Surface& surface, std::uint64_t now_us);
// A position as MIDI's 0..127.
long footer_value(float v);

struct Footer {
  float left = 0;
  float right = 0;
  float bottom = 0;
};
void surface(ImDrawList* painter, kit::Rect rect, const Layout& layout, const Surface& surface, std::uint64_t now_us,
             Footer footer, const kit::Palette& p);

// "Edit mappings", its right edge at `right`, centred on `cy`; whether it
// was clicked.
bool edit_button(const kit::Palette& p, float right, float cy);

struct Embedded {
  bool hovered = false;
  bool edit = false;
};
// The picture under "Known controller" with its "Edit mappings" button.
Embedded embedded(kit::Rect rect, const Layout& layout, const Surface& surface, std::uint64_t now_us);

}  // namespace zelmor::gui::picture
