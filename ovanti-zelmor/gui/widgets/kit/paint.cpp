/*
 * Lays out and draws the pieces that pages share, mostly into a draw list the caller passes.
 * One-row text goes through `paint::fit`, whose answer says whether it was cut; `Tips` gathers cut
 * texts for a later `show`, while `fit_with_tip` checks the pointer at once. Painting a row hands
 * rectangles back to the caller. `scrim` and `ask` open windows of their own, are called on every
 * frame they should be seen, and report a click on the frame of its release.
 */
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

#include <algorithm>
#include <string>

#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::kit {

using detail::colour;
using detail::vec;

namespace paint {

namespace {
// Draws an open line, the 0 flag leaving its ends unjoined. A stroke without width or with zero
// alpha draws nothing.
void polyline(ImDrawList* d, std::initializer_list<ImVec2> points, Stroke stroke) {
  if (stroke.width <= 0 || stroke.colour.a == 0) return;
  d->AddPolyline(points.begin(), static_cast<int>(points.size()), colour(stroke.colour), 0, stroke.width);
}
}  // namespace

// Empty text gives a rectangle of no size at `at`, not cut, so no tip follows from it.
Fit fit(ImDrawList* d, Anchor anchor, std::string_view text, Type type, Point at, float max_width, Rgba c) {
  if (text.empty()) return {{at, at}, false};
  const auto fitted = typeface::fit(type, text, std::max(max_width, 1.0F));
  // The text is already in the role's case.
  const Rect r = typeface::text(d, anchor, type == Type::Caption ? Type::Caption : type, fitted.text, at, c);
  return {r, fitted.cut};
}

// Points down when open and right when closed, within 4 of `c` either way.
void fold_chevron(ImDrawList* d, bool open, Stroke s, Point c) {
  if (open)
    polyline(d, {ImVec2(c.x - 4, c.y - 2), ImVec2(c.x, c.y + 2), ImVec2(c.x + 4, c.y - 2)}, s);
  else
    polyline(d, {ImVec2(c.x - 2, c.y - 4), ImVec2(c.x + 2, c.y), ImVec2(c.x - 2, c.y + 4)}, s);
}

void dropdown_chevron(ImDrawList* d, bool up, Stroke s, Point c) {
  if (up)
    polyline(d, {ImVec2(c.x - 4, c.y + 2), ImVec2(c.x, c.y - 2), ImVec2(c.x + 4, c.y + 2)}, s);
  else
    polyline(d, {ImVec2(c.x - 4, c.y - 2), ImVec2(c.x, c.y + 2), ImVec2(c.x + 4, c.y - 2)}, s);
}

// The empty box is drawn as an outline inset by 0.75, half its 1.5 stroke, so that the line stays
// inside `r`. The tick has fixed offsets from the centre and does not scale with `r`.
void check(ImDrawList* d, Rect r, bool on, float radius, const Palette& p) {
  const Point c = r.centre();
  if (!on) {
    d->AddRect(ImVec2(r.min.x + 0.75F, r.min.y + 0.75F), ImVec2(r.max.x - 0.75F, r.max.y - 0.75F), colour(p.hairline),
               radius, 0, 1.5F);
    return;
  }
  d->AddRectFilled(vec(r.min), vec(r.max), colour(p.accent), radius);
  polyline(d, {ImVec2(c.x - 4, c.y), ImVec2(c.x - 1.2F, c.y + 2.8F), ImVec2(c.x + 4, c.y - 2.8F)}, {1.8F, p.ground});
}

// ImGui takes the corners clockwise from the upper left, so the two tops come first and the blend
// runs only downwards.
void field(ImDrawList* d, Rect r, Rgba top, Rgba bottom) {
  d->AddRectFilledMultiColor(vec(r.min), vec(r.max), colour(top), colour(top), colour(bottom), colour(bottom));
}

Rect note_below(Rect under, std::string_view text, const Palette& p) {
  const ImGuiViewport* port = ImGui::GetMainViewport();
  const float left = port->WorkPos.x + 8, right = port->WorkPos.x + port->WorkSize.x - 8;
  // Rows wrap at the control's width but at least 320, less when the window is narrow. The inner
  // max keeps the upper bound of the clamp from falling below 80, since std::clamp needs its
  // bounds in order.
  const float wrap = std::clamp(std::max(under.width(), 320.0F), 80.0F, std::max(right - left - 16, 80.0F));
  const auto rows = typeface::wrap_words(Type::Small, text, wrap);
  float widest = 0;
  for (const auto& row : rows) widest = std::max(widest, typeface::width(Type::Small, row));
  const float line = typeface::height(Type::Small) + 2;
  // Slides the text left until the box fits. In a window from 0 to 1000, `right` is 992; with the
  // control at 900 and a widest row of 300, x becomes 684 and the box spans 676 to 992. The outer
  // max again keeps the bounds in order.
  const float x = std::clamp(under.min.x, left + 8, std::max(right - widest - 8, left + 8));
  const Rect box{{x - 8, under.max.y + 4}, {x + widest + 8, under.max.y + 12 + line * static_cast<float>(rows.size())}};
  // The foreground list is drawn after the windows, so the note isn't hidden or clipped by the one
  // its control is in.
  ImDrawList* top = ImGui::GetForegroundDrawList();
  top->AddRectFilled(vec(box.min), vec(box.max), colour(p.surface), 6);
  top->AddRect(vec(box.min), vec(box.max), colour(p.danger_line), 6, 0, 1);
  float y = box.min.y + 4;
  for (const auto& row : rows) {
    typeface::text(top, {0, 0}, Type::Small, row, {x, y}, p.danger);
    y += line;
  }
  return box;
}

bool scrim(std::string_view id, Rect r) {
  const std::string name = std::string(id) + "##scrim";
  ImGui::SetNextWindowPos(vec(r.min));
  ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()));
  // Without padding the button below starts at the window's corner and covers the whole of it.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImGui::GetWindowDrawList()->AddRectFilled(vec(r.min), vec(r.max), IM_COL32(0, 0, 0, 115));
  ImGui::InvisibleButton("scrim", ImVec2(r.width(), r.height()));
  // A click counts when the press began on the backdrop and is let go over it; dragging off before
  // letting go cancels it.
  const bool clicked = ImGui::IsItemDeactivated() && ImGui::IsItemHovered();
  ImGui::End();
  ImGui::PopStyleVar();
  return clicked;
}

