/*
 * Draws the kit's controls and turns the toolkit's mouse state into responses. The interactive
 * ones lay an invisible toolkit button, read hover, press and release from it, update the caller's
 * value and then paint, so a change shows in the same frame. The `paint` functions, the level bar
 * and the live dots take their state as arguments and keep none. The fader is the exception in
 * keeping state between frames: it stores its drag and click in the window's storage and leaves
 * the arithmetic to `meter::gain_control`.
 */
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "platform/desktop/open.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::gui::kit {

using detail::colour;
using detail::vec;

namespace {

void fill(ImDrawList* p, Rect r, Rgba c, float radius) {
  if (c.a == 0) return;
  p->AddRectFilled(vec(r.min), vec(r.max), colour(c), radius);
}
// A 1-point outline inside the rectangle's edge.
void outline(ImDrawList* p, Rect r, Rgba c, float radius, float width = 1) {
  // A stroke is centred on its path, so the path moves in by half the width and the corner radius
  // shrinks with it.
  const float h = width / 2;
  p->AddRect(ImVec2(r.min.x + h, r.min.y + h), ImVec2(r.max.x - h, r.max.y - h), colour(c), std::max(radius - h, 0.0F),
             0, width);
}
void disc(ImDrawList* p, Point c, float r, Rgba col) { p->AddCircleFilled(vec(c), r, colour(col), 0); }

// dB rounded to a tenth, halves away from zero.
double tenths(float gain) { return std::round(20.0 * std::log10(static_cast<double>(gain)) * 10.0) / 10.0; }

// Zero would come out with a minus sign, so callers handle it first. The minus is U+2212, not a
// hyphen.
std::string signed_tenths(double db) {
  if (db > 0) return fmt::format("+{:.1f}", db);
  return fmt::format("\u2212{:.1f}", -db);
}

// What one button looks like in one state. An empty `fill` or `outline` means that part is not
// painted.
struct Look {
  float radius = 0;
  std::optional<Rgba> fill;
  std::optional<Rgba> outline;
  Type type = Type::Body;
  Rgba text;
};

// Pressed wins over hover where a kind uses `normal`; Quiet, Tag and Segment do not use it. `on`
// matters to Segment, Mute, Solo and Record, whose lit looks ignore hover and press.
Look look(ButtonKind kind, bool on, bool hover, bool pressed, const Palette& p) {
  const auto normal = [&](Rgba base) { return pressed ? p.surface : hover ? hovered(base) : base; };
  switch (kind) {
    case ButtonKind::Filled: return {8, normal(p.control_fill), {}, Type::Body, p.ink_bright};
    case ButtonKind::Outline: return {8, normal(p.ground), p.hairline, Type::Body, p.ink_bright};
    case ButtonKind::Quiet: return {0, {}, {}, Type::Small, hover ? p.ink : p.ink_muted};
    case ButtonKind::Pill: return {11, normal(p.control_fill), {}, Type::Small, p.ink};
    case ButtonKind::Tag: return {4, p.tag_fill, {}, Type::Mono, p.gold};
    case ButtonKind::Segment:
      if (on) return {6, p.surface, {}, Type::Body, p.ink_bright};
      return {6, {}, {}, Type::Body, hover ? p.ink : p.ink_muted};
    case ButtonKind::Mute:
    case ButtonKind::Solo:
      if (on) return {4, kind == ButtonKind::Mute ? p.accent : p.solo_fill, {}, Type::Mono, p.ground};
      return {4, normal(p.faint), p.hairline, Type::Mono, p.ink_muted};
    case ButtonKind::Glyph: return {6, normal(p.wash), {}, Type::Heading, p.ink};
    case ButtonKind::Record:
      if (on) return {8, p.rec_fill, {}, Type::Mono, p.ground};
      return {8, normal(p.ground), p.hairline, Type::Body, p.ink_bright};
  }
  return {};
}

}  // namespace

