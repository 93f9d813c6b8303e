/*
 * Builds the settings widgets from the `draw` helpers and the theme's slots. The button and the
 * field report what happened in the same frame they are drawn, while the switch only paints and
 * leaves the click to its caller.
 */
#include "ovanti-zelmor/gui/widgets/card/card.hpp"

#include <imgui.h>

#include <cmath>

#include "ovanti-zelmor/gui/widgets/card/draw.hpp"

namespace zelmor::gui::card {

bool outline_button(Rect rect, std::string_view label, std::string_view id, kit::Type type, const Theme& theme) {
  const bool clicked = draw::sense(id, rect);
  draw::outline(rect, std::round(rect.height() / 2), 1.35F, theme.slots[4]);
  draw::text({1, 1}, type, label, rect.centre(), theme.slots[4]);
  return clicked;
}

void paint_switch(Rect rect, bool on, const Theme& theme) {
  // The knob sits half a height from the end and leaves a margin of 3: in a switch 22 high, `half`
  // is 11 and the knob's radius 8.
  const float half = rect.height() / 2;
  const float knob = half - 3;
  if (on) {
    draw::fill(rect, std::round(half), theme.slots[4]);
    draw::disc({rect.max.x - half, rect.centre().y}, knob, theme.slots[0]);
  } else {
    draw::outline(rect, std::round(half), 1.35F, theme.slots[4]);
    draw::disc({rect.min.x + half, rect.centre().y}, knob, theme.slots[4]);
  }
}

bool field(Rect rect, std::string_view id, std::string& text, std::string_view hint, bool masked,
           const Theme& theme) {
  draw::outline(rect, 6, 1.35F, theme.slots[5]);
  // The editor is a strip 15 high about the frame's centre, inset by 10 at each side: a frame from
  // y 100 to 132 puts it at 108.5 to 123.5.
  return draw::editor({{rect.min.x + 10, rect.centre().y - 7.5F}, {rect.max.x - 10, rect.centre().y + 7.5F}}, id,
                      text, hint, masked, theme);
}

bool entered() {
  // Passing false turns off key repeat, so holding Enter counts once.
  return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false);
}

}  // namespace zelmor::gui::card