// Uses the same type in which `row::paint_keeping` draws the detail line, so what is measured here
// is what fits there.
std::string fit_away(std::string_view text, float width) {
  return view::fit_away([](std::string_view t) { return typeface::width(Type::Small, t); }, text, width);
}

}  // namespace paint

// Stores a copy of the whole text, since `show` runs later than the call that lent the view.
Rect Tips::fit(ImDrawList* d, Anchor anchor, std::string_view text, Type type, Point at, float max_width, Rgba c) {
  const auto done = paint::fit(d, anchor, text, type, at, max_width, c);
  if (done.cut) entries.emplace_back(done.rect, std::string(text));
  return done.rect;
}

void whole_tip(std::string_view text) {
  const ImGuiViewport* port = ImGui::GetMainViewport();
  const float wrap = std::clamp(port->WorkSize.x - 48.0F, 120.0F, 560.0F);
  ImGui::BeginTooltip();
  // ImGui takes the wrap position as an x inside the window, hence the cursor's x is added to the
  // width. A work area 500 wide gives 452.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// Tests the pointer against the rectangle without placing an item, so it takes no clicks from a
// control under the text. The hover flag lets the tip show even while some item is held.
Rect fit_with_tip(ImDrawList* d, Anchor anchor, std::string_view text, Type type, Point at, float max_width,
                  Rgba c) {
  const auto done = paint::fit(d, anchor, text, type, at, max_width, c);
  if (done.cut && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseHoveringRect(vec(done.rect.min), vec(done.rect.max)))
    whole_tip(text);
  return done.rect;
}

// Places an invisible button over each cut text. The first item under the pointer takes it, so
// call this after the controls that the texts lie on. The cursor is put back so that later layout
// does not move.
void Tips::show() const {
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [rect, text] = entries[i];
    ImGui::PushID("tip");
    // The index keeps ids apart when the same text was cut in two places.
    ImGui::PushID(static_cast<int>(i));
    ImGui::PushID(text.data(), text.data() + text.size());
    ImGui::SetCursorScreenPos(vec(rect.min));
    // ImGui's InvisibleButton asserts on a zero size, hence at least 1 each way.
    ImGui::InvisibleButton("hover", ImVec2(std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)));
    if (ImGui::IsItemHovered()) whole_tip(text);
    ImGui::PopID();
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(cursor);
}

