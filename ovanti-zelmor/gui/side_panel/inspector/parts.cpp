/*
 * Draws the inspector's blocks anew each frame on top of Dear ImGui. A block claims a rectangle at
 * the layout cursor, which submits an ImGui item and moves the cursor below it, then paints text
 * and shapes over that rectangle through the window's draw list. Clicks come back as return values
 * or as ops appended to the caller's vector; the caller owns whatever state changes as a result.
 * Blocks with controls inside a claimed row save the cursor after the claim, move it back to place
 * each control, and restore it at the end, so the next block starts under the row.
 */
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::inspector::parts {

namespace {

using kit::Anchor;
using kit::Point;
using kit::Type;
namespace tf = kit::typeface;

// Each axis counts 0 for the near edge, 1 for the middle and 2 for the far edge, so {2, 1} puts
// the text's right edge at the point and centres it vertically.
constexpr Anchor kLeftCentre{0, 1}, kRightCentre{2, 1}, kCentre{1, 1};

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

// The copy gives ImGui the terminated string it needs, which a string_view does not promise. Empty
// ids all become "##", so two clickable items with an empty id in one ID scope would collide.
std::string id_of(std::string_view text) { return std::string(text.empty() ? std::string_view("##") : text); }

// The wrapped row's cursor: the next item goes beside the last when it fits.
struct Flow {
  float x0 = 0;
  float x1 = 0;
  float gap = 0;
  bool first = true;
  // Call it with the item's width just before submitting the item. With x1 at 200, a gap of 6 and
  // the last item ending at 150, the next would start at 156: a width of 44 still fits, while 45
  // starts a new row.
  void before(float w) {
    // The first item has nothing to sit beside and never wraps, so one wider than the row is still
    // placed at its start.
    if (!first) {
      ImGui::SameLine(0, gap);
      if (ImGui::GetCursorScreenPos().x + w > x1) {
        ImGui::NewLine();
        advance(gap);
      }
    }
    first = false;
  }
};

}  // namespace

void advance(float points) {
  // ImGui adds the style's vertical item spacing after a Dummy too, so a zero request has to
  // submit nothing if the cursor is to stay where it is.
  if (points > 0) ImGui::Dummy(ImVec2(0, points));
}

// The floor of 1 keeps widths derived from it positive when the area is used up.
float room() { return std::max(ImGui::GetContentRegionAvail().x, 1.0f); }

// The three click flags follow different moments of a press: `active` holds while the button is
// down, `clicked` comes on release over the item, and `double_clicked` on the second press. They
// need not be set on the same frame.
Sensed claim(std::string_view id, float w, float h, bool click) {
  // ImGui asserts on an invisible button with a zero side, so both sides are raised to at least 1.
  const ImVec2 size(std::max(w, 1.0f), std::max(h, 1.0f));
  Sensed s;
  if (click) {
    s.clicked = ImGui::InvisibleButton(id_of(id).c_str(), size);
    s.active = ImGui::IsItemActive();
    s.double_clicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0);
  } else {
    ImGui::Dummy(size);
  }
  // These queries describe the last submitted item, so nothing else may be submitted between the
  // button or Dummy above and here.
  s.rect = ink::rect_of(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  s.hovered = ImGui::IsItemHovered();
  return s;
}

// Returns the rectangle of the text as drawn, not the width offered, so callers can place the next
// piece against it.
Rect cut(ImDrawList* d, Anchor anchor, Type type, std::string_view text, Point at, float width, kit::Rgba colour) {
  const auto fitted = tf::fit(type, text, std::max(width, 8.0f));
  // With nothing to draw the result is a zero-sized rectangle at `at`; callers that build an item
  // from it must raise its size themselves, as named_header does.
  if (fitted.text.empty()) return {at, at};
  const Rect r = tf::text(d, anchor, type, fitted.text, at, colour);
  // Cut short here, read whole under the pointer.
  if (fitted.cut && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
      ImGui::IsMouseHoveringRect(kit::detail::vec(r.min), kit::detail::vec(r.max)))
    kit::whole_tip(text);
  return r;
}

void hint(std::string_view text, kit::Rgba colour) {
  const float w = room();
  const auto rows = tf::wrap_words(Type::Small, text, w);
  // Wrapping comes first because the row count sets the height: three rows claim 51. The 17 here
  // must match the step in the loop, or the text would run past its claim.
  const Sensed s = claim("", w, 17.0f * static_cast<float>(rows.size()), false);
  float y = s.rect.min.y;
  for (const auto& row : rows) {
    tf::text(painter(), {0, 0}, Type::Small, row, {s.rect.min.x, y}, colour);
    y += 17;
  }
}

Rect caption(std::string_view text, std::optional<std::pair<std::string, kit::Rgba>> trailing, const Palette& p) {
  const ink::Ink c(p);
  const Sensed s = claim("", room(), 16, false);
  const float cy = s.rect.centre().y;
  tf::text(painter(), kLeftCentre, Type::Small, text, {s.rect.min.x, cy}, c.text);
  if (trailing) tf::text(painter(), kRightCentre, Type::Mono, trailing->first, {s.rect.max.x, cy}, trailing->second);
  return s.rect;
}

void label(std::string_view caption_text, std::optional<std::string_view> value, const Palette& p) {
  const ink::Ink c(p);
  const Sensed s = claim("", room(), 16, false);
  const float cy = s.rect.centre().y;
  // The caption is drawn first because its right edge decides what is left for the value. In a row
  // 200 wide, a caption 60 wide leaves 200 - 60 - 12 = 128.
  const Rect cap = tf::text(painter(), kLeftCentre, Type::Caption, caption_text, {s.rect.min.x, cy}, c.text_muted);
  if (value)
    cut(painter(), kRightCentre, Type::Small, *value, {s.rect.max.x, cy}, s.rect.max.x - cap.max.x - 12, c.text_muted);
}

bool line(std::string_view label_text, std::string_view value, bool opens, const Palette& p) {
  const ink::Ink c(p);
  // The label is part of the id, so two opening lines in one ID scope need different labels. A
  // line that opens nothing is claimed as a Dummy and its `clicked` stays false.
  const Sensed s = claim(fmt::format("line:{}", label_text), room(), 22, opens);
  if (opens) kit::marks::mark(label_text, s.rect);
  const float cy = s.rect.centre().y;
  const Rect l = tf::text(painter(), kLeftCentre, Type::Body, label_text, {s.rect.min.x, cy}, c.text);
  const std::string shown = opens ? fmt::format("{}  \u203a", value) : std::string(value);
  cut(painter(), kRightCentre, Type::Body, shown, {s.rect.max.x, cy}, s.rect.max.x - l.max.x - 12,
      opens && s.hovered ? c.focus_light : c.text_strong);
  return opens && s.clicked;
}

void more(bool& open, std::string_view summary, const Palette& p) {
  const ink::Ink c(p);
  const Sensed sep = claim("", room(), 1, false);
  ink::line(painter(), {sep.rect.min.x, sep.rect.centre().y}, {sep.rect.max.x, sep.rect.centre().y}, c.track, 1);
  advance(6);
  const Sensed s = claim("more", room(), 24, true);
  kit::marks::mark("more", s.rect);
  // Flipping here lets the chevron and the summary below show the new state on the frame of the
  // click.
  if (s.clicked) open = !open;
  const kit::Rgba colour = s.hovered ? c.text_strong : c.text;
  const float cy = s.rect.centre().y;
  kit::paint::fold_chevron(painter(), open, {1.3f, colour}, {s.rect.min.x + 5, cy});
  const Rect word = tf::text(painter(), kLeftCentre, Type::Body, "More", {s.rect.min.x + 18, cy}, colour);
  // The summary stands in for the folded content, so it is drawn only while the fold is closed, in
  // the space left after the word.
  if (!open)
    cut(painter(), kLeftCentre, Type::Body, fmt::format("\u00b7 {}", summary), {word.max.x + 6, cy},
        s.rect.max.x - word.max.x - 6, c.text_muted);
}

// The background is painted at once, so the card's content must be drawn after this call. The
// cursor is already below the card by then, and the caller has to move it back to place items
// inside.
Sensed card(bool trouble, const Palette& p, float height) {
  const ink::Ink c(p);
  // The id is the same for each card, so several cards in one window need their own ID scope
  // around the call.
  const Sensed s = claim("card", room(), height, true);
  // The links and buttons drawn over the card later take their own clicks.
  ImGui::SetItemAllowOverlap();
  ink::fill(painter(), s.rect, c.card, 10);
  if (trouble) ink::outline(painter(), s.rect, c.alert_dim, 10);
  return s;
}

// Builds a pill outline as a closed list of points, then walks it, switching between dash and gap.
void dashed(ImDrawList* d, Rect r, kit::Rgba colour) {
  const float h = r.height();
  // Half a unit less than the full radius keeps the 1-wide stroke inside the rectangle: at height
  // 28 the radius is 13.5 and the leftmost point lies 0.5 inside the edge.
  const float radius = h / 2 - 0.5f;
  const float cy = r.centre().y;
  std::vector<Point> path;
  constexpr float kDeg = 3.14159265f / 180;
  // Left cap, in steps of 18 degrees. Screen y grows downward, so it runs from the bottom at 90
  // through the leftmost point at 180 to the top at 270.
  for (int i = 0; i <= 10; ++i) {
    const float a = (90.0f + 18.0f * static_cast<float>(i)) * kDeg;
    path.push_back({r.min.x + h / 2 + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  // Right cap, from the top at -90 to the bottom at 90. The straight top edge is simply the
  // segment joining the two caps.
  for (int i = 0; i <= 10; ++i) {
    const float a = (-90.0f + 18.0f * static_cast<float>(i)) * kDeg;
    path.push_back({r.max.x - h / 2 + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  // Returning to the first point adds the bottom edge and closes the outline.
  path.push_back(path.front());
  // Dashes 3 long with gaps of 3, carried along the whole outline.
  bool on = true;
  // What remains of the current dash or gap. It lives outside the loop so the pattern runs on
  // across the short segments of the caps instead of restarting at each point.
  float left = 3;
  for (std::size_t i = 1; i < path.size(); ++i) {
    Point a = path[i - 1];
    const Point b = path[i];
    float length = std::hypot(b.x - a.x, b.y - a.y);
    // A segment of length 8 met at the start of a dash gives a dash of 3, a gap of 3 and a dash of
    // 2, leaving 1 of that dash for the next segment. A zero-length segment is skipped, so the
    // division by `length` never sees zero.
    while (length > 0) {
      const float step = std::min(left, length);
      const float t = step / length;
      const Point m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) ink::line(d, a, m, colour, 1);
      a = m;
      length -= step;
      left -= step;
      if (left <= 0) {
        on = !on;
        left = 3;
      }
    }
  }
}

bool chip(std::string_view label_text, bool is_dashed, const Palette& p) {
  const ink::Ink c(p);
  // Leaves 13 on each side of the centred label. The label also forms the id, so chips in one ID
  // scope need different labels.
  const float w = tf::width(Type::Body, label_text) + 26;
  const Sensed s = claim(fmt::format("chip:{}", label_text), w, 28, true);
  kit::marks::mark(label_text, s.rect);
  if (is_dashed) {
    dashed(painter(), s.rect, s.hovered ? c.text : c.line);
  } else {
    ink::fill(painter(), s.rect, s.hovered ? c.raised_hover : c.raised, 14);
  }
  tf::text(painter(), kCentre, Type::Body, label_text, s.rect.centre(), is_dashed ? c.text : c.text_strong);
  return s.clicked;
}

bool quiet_if(std::string_view text, bool active, const Palette& p) {
  const ink::Ink c(p);
  // When inactive the text is claimed without a button, yet it keeps its size and its mark, so the
  // layout does not shift as `active` changes.
  const Sensed s = claim(fmt::format("quiet:{}", text), tf::width(Type::Body, text) + 4, 24, active);
  kit::marks::mark(text, s.rect);
  const kit::Rgba colour = !active ? c.text_muted : s.hovered ? c.text_strong : c.text;
  tf::text(painter(), kLeftCentre, Type::Body, text, {s.rect.min.x + 2, s.rect.centre().y}, colour);
  return active && s.clicked;
}

bool remove(std::string_view label_text, std::optional<std::string_view> reason, const Palette& p, Rect* at) {
  const ink::Ink c(p);
  // A reason turns the line into a plain Dummy, which takes no clicks; its rectangle is still
  // marked and handed out through `at`.
  const Sensed s = claim("remove", room(), 24, !reason);
  kit::marks::mark("remove", s.rect);
  if (at != nullptr) *at = s.rect;
  const float cy = s.rect.centre().y;
  // Alpha 120 of 255 over the muted ink, premultiplied.
  const kit::Rgba faded = kit::faded(c.text_muted, 120.0f / 255.0f);
  // The reason is tested before the hover, so a blocked line never lights up in the alert colour.
  const kit::Rgba colour = reason ? faded : s.hovered ? c.alert : c.text;
  const Rect l = tf::text(painter(), kLeftCentre, Type::Body, label_text, {s.rect.min.x, cy}, colour);
  if (reason) {
    cut(painter(), kLeftCentre, Type::Small, *reason, {l.max.x + 8, cy}, s.rect.max.x - l.max.x - 8, c.text_muted);
    return false;
  }
  return s.clicked;
}

bool named_header(kind::Kind kind, std::uint8_t live, std::string_view name, std::string_view detail, Rename rename,
                  const Palette& p, Rect* close_at) {
  const ink::Ink c(p);
  ImDrawList* d = painter();
  // Claimed without a button, so the row reserves its height but does not compete for clicks with
  // the controls placed over it.
  const Sensed row = claim("", room(), 36, false);
  const float x0 = row.rect.min.x, x1 = row.rect.max.x, cy = row.rect.centre().y;
  const Rect box{{x0, cy - 17}, {x0 + 34, cy + 17}};
  ink::fill(d, box, c.veil, 9);
  kit::kind::icon(d, kind, c.text, box.centre(), 20);
  kit::live::dot(d, live, c.ground, p, {x0 + 31, cy - 14}, 3.5f);

  // The close button and the name's area sit over the claimed row.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const Rect close{{x1 - 8 - 11, cy - 11}, {x1 - 8 + 11, cy + 11}};
  ImGui::SetCursorScreenPos(ink::v(close.min));
  const bool closed = ImGui::InvisibleButton("inspector-close", ImVec2(22, 22));
  const bool close_hovered = ImGui::IsItemHovered();
  kit::marks::mark("close", close);
  if (close_at != nullptr) *close_at = close;
  const Point m = close.centre();
  const kit::Rgba x_colour = close_hovered ? c.text_strong : c.text_muted;
  ink::line(d, {m.x - 4.5f, m.y - 4.5f}, {m.x + 4.5f, m.y + 4.5f}, x_colour, 1.4f);
  ink::line(d, {m.x - 4.5f, m.y + 4.5f}, {m.x + 4.5f, m.y - 4.5f}, x_colour, 1.4f);

  // The text starts 46 in, 12 past the 34-wide icon box, and stops 8 short of the close button's
  // left edge. A row 300 wide leaves 300 - 19 - 8 - 46 = 227.
  const float column = (x1 - 19 - 8) - (x0 + 46);
  // Anchored by its bottom edge to the row's middle, while the detail hangs by its top edge 1
  // below, so the two lines meet there whatever their heights.
  const Rect shown = cut(d, {0, 2}, Type::Heading, name, {x0 + 46, cy}, column, c.text_strong);
  cut(d, {0, 0}, Type::Small, detail, {x0 + 46, cy + 1}, column, c.text);

  // Without a name to edit, the header shows `name` as plain text with no rename controls.
  if (rename.name) {
    const Rect area{{x0 + 46, shown.min.y}, {x0 + 46 + std::max(column, 8.0f), shown.max.y}};
    ImGui::SetCursorScreenPos(ink::v(area.min));
    const bool editing = rename.renaming && rename.renaming->is(rename.target, 1);
    // The name's button is left out during an edit, so it does not cover the field that takes its
    // place.
    if (!editing) {
      ImGui::InvisibleButton("inspector-name", ImVec2(std::max(area.width(), 1.0f), std::max(area.height(), 1.0f)));
      const bool hovered = ImGui::IsItemHovered();
      kit::marks::mark("name", area);
      if (hovered) ImGui::SetTooltip("Double-click to rename");
      // Both tests hold on the frame of the second press, so the rename starts on that press
      // rather than on its release.
      bool start = hovered && ImGui::IsItemClicked(0) && ImGui::IsMouseDoubleClicked(0);
      if (ImGui::BeginPopupContextItem("inspector-name-menu")) {
        if (ImGui::MenuItem("Rename")) start = true;
        ImGui::EndPopup();
      }
      if (start) rename.renaming = rename::Renaming::start(rename.target, 1, *rename.name);
    }
    // Runs after the start above, so a rename begun this frame already reaches the field. It hands
    // back an op only on some frames, and that op is moved into the page's list.
    if (auto op = rename::field(area, rename.renaming, rename.target, 1, Type::Heading, p))
      rename.ops.push_back(std::move(*op));
  }
  // The controls above left the cursor inside the row; without this the next block would be laid
  // over the header.
  ImGui::SetCursorScreenPos(after);
  return closed;
}

// Maps the pointer onto the track between insets of 7. For x0 = 0 and x1 = 114 the track runs from
// 7 to 107: a pointer at 57 gives 0.5, and one at 3 is clamped to 0.
float slide_to(float x0, float x1, float pointer) {
  const float a = x0 + 7, b = x1 - 7;
  // Covers a slider of width 14 or less, where the division would be by zero or a negative length;
  // written as a negation, it catches NaN as well.
  if (!(b > a)) return 0;
  return std::clamp((pointer - a) / (b - a), 0.0f, 1.0f);
}

// The knob shows the set value. When `live`, the bar is filled up to the live value instead, with
// a marker there, and the knob is drawn hollow so the two can be told apart.
Slid slider_live(bool live, std::string_view id, kit::Rgba fill_colour, const Palette& p, float width, float set,
                 float live_value) {
  const ink::Ink c(p);
  Slid out;
  out.response = claim(id, width, 24, true);
  const Rect r = out.response.rect;
  const float cy = r.centre().y;
  // NaN is replaced first because std::clamp passes it straight through, and it would then spread
  // into the knob's coordinates.
  out.value = std::clamp(std::isnan(set) ? 0.0f : set, 0.0f, 1.0f);
  // `active` covers the frames while the button is held and `clicked` the release over the slider,
  // when `active` has already dropped. `changed` is therefore set on each of those frames, even if
  // the pointer has not moved.
  const bool pressed = out.response.clicked || out.response.active;
  // ImGui reports a huge negative position when it has no mouse, which would otherwise read as a
  // drag to 0.
  if (pressed && ImGui::IsMousePosValid()) {
    out.value = slide_to(r.min.x, r.max.x, ImGui::GetIO().MousePos.x);
    out.changed = true;
  }
  // Uses the same insets of 7 as slide_to, so a dragged knob stays centred under the pointer.
  const float track = r.max.x - 7 - (r.min.x + 7);
  const float knob = r.min.x + 7 + out.value * track;
  const float at_live = r.min.x + 7 + std::clamp(std::isnan(live_value) ? 0.0f : live_value, 0.0f, 1.0f) * track;
  ImDrawList* d = painter();
  ink::fill(d, {{r.min.x, cy - 2}, {r.max.x, cy + 2}}, c.track, 2);
  ink::fill(d, {{r.min.x, cy - 2}, {live ? at_live : knob, cy + 2}}, fill_colour, 2);
  const Rect k{{knob - 6, cy - 11}, {knob + 6, cy + 11}};
  ink::fill(d, k, live ? c.ground : c.text_strong, 6);
  ink::outline(d, k, live ? c.text : c.ground, 6);
  if (live) {
    out.marker = Rect{{at_live - 1.5f, cy - 9}, {at_live + 1.5f, cy + 9}};
    ink::fill(d, *out.marker, fill_colour, 1);
  }
  kit::marks::mark(id, r);
  return out;
}

std::optional<std::uint32_t> pills(const std::vector<Item<std::uint32_t>>& items, std::string_view prefix,
                                   std::optional<std::uint32_t> current, const Palette& p) {
  const ink::Ink c(p);
  // Has to be popped on each path out, which is why the click is stored in the loop and returned
  // after the pop.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 6));
  Flow flow{ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().x + room(), 6};
  std::optional<std::uint32_t> clicked;
  for (const auto& item : items) {
    const float w = tf::width(Type::Body, item.label) + 24;
    flow.before(w);
    // Serves as both the ImGui id and the mark's name, so labels under one prefix must differ
    // within an ID scope.
    const std::string mark = fmt::format("{}:{}", prefix, item.label);
    const Sensed s = claim(mark, w, 26, true);
    kit::marks::mark(mark, s.rect);
    const bool selected = current && item.value == *current;
    ink::fill(painter(), s.rect, selected ? c.focus : s.hovered ? c.raised_hover : c.raised, 13);
    tf::text(painter(), kCentre, selected ? Type::Strong : Type::Body, item.label, s.rect.centre(),
             selected ? c.ground : s.hovered ? c.text_strong : c.text);
    if (s.clicked) clicked = item.value;
  }
  ImGui::PopStyleVar();
  // Only a present `current` can swallow a click. With none, as in rebind, whichever pill is
  // clicked is reported.
  if (clicked && current && *clicked == *current) return std::nullopt;
  return clicked;
}

std::optional<std::uint32_t> segmented(const std::vector<Item<std::uint32_t>>& items, std::string_view prefix,
                                       std::uint32_t current, const Palette& p) {
  const ink::Ink c(p);
  const Sensed row = claim("", room(), 32, false);
  ink::fill(painter(), row.rect, c.card, 8);
  // Must come before the width is divided by the item count. An empty list still shows its
  // background and takes up its row.
  if (items.empty()) return std::nullopt;
  const ImVec2 after = ImGui::GetCursorScreenPos();
  // Segments share the row inside a margin of 3. A row 306 wide with three items gives 100 each,
  // and the second spans 103 to 203 from the row's left edge.
  const float w = (row.rect.width() - 6) / static_cast<float>(items.size());
  std::optional<std::uint32_t> clicked;
  // Given as a begin and end pair because the prefix need not be terminated. It keeps two
  // segmented rows in one window apart, and the index pushed below does the same for segments with
  // equal labels.
  ImGui::PushID(prefix.data(), prefix.data() + prefix.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Rect seg{{row.rect.min.x + 3 + static_cast<float>(i) * w, row.rect.min.y + 3},
                   {row.rect.min.x + 3 + static_cast<float>(i + 1) * w, row.rect.max.y - 3}};
    ImGui::SetCursorScreenPos(ink::v(seg.min));
    ImGui::PushID(static_cast<int>(i));
    const bool hit = ImGui::InvisibleButton("segment", ImVec2(std::max(seg.width(), 1.0f), seg.height()));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    kit::marks::mark(fmt::format("{}:{}", prefix, items[i].label), seg);
    const bool selected = items[i].value == current;
    if (selected) {
      ink::fill(painter(), seg, c.raised_hover, 6);
    } else if (hovered) {
      ink::fill(painter(), seg, c.track, 6);
    }
    tf::text(painter(), kCentre, Type::Body, items[i].label, seg.centre(), selected ? c.text_strong : c.text);
    if (hit && !selected) clicked = items[i].value;
  }
  ImGui::PopID();
  ImGui::SetCursorScreenPos(after);
  return clicked;
}

std::optional<bool> enabled(bool on, const Palette& p) {
  const ink::Ink c(p);
  const Sensed row = claim("", room(), 22, false);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const float cy = row.rect.centre().y;
  ImGui::SetCursorScreenPos(ImVec2(row.rect.min.x, cy - 7));
  bool now = on;
  const kit::Response r = kit::button::toggle("enabled", now);
  ImGui::SetCursorScreenPos(after);
  // Drawn after the switch, so the words and colour follow `now` as the switch left it, not the
  // `on` passed in.
  cut(painter(), kLeftCentre, Type::Body, now ? "On" : "Off: opens nothing, its routing kept", {row.rect.min.x + 36, cy},
      row.rect.width() - 36, now ? c.text : c.text_muted);
  if (r.changed) return now;
  return std::nullopt;
}

void retry(op::RetryKind kind, std::string_view name, const Palette& p, std::vector<op::Op>& ops) {
  const ink::Ink c(p);
  const Sensed row = claim("", room(), 18, false);
  const float cy = row.rect.centre().y;
  cut(painter(), kLeftCentre, Type::Small, "Paused after failing for 10 min", {row.rect.min.x, cy}, row.rect.width() - 60,
      c.text_muted);
  // Drawn before the button because its measured rectangle, grown by 4 on each side, becomes the
  // clickable area. The message to its left leaves 60 free for it.
  const Rect word = tf::text(painter(), kRightCentre, Type::Small, "Retry", {row.rect.max.x, cy}, c.text_strong);
  const Rect link = word.grown(4, 4);
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(link.min));
  ImGui::PushID("retry");
  // The name is the id inside the "retry" scope, so several retry links in one window stay
  // distinct as long as their names differ.
  const bool hit = ImGui::InvisibleButton(std::string(name).c_str(), ImVec2(link.width(), link.height()));
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Try it again now");
  kit::marks::mark("Retry", link);
  ImGui::SetCursorScreenPos(after);
  if (hit) ops.emplace_back(op::Retry{kind, std::string(name)});
}

void missing(std::string_view name, std::string_view kind_word, const std::vector<Candidate>& candidates,
             const Palette& p, std::vector<op::Op>& ops) {
  hint(fmt::format("Missing on this machine: the routing names this {} and this machine has none, so it has no "
                   "settings to change here. Rebind it, or delete it from the routing.",
                   kind_word),
       p.ink_muted);
  advance(14);
  // Offers the same picker as rebind alone, so an empty candidate list is handled there.
  rebind(name, kind_word, candidates, p, ops);
}

void rebind(std::string_view name, std::string_view kind_word, const std::vector<Candidate>& candidates,
            const Palette& p, std::vector<op::Op>& ops) {
  caption("Rebind to\u2026", std::nullopt, p);
  advance(6);
  if (candidates.empty()) {
    hint(fmt::format("This machine has no {} to rebind it to yet.", kind_word), p.ink_muted);
    return;
  }
  // Each pill's value is the candidate's index, since pills works on numbers; the index stays
  // valid because the same list is read back on this frame.
  std::vector<Item<std::uint32_t>> items;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) items.push_back({i, candidates[i].label});
  // The pill shows the candidate's label, but the op carries its name: clicking pill 1 rebinds
  // `name` to candidates[1].name.
  if (const auto picked = pills(items, "rebind", std::nullopt, p))
    ops.emplace_back(op::Rebind{std::string(name), candidates[*picked].name});
  advance(6);
  hint(fmt::format("What the routing says of it moves onto the {} you pick, in place of what it said there; Undo "
                   "puts it back.",
                   kind_word),
       p.ink_muted);
}

}  // namespace zelmor::gui::inspector::parts