namespace button {

// Each label is measured in the type that `look` gives the kind, so the two have to change
// together. Record is measured in Body in both states although it is lit in Mono, which keeps its
// size steady when it toggles. Mute, Solo and Glyph are fixed squares, whatever the label.
Point size(ButtonKind kind, std::string_view label) {
  switch (kind) {
    case ButtonKind::Filled:
    case ButtonKind::Outline:
    case ButtonKind::Segment: return {typeface::width(Type::Body, label) + 20, 26};
    case ButtonKind::Quiet: return {typeface::width(Type::Small, label) + 4, 26};
    case ButtonKind::Pill: return {typeface::width(Type::Small, label) + 20, 22};
    case ButtonKind::Tag: return {typeface::width(Type::Mono, label) + 12, 18};
    case ButtonKind::Mute:
    case ButtonKind::Solo:
    case ButtonKind::Glyph: return {20, 20};
    case ButtonKind::Record: return {typeface::width(Type::Body, label) + 38, 26};
  }
  return {0, 0};
}

void paint(ImDrawList* painter, Rect r, ButtonKind kind, std::string_view label, bool on, bool hover, bool pressed,
           const Palette& p) {
  const Look l = look(kind, on, hover, pressed, p);
  if (l.fill) fill(painter, r, *l.fill, l.radius);
  if (l.outline) outline(painter, r, *l.outline, l.radius);
  const Point c = r.centre();
  // Record carries a mark before its label, a square when on and a disc when off. The label starts
  // 26 points in, which with 12 points after it makes the 38 that `size` adds.
  if (kind == ButtonKind::Record) {
    const Point mark{r.min.x + 16, c.y};
    if (on)
      painter->AddRectFilled(ImVec2(mark.x - 4, mark.y - 4), ImVec2(mark.x + 4, mark.y + 4), colour(p.ground), 1);
    else
      disc(painter, mark, 4, p.rec_fill);
    typeface::text(painter, {0, 1}, l.type, label, {r.min.x + 26, c.y}, l.text);
    return;
  }
  typeface::text(painter, {1, 1}, l.type, label, c, l.text);
}

// The label is also the toolkit id, so two buttons with the same label in one id scope would share
// their state. It is pushed as a begin and end pair because a string_view need not end in a zero
// byte.
Response button(ButtonKind kind, std::string_view label, bool on) {
  const Point s = size(kind, label);
  ImGui::PushID(label.data(), label.data() + label.size());
  ImGui::InvisibleButton("button", ImVec2(s.x, s.y));
  ImGui::PopID();
  Response r{detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::IsItemClicked(ImGuiMouseButton_Left),
             ImGui::IsItemHovered(), ImGui::IsItemActive(), false};
  // Replaces the press recorded above: a click counts on release, and only while the pointer is
  // still over the button, so dragging off cancels it.
  r.clicked = ImGui::IsItemDeactivated() && ImGui::IsItemHovered();
  // A button scrolled out of view skips the painting but still leaves its mark and answers the
  // caller.
  if (ImGui::IsItemVisible())
    paint(ImGui::GetWindowDrawList(), r.rect, kind, label, on, r.hovered, r.pressed, Palette::installed());
  marks::mark(label, r.rect);
  return r;
}

Response toggle(std::string_view id, bool& on) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::InvisibleButton("switch", ImVec2(26, 14));
  ImGui::PopID();
  Response r{detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax())};
  r.hovered = ImGui::IsItemHovered();
  // The flip waits for a release over the switch. It happens before the painting, so the knob is
  // drawn on its new side at once.
  r.clicked = ImGui::IsItemDeactivated() && r.hovered;
  if (r.clicked) {
    on = !on;
    r.changed = true;
  }
  if (ImGui::IsItemVisible()) {
    const Palette p = Palette::installed();
    ImDrawList* d = ImGui::GetWindowDrawList();
    fill(d, r.rect, on ? p.accent : p.control_fill, 7);
    const float cy = r.rect.centre().y;
    disc(d, {on ? r.rect.max.x - 7 : r.rect.min.x + 7, cy}, 5, on ? p.ground : p.ink);
  }
  marks::mark(id, r.rect);
  return r;
}