namespace row {

void line(ImDrawList* d, Anchor anchor, Type type, std::string_view text, Rgba c, Point at, float max_width) {
  paint::fit(d, anchor, text, type, at, max_width, c);
}

// `keep` reserves a width between the text and the button or meter for something the caller draws;
// 0 reserves nothing. Held wins over selected, and selected over hovered.
RowLayout paint_keeping(ImDrawList* d, Rect r, const RowContent& content, bool clipped, bool hover, bool selected,
                        float keep, const Palette& p) {
  const float cy = r.centre().y;
  // `back` must end as the colour really filled, because the live dot is given it as its ground.
  Rgba back = p.faint;
  if (content.held) {
    back = p.surface;
    d->AddRectFilled(vec(r.min), vec(r.max), colour(back), 10);
    d->AddRect(ImVec2(r.min.x + 0.5F, r.min.y + 0.5F), ImVec2(r.max.x - 0.5F, r.max.y - 0.5F),
               colour(content.problem ? p.danger_line : p.hairline), 9.5F, 0, 1);
  } else {
    // The hover tint adds a little to each channel, stopping at 255 so that the narrowing cast
    // can't wrap to a dark value.
    back = selected ? p.surface : hover ? Rgba{static_cast<std::uint8_t>(std::min(255, p.faint.r + 4)),
                                               static_cast<std::uint8_t>(std::min(255, p.faint.g + 5)),
                                               static_cast<std::uint8_t>(std::min(255, p.faint.b + 5)), p.faint.a}
                                        : p.faint;
    d->AddRectFilled(vec(r.min), vec(r.max), colour(back), 10);
    if (content.problem)
      d->AddRect(ImVec2(r.min.x + 0.5F, r.min.y + 0.5F), ImVec2(r.max.x - 0.5F, r.max.y - 0.5F), colour(p.danger_line),
                 9.5F, 0, 1);
  }
  d->AddRectFilled(ImVec2(r.min.x + 10, cy - 15), ImVec2(r.min.x + 40, cy + 15), colour(p.wash), 8);
  kind::icon(d, content.kind, p.ink, {r.min.x + 25, cy}, 18);
  live::dot(d, content.live, back, p, {r.min.x + 38, cy - 13}, 3.5F);

  RowLayout layout;
  layout.centre_y = cy;
  const float right = r.max.x - 12;
  float limit = right;
  // A button takes the place of the meter when the content has both. Its rectangle goes back in
  // the layout for the caller.
  if (content.button) {
    const float w = typeface::width(Type::Body, *content.button);
    const Rect b{{right - (w + 20), cy - 13}, {right, cy + 13}};
    button::paint(d, b, ButtonKind::Filled, *content.button, false, false, false, p);
    layout.button = b;
    limit = b.min.x - 10;
  } else if (content.level) {
    // On a narrow row the meter gives way, down to 30 wide, before the
    // name is cut: the name says which row it is, the meter only how loud.
    constexpr float kMeter = 74, kLeast = 30;
    // On a row from 0 to 300 with no `keep`, `right` is 288 and `room` 152. A name 170 wide is 18
    // short, so the meter shrinks to 56 and the name gets exactly 170. A name 220 wide would leave
    // 6, so the meter stops at 30 and the name is cut to 196.
    const float room = right - kMeter - 10 - (r.min.x + 52) - (keep > 0 ? keep + 10 : 0);
    const float short_by = typeface::width(Type::Strong, content.name) - room;
    const float meter = short_by > 0 ? std::max(kLeast, kMeter - short_by) : kMeter;
    layout.clip = level::paint(d, {{right - meter, cy - 7}, {right, cy + 7}}, clipped, false, p,
                               content.level->first, content.level->second);
    limit = right - meter - 10;
  }
  // Stored before `keep` is taken off, so the caller finds the reserved strip ending at
  // `layout.right`, with a gap of 10 between it and the text.
  layout.right = limit;
  if (keep > 0) limit -= keep + 10;
  const float x = r.min.x + 52;
  const float width = std::max(limit - x, 8.0F);
  // A tag lifts name and detail by 6 to make room for a third line at the bottom.
  const float up = content.tag ? 6.0F : 0.0F;
  line(d, {0, 2}, Type::Strong, content.name, p.ink_bright, {x, cy - 1 - up}, width);
  line(d, {0, 0}, Type::Small, content.detail, content.problem ? p.danger : p.ink_muted, {x, cy + 1 - up}, width);
  if (content.tag) line(d, {0, 2}, Type::Mono, *content.tag, p.ink_muted, {x, r.max.y - 4}, width);
  return layout;
}

}  // namespace row

