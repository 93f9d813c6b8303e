/*
 * Draws a controller's knobs, faders, buttons and encoders as its `Layout` places them, with the
 * values, change times and mappings asked of a `Surface`. `embedded` adds a caption and the edit
 * button and calls `surface`, which picks the banked or the plain grid and then draws the footer.
 * The grids reduce a control to one `Seen`, whose recency turns it gold. The code keeps nothing
 * between frames: the glow, the bank on show and the footer's order all follow from the change
 * times and `now_us`, so one frame should use one time throughout.
 */
#include "ovanti-zelmor/gui/control/picture/draw.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/control/roll/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::picture {

namespace {

namespace ink = roll::ink;
namespace tf = kit::typeface;
using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;

// The first number runs across and the second down, with 0 for the start, 1 for the middle and 2
// for the end.
constexpr kit::Anchor kLeft{0, 1}, kCentre{1, 1}, kRight{2, 1};
// In microseconds: a changed control stays highlighted for 0.6 s.
constexpr std::uint64_t kRecentUs = 600'000;

// Screen y grows downwards, so angles run clockwise from the right: 135 is lower left, 270
// straight up and 405 lower right. The dials sweep from 135 over 270 degrees.
Point at_angle(Point c, float r, float degrees) {
  const float a = degrees * std::numbers::pi_v<float> / 180;
  return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

// Both ends are among the `n` points, which makes n - 1 segments. `n` must be at least 2, since
// the step divides by n - 1.
void arc(ImDrawList* d, Point c, float r, float from, float to, int n, Rgba colour, float width) {
  std::vector<ImVec2> points;
  for (int i = 0; i < n; ++i) points.push_back(ink::v(at_angle(c, r, from + (to - from) * i / (n - 1))));
  ink::polyline(d, points, colour, width);
}

// One control's answers for this frame.
struct Seen {
  // Empty means no value is known, which is drawn differently from a value of 0.
  std::optional<float> v;
  bool recent = false;
  // Null when the control drives nothing; borrowed from the surface, not owned.
  const Mapping* mapping = nullptr;
};

Seen seen(const Control& c, const Surface& s, std::uint64_t now) {
  return {s.value(c), recent(s.changed_us(c), now), s.mapping(c)};
}

// The result refers into `m`, so it is good only as long as the mapping is.
const std::string& head_of(const Mapping& m) { return m.channel ? *m.channel : m.label; }

void knob(ImDrawList* d, Point c, const Seen& s, const kit::Palette& p) {
  if (s.recent) ink::disc(d, c, 18, kit::faded(p.gold, 0.22f));
  ink::disc(d, c, 13, p.ground);
  d->AddCircle(ink::v(c), 13, ink::col(p.hairline), 0, 1.5f);
  // Without a value the knob keeps its face and rim but gets no arc or pointer.
  if (!s.v) return;
  const float v = std::clamp(*s.v, 0.0f, 1.0f);
  // At 0.5 the arc ends at 135 + 135 = 270, straight up. At 0 there is no arc, but the pointer
  // below is still drawn, at the lower left.
  if (v > 0) arc(d, c, 12.5f, 135, 135 + 270 * v, 25, s.recent ? p.gold : s.mapping ? p.accent : p.ink_muted, 2);
  ink::line(d, at_angle(c, 3, 135 + 270 * v), at_angle(c, 9, 135 + 270 * v), s.recent ? p.gold : p.ink_bright, 2);
}

void rows_grid(ImDrawList* d, Rect r, const Layout& l, const Surface& s, std::uint64_t now, const kit::Palette& p) {
  const float left = r.min.x, top = r.min.y, right = r.max.x, bottom = r.max.y, W = r.width();
  // 60 on the left hold the row names and 72 on the right the arrows. A width of 932 with 8
  // columns gives 100 each; the floor of 1 avoids a division by zero.
  const float col_w = (W - 132) / static_cast<float>(std::max<std::uint32_t>(l.columns, 1));
  const auto cx = [&](std::uint32_t c) { return left + 60 + (static_cast<float>(c) + 0.5f) * col_w; };
  const float nk = static_cast<float>(l.knob_rows.size()), nb = static_cast<float>(l.button_rows.size());
  // Knob rows are placed down from the top, 48 apart, and button rows up from the bottom, 32
  // apart; the faders get what remains. Three knob rows put `upper` at top + 154 and the faders'
  // top at top + 194.
  const float buttons_top = bottom - 2 - 32 * nb;
  const float upper = top + 58 + 48 * std::max(nk - 1, 0.0f);
  const float fader_top = upper + 40, fader_bottom = buttons_top - 40;
  for (std::size_t i = 0; i < l.knob_rows.size(); ++i)
    tf::text(d, kLeft, Type::Small, l.knob_rows[i], {left + 14, top + 58 + 48 * static_cast<float>(i)}, p.ink_muted);
  for (std::size_t j = 0; j < l.button_rows.size(); ++j)
    tf::text(d, kLeft, Type::Small, l.button_rows[j], {left + 14, buttons_top + 32 * static_cast<float>(j) + 10},
             p.ink_muted);
  for (std::uint32_t c = 0; c < l.columns; ++c) {
    // The column is headed by its first mapped fader; an unmapped one leaves `m` null and the
    // search goes on. With none found, a dash is shown.
    const Mapping* m = nullptr;
    for (const auto& control : l.controls)
      if (control.shape == Shape::fader && control.column == c)
        if ((m = s.mapping(control))) break;
    kit::paint::fit(d, kCentre, m ? head_of(*m) : "\u2014", Type::Small, {cx(c), top + 22}, col_w - 4,
                    m ? p.ink : p.ink_muted);
  }
  for (const auto& c : l.controls) {
    const Seen sn = seen(c, s, now);
    // Arrows stand in the right margin, outside the columns, so they are dealt with before the
    // check for a column.
    if (c.shape == Shape::arrow) {
      const float y = upper + 68 + 34 * static_cast<float>(c.row);
      ink::fill(d, {{right - 56, y - 12}, {right - 24, y + 12}}, sn.v && *sn.v > 0 ? p.surface : p.control_fill, 5);
      // The sign of `dy` turns the chevron: a positive one lifts the middle point above the ends,
      // so it points up.
      const float x = right - 40, dy = c.up_or_right ? 2.5f : -2.5f;
      const std::vector<ImVec2> chevron{{x - 5, y + dy}, {x, y - dy}, {x + 5, y + dy}};
      ink::polyline(d, chevron, sn.recent ? p.gold : p.ink, 1.5f);
      if (c.row == 0)
        tf::text(d, kCentre, Type::Small, sn.mapping && sn.mapping->channel ? *sn.mapping->channel : "Select",
                 {x, y - 24}, p.ink_muted);
      continue;
    }
    // A control without a column has no place in this grid and is not drawn.
    if (!c.column) continue;
    const float x = cx(*c.column);
    if (c.shape == Shape::knob) {
      knob(d, {x, top + 58 + 48 * static_cast<float>(c.row)}, sn, p);
    } else if (c.shape == Shape::fader) {
      ink::fill(d, {{x - 2, fader_top}, {x + 2, fader_bottom}}, p.groove, 2);
      const float h = fader_bottom - fader_top;
      // The value is measured up from the bottom: 0.25 of a 200 high groove lies 50 above it. An
      // unknown value puts the cap at the bottom too, but without a filled part and with a muted
      // label.
      const float level = fader_bottom - std::clamp(sn.v.value_or(0), 0.0f, 1.0f) * h;
      if (sn.v)
        ink::fill(d, {{x - 2, level}, {x + 2, fader_bottom}},
                  sn.recent ? p.gold : sn.mapping ? p.sea : kit::faded(p.ink_muted, 0.6f), 2);
      // The glow is painted before the cap so that it stays behind it.
      if (sn.recent) ink::fill(d, ink::centred({x, level}, 30, 20), kit::faded(p.gold, 0.25f), 6);
      ink::fill(d, ink::centred({x, level}, 22, 12), sn.recent ? p.gold : p.ink, 3);
      tf::text(d, kCentre, Type::Mono, c.label, {x, buttons_top - 24},
               sn.recent ? p.gold : sn.v ? p.ink : p.ink_muted);
    } else if (c.shape == Shape::button) {
      const Rect b = ink::centred({x, buttons_top + 32 * static_cast<float>(c.row) + 10}, std::min(col_w - 18, 46.0f), 20);
      ink::fill(d, b, sn.v && *sn.v > 0 ? (c.row == 0 ? p.ink : p.accent) : p.control_fill, 4);
      if (sn.recent) ink::outline(d, b.grown(2, 2), p.gold, 5, 1.5f);
    }
  }
}

void banked_grid(ImDrawList* d, Rect r, const Layout& l, const Surface& s, std::uint64_t now, const kit::Palette& p) {
  // `l.banked` must hold a value here; `surface` calls this grid only when it does.
  const Layout::Banked& g = *l.banked;
  const float left = r.min.x, top = r.min.y, right = r.max.x, bottom = r.max.y, W = r.width();
  // The picture follows the hands: it turns to the bank of the control changed last.
  const std::uint32_t bank = active_bank(l, s, now);
  const float mid = (left + right) / 2;
  for (std::uint32_t b = 0; b < g.banks; ++b) {
    // Pills are 70 wide in steps of 76, so the 3 centres the row on `mid`. Four banks run from mid
    // - 149 to mid + 149.
    const float x = mid - 38 * static_cast<float>(g.banks) + 76 * static_cast<float>(b) + 3;
    const Rect pill{{x, top + 12}, {x + 70, top + 34}};
    ink::fill(d, pill, b == bank ? p.surface : p.control_fill, 11);
    tf::text(d, kCentre, Type::Small, fmt::format("Bank {}", b + 1), pill.centre(), b == bank ? p.ink_bright : p.ink_muted);
    // The dot marks recent movement in any bank, including those not on show. Side controls are
    // left out, as they are when the active bank is chosen.
    const bool lit = std::any_of(l.controls.begin(), l.controls.end(), [&](const Control& c) {
      return c.shape != Shape::side && c.bank == b && recent(s.changed_us(c), now);
    });
    if (lit) ink::disc(d, {pill.max.x - 9, top + 23}, 3, p.gold);
  }
  const float grid_top = top + 46, grid_left = left + 60;
  const float col_w = (W - 120) / static_cast<float>(std::max<std::uint32_t>(g.columns, 1));
  const float grid_h = bottom - 6 - grid_top, row_h = grid_h / static_cast<float>(std::max<std::uint32_t>(g.rows, 1));
  // The radius follows the tighter of row and column and stops at 26: a row of 68 in a wider
  // column gives 0.36 * 50 = 18. The 18 taken off the row leaves room for the words below the
  // ring.
  const float rr = std::min(0.36f * std::min(row_h - 18, col_w), 26.0f);
  for (const auto& c : l.controls) {
    // Side controls are drawn whichever bank is on show, spaced by thirds of the grid's height
    // whatever the number of rows.
    if (c.shape == Shape::side) {
      const Point centre{c.up_or_right ? right - 30 : left + 30,
                         grid_top + (static_cast<float>(c.row) + 0.5f) * grid_h / 3};
      const Seen sn = seen(c, s, now);
      const Rect b = ink::centred(centre, 22, 44);
      ink::fill(d, b, sn.v && *sn.v > 0 ? p.ink : p.control_fill, 6);
      if (sn.recent) ink::outline(d, b.grown(2, 2), p.gold, 7, 1.5f);
      continue;
    }
    // A push is not drawn by itself but as the hub of the encoder at the same bank, row and
    // column.
    if (c.shape != Shape::encoder || c.bank != bank || !c.column) continue;
    const Control* push = nullptr;
    for (const auto& o : l.controls)
      if (o.shape == Shape::push && o.bank == c.bank && o.row == c.row && o.column == c.column) push = &o;
    const Seen sn = seen(c, s, now);
    // With no push the empty `Seen` gives an unpressed hub, no glow and no mapping.
    const Seen ps = push ? seen(*push, s, now) : Seen{};
    const Point centre{grid_left + (static_cast<float>(*c.column) + 0.5f) * col_w,
                       grid_top + static_cast<float>(c.row) * row_h + rr + 6};
    // Turning and pressing both light the halo, while the ring's own colour follows the turn
    // alone.
    if (sn.recent || ps.recent) ink::disc(d, centre, rr + 6, kit::faded(p.gold, 0.18f));
    arc(d, centre, rr, 135, 405, 33, p.groove, 3);
    if (sn.v && *sn.v > 0)
      arc(d, centre, rr, 135, 135 + 270 * std::min(*sn.v, 1.0f), 33, sn.recent ? p.gold : sn.mapping ? p.accent : p.ink_muted, 3);
    ink::disc(d, centre, rr - 6, p.ground);
    d->AddCircle(ink::v(centre), rr - 6, ink::col(p.hairline), 0, 1);
    ink::disc(d, centre, (rr - 6) * 0.38f, ps.v && *ps.v > 0 ? p.ink : p.control_fill);
    // The encoder's mapping names the pair; the push's is used only when the encoder has none.
    const Mapping* m = sn.mapping ? sn.mapping : ps.mapping;
    std::string words = "\u2014";
    if (m) {
      // A mapping without a word leaves a space at the end, and an empty head one at the start;
      // the loops below strip both.
      words = fmt::format("{} {}", head_of(*m), m->word.value_or(""));
      while (!words.empty() && words.back() == ' ') words.pop_back();
      while (!words.empty() && words.front() == ' ') words.erase(0, 1);
    }
    kit::paint::fit(d, {1, 0}, words, Type::Small, {centre.x, centre.y + rr + 6}, col_w - 8, m ? p.ink : p.ink_muted);
  }
}

void footer(ImDrawList* d, const Layout& l, const Surface& s, std::uint64_t now, Footer f, const kit::Palette& p) {
  ink::line(d, {f.left, f.bottom - 40}, {f.right, f.bottom - 40}, p.groove, 1);
  const float y = f.bottom - 20;
  // Only controls with a change time up to now are listed, newest first. The first is shown in
  // full on the left and the second, if there is one, in short on the right.
  const auto order = footer_order(l, s, now);
  if (order.empty()) {
    tf::text(d, kLeft, Type::Small, "Move a control to see what it drives", {f.left + 18, y}, p.ink_muted);
    return;
  }
  const Control& n = *order[0];
  const Seen sn = seen(n, s, now);
  ink::disc(d, {f.left + 22, y}, 3.5f, sn.recent ? p.gold : p.ink_muted);
  // Each piece of text returns the rectangle it filled, and the next starts 10 past its right
  // edge, so the pieces have to be drawn in this order.
  Rect at = tf::text(d, kLeft, Type::Mono, n.label, {f.left + 34, y}, sn.recent ? p.gold : p.ink);
  at = tf::text(d, kLeft, Type::Small, "\u2192", {at.max.x + 10, y}, p.ink_muted);
  if (sn.mapping) {
    at = tf::text(d, kLeft, Type::Body, sn.mapping->label, {at.max.x + 10, y}, p.ink_bright);
    if (sn.v) tf::text(d, kLeft, Type::Mono, fmt::format("{}", footer_value(*sn.v)), {at.max.x + 10, y}, p.ink);
  } else {
    tf::text(d, kLeft, Type::Body,
             fmt::format("not mapped \u00b7 {}", sn.v ? fmt::format("{}", footer_value(*sn.v)) : std::string()),
             {at.max.x + 10, y}, p.ink_muted);
  }
  if (order.size() > 1) {
    const Control& o = *order[1];
    const Mapping* m = s.mapping(o);
    tf::text(d, kRight, Type::Small,
             m ? fmt::format("{} \u2192 {}", o.label, m->label) : fmt::format("{} \u2192 not mapped", o.label),
             {f.right - 16, y}, p.ink_muted);
  }
}

}  // namespace

bool recent(std::optional<std::uint64_t> changed, std::uint64_t now_us) {
  // The order of the tests matters: a change time ahead of now is turned away before the unsigned
  // subtraction could wrap. At exactly 600'000 a change is no longer recent.
  return changed && *changed <= now_us && now_us - *changed < kRecentUs;
}

std::uint32_t active_bank(const Layout& layout, const Surface& surface, std::uint64_t now_us) {
  std::optional<std::uint64_t> best;
  std::uint32_t bank = 0;
  for (const auto& c : layout.controls) {
    if (c.shape == Shape::side) continue;
    const auto t = surface.changed_us(c);
    if (!t || *t > now_us) continue;
    // With equal times the later control in the layout wins. If nothing has changed yet, the
    // result stays bank 0.
    if (!best || *t >= *best) best = *t, bank = c.bank;
  }
  return bank;
}

std::vector<const Control*> footer_order(const Layout& layout, const Surface& surface, std::uint64_t now_us) {
  std::vector<std::pair<std::uint64_t, const Control*>> changed;
  for (const auto& c : layout.controls)
    if (const auto t = surface.changed_us(c); t && *t <= now_us) changed.emplace_back(*t, &c);
  // Being stable, the sort keeps controls changed at the same moment in layout order. The pointers
  // lead into `layout.controls` and are good only while that is left alone.
  std::ranges::stable_sort(changed, [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const Control*> out;
  for (const auto& [t, c] : changed) out.push_back(c);
  return out;
}

// Scales 0 to 1 onto 0 to 127 and rounds halves away from zero: 0.5 gives 63.5 and so 64. Nothing
// is clamped, so a value above 1 passes 127.
long footer_value(float v) { return std::lround(static_cast<double>(v) * 127); }

void surface(ImDrawList* painter, Rect rect, const Layout& layout, const Surface& s, std::uint64_t now_us, Footer f,
             const kit::Palette& p) {
  ink::fill(painter, rect, p.ground_raised, 12);
  ink::outline(painter, rect, p.groove, 12, 1);
  // Whether `banked` holds a value decides the grid. The footer has bounds of its own and may
  // reach outside `rect`.
  if (layout.banked) banked_grid(painter, rect, layout, s, now_us, p);
  else rows_grid(painter, rect, layout, s, now_us, p);
  footer(painter, layout, s, now_us, f, p);
}

bool edit_button(const kit::Palette& p, float right, float cy) {
  const float w = tf::width(Type::Body, "Edit mappings") + 20;
  const Rect b{{right - w, cy - 13}, {right, cy + 13}};
  // The cursor is restored after the button, so placing it by hand does not shift the caller's
  // layout.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(b.min));
  // The button comes before its painting because the hovered and active states asked for below are
  // those of the last item submitted.
  const bool hit = ImGui::InvisibleButton("midi-edit-mappings", ImVec2(b.width(), b.height()));
  kit::button::paint(ImGui::GetWindowDrawList(), b, kit::ButtonKind::Filled, "Edit mappings", false,
                     ImGui::IsItemHovered(), ImGui::IsItemActive(), p);
  ImGui::SetCursorScreenPos(after);
  kit::marks::mark("Edit mappings", b);
  return hit;
}

Embedded embedded(Rect rect, const Layout& layout, const Surface& s, std::uint64_t now_us) {
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  // The footer's rule runs 8 past the picture on both sides, so the clip is widened by as much.
  const Rect wide{{rect.min.x - 8, rect.min.y}, {rect.max.x + 8, rect.max.y}};
  painter->PushClipRect(ink::v(wide.min), ink::v(wide.max), true);
  tf::text(painter, kLeft, Type::Small, "Known controller", {rect.min.x + 4, rect.min.y + 15}, p.ink_muted);
  Embedded out;
  out.edit = edit_button(p, rect.max.x, rect.min.y + 15);
  // The 40 on top hold the caption and the button. Of the 52 below, the footer takes 40 from its
  // rule down, which leaves a gap of 12.
  surface(painter, {{rect.min.x, rect.min.y + 40}, {rect.max.x, rect.max.y - 52}}, layout, s, now_us,
          {wide.min.x, wide.max.x, rect.max.y}, p);
  painter->PopClipRect();
  kit::marks::record("midi-controller-embedded", rect);
  // Hovering is judged by `rect` itself, without the 8 added on each side for the footer.
  out.hovered = ImGui::IsMouseHoveringRect(ink::v(rect.min), ink::v(rect.max));
  return out;
}

}  // namespace zelmor::gui::picture