namespace {
// The one body of both salts' buttons.
Rect open_settings_at(Anchor anchor, Point at, std::string_view pane, std::string_view address, const Palette& p) {
  const std::string label = fmt::format("Open {} settings", pane);
  const Point s = size(ButtonKind::Filled, label);
  const Point corner = anchored(anchor, at, s.x, s.y);
  // Placed where it is asked, leaving the area's own flow where it was.
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(vec(corner));
  ImGui::InvisibleButton("open-settings", ImVec2(s.x, s.y));
  const Rect r = detail::rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
  const bool hover = ImGui::IsItemHovered();
  const bool clicked = ImGui::IsItemDeactivated() && hover;
  if (ImGui::IsItemVisible())
    paint(ImGui::GetWindowDrawList(), r, ButtonKind::Filled, label, false, hover, ImGui::IsItemActive(), p);
  ImGui::SetCursorScreenPos(cursor);
  marks::mark(label, r);
  // An empty address makes the click do nothing. A failed opening is logged and not reported to
  // the caller, who gets the rectangle either way.
  if (clicked && !address.empty())
    if (auto opened = ovanti_platform::desktop::open_address(address); !opened)
      logger::warn("zelmor_hub::gui::kit", "gui: {}", opened.error().to_string());
  return r;
}
}  // namespace

// The salt keeps apart buttons that share one id scope, since the body gives its button a fixed
// id.
Rect open_settings(std::string_view salt, Anchor anchor, Point at, std::string_view pane, std::string_view address,
                   const Palette& palette) {
  ImGui::PushID("open-settings");
  ImGui::PushID(salt.data(), salt.data() + salt.size());
  const Rect r = open_settings_at(anchor, at, pane, address, palette);
  ImGui::PopID();
  ImGui::PopID();
  return r;
}

Rect open_settings(std::uint64_t salt, Anchor anchor, Point at, std::string_view pane, std::string_view address,
                   const Palette& palette) {
  ImGui::PushID("open-settings");
  // Hashes the salt's eight bytes as they lie in memory; the toolkit's integer overload takes an
  // int, where salts differing in their upper half could collide.
  ImGui::PushID(static_cast<const char*>(static_cast<const void*>(&salt)),
               static_cast<const char*>(static_cast<const void*>(&salt + 1)));
  const Rect r = open_settings_at(anchor, at, pane, address, palette);
  ImGui::PopID();
  ImGui::PopID();
  return r;
}

}  // namespace button

