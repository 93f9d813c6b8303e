/*
 * Draws the shared shapes straight into an ImGui draw list and works out their geometry first, so
 * that painting follows finished numbers. A wire becomes a sampled curve, is cut where it crosses
 * a given rectangle, and its remaining pieces are stroked. Text goes through one helper that fits
 * it to a width and reports a cut, which the compact row uses to decide on a tooltip. The effects
 * box is planned before it is painted: the plan picks chips or a summary, and box_chip then paints
 * a single chip.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/shapes.hpp"

#include <imgui.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "ovanti-zelmor/gui/mix_tab/mix/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::mix {

namespace {
using kit::Type;
using zelmor_api::plugins::PluginStatus;
}  // namespace

std::vector<kit::Point> wire_points(kit::Point from, kit::Point to) {
  // The handles lie level with the ends, so the wire leaves and arrives horizontally. Half the
  // distance sets their length: 100 points across gives 50. The least of 24 keeps a visible bend
  // when the target is close by or to the left.
  const float d = std::max((to.x - from.x) / 2, 24.0F);
  const kit::Point p1{from.x + d, from.y};
  const kit::Point p2{to.x - d, to.y};
  std::vector<kit::Point> points;
  points.reserve(33);
  for (int i = 0; i <= 32; ++i) {
    const float t = static_cast<float>(i) / 32;
    const float u = 1 - t;
    // The cubic Bézier weights, which add up to 1 for every t. At i = 0 and i = 32 they are 1 for
    // one end and 0 for the rest, so the curve meets both ends exactly.
    const float a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, e = t * t * t;
    points.push_back({a * from.x + b * p1.x + c * p2.x + e * to.x, a * from.y + b * p1.y + c * p2.y + e * to.y});
  }
  return points;
}

namespace {

// The stretch [t0, t1] of the segment a→b that lies inside `r`, when it
// has a length (a segment along an edge or through a corner has none).
std::optional<std::pair<float, float>> inside(kit::Point a, kit::Point b, const kit::Rect& r) {
  // Clips by narrowing [t0, t1] edge by edge. For a = (0, 5), b = (10, 5) and a rectangle from x 2
  // to 6 and y 0 to 10, the left edge raises t0 to 0.2, the right edge lowers t1 to 0.6, and the
  // level edges change nothing.
  const float dx = b.x - a.x, dy = b.y - a.y;
  float t0 = 0, t1 = 1;
  // Each edge keeps the part of the segment on its inner side.
  const auto keep = [&](float towards, float room) {
    // A segment parallel to the edge has no crossing and would divide by zero; it stays only if it
    // lies on the edge or on its inner side.
    if (towards == 0) return room >= 0;
    const float t = room / towards;
    if (towards < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  if (!(keep(-dx, a.x - r.min.x) && keep(dx, r.max.x - a.x) && keep(-dy, a.y - r.min.y) && keep(dy, r.max.y - a.y)))
    return std::nullopt;
  if (t1 - t0 <= 1e-6F) return std::nullopt;
  return std::pair{t0, t1};
}

kit::Point along(kit::Point a, kit::Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

}  // namespace

// Walks the curve segment by segment, growing one run while outside and closing it on entering the
// rectangle. A curve passing through once gives two runs; one wholly inside gives none.
std::vector<std::vector<kit::Point>> wire_runs(kit::Point from, kit::Point to, kit::Rect around) {
  auto points = wire_points(from, to);
  if (around.empty()) return {std::move(points)};
  std::vector<std::vector<kit::Point>> runs;
  std::vector<kit::Point> run;
  const auto add = [&](kit::Point p) {
    // Neighbouring segments share a point, which would otherwise be stored twice.
    if (run.empty() || !(run.back() == p)) run.push_back(p);
  };
  const auto end = [&] {
    // A single point is no line and is dropped. The clear afterwards gives the moved-from vector a
    // known state before it is filled again.
    if (run.size() >= 2) runs.push_back(std::move(run));
    run.clear();
  };
  for (std::size_t i = 1; i < points.size(); ++i) {
    const kit::Point a = points[i - 1], b = points[i];
    const auto cut = inside(a, b, around);
    if (!cut) {
      add(a);
      add(b);
      continue;
    }
    // A first value of 0 means the segment starts inside, so nothing lies before the cut.
    if (cut->first > 0) {
      add(a);
      add(along(a, b, cut->first));
    }
    // The run must close between the two additions, or the entry and exit points would be joined
    // straight across the rectangle.
    end();
    if (cut->second < 1) {
      add(along(a, b, cut->second));
      add(b);
    }
  }
  end();
  return runs;
}

void wire(ImDrawList* d, std::uint8_t kind, bool failing, const kit::Palette& p, kit::Point from, kit::Point to,
          kit::Rect around) {
  for (const auto& points : wire_runs(from, to, around)) {
    // Failure is tested first, so a failing control wire takes the alert colour and not gold.
    // Kinds other than 1 are solid, and are skipped when the palette's sea colour is fully
    // transparent.
    if (failing) {
      chain::dashed(d, points, 3, 3, 1.3F, chain::times(p.danger, 0.8F));
    } else if (kind == 1) {
      chain::dashed(d, points, 4, 3, 1.3F, chain::times(p.gold, 0.75F));
    } else if (p.sea.a != 0) {
      std::vector<ImVec2> line;
      line.reserve(points.size());
      for (const auto& pt : points) line.push_back(vec(pt));
      d->AddPolyline(line.data(), static_cast<int>(line.size()), colour(p.sea), 0, 1.5F);
    }
  }
}

Plus plus(ImDrawList* d, bool active, std::string_view key, kit::Point centre, const kit::Palette& p) {
  Plus out;
  out.rect = {{centre.x - 11, centre.y - 11}, {centre.x + 11, centre.y + 11}};
  // Sensed before painting, so the button shows this frame's hover and press.
  const Hit hit = sense("mix-plus:" + std::string(key), out.rect);
  kit::button::paint(d, out.rect, kit::ButtonKind::Glyph, "+", active || hit.pressed, hit.hovered, hit.pressed, p);
  out.clicked = hit.clicked;
  return out;
}

bool line(ImDrawList* d, Type type, std::string_view text, kit::Rgba ink, float x, float cy, float max_width) {
  // A narrow or even negative width is raised to 8, so callers may pass what is left of a row
  // unchecked, but the text can then run past that room.
  const auto fitted = kit::typeface::fit(type, text, std::max(max_width, 8.0F));
  if (!fitted.text.empty()) kit::typeface::text(d, {0, 1}, type, fitted.text, {x, cy}, ink);
  return fitted.cut;
}

void diamond(ImDrawList* d, kit::Rgba ink, bool filled, const kit::Palette& p, kit::Point c) {
  const float r = filled ? 5.2F : 4.6F;
  const ImVec2 pts[4] = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
  if (filled) {
    d->AddConvexPolyFilled(pts, 4, colour(ink));
    return;
  }
  // The hollow form is first filled with the ground colour, so a wire ending beneath it does not
  // show through the outline.
  d->AddConvexPolyFilled(pts, 4, colour(p.ground));
  if (ink.a != 0) d->AddPolyline(pts, 4, colour(ink), ImDrawFlags_Closed, 1.4F);
}

void dim_box(ImDrawList* d, kit::Rect r, const kit::Palette& p) {
  // Taller boxes get corners of 10; a height of 28 or less gets 7, the corner compact draws with.
  d->AddRectFilled(vec(r.min), vec(r.max), colour(chain::times(p.ground, 0.45F)), r.height() > 28 ? 10 : 7);
}

std::optional<kit::Rect> compact(ImDrawList* d, kit::Rect r, const Compact& row, bool clipped, bool hovered,
                                 float reserve, bool pressed, const kit::Palette& p, kit::Tips& tips,
                                 std::string_view tip) {
  const float x0 = r.min.x, x1 = r.max.x, cy = r.centre().y;
  // Kept past the fill because the live dot is painted against it and needs the colour the row
  // really has.
  kit::Rgba back = p.faint;
  if (row.selected) {
    back = p.surface;
    d->AddRectFilled(vec(r.min), vec(r.max), colour(back), 7);
    d->AddRect(vec(r.min), vec(r.max), colour(row.trouble ? p.danger_line : p.hairline), 7, 0, 1);
  } else {
    back = pressed ? p.surface : hovered ? chain::times(p.surface, 0.7F) : p.faint;
    d->AddRectFilled(vec(r.min), vec(r.max), colour(back), 7);
    if (row.trouble) d->AddRect(vec(r.min), vec(r.max), colour(p.danger_line), 7, 0, 1);
  }
  const kit::Rgba status_colour = row.trouble ? p.danger : p.ink_muted;
  kit::kind::icon(d, row.icon, p.ink, {x0 + 16, cy}, 14);
  kit::live::dot(d, row.live, back, p, {x0 + 24, cy - 7}, 2.5F);
  // The right end is filled first, and this edge moves left with each part: the reserve, then a
  // button or else a meter. Name and status share what remains.
  float right = x1 - 10 - reserve;
  std::optional<kit::Rect> button;
  if (row.button) {
    const float w = kit::typeface::width(Type::Body, *row.button);
    button = kit::Rect{{right - (w + 20), cy - 10}, {right, cy + 10}};
    kit::button::paint(d, *button, kit::ButtonKind::Filled, *row.button, false, false, false, p);
    right = button->min.x - 8;
  } else if (row.level_on) {
    kit::level::paint(d, {{right - 56, cy - 7}, {right, cy + 7}}, clipped, false, p, row.level, row.peak);
    right -= 64;
  }
  const float name_w = kit::typeface::width(Type::Strong, row.name);
  const float room_for_name = std::min(right - (x0 + 34), name_w);
  // The extra half point keeps rounding from cutting a name that just fits.
  const bool name_cut = line(d, Type::Strong, row.name, p.ink_bright, x0 + 34, cy, room_for_name + 0.5F);
  const float start = x0 + 34 + room_for_name + 8;
  const float room = right - start;
  bool status_cut = false;
  // In a row 300 wide with no reserve, button or meter, right is at 290. A name 80 wide starts at
  // 34, so the status starts at 122 and has 168. With 24 or less it is left out, and the tooltip
  // takes its place.
  if (room > 24) status_cut = line(d, Type::Small, row.status, status_colour, start, cy, room);
  if (name_cut || status_cut || room <= 24) tips.entries.emplace_back(r, std::string(tip));
  return button;
}

Cut cut_in_row(kit::Rect r, std::string_view title, std::string_view status, bool right_side) {
  // Title and status are each held against the full width, not a shared one. A row 300 wide leaves
  // 236, or 152 on the right side.
  const float avail = r.width() - 10 - 30 - 12 - 12 - (right_side ? 84 : 0);
  return {kit::typeface::width(Type::Strong, title) > avail, kit::typeface::width(Type::Small, status) > avail};
}

BoxFx BoxFx::plan(const view::View& view, const chain::ChainPoint& point, bool add, float available) {
  BoxFx box;
  const auto slots = chain::slots_at(view, point);
  float full = 0;
  for (const auto* slot : slots) {
    std::string label = chain::label(*slot);
    // The label gets 14 of padding, up to a chip of 72: a label of 40 gives 54, while one of 100
    // is capped and cut when painted.
    const float w = std::min(kit::typeface::width(Type::Small, label) + 14, 72.0F);
    box.chips.push_back({slot->name, std::move(label), w});
    full += w + 6;
  }
  const float add_w = kit::typeface::width(Type::Small, "+ effect") + 4;
  full += add ? add_w + 6 : 0;
  float sw = 0;
  std::optional<chain::Summary> summary;
  if (!slots.empty()) {
    summary = chain::Summary::of(view, point);
    sw = chain::chip_size(*summary).x + 6;
  }
  box.add_width = add_w;
  // All chips fit or none are kept. Chips of 54 and 72 with an add width of 50 need 60 + 78 + 56 =
  // 194. At 180 the summary replaces them; if sw is 46, the add button needs 102 and stays.
  if (available >= full) {
    box.add = add;
  } else {
    box.chips.clear();
    box.summary = std::move(summary);
    box.add = add && available >= add_w + 6 + sw;
  }
  // Summed anew because the chips may have been cleared; the total includes a gap of 6 after each
  // part, the last one too.
  float chips = 0;
  for (const auto& chip : box.chips) chips += chip.width + 6;
  box.width = (box.summary ? sw : chips) + (box.add ? box.add_width + 6 : 0);
  return box;
}

void box_chip(ImDrawList* d, kit::Rect r, std::string_view label, const chain::PluginSlot* slot, bool hovered,
              const kit::Palette& p) {
  kit::Rgba text = p.ink;
  const bool loading = slot && slot->status == PluginStatus::loading;
  // Comes before the bypass test, so a slot that is neither ready nor loading shows the alert
  // colours even when bypassed. A null slot falls through to the plain look.
  if (slot && slot->status != PluginStatus::ready && !loading) {
    d->AddRectFilled(vec(r.min), vec(r.max), colour(hovered ? p.danger_line : chain::times(p.danger_line, 0.6F)), 5);
    text = p.danger;
  } else if (slot && (slot->bypass || loading)) {
    chain::dashed_rect(d, r, 3, 2, 1, hovered ? p.ink : p.ink_muted);
    text = p.ink_muted;
  } else {
    d->AddRectFilled(vec(r.min), vec(r.max), colour(hovered ? p.surface : p.control_fill), 5);
  }
  line(d, Type::Small, label, text, r.min.x + 7, r.centre().y, r.width() - 12);
}

}  // namespace zelmor::gui::mix
