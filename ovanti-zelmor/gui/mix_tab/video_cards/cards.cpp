/*
 * Paints the video mixes as a column of ImGui cards and reports what the pointer did to them.
 * `cards` stacks them downwards until the next would pass `rows_bottom`, and `card` paints each
 * one while adding its wire ends, clicks and drag start to the one `Drawn` they share.
 * `add_button` must come after `cards` in the same frame, because it reads `header` from that
 * `Drawn` and writes `bottom` and `made` into it. The selection is not changed here: clicks go
 * back in `Drawn`, and a new mix is queued on `frame.pending`.
 */
#include "ovanti-zelmor/gui/mix_tab/video_cards/cards.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/side_panel/video_inspector/words.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::video_cards {

namespace {

using kit::Point;
using kit::Rect;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;
namespace tf = kit::typeface;
namespace vi = video_inspector;
using zelmor_api::shaders::VideoMix;

struct Sensed {
  bool hovered = false;
  bool clicked = false;
  bool drag_started = false;
};

// Lays an invisible button over `rect` and reads its state. Every button has the label "##card",
// so the pushed id is what tells them apart. The size is kept at 1 or more because ImGui refuses a
// button of zero size.
Sensed sense(const std::string& id, Rect rect) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  ImGui::PushID(id.c_str());
  Sensed s;
  const bool released =
      ImGui::InvisibleButton("##card", {std::max(rect.width(), 1.0F), std::max(rect.height(), 1.0F)});
  // A press that went on to drag the card reorders it: its release is no click.
  const float threshold = ImGui::GetIO().MouseDragThreshold;
  // ImGui keeps the furthest distance of the press squared, so the threshold is squared too: with
  // a threshold of 6, a press that strayed 6 points has 36, which is not below 36, and is no
  // click.
  s.clicked = released && ImGui::GetIO().MouseDragMaxDistanceSqr[0] < threshold * threshold;
  s.hovered = ImGui::IsItemHovered();
  s.drag_started = kit::drag_began();
  ImGui::PopID();
  kit::marks::mark(id, rect);
  return s;
}

// `r` runs from the centre to each corner, so the diamond is 2r wide and high. The corners go
// clockwise from the top, the winding ImGui wants for its smoothed fills.
void diamond(ImDrawList* d, Point c, float r, kit::Rgba fill, std::optional<kit::Rgba> outline = std::nullopt) {
  const ImVec2 pts[4] = {{c.x, c.y - r}, {c.x + r, c.y}, {c.x, c.y + r}, {c.x - r, c.y}};
  d->AddConvexPolyFilled(pts, 4, colour(fill));
  if (outline) d->AddPolyline(pts, 4, colour(*outline), ImDrawFlags_Closed, 1.4F);
}