namespace fader {

std::string db_words(float gain) {
  // Written as a negation so that NaN lands here with zero and negative gains, before the
  // logarithm.
  if (!(gain > 0)) return "\u2212\u221e";
  const double db = tenths(gain);
  // Tested after rounding, so a gain of 0.999 (about −0.009 dB) reads "0.0" without a sign. A gain
  // of 0.5 is −6.02 dB and reads "−6.0".
  if (db == 0) return "0.0";
  return signed_tenths(db);
}

void paint(ImDrawList* d, Rect r, bool label_shown, const Palette& p, float gain) {
  const float cy = r.centre().y;
  // The knob's centre travels between 10 points from either end. `fader` passes the same two ends
  // to `gain_control`; if they differed, the knob would not stay under the pointer.
  const float kx = r.min.x + 10 + zelmor_api::taper::gain_frac(gain) * (r.width() - 20);
  fill(d, {{r.min.x + 4, cy - 2}, {r.max.x - 4, cy + 2}}, p.groove, 2);
  fill(d, {{r.min.x + 4, cy - 2}, {kx, cy + 2}}, label_shown ? p.gold : p.accent, 2);
  const Rect knob{{kx - 6, cy - 11}, {kx + 6, cy + 11}};
  if (label_shown) {
    fill(d, knob.grown(4, 4), faded(p.gold, 46.0F / 255.0F), 10);
    fill(d, knob, p.gold, 6);
  } else {
    fill(d, knob, p.ink_bright, 6);
    d->AddRect(ImVec2(knob.min.x - 0.5F, knob.min.y - 0.5F), ImVec2(knob.max.x + 0.5F, knob.max.y + 0.5F),
               colour(p.ground), 6.5F, 0, 1);
  }
}

// Runs in a fixed order: read the stored drag, build the input, let `gain_control` move the gain,
// store the drag again, work out the gesture's bounds, then paint. The sensitive area includes
// `text_width`, so the number beside the track can be grabbed too, while the returned rectangle
// covers the track alone.
Response fader(std::string_view id, float& gain, std::optional<std::string_view> label, float width,
               float text_width) {
  ImGui::PushID(id.data(), id.data() + id.size());
  ImGui::InvisibleButton("fader", ImVec2(width + text_width, 30));
  // Taken before PopID, so it is particular to this fader. Offsets from it are storage slots: 0
  // the drag's flag, 1 to 3 its floats, 4 the swallow flag, 5 the open click and 6 its time. A new
  // slot has to avoid these.
  const ImGuiID held_id = ImGui::GetID("gain-held");
  ImGui::PopID();
  const ImVec2 at = ImGui::GetItemRectMin();
  const Rect rect{{at.x, at.y}, {at.x + width, at.y + 30}};
  Response r{rect};
  r.hovered = ImGui::IsItemHovered();
  r.pressed = ImGui::IsItemActive();

  // The drag's state lives in the window's storage under the fader's id for
  // exactly one drag: a flag and three floats.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiIO& io = ImGui::GetIO();
  std::optional<meter::Held> held;
  if (storage->GetBool(held_id, false))
    held = meter::Held{storage->GetFloat(held_id + 1), storage->GetFloat(held_id + 2), storage->GetFloat(held_id + 3)};
  const bool was_held = held.has_value();
  // A double click's second press and its release do nothing more.
  const ImGuiID swallow_id = held_id + 4;
  meter::Input in;
  in.double_clicked = ImGui::IsItemHovered() && io.MouseDoubleClicked[0];
  const bool swallowing = storage->GetBool(swallow_id, false);
  // A drag begins once the pointer has moved 2 points with the button down; after that the stored
  // state carries it on, however small the movement.
  const bool dragged = r.pressed && (held || ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0F));
  in.dragging = dragged && !swallowing && !in.double_clicked;
  // A double click acts on its second press, a single click on a release over the fader that ends
  // no drag.
  in.clicked = in.double_clicked || (ImGui::IsItemDeactivated() && !swallowing && !held && r.hovered);
  in.fine = io.KeyShift || io.KeyAlt;
  // With no valid pointer position `in.x` stays empty, and a running drag then keeps both its gain
  // and its held state.
  if (ImGui::IsMousePosValid()) in.x = io.MousePos.x;
  in.press_x = io.MouseClickedPos[0].x;
  const auto moved = meter::gain_control(in, held, rect.min.x + 10, rect.max.x - 10, gain);
  // The flag was read into `swallowing` above, before it is cleared here. On the frame of the
  // release it therefore still suppresses the click, and the next press starts afresh.
  if (in.double_clicked) storage->SetBool(swallow_id, true);
  if (!r.pressed) storage->SetBool(swallow_id, false);
  // Written after `gain_control`, which sets or resets `held` through its reference.
  storage->SetBool(held_id, held.has_value());
  // The drag is the life of its held state: one frame begins it, one ends it.
  r.drag_started = !was_held && held.has_value();
  r.drag_stopped = was_held && !held.has_value();
  if (held) {
    storage->SetFloat(held_id + 1, held->frac);
    storage->SetFloat(held_id + 2, held->x);
    storage->SetFloat(held_id + 3, held->offset);
  }
  if (moved.changed) {
    gain = moved.gain;
    r.changed = true;
  }
  // A click's gesture stays open while a second press could still make it a
  // double click; a new press that is not one, or the time running out,
  // closes it.
  const ImGuiID click_id = held_id + 5;
  const bool click_open = storage->GetBool(click_id, false);
  const float now = static_cast<float>(ImGui::GetTime());
  const bool pressed_anew = ImGui::IsItemActivated() && !in.double_clicked;
  const bool timed_out = !r.pressed && now - storage->GetFloat(click_id + 1) > io.MouseDoubleClickTime;
  // A click that changes the gain opens a gesture, and a double click in time joins it, so both
  // changes count as one. If the first click changed nothing, the double click begins and ends a
  // gesture in one frame. If the reset changes nothing while a click is open, the last branch
  // still closes it.
  if (click_open && (pressed_anew || timed_out)) {
    r.gesture_ended = true;
    storage->SetBool(click_id, false);
  } else if (in.double_clicked && r.changed) {
    r.gesture_began = !click_open;
    r.gesture_ended = true;
    storage->SetBool(click_id, false);
  } else if (in.clicked && r.changed && !in.double_clicked && !click_open) {
    r.gesture_began = true;
    storage->SetBool(click_id, true);
    storage->SetFloat(click_id + 1, now);
  } else if (in.double_clicked && click_open) {
    r.gesture_ended = true;
    storage->SetBool(click_id, false);
  }
  // Merges in the drag's bounds, so a caller can watch one pair of flags for clicks and drags
  // alike.
  r.gesture_began = r.gesture_began || r.drag_started;
  r.gesture_ended = r.gesture_ended || r.drag_stopped;
  // The label gives way to the gain in dB while the fader is pressed or has just changed, so the
  // user sees the number being set.
  const bool shown = label.has_value() && !r.pressed && !moved.changed;
  if (ImGui::IsItemVisible()) {
    const Palette p = Palette::installed();
    ImDrawList* d = ImGui::GetWindowDrawList();
    paint(d, rect, shown, p, gain);
    if (text_width > 0) {
      const Point where{rect.max.x + 8, rect.centre().y};
      if (shown)
        typeface::text(d, {0, 1}, Type::Mono, *label, where, p.gold);
      else
        typeface::text(d, {0, 1}, Type::Mono, db_words(gain), where, p.ink);
    }
  }
  // The mark spans the knob's travel, not the whole track.
  marks::mark(id, {{rect.min.x + 10, rect.min.y}, {rect.max.x - 10, rect.max.y}});
  return r;
}

}  // namespace fader

