// The add sheet's small controls: its colours' hover shade, the sensing
// rectangles, cut lines, mono fields, pills, buttons and the pick mark.
#include "ovanti-zelmor/gui/sheets/add/sheet_parts.hpp"

namespace zelmor::gui::add::sheet::parts {

Rgba lightened(Rgba c) {
  return {static_cast<std::uint8_t>(std::min(255, c.r + 6)),
          static_cast<std::uint8_t>(std::min(255, c.g + 7)),
          static_cast<std::uint8_t>(std::min(255, c.b + 7)), c.a};
}

float body_width(std::string_view t) {
  return kit::typeface::width(Type::Body, t);
}

// A rect that takes clicks under `id` and marks itself for the tests.
// With `under`, controls drawn over it later still take their own clicks.
Hit sense(const std::string& id, Rect r, bool under) {
  ImGui::SetCursorScreenPos(vec(r.min));
  ImGui::InvisibleButton(id.c_str(), {std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)});
  if (under) ImGui::SetItemAllowOverlap();
  Hit h;
  h.hovered = ImGui::IsItemHovered();
  h.clicked = ImGui::IsItemDeactivated() && h.hovered;
  kit::marks::mark(id, r);
  return h;
}

// One line of text cut with "…" to `max`, whole under the pointer; anchor
// as the kit's.
Rect line(ImDrawList* d, kit::Anchor a, Type type, std::string_view text, Rgba c, Point at, float max) {
  if (text.empty()) return {at, at};
  return kit::fit_with_tip(d, a, text, type, at, std::max(max, 1.0f), c);
}

bool mono_field(ImDrawList* d, Rect r, const std::string& id, std::string& text, const char* hint,
                const Ink& ink, bool focus) {
  d->AddRectFilled(vec(r.min), vec(r.max), colour(ink.field), 7);
  kit::LineEdit how;
  how.type = Type::Mono;
  how.ink = ink.strong;
  how.hint = hint;
  how.hint_ink = ink.weak;
  how.focus = focus;
  const float cy = r.centre().y;
  const Rect inner{{r.min.x + 10, cy - 9}, {r.max.x - 10, cy + 9}};
  const std::string before = text;
  const bool focused = kit::line_edit(("##" + id).c_str(), inner, text, how);
  d->AddRect(vec(r.min), vec(r.max), colour(focused ? ink.accent_stroke : ink.stroke), 7, 0, 1);
  kit::marks::mark(id, r);
  return text != before;
}

// One capsule choice: filled with the accent when it is the current one; a
// click, or a press while over it, takes it.
bool pill(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label,
          Rect r, bool on, const Ink& ink) {
  const Hit h = sense(id, r);
  d->AddRectFilled(vec(r.min), vec(r.max),
                   colour(on          ? ink.accent
                          : h.hovered ? lightened(ink.chip)
                                      : ink.chip),
                   13);
  kit::typeface::text(d, {1, 1}, Type::Body, label, r.centre(),
                      on          ? ink.on_accent
                      : h.hovered ? ink.strong
                                  : ink.text);
  s.rects.named.emplace_back(std::move(named), r);
  return h.clicked || (h.hovered && ImGui::IsMouseClicked(0));
}


void pick_mark(ImDrawList* d, bool picked, const Ink& ink, Point c) {
  if (picked) {
    d->AddCircleFilled(vec(c), 11, colour(ink.accent));
    const std::array<ImVec2, 3> tick{ImVec2{c.x - 5, c.y}, ImVec2{c.x - 1.5f, c.y + 3.5f},
                                     ImVec2{c.x + 5, c.y - 3.5f}};
    d->AddPolyline(tick.data(), 3, colour(ink.on_accent), 0, 1.8f);
  } else {
    d->AddCircle(vec(c), 10.5f, colour(ink.stroke), 0, 1.5f);
  }
}
Pressed button(AddSheet& s, ImDrawList* d, const std::string& id, std::string named, std::string_view label, float x,
               float cy, const Ink& ink) {
  const Rect r{{x, cy - 13}, {x + body_width(label) + 26, cy + 13}};
  const Hit h = sense(id, r);
  d->AddRectFilled(vec(r.min), vec(r.max), colour(h.hovered ? lightened(ink.chip) : ink.chip), 13);
  kit::typeface::text(d, {1, 1}, Type::Body, label, r.centre(), h.hovered ? ink.strong : ink.text);
  if (!named.empty()) s.rects.named.emplace_back(std::move(named), r);
  return {r, h.clicked};
}
}  // namespace zelmor::gui::add::sheet::parts
