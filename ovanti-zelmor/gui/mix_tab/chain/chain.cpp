/*
 * Gathers the plug-in slots of a view that sit at one chain point, sums them up, and turns the
 * result into words, a painted chip and the ops that toggle bypass. Summary::of and bypass_all
 * both collect through slots_at and judge "every slot bypassed" alike, so the chip's "fx off" and
 * the direction of the toggle agree for the same view. Sizing, tooltip and painting work from the
 * Summary alone, and nothing is kept between calls.
 */
#include "ovanti-zelmor/gui/mix_tab/chain/chain.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::chain {

namespace {

using zelmor_api::plugins::PluginStatus;
using kit::detail::colour;
using kit::detail::vec;

// The chip sets its label smaller than it measures it.
constexpr float kChipText = 10.5F;

}  // namespace

ChainPoint point_of(const PluginSlot& slot) { return ChainPoint{slot.channel, slot.mix, slot.output}; }

// The pointers lead into view.plugins, so they hold only while that vector lives and is not
// changed.
std::vector<const PluginSlot*> slots_at(const view::View& view, const ChainPoint& point) {
  std::vector<const PluginSlot*> out;
  for (const auto& slot : view.plugins)
    if (point_of(slot) == point) out.push_back(&slot);
  return out;
}

std::string label(const PluginSlot& slot) { return slot.plugin.name.value_or(slot.plugin.id); }

Summary Summary::of(const view::View& view, const ChainPoint& point) {
  Summary s;
  const auto slots = slots_at(view, point);
  s.count = static_cast<std::uint32_t>(slots.size());
  // all_of is true of an empty range, so the emptiness test keeps a chain without slots from
  // reading as bypassed.
  s.all_bypassed = !slots.empty() && std::all_of(slots.begin(), slots.end(), [](const auto* p) { return p->bypass; });
  for (const auto* slot : slots)
    if (slot->status == PluginStatus::missing || slot->status == PluginStatus::failed)
      s.missing.push_back(label(*slot));
  return s;
}

std::optional<std::string> Summary::words() const {
  // What is missing comes before the bypass, so a chain that is both names the plug-in rather than
  // saying it is bypassed.
  if (missing.size() == 1) return fmt::format("{} not installed", missing.front());
  if (missing.size() > 1) return fmt::format("{} and {} more not installed", missing.front(), missing.size() - 1);
  if (all_bypassed) return "chain bypassed";
  return std::nullopt;
}

std::string Summary::chip_label() const { return all_bypassed ? "fx off" : fmt::format("fx {}", count); }

kit::Point chip_size(const Summary& summary) {
  // A label measuring 40 gives a chip 40 × 0.85 + 18 = 52 wide. The height of 20 has to match the
  // 10 that paint_chip puts on either side of centre_y.
  return {kit::typeface::width(kit::Type::Mono, summary.chip_label()) * 0.85F + 18, 20};
}

std::string_view chip_tip(const Summary& summary) {
  return summary.all_bypassed ? "Effects bypassed: click for the chain, Alt-click turns it on"
                              : "Effects: click for the chain, Alt-click bypasses it";
}

kit::Rect paint_chip(ImDrawList* d, const Summary& summary, bool hovered, const kit::Palette& p, float right_x,
                     float centre_y) {
  const kit::Point size = chip_size(summary);
  const kit::Rect r{{right_x - size.x, centre_y - 10}, {right_x, centre_y + 10}};
  kit::Rgba text = p.ink;
  // A missing plug-in decides the colours ahead of a bypass, though the label still reads "fx off"
  // when every slot is bypassed.
  if (!summary.missing.empty()) {
    d->AddRectFilled(vec(r.min), vec(r.max), colour(hovered ? p.danger_line : times(p.danger_line, 0.6F)), 5);
    text = p.danger;
  } else if (summary.all_bypassed) {
    dashed_rect(d, r, 3, 2, 1, hovered ? p.ink : p.ink_muted);
    text = p.ink_muted;
  } else {
    d->AddRectFilled(vec(r.min), vec(r.max), colour(hovered ? p.surface : p.control_fill), 5);
    if (hovered) d->AddRect(vec(r.min), vec(r.max), colour(p.hairline), 5, 0, 1);
  }
  const std::string words = summary.chip_label();
  ImFont* font = kit::typeface::imfont(kit::Type::Figure);
  // Without the font the chip stays blank, but its rectangle is still returned.
  if (font != nullptr) {
    // The huge width limit and the wrap width of 0 measure the label as one unbroken line.
    const ImVec2 w = font->CalcTextSizeA(kChipText, 1e9F, 0, words.c_str());
    d->AddText(font, kChipText, {r.centre().x - w.x / 2, r.centre().y - w.y / 2}, colour(text), words.c_str());
  }
  return r;
}