namespace meter {

// Works out the new gain from one frame's input and keeps the drag in `held`: the knob's fraction,
// the pointer's x and the distance between the two as a fraction. A double click returns to a gain
// of 1, a drag moves the knob, a click jumps to the pointer, and otherwise the gain stands. Apart
// from a drag without a position, which leaves `held` as it was, frames without dragging clear it.
Moved gain_control(const Input& in, std::optional<Held>& held, float x0, float x1, float gain) {
  using zelmor_api::taper::gain_at;
  using zelmor_api::taper::gain_frac;
  // At least 1, so a track with no length does not divide by zero.
  const float w = std::max(x1 - x0, 1.0F);
  const auto result = [&](float to) { return Moved{!(to == gain), to}; };
  if (in.clicked && in.double_clicked) {
    held.reset();
    return result(1.0F);
  }
  if (in.dragging || in.drag_started) {
    if (!in.x) return {false, gain};
    const float x = *in.x;
    const float fa = (x - x0) / w;
    float frac = 0;
    float offset = 0;
    if (held) {
      if (in.fine) {
        // Fine movement is a tenth of the pointer's. With w = 100, x0 = 0 and a knob held at 0.5
        // with x = 50, moving to 70 gives 0.52; the pointer is at 0.7, so the offset is −0.18.
        // Ending fine mode there gives 0.7 − 0.18 = 0.52 again, and the knob does not jump.
        frac = std::clamp((x - held->x) / w * 0.1F + held->frac, 0.0F, 1.0F);
        offset = frac - fa;
      } else {
        frac = std::clamp(fa + held->offset, 0.0F, 1.0F);
        offset = held->offset;
      }
    } else if (in.fine) {
      // Measured from the press rather than from the present x, so the movement that it took to
      // start the drag counts as well. The knob starts from the current gain instead of jumping to
      // the pointer.
      const float from = in.press_x.value_or(x);
      frac = std::clamp((x - from) / w * 0.1F + gain_frac(gain), 0.0F, 1.0F);
      offset = frac - fa;
    } else {
      // A plain drag begins by bringing the knob to the pointer, with no offset.
      frac = std::clamp(fa, 0.0F, 1.0F);
    }
    held = Held{frac, x, offset};
    return result(gain_at(frac));
  }
  held.reset();
  if (in.clicked && in.x) return result(gain_at((*in.x - x0) / w));
  return {false, gain};
}

std::string gain_words(float gain) {
  if (!(gain > 0)) return "\u2212\u221e dB";
  const double db = tenths(gain);
  if (db == 0) return "0 dB";
  return signed_tenths(db) + " dB";
}

std::string rate_words(float rate) {
  // Below 0.05 one decimal would read "0.0", so it becomes "0/s", as do NaN, infinity and negative
  // rates. From 0.95 whole numbers take over: 0.9 reads "0.9/s" and 0.96 reads "1/s", not "1.0/s".
  if (!std::isfinite(rate) || rate < 0.05F) return "0/s";
  if (rate < 0.95F) return fmt::format("{:.1f}/s", rate);
  return fmt::format("{:.0f}/s", rate);
}

}  // namespace meter

