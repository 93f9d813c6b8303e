/*
 * Wraps Dear ImGui's immediate calls so that cards can be laid out by absolute screen rectangles.
 * `area` opens the window, and the other steps paint into the current window's draw list or place
 * invisible items in it, so they have to run between a Begin and its End. Later shapes cover
 * earlier ones, which makes the call order the stacking order. `claim` and `sense` put the layout
 * cursor back where it was.
 */
#include "ovanti-zelmor/gui/widgets/card/draw.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/card/card.hpp"

namespace zelmor::gui::card::draw {

namespace {

// Undoes premultiplied alpha, since ImGui blends straight colours. Adding half the alpha rounds to
// the nearest value, and the cap holds a channel larger than its alpha: 158 at alpha 158 gives
// (40290 + 79) / 158 = 255. Alpha 0 returns early, as it would divide by zero.
ImU32 im(Rgba c) {
  if (c.a == 0) return 0;
  const auto straight = [&](std::uint8_t x) { return static_cast<unsigned>(std::min(255, (x * 255 + c.a / 2) / c.a)); };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}
ImVec2 vec(Point p) { return {p.x, p.y}; }
float radius_of(float r) { return std::clamp(r, 0.0F, 255.0F); }

}  // namespace

Rect centred(Point at, float w, float h) { return {{at.x - w / 2, at.y - h / 2}, {at.x + w / 2, at.y + h / 2}}; }

void area(std::string_view id, Rect rect, const std::function<void()>& draw) {
  // Position and size apply to the next Begin, so they have to be set before it, on every frame.
  ImGui::SetNextWindowPos(vec(rect.min));
  ImGui::SetNextWindowSize(ImVec2(rect.width(), rect.height()));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  const std::string name(id);
  const bool shown = ImGui::Begin(name.c_str(), nullptr,
                                  ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoScrollWithMouse);
  // Begin has already taken the padding and border; popping them here keeps them from windows that
  // `draw` opens.
  ImGui::PopStyleVar(2);
  if (shown) {
    // Above the page every frame, whatever took focus before, and under
    // the menus opened from it.
    kit::layers::front();
    draw();
  }
  // ImGui wants End after every Begin, even one that returned false.
  ImGui::End();
}

// Call it before the controls that lie on `rect`: allowing overlap lets items submitted later take
// the pointer from this one.
void claim(std::string_view id, Rect rect) {
  const ImVec2 back = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(rect.min));
  ImGui::PushID(id.data(), id.data() + id.size());
  // InvisibleButton asserts on a zero size, so an empty rectangle becomes 1 by 1.
  ImGui::InvisibleButton("claim", ImVec2(std::max(1.0F, rect.width()), std::max(1.0F, rect.height())));
  ImGui::PopID();
  ImGui::SetItemAllowOverlap();
  ImGui::SetCursorScreenPos(back);
}

void card(Rect rect, float radius, const Theme& theme) {
  fill(rect, radius, theme.slots[0]);
  // Slot 2 is translucent by default, so it tints the slot 0 fill beneath it; swapping the two
  // fills would hide the tint.
  fill(rect, radius, theme.slots[2]);
  outline(rect, radius, 1, theme.slots[3]);
}

void fill(Rect rect, float radius, Rgba colour) {
  ImGui::GetWindowDrawList()->AddRectFilled(vec(rect.min), vec(rect.max), im(colour), radius_of(radius));
}

void outline(Rect rect, float radius, float stroke, Rgba colour) {
  // The stroke is centred on its path, so moving the path in by half keeps the line inside `rect`:
  // a stroke of 1.35 moves it by 0.675.
  const float in = stroke / 2;
  ImGui::GetWindowDrawList()->AddRect({rect.min.x + in, rect.min.y + in}, {rect.max.x - in, rect.max.y - in},
                                      im(colour), radius_of(radius), 0, stroke);
}

void disc(Point centre, float radius, Rgba colour) {
  // The radius can come in negative: a switch less than 6 high gives its knob one below 0.
  ImGui::GetWindowDrawList()->AddCircleFilled(vec(centre), std::max(0.0F, radius), im(colour));
}

void line(Point from, Point to, Rgba colour) { ImGui::GetWindowDrawList()->AddLine(vec(from), vec(to), im(colour), 1); }

Rect text(kit::Anchor anchor, Type type, std::string_view text, Point at, Rgba colour) {
  return kit::typeface::text(ImGui::GetWindowDrawList(), anchor, type, text, at, colour);
}

void fitted(std::string_view text, Type type, Point at, float width, Rgba colour) {
  // A line cut short is read whole under the pointer.
  kit::fit_with_tip(ImGui::GetWindowDrawList(), {0, 1}, text, type, at, width, colour);
}

bool sense(std::string_view id, Rect rect) {
  // An empty rectangle, such as `nowhere`, submits no item and leaves no mark.
  if (rect.empty()) return false;
  const ImVec2 back = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(rect.min));
  // The view may lack a terminating zero, so both its ends are passed.
  ImGui::PushID(id.data(), id.data() + id.size());
  const bool clicked = ImGui::InvisibleButton("sense", ImVec2(rect.width(), rect.height()));
  ImGui::PopID();
  ImGui::SetCursorScreenPos(back);
  kit::marks::mark(id, rect);
  return clicked;
}

// Asks about the last item submitted, so call it straight after the `sense` it is meant for.
bool hovered() { return ImGui::IsItemHovered(); }

void filled_pill(Rect rect, std::string_view label, const Theme& theme) {
  fill(rect, std::round(rect.height() / 2), theme.slots[4]);
  text({1, 1}, Type::Small, label, rect.centre(), theme.slots[0]);
}

bool editing(std::string_view id) {
  ImGui::PushID(id.data(), id.data() + id.size());
  // Has to hash the same id under the same ID stack as `editor` does; a change to "##field" in one
  // place needs the same change in the other.
  const ImGuiID field = ImGui::GetID("##field");
  ImGui::PopID();
  return ImGui::GetActiveID() == field;
}

bool editor(Rect rect, std::string_view id, std::string& text, std::string_view hint, bool masked, const Theme& theme) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::PushStyleColor(ImGuiCol_FrameBg, 0);
  ImGui::PushStyleColor(ImGuiCol_Text, im(theme.slots[4]));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, im(theme.slots[5]));
  ImGui::SetNextItemWidth(rect.width());
  std::vector<char> buffer(text.begin(), text.end());
  // The spare zeros are room for typing, one of them kept for the terminator: a text of 10 bytes
  // gets a buffer of 266 and can grow by 255 in a frame. The next frame sizes it afresh.
  buffer.resize(text.size() + 256, '\0');
  const std::string hint_text(hint);
  ImGui::InputTextWithHint("##field", hint_text.c_str(), buffer.data(), buffer.size(),
                           masked ? ImGuiInputTextFlags_Password : 0);
  // Written back on every frame, not just when the editor loses focus, so the caller's string
  // follows the typing.
  text = buffer.data();
  // Read before any other item is submitted, as it refers to the last one. It is true on losing
  // focus even if nothing was edited.
  const bool lost = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor(3);
  ImGui::PopID();
  kit::marks::mark(id, rect);
  return lost;
}

}  // namespace zelmor::gui::card::draw