std::vector<op::Op> bypass_all(const view::View& view, const ChainPoint& point) {
  const auto slots = slots_at(view, point);
  if (slots.empty()) return {};
  // b is both the direction and the filter: only slots whose bypass equals b get an op. A mixed
  // chain gives false, so the slots already bypassed are left out; when all are bypassed, each one
  // matches and is turned on.
  const bool b = std::all_of(slots.begin(), slots.end(), [](const auto* s) { return s->bypass; });
  std::vector<op::Op> ops;
  ops.emplace_back(op::GestureBegin{b ? "turn the chain on" : "bypass the chain"});
  for (const auto* slot : slots)
    if (slot->bypass == b) ops.emplace_back(op::PluginBypass{slot->name, !b});
  ops.emplace_back(op::GestureEnd{true});
  return ops;
}

kit::Rgba times(kit::Rgba c, float k) {
  const double scaled = std::floor(static_cast<double>(c.a) * k);
  // Clamping comes before the cast because a double outside the byte's range has no defined
  // conversion. NaN would pass through the clamp, so it becomes 0 first.
  const auto a = static_cast<std::uint8_t>(std::clamp(std::isnan(scaled) ? 0.0 : scaled, 0.0, 255.0));
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255 || c.a == 0) return {c.r, c.g, c.b, a};
  const auto channel = [&](std::uint8_t x) {
    // Each channel follows the alpha as rounded down, not k itself. The cap matters when k is
    // above 1: a channel of 200 at alpha 100 doubled would reach 400 and stops at 255.
    return static_cast<std::uint8_t>(std::min(255L, std::lround(static_cast<double>(x) * a / c.a)));
  };
  return {channel(c.r), channel(c.g), channel(c.b), a};
}

void dashed(ImDrawList* d, const std::vector<kit::Point>& points, float dash, float gap, float width, kit::Rgba ink) {
  if (ink.a == 0 || points.size() < 2) return;
  const ImU32 c = colour(ink);
  // Where along the current dash or gap the walk stands.
  bool on = true;
  // This remainder carries over from one segment to the next, so the pattern runs on round
  // corners: with dash 3 and gap 2, a segment of 4 ends 1 into the gap and the next starts with
  // the 1 left. The walk advances only by dash and gap, so their sum must be above zero.
  float left = dash;
  for (std::size_t i = 1; i < points.size(); ++i) {
    kit::Point a = points[i - 1];
    const kit::Point b = points[i];
    float length = std::hypot(b.x - a.x, b.y - a.y);
    while (length > 0) {
      // A step ends at the dash's end or the segment's, whichever is nearer. The loop runs only
      // for a length above zero, so repeated points are skipped and the division below is never by
      // zero.
      const float step = std::min(left, length);
      const float t = step / length;
      const kit::Point m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) d->AddLine(vec(a), vec(m), c, width);
      a = m;
      length -= step;
      left -= step;
      if (left <= 0) {
        on = !on;
        left = on ? dash : gap;
      }
    }
  }
}

void dashed_rect(ImDrawList* d, kit::Rect r, float dash, float gap, float width, kit::Rgba ink) {
  // Lines are drawn centred on their points, so moving in by half the width keeps the stroke
  // inside r.
  const float h = width / 2;
  // The first corner is repeated at the end because dashed does not close the line itself.
  dashed(d,
         {{r.min.x + h, r.min.y + h}, {r.max.x - h, r.min.y + h}, {r.max.x - h, r.max.y - h}, {r.min.x + h, r.max.y - h},
          {r.min.x + h, r.min.y + h}},
         dash, gap, width, ink);
}

}  // namespace zelmor::gui::chain