namespace level {

namespace {
// Maps −60 to 0 dB onto 0 to 1: an amplitude of 0.1 is −20 dB and gives 40 / 60, about 0.67. Zero,
// negative and NaN values give 0.
float scale(float v) {
  if (!(v > 0)) return 0;
  return std::clamp((20.0F * std::log10(v) + 60.0F) / 60.0F, 0.0F, 1.0F);
}
Rgba mix(Rgba a, Rgba b, float t) {
  const auto m = [t](std::uint8_t x, std::uint8_t y) {
    return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
  };
  return {m(a.r, b.r), m(a.g, b.g), m(a.b, b.b), m(a.a, b.a)};
}
}  // namespace

void bar_only(ImDrawList* d, Rect r, bool peak_mark, const Palette& p, float lvl, float peak) {
  const float W = r.width();
  const float h = r.height();
  const float cy = r.centre().y;
  const float radius = std::round(h / 2);
  fill(d, r, p.groove, radius);
  // A peak under 0.001, which is −60 dB, or a NaN peak leaves the empty groove, whatever the level
  // says.
  if (!(peak >= 0.001F) || W <= 0) return;
  // Keeps the bar at least as long as it is high, so its rounded ends have room.
  const float b = std::max(scale(lvl), h / W);
  // The colour turns from accent to warning between 0.8 and 0.95 of the length, which on this
  // scale is −12 to −3 dB.
  const auto amber = [&](float at) { return mix(p.accent, p.warn, std::clamp((at - 0.8F) / 0.15F, 0.0F, 1.0F)); };
  if (b <= 0.8F) {
    fill(d, {{r.min.x, r.min.y}, {r.min.x + b * W, r.max.y}}, p.accent, radius);
  } else {
    const float x80 = r.min.x + 0.8F * W;
    const float end = r.min.x + b * W;
    // Where the gradient stops and the rounded cap takes over, in the colour reached there. With W
    // = 200, h = 6 and b = 0.9, the bar ends at 180 and the gradient runs from 160 to 177. The
    // pieces overlap by h / 2 and are painted left to right, so the gradient covers the accent
    // piece's rounded end.
    const float x2 = std::max(x80, end - h / 2);
    const Rgba c = amber((x2 - r.min.x) / W);
    fill(d, {{r.min.x, r.min.y}, {x80 + h / 2, r.max.y}}, p.accent, radius);
    d->AddRectFilledMultiColor(ImVec2(x80, r.min.y), ImVec2(x2, r.max.y), colour(p.accent), colour(c), colour(c),
                               colour(p.accent));
    fill(d, {{x2 - h / 2, r.min.y}, {end, r.max.y}}, c, radius);
  }
  if (peak_mark) {
    const float pk = scale(peak);
    // The peak tick appears only when it stands more than 6 points beyond the bar's end, so the
    // two do not merge.
    if ((pk - b) * W > 6) {
      const Rgba m = amber(pk);
      const Rgba c = m == p.accent ? p.live_dot : m;
      const float x = r.min.x + pk * W;
      fill(d, {{x - 1, cy - (h + 4) / 2}, {x + 1, cy + (h + 4) / 2}}, c, 1);
    }
  }
}

Rect paint(ImDrawList* d, Rect r, bool clipped, bool peak_mark, const Palette& p, float lvl, float peak) {
  const float cy = r.centre().y;
  const Point dc{r.max.x - 7, cy};
  const Rect dot{{dc.x - 4, cy - 4}, {dc.x + 4, cy + 4}};
  // The bar stops 21 points short: 14 for the clip lamp's backing and 7 of space. The returned
  // rectangle is the lamp's and is the same whether clipped or not.
  bar_only(d, {{r.min.x, cy - 3}, {r.max.x - 21, cy + 3}}, peak_mark, p, lvl, peak);
  if (clipped) {
    fill(d, {{dc.x - 7, cy - 7}, {dc.x + 7, cy + 7}}, p.danger_bg, 4);
    fill(d, dot, p.danger, 2);
  } else {
    fill(d, dot, p.groove, 2);
  }
  return dot;
}

}  // namespace level