// Dashes 3 long with gaps of 2 round a rounded chip.
void dashed(ImDrawList* d, Rect r, kit::Rgba ink) {
  // The draw list's own path serves only to work out the rounded corners. It is copied and cleared
  // before any line is drawn, since `AddLine` builds on that same path.
  d->PathRect(vec(r.min), vec(r.max), 5);
  ImVector<ImVec2> path = d->_Path;
  d->PathClear();
  bool on = true;
  // `on` and `left` carry over from one piece of the outline to the next, so dashes run on round
  // the corners. A piece 4 long takes a dash of 3 and 1 of the gap, and the next piece starts with
  // the other 1.
  float left = 3;
  for (int i = 0; i < path.Size; ++i) {
    ImVec2 a = path[i];
    const ImVec2 b = path[(i + 1) % path.Size];
    float length = std::hypot(b.x - a.x, b.y - a.y);
    // Each pass uses up either the piece or the current dash, so the loop ends. A piece of no
    // length skips it, which keeps `step / length` from dividing by zero.
    while (length > 0) {
      const float step = std::min(left, length);
      const float t = step / length;
      const ImVec2 m{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (on) d->AddLine(a, m, colour(ink), 1);
      a = m;
      length -= step;
      left -= step;
      if (left <= 0) {
        on = !on;
        left = on ? 3 : 2;
      }
    }
  }
}

// The floor of 8 covers callers whose remaining room comes out tiny or negative, as it can after a
// long slot name.
std::string cut_to(Type type, const std::string& text, float width) {
  return tf::fit(type, text, std::max(width, 8.0F)).text;
}

// Null when the mix has no status yet. The result points into `view`, so it is for use within the
// frame only.
const zelmor_api::shaders::ShaderChainStatus* status_of(const view::View& view, const std::string& mix) {
  const auto it = std::find_if(view.chain_status.begin(), view.chain_status.end(),
                               [&](const auto& s) { return s.mix == mix; });
  return it == view.chain_status.end() ? nullptr : &*it;
}

// Draws one card at `top`, `height` high; its wire ends go onto `out`.
void card(const frame::Frame& frame, const Around& around, const VideoMix& mix, float top, float height, Drawn& out) {
  const kit::Palette p = kit::Palette::installed();
  const auto& view = frame.view;
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float x0 = around.x0, x1 = around.x1;
  const Rect rect{{x0, top}, {x1, top + height}};
  // Folding is read from the height, so a card that `fitted_height` shrank for want of room is
  // drawn just like one folded on request.
  const bool folded = height <= 48;
  const bool focused = around.focused == mix.name;
  // Tested against the bare rectangle because the background is painted first, while the card's
  // button comes last, after the chips.
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(hovered && !focused ? kit::faded(p.mist, 0.5F) : p.faint), 10);
  d->AddRect(vec(rect.min), vec(rect.max), colour(focused ? p.accent : p.hairline), 10, 0, 1);

  const float hy = top + 24;
  d->AddRectFilled(vec({x0 + 12, hy - 15}), vec({x0 + 42, hy + 15}), colour(p.wash), 8);
  kit::kind::icon(d, kind::Kind::Mix, p.ink, {x0 + 27, hy}, 18);
  // The text starts 54 in from the left, past the icon, and stops 20 short of the right edge: a
  // card from 300 to 600 leaves 580 - 354 = 226 for the name.
  tf::text(d, {0, 1}, Type::Title, cut_to(Type::Title, mix.name, x1 - 20 - (x0 + 54)), {x0 + 54, hy - 8},
           p.ink_bright);
  std::vector<std::string> shown_on;
  for (const auto& o : view.video_outputs)
    if (o.mix == mix.name) shown_on.push_back(o.name);
  std::string sub;
  kit::Rgba sub_ink = p.ink_muted;
  // Finds the first slot fed by a local channel that is not present. Its warning outranks the
  // other subtitles, folded or not. Missing channels of other origins show only in the slot rows.
  const auto away = std::find_if(mix.inputs.begin(), mix.inputs.end(), [&](const auto& s) {
    return s.channel.starts_with("local" + std::string(zelmor_api::state::ID_DOT)) && !vi::present(view, s.channel);
  });
  if (away != mix.inputs.end()) {
    sub = fmt::format("{}: not on this machine", away->name);
    sub_ink = p.danger;
  } else if (folded) {
    sub = vi::detail(mix);
  } else if (shown_on.empty()) {
    sub = "Video mix \u00b7 no output shows it";
  } else {
    std::string names;
    for (const auto& n : shown_on) names += (names.empty() ? "" : ", ") + n;
    sub = fmt::format("Video mix \u00b7 on {}", names);
  }
  tf::text(d, {0, 1}, Type::Small, cut_to(Type::Small, sub, x1 - 20 - (x0 + 54)), {x0 + 54, hy + 9}, sub_ink);
  // One point serves all the outputs that show this mix, so `sources` gets a single entry however
  // many there are.
  if (!shown_on.empty()) {
    diamond(d, {x1, hy}, 5.2F, p.accent);
    out.sources.emplace_back(mix.name, Point{x1, hy});
  }

  // A folded card has no slot rows, so the wires of all its inputs end together at the header's
  // diamond.
  if (folded) {
    if (!mix.inputs.empty()) diamond(d, {x0, hy}, 5.2F, p.accent);
    for (const auto& s : mix.inputs) out.targets.emplace_back(s.channel, Point{x0, hy});
  } else {
    const float head = top + 48;
    d->AddLine(vec({x0, head}), vec({x1, head}), colour(p.hairline), 1);
    // Slot rows are 26 high with 3 above the first. Three slots take 48 + 3 + 78, and with 3 more
    // and the band of 34 that makes the 166 of an unfolded card.
    float ry = head + 3;
    if (mix.inputs.empty())
      tf::text(d, {0, 1}, Type::Small, "No inputs yet: black", {x0 + 18, ry + 13}, p.ink_muted);
    for (const auto& s : mix.inputs) {
      const float cy = ry + 13;
      const bool here = vi::present(view, s.channel) != nullptr;
      const Rect name = tf::text(d, {0, 1}, Type::Body, s.name, {x0 + 18, cy}, here ? p.ink : p.danger);
      const std::string local = vi::local_name(s.channel);
      // The channel is spelled out only when the slot's name does not already tell it. A slot
      // "cam" on a present local "cam" shows nothing more, while a missing channel is always
      // written out.
      if (!(here && local == s.name)) {
        const std::string from = here ? fmt::format("\u2190 {}", s.channel) : fmt::format("\u2190 {} \u00b7 missing", s.channel);
        const float room = x1 - 20 - (name.max.x + 8);
        tf::text(d, {0, 1}, Type::Small, cut_to(Type::Small, from, room), {name.max.x + 8, cy},
                 here ? p.ink_muted : p.danger);
      }
      if (here) diamond(d, {x0, cy}, 5.2F, p.accent);
      else diamond(d, {x0, cy}, 4.6F, p.ground, p.danger);
      kit::marks::mark(fmt::format("{}:{}", mix.name, s.name), {{x0 - 6, cy - 6}, {x0 + 6, cy + 6}});
      // Added for a missing channel as well, so `targets` has an entry for each slot.
      out.targets.emplace_back(s.channel, Point{x0, cy});
      ry += 26;
    }
    // The bottom band: the looks as chips and the render time.
    const float band_top = rect.max.y - 34, by = band_top + 17;
    d->AddLine(vec({x0, band_top}), vec({x1, band_top}), colour(p.hairline), 1);
    const auto* status = status_of(view, mix.name);
    // The chips' right limit. It moves in to the left edge of the render time when there is one.
    float right = x1 - 12;
    if (status && status->time) {
      const auto [words, slow] = vi::render_words(*status->time);
      const Rect t = tf::text(d, {2, 1}, Type::Small, words, {x1 - 12, by}, slow ? p.danger : p.ink_muted);
      right = t.min.x;
    }
    if (mix.shaders.empty()) tf::text(d, {0, 1}, Type::Small, "No shaders", {x0 + 14, by}, p.ink_muted);
    float x = x0 + 14;
    for (std::size_t i = 0; i < mix.shaders.size(); ++i) {
      const auto& look = mix.shaders[i];
      // Stays null until the chain reports on this look, and the label is then the look's own
      // name. Should names repeat in the status, the last one counts.
      const zelmor_api::shaders::ShaderStatus* ran = nullptr;
      if (status)
        for (const auto& s : status->shaders)
          if (s.name == look.name) ran = &s;
      const std::string label = ran && ran->title ? *ran->title : look.name;
      const float w = std::min(tf::width(Type::Small, label) + 14, 112.0F);
      // The count includes the look that did not fit: stopping at index 3 of 8 writes "+5".
      if (x + w > right - 4) {
        tf::text(d, {0, 1}, Type::Small, fmt::format("+{}", mix.shaders.size() - i), {x, by}, p.ink_muted);
        break;
      }
      const Rect chip{{x, by - 10}, {x + w, by + 10}};
      const Sensed s = sense(fmt::format("look:{}:{}", mix.name, look.name), chip);
      const bool problem = ran && ran->error;
      // The live amount, where there is one, wins over the set one. An error is shown before the
      // amount is looked at. Otherwise 0.003 is below 1/256 and gets dashes, while 0.004 gets a
      // filled chip.
      const float amount = look.live_amount.value_or(look.amount);
      kit::Rgba ink = p.ink;
      if (problem) {
        d->AddRectFilled(vec(chip.min), vec(chip.max), colour(p.danger_line), 5);
        ink = p.danger;
      } else if (amount < 1.0F / 256) {
        dashed(d, chip, s.hovered ? p.ink : p.ink_muted);
        ink = p.ink_muted;
      } else {
        d->AddRectFilled(vec(chip.min), vec(chip.max), colour(s.hovered ? p.surface : p.control_fill), 5);
      }
      tf::text(d, {0, 1}, Type::Small, cut_to(Type::Small, label, w - 12), {x + 7, by}, ink);
      if (s.hovered) {
        const std::string tip = fmt::format("{}: click for {}\u2019s shaders", label, mix.name);
        kit::whole_tip(tip);
      }
      if (s.clicked) out.keep = mix.name;
      x += w + 6;
    }
  }
  // The card as a whole, under its chips (which, sensed first, keep their clicks).
  const Sensed whole = sense(fmt::format("video-mix-card:{}", mix.name), rect);
  // `out` is shared by all the cards, so a look clicked on this card or an earlier one holds
  // `toggle` back.
  if (whole.clicked && !out.keep) out.toggle = mix.name;
  out.held.push_back({mix.name, rect, whole.drag_started});
}

}  // namespace