namespace ask {

// `y` is the middle of the first row, not of the block; further rows go below it. With a height of
// 16 and y at 100, rows start at 92 and 110.
void line(ImDrawList* d, Type type, std::string_view text, Rgba c, int rows, float left, float y, float width) {
  const auto lines = typeface::wrap(type, text, width, rows);
  const float h = typeface::height(type);
  float top = y - h / 2;
  for (const auto& l : lines) {
    typeface::text(d, {0, 0}, type, l, {left, top}, c);
    top += h + 2;
  }
}

Asked ask(Rect r, float radius, std::string_view key, std::string_view title, std::string_view body,
          std::string_view confirm) {
  const Palette p = Palette::installed();
  const std::string name = std::string(key) + "##ask";
  ImGui::SetNextWindowPos(vec(r.min));
  ImGui::SetNextWindowSize(ImVec2(r.width(), r.height()));
  // Asked on every frame, which keeps the question in front of the other windows while it is open.
  ImGui::SetNextWindowFocus();
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground);
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(r.min), vec(r.max), IM_COL32(0, 0, 0, 115), radius);
  const Point c = r.centre();
  const Rect box{{c.x - 220, c.y - 75}, {c.x + 220, c.y + 75}};
  d->AddRectFilled(vec(box.min), vec(box.max), colour(p.surface), 12);
  d->AddRect(ImVec2(box.min.x + 0.5F, box.min.y + 0.5F), ImVec2(box.max.x - 0.5F, box.max.y - 0.5F), colour(p.hairline),
             11.5F, 0, 1);
  line(d, Type::Heading, title, p.ink_bright, 1, box.min.x + 22, box.min.y + 34, box.width() - 44);
  line(d, Type::Small, body, p.ink, 2, box.min.x + 22, box.min.y + 64, box.width() - 44);

  // Laid out from the right edge, so the confirm text's width decides where Cancel goes. With the
  // box ending at 620 and a confirm text 60 wide, `yes` spans 506 to 598 and `no` ends at 496.
  const float top = box.max.y - 49;
  const float yes_w = typeface::width(Type::Body, confirm) + 32;
  const Rect yes{{box.max.x - 22 - yes_w, top}, {box.max.x - 22, top + 30}};
  const float no_w = typeface::width(Type::Body, "Cancel") + 32;
  const Rect no{{yes.min.x - 10 - no_w, top}, {yes.min.x - 10, top + 30}};
  // Answers whether the button was clicked, pressed and let go over it, and whether the pointer is
  // over it. It runs before the painting because the fills depend on the hover.
  const auto hit = [&](const char* id, Rect at) {
    ImGui::SetCursorScreenPos(vec(at.min));
    ImGui::InvisibleButton(id, ImVec2(at.width(), at.height()));
    return std::pair{ImGui::IsItemDeactivated() && ImGui::IsItemHovered(), ImGui::IsItemHovered()};
  };
  const auto [yes_clicked, yes_over] = hit("yes", yes);
  const auto [no_clicked, no_over] = hit("no", no);
  // Clicks on the backdrop go nowhere; it comes after the buttons, since the
  // first item under the pointer takes it.
  ImGui::SetCursorScreenPos(vec(r.min));
  ImGui::InvisibleButton("over", ImVec2(std::max(r.width(), 1.0F), std::max(r.height(), 1.0F)));
  d->AddRectFilled(vec(yes.min), vec(yes.max), colour(yes_over ? p.danger_line : p.danger), 8);
  typeface::text(d, {1, 1}, Type::Body, confirm, yes.centre(), p.ink_bright);
  const Rgba cancel = no_over ? Rgba{static_cast<std::uint8_t>(std::min(255, p.control_fill.r + 6)),
                                     static_cast<std::uint8_t>(std::min(255, p.control_fill.g + 7)),
                                     static_cast<std::uint8_t>(std::min(255, p.control_fill.b + 7)), p.control_fill.a}
                              : p.control_fill;
  d->AddRectFilled(vec(no.min), vec(no.max), colour(cancel), 13);
  typeface::text(d, {1, 1}, Type::Body, "Cancel", no.centre(), no_over ? p.ink_bright : p.ink);
  ImGui::End();
  ImGui::PopStyleVar();
  const std::string k(key);
  marks::mark(k + ":yes", yes);
  marks::mark(k + ":no", no);
  // `Open` means no answer yet, and the caller asks again next frame. Cancel is looked at first,
  // so it would win over a confirm.
  return {no_clicked ? Choice::Cancel : yes_clicked ? Choice::Confirm : Choice::Open, yes, no};
}

}  // namespace ask
}  // namespace zelmor::gui::kit