namespace live {

// Strokes run at r − g / 2, so their outer edge lies at `r`, level with the filled states. A given
// ring is painted first as a larger disc beneath and takes the place of state 0's halo.
void dot(ImDrawList* d, std::uint8_t state, std::optional<Rgba> ring, const Palette& p, Point c, float r) {
  const float g = std::max(0.3F * r, 1.25F);
  if (ring) disc(d, c, r + 2, *ring);
  switch (state) {
    case 0:
      if (!ring) disc(d, c, 1.8F * r, p.live_halo);
      disc(d, c, r, p.live_dot);
      break;
    case 1: d->AddCircle(vec(c), r - g / 2, colour(p.idle_ring), 0, g); break;
    case 2:
      for (int i = 0; i < 4; ++i) {
        // A quarter turn is 1.5708 and a dash 0.9308, leaving gaps of 0.64. Starting half a gap
        // in, at 0.32, centres the gaps on the horizontal and vertical axes.
        const float a0 = 0.32F + static_cast<float>(i) * std::numbers::pi_v<float> / 2;
        d->PathArcTo(vec(c), r - g / 2, a0, a0 + 0.9307964F, 6);
        d->PathStroke(colour(p.idle_ring), 0, g);
      }
      break;
    case 3: disc(d, c, r, p.danger); break;
    default: disc(d, c, r, p.gold); break;
  }
}

// Four dots 14 points apart. When not running they are open rings and `current` is ignored. While
// running with `current` = 2, the first two show as passed, the third is gold with a halo and the
// fourth is still to come; a value of 4 or more shows four passed dots.
void beat(ImDrawList* d, bool running, std::uint8_t current, const Palette& p, Point first) {
  for (int i = 0; i < 4; ++i) {
    const Point c{first.x + 14.0F * static_cast<float>(i), first.y};
    if (!running) {
      d->AddCircle(vec(c), 3.5F, colour(p.ink_muted), 0, 1.25F);
    } else if (i == current) {
      disc(d, c, 9, faded(p.gold, 52.0F / 255.0F));
      disc(d, c, 6, p.gold);
    } else {
      disc(d, c, 3.5F, i < current ? p.olive : p.hairline_strong);
    }
  }
}

}  // namespace live
}  // namespace zelmor::gui::kit