// 60 is a folded card of 48 and the gap of 12 that `cards` leaves. With a height of 166 at top 100
// and one card after it, a bottom of 326 leaves exactly 60 and it unfolds; a bottom of 300 leaves
// 34 and it folds to 48.
float fitted_height(bool folded, std::size_t slots, float top, std::size_t after, float rows_bottom) {
  const float h = vi::card_height(folded, slots);
  if (folded) return h;
  return rows_bottom - (top + h) >= 60 * static_cast<float>(after) ? h : 48;
}

Drawn cards(const frame::Frame& frame, const Around& around) {
  const kit::Palette p = kit::Palette::installed();
  const auto& view = frame.view;
  ImDrawList* d = ImGui::GetWindowDrawList();
  Drawn out;
  out.bottom = around.below;
  const float start = around.below + 16;
  // `show_video` brings the header even when there are no mixes, so that `add_button` can offer
  // the first one.
  const bool header = around.input_rows && (around.show_video || !view.video_mixes.empty()) &&
                      around.rows_bottom - start >= 88;
  float y = start;
  if (header) {
    tf::text(d, {0, 1}, Type::Caption, "Video mixes", {around.x0 + 4, start + 20}, p.ink_muted);
    y = start + 44;
    // What follows starts under the header.
    out.bottom = y - 12;
    out.header = true;
  }
  const std::size_t n = view.video_mixes.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& mix = view.video_mixes[i];
    // Even a folded card needs 48. The mixes from here on are not drawn and leave no wire ends or
    // `held` entries.
    if (y + 48 > around.rows_bottom) break;
    const float h = fitted_height(around.folded, mix.inputs.size(), y, n - i - 1, around.rows_bottom);
    card(frame, around, mix, y, h, out);
    // `bottom` stops at the card's edge, without the gap that `y` takes in for the next card.
    out.bottom = y + h;
    y += h + 12;
  }
  return out;
}

void add_button(const frame::Frame& frame, const Around& around, float last, Drawn& drawn) {
  if (!drawn.header) return;
  const kit::Palette p = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float top = last + 10;
  const kit::Point size = kit::button::size(kit::ButtonKind::Quiet, "+ Video mix");
  const Rect r{{around.x0 + 4, top}, {around.x0 + 4 + size.x, top + 26}};
  // Returning before `bottom` is changed leaves no space reserved for a button that is not drawn.
  if (r.max.y > around.rows_bottom) return;
  drawn.bottom = r.max.y;
  const Sensed s = sense("add-video-mix", r);
  kit::button::paint(d, r, kit::ButtonKind::Quiet, "+ Video mix", false, s.hovered, false, p);
  if (s.hovered) ImGui::SetTooltip("A video mix: inputs and their shaders, for a video output to show");
  if (s.clicked) {
    // The name is picked against the mixes in this frame's view: with "Video 1" taken, the next is
    // "Video 2". The mix itself is only queued, and `made` tells the caller which name to expect.
    const std::string name = ::zelmor::shaders::edit::free_mix_name("Video 1", frame.view.video_mixes);
    frame.pending.emplace_back(op::NewVideoMix{name, {}, std::nullopt});
    drawn.made = name;
  }
}

}  // namespace zelmor::gui::video_cards
