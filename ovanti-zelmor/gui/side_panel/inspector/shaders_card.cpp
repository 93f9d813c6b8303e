/*
 * Draws one shader's card in the chain and turns its clicks, drags and sliders into queued
 * operations. card() first measures the messages, since they decide the height it claims, then
 * places the parts at fixed offsets in the claimed rectangle, passing them a shared Card. What is
 * open, dragged, held or driven is kept in the sh::Shaders shared with the rest of the section, so
 * a change made by one card is seen by those drawn after it. The returned outcome says whether
 * "Before" is held and where the drive editor should be anchored.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/ink.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/shaders.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/shaders_ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::inspector::shaders {

namespace sh = gui::shaders;
namespace ps = zelmor_api::shaders::param_source;
namespace tf = kit::typeface;
using kit::Rect;
using kit::Type;

// Claims an item at `r` and puts the cursor back, so parts can be laid over a card without pushing
// down what follows. The claimed item remains ImGui's last one, which lets callers ask right away
// whether it was activated or let go.
parts::Sensed hit(std::string_view id, Rect r, bool click) {
  const ImVec2 back = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(ink::v(r.min));
  parts::Sensed s = parts::claim(id, r.width(), r.height(), click);
  ImGui::SetCursorScreenPos(back);
  return s;
}

void tip(const parts::Sensed& s, std::string_view text) {
  if (s.hovered) kit::whole_tip(text);
}

// `fill` is used only when `filled` is set, while the outline is drawn in both cases. The returned
// rectangle is that of the text, not of the pill.
Rect pill_text(ImDrawList* d, Rect r, std::string_view text, kit::Rgba fill, bool filled, kit::Rgba outline,
               kit::Rgba ink_colour, float radius) {
  if (filled) ink::fill(d, r, fill, radius);
  ink::outline(d, r, outline, radius);
  return tf::text(d, {1, 1}, Type::Small, text, r.centre(), ink_colour);
}

namespace {

ImDrawList* painter() {
  return ImGui::GetWindowDrawList();
}

void mark(std::string_view look, std::string_view element, Rect r) {
  kit::marks::mark(fmt::format("shader:{}:{}", look, element), r);
}

// The floor of 8 keeps a narrow panel from passing a negative width: at a card width of 50,
// trouble text would ask for -8.
std::vector<std::string> wrapped(std::string_view text, float width) {
  return tf::wrap_words(Type::Small, text, std::max(width, 8.0f));
}

void cross(ImDrawList* d, kit::Point c, float half, kit::Rgba colour, float width) {
  ink::line(d, {c.x - half, c.y - half}, {c.x + half, c.y + half}, colour, width);
  ink::line(d, {c.x - half, c.y + half}, {c.x + half, c.y - half}, colour, width);
}

// A card's place and what every one of its parts reads.
struct Card {
  // Filled by position in card() and valid for that call only, as it holds references and views.
  std::string_view mix;
  const std::string& name;
  const sh::ShaderSlot& slot;
  // Null while the shader has no status. `open` is false then, so code that runs only for an open
  // card may dereference it.
  const sh::ShaderStatus* status;
  const Ink& c;
  const kit::Palette& palette;
  ImDrawList* d;
  // The card's edges in screen coordinates; `cy` is the midline of its header, 22 below the top,
  // and not the centre of the whole card.
  float L, R, T, B, cy;
  // `off` and `skipped` are never both true: the second is set only for a shader whose amount is
  // not already off.
  bool open, off, skipped;
  // The live amount when one is being sent, otherwise the stored one.
  float effective;
};

// The card's lines of trouble and of stray settings, and the heights they take.
struct Extent {
  // A height is zero when its message is absent, so the parts below move up without a special
  // case.
  std::optional<std::string> trouble;
  std::vector<std::string> trouble_lines;
  float trouble_h = 0;
  std::optional<std::string> stray;
  float clear_w = 0;
  std::vector<std::string> stray_lines;
  float unknown_h = 0;
};

// Works on text alone and draws nothing, because card() needs the heights before it can claim its
// rectangle.
Extent measure(const sh::ShaderSlot& slot, const sh::ShaderStatus* status, float width) {
  Extent e;
  e.trouble = sh::trouble(status);
  // The text starts 44 from the left and stops 14 short of the right edge, which makes the 58.
  e.trouble_lines = e.trouble ? wrapped(*e.trouble, width - 58) : std::vector<std::string>{};
  // 16 for each line and 10 below: two lines take 42.
  e.trouble_h = e.trouble ? 16.0f * static_cast<float>(e.trouble_lines.size()) + 10 : 0;
  e.stray = status ? zelmor_api::shaders::unknown_words(slot.file, status->unknown) : std::nullopt;
  e.clear_w = tf::width(Type::Body, "Clear") + 4;
  // Leaves room for the margins of 26 and 14, the "Clear" button and a gap of 10 before it.
  e.stray_lines = e.stray ? wrapped(*e.stray, width - 26 - 14 - e.clear_w - 10) : std::vector<std::string>{};
  // At least 24, the height of the "Clear" button. One line gives 24 and two give 40.
  e.unknown_h = e.stray ? std::max(16.0f * static_cast<float>(e.stray_lines.size()) + 8, 24.0f) : 0;
  return e;
}

void grip(const Card& k, std::size_t index, float chain_top, const sh::Chain& chain, sh::Shaders& state,
          std::vector<op::Op>& ops) {
  const auto& c = k.c;
  const float L = k.L, cy = k.cy;
  const std::string& name = k.name;
  const Rect g{{L + 12 - 7, cy - 18}, {L + 12 + 7, cy + 18}};
  // A single card has nowhere to go, so its grip is claimed without clicks.
  const bool can_drag = chain.size() >= 2;
  const parts::Sensed s = hit("grip", g, can_drag);
  mark(name, "grip", g);
  const kit::Rgba dots = s.hovered ? c.text_soft : c.text_faint;
  for (float dx : {-2.0f, 2.0f})
    for (float dy : {-4.0f, 0.0f, 4.0f})
      k.d->AddCircleFilled(ImVec2(L + 12 + dx, cy + dy), 0.9f, ink::col(dots));
  // IsMouseDragging waits for ImGui's drag threshold, so a plain press on the grip does not start
  // a drag.
  if (can_drag && s.active && ImGui::IsMouseDragging(0)) {
    state.drag = name;
    // Without a valid mouse position the card's own midline is used, which keeps the drop near
    // where the card is.
    const float y = ImGui::IsMousePosValid() ? ImGui::GetIO().MousePos.y : cy;
    state.drop = sh::drop_index(y, chain_top, chain.size());
  }
  // Asks about the grip, still the last item. The name check means that only the card being
  // dragged ends the drag, and that a press that never became one moves nothing.
  if (can_drag && ImGui::IsItemDeactivated() && state.drag == name) {
    state.drag.reset();
    // A drop on the card's own index queues no move.
    if (state.drop != index)
      ops.emplace_back(op::MoveShader{std::string(k.mix), name, static_cast<std::uint32_t>(state.drop)});
  }
}

void power_dot(const Card& k, std::vector<op::Op>& ops) {
  const auto& c = k.c;
  const float L = k.L, cy = k.cy;
  const Rect dot{{L + 30 - 9, cy - 9}, {L + 30 + 9, cy + 9}};
  const parts::Sensed s = hit("on", dot, true);
  mark(k.name, "on", dot);
  // Goes by the stored amount, as the click below does, not by the live one. A shader held at zero
  // live but resting at 0.5 still offers "Turn off".
  tip(s, k.slot.amount >= sh::OFF ? "Turn off" : "Turn on");
  const ImVec2 centre(L + 30, cy);
  // Off or skipped comes first, then running as a filled dot. What is left is a ring: a warning
  // colour when a status says that it is not running, faint when there is no status yet.
  if (k.off || k.skipped)
    kit::live::dot(k.d, 1, std::nullopt, k.palette, {L + 30, cy}, 4);
  else if (k.status && k.status->running)
    k.d->AddCircleFilled(centre, 4, ink::col(c.live));
  else
    k.d->AddCircle(centre, 3.8f, ink::col(k.status ? c.warn : c.text_faint), 0, 1.4f);
  if (s.clicked)
    ops.emplace_back(op::SetShaderAmount{std::string(k.mix), k.name, sh::power_toggled(k.slot.amount)});
}

void remove_cross(const Card& k, bool over_card, std::vector<op::Op>& ops) {
  const Rect x{{k.R - 46, k.cy - 10}, {k.R - 26, k.cy + 10}};
  const parts::Sensed s = hit("remove", x, true);
  mark(k.name, "remove", x);
  tip(s, "Take it off");
  // The button can be hit wherever the mouse is on it, but the cross is drawn only while the mouse
  // is over the card, and turns to the warning colour over the button itself.
  if (s.hovered || over_card) cross(k.d, x.centre(), 3.5f, s.hovered ? k.c.warn : k.c.text_faint, 1.3f);
  if (s.clicked) ops.emplace_back(op::RemoveShader{std::string(k.mix), k.name});
}

// "off", the amount now or the language's badge; where it starts.
float state_word(const Card& k) {
  // The cases are tried in order, so just one thing occupies the right of the header. Its left
  // edge is returned because the title and the clickable header have to end before it.
  const auto& c = k.c;
  const float R = k.R, cy = k.cy;
  if (k.off || k.skipped) {
    const Rect w = tf::text(k.d, {2, 1}, Type::Small, k.skipped ? "off \u00b7 amount 0" : "off", {R - 50, cy},
                            c.text_faint);
    mark(k.name, "off", w);
    return w.min.x;
  }
  // An amount of 0.5 shows as "0.50", highlighted when it is a live one. The language badge takes
  // this place only at full amount.
  if (k.effective < 1) {
    const Rect w = tf::text(k.d, {2, 1}, Type::Mono, fmt::format("{:.2f}", k.effective), {R - 50, cy},
                            k.slot.live_amount ? c.highlight_text : c.text_soft);
    mark(k.name, "amount-now", w);
    return w.min.x;
  }
  const std::string lang = sh::language(k.slot.file);
  const float bw = tf::width(Type::Small, lang) + 12;
  const Rect badge{{R - 48 - bw, cy - 9}, {R - 48, cy + 9}};
  pill_text(k.d, badge, lang, c.track, true, c.line, c.text_soft, 9);
  return badge.min.x;
}

// Whether the chevron was clicked.
bool chevron(const Card& k) {
  const float R = k.R, cy = k.cy;
  const Rect chevron{{R - 14 - 10, cy - 10}, {R - 14 + 10, cy + 10}};
  // Without a status there are no parameters to unfold, so the chevron is neither drawn nor
  // clickable.
  if (!k.status) return false;
  const parts::Sensed s = hit("chevron", chevron, true);
  const ImVec2 m(R - 14, cy);
  if (k.open)
    k.d->AddTriangleFilled(ImVec2(m.x - 4, m.y + 2), ImVec2(m.x + 4, m.y + 2), ImVec2(m.x, m.y - 2),
                           ink::col(k.c.text_soft));
  else
    k.d->AddTriangleFilled(ImVec2(m.x - 4, m.y - 2), ImVec2(m.x + 4, m.y - 2), ImVec2(m.x, m.y + 2),
                           ink::col(k.c.text_soft));
  return s.clicked;
}

void opening(const Card& k, float word_left, bool toggle, sh::Shaders& state) {
  // It stops above the amount bar, which takes the clicks on its own line.
  const Rect area{{k.L + 44 - 6, k.T}, {std::max(k.L + 44, word_left - 4), k.T + 32}};
  const parts::Sensed s = hit("open", area, true);
  mark(k.name, "open", area);
  if (s.clicked || toggle) {
    // From here on show() stops opening the first card by itself; otherwise a card closed by hand
    // would reopen on the next frame.
    state.open_chosen = true;
    // A click on the open card closes it, and one on another card switches to that, since
    // state.open holds a single name.
    if (state.open == k.name)
      state.open.reset();
    else
      state.open = k.name;
  }
}

void trouble_text(const Card& k, const Extent& e) {
  float y = k.T + 38;
  // Starts empty at the first line and grows to the widest line and the last line's bottom, so the
  // mark covers what was really painted.
  Rect painted{{k.L + 44, y}, {k.L + 44, y}};
  for (const auto& line : e.trouble_lines) {
    const Rect l = tf::text(k.d, {0, 0}, Type::Small, line, {k.L + 44, y}, k.c.warn);
    painted.max = {std::max(painted.max.x, l.max.x), l.max.y};
    y += 16;
  }
  mark(k.name, "error", painted);
}

void stray_settings(const Card& k, const Extent& e, std::vector<op::Op>& ops) {
  const auto& c = k.c;
  // Begins below the header and any trouble text, with the same 44 and heights that card() adds up
  // for the total.
  const Rect band{{k.L + 26, k.T + 44 + e.trouble_h}, {k.R - 14, k.T + 44 + e.trouble_h + e.unknown_h}};
  const float bcy = band.centre().y;
  const Rect clear{{band.max.x - e.clear_w, bcy - 12}, {band.max.x, bcy + 12}};
  const parts::Sensed s = hit("clear-unknown", clear, true);
  mark(k.name, "clear-unknown", clear);
  tf::text(k.d, {0, 1}, Type::Body, "Clear", {clear.min.x + 2, bcy}, s.hovered ? c.text : c.text_soft);
  // Centres the block on the band: each line is 16 high, so three lines start 24 above the middle.
  float y = bcy - 8 * static_cast<float>(e.stray_lines.size());
  Rect painted{{band.min.x, y}, {band.min.x, y}};
  for (const auto& line : e.stray_lines) {
    const Rect l = tf::text(k.d, {0, 0}, Type::Small, line, {band.min.x, y}, c.text_hint);
    painted.max = {std::max(painted.max.x, l.max.x), l.max.y};
    y += 16;
  }
  mark(k.name, "unknown", painted);
  // The status cannot be null here, as measure() finds stray settings only when there is one.
  if (s.clicked)
    for (auto& o : sh::clear_unknown(k.mix, k.name, k.status->unknown)) ops.push_back(std::move(o));
}

// The amount bar takes its clicks under an ID of its own, the mix's and the look's,
// and leaves the card's IDs as it found them.
void amount_bar(const Card& k, std::vector<op::Op>& ops) {
  // The bar shows the stored amount and, when present, the live one; dragging edits only the
  // stored amount.
  const auto& c = k.c;
  const auto& slot = k.slot;
  const std::string& name = k.name;
  ImDrawList* d = k.d;
  const Rect bar{{k.L + 26, k.T + 33}, {k.R - 14, k.T + 43}};
  // Takes off exactly the two IDs that card() pushed. They are pushed again in the same order
  // after the bar, since the parameter rows, the footer and card()'s final pops count on them.
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PushID("shader-amount");
  ImGui::PushID(std::string(k.mix).c_str());
  ImGui::PushID(name.c_str());
  const parts::Sensed s = hit("bar", bar, true);
  // Read while the bar is still the last item, before the ID stack is put back.
  const bool started = ImGui::IsItemActivated(), stopped = ImGui::IsItemDeactivated();
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PushID("shader");
  ImGui::PushID(name.c_str());
  mark(name, "amount", bar);
  if (slot.live_amount)
    tip(s, fmt::format("Amount held live at {:.2f}; dragging sets where it rests ({:.2f})", *slot.live_amount,
                       slot.amount));
  else
    tip(s, fmt::format("Amount {:.2f}: 0 off (no pass runs), 1 the full look", slot.amount));
  float resting = slot.amount;
  std::optional<op::Op> edit;
  // `clicked` is included so that a press and release within one frame still sets the amount.
  if ((s.active || s.clicked) && ImGui::IsMousePosValid()) {
    // The floor of 1 avoids a division by zero for a bar without width. The result can lie outside
    // 0 to 1 when the mouse is dragged past an end.
    const float t = (ImGui::GetIO().MousePos.x - bar.min.x) / std::max(bar.width(), 1.0f);
    const float next = sh::amount_at(t);
    // Holding the mouse still gives the same amount again; the threshold keeps that from queuing
    // an operation on each frame.
    if (std::fabs(next - slot.amount) > 0.0001f) edit = op::SetShaderAmount{std::string(k.mix), name, next};
    // Draws the knob at the mouse straight away, while the stored amount still has its old value.
    resting = next;
  }
  // Called without an edit too, because it also has to see where the drag starts and stops.
  column::gestured({started, stopped}, {"{} amount", {name, {}}}, std::move(edit), ops);
  const float my = k.T + 38;
  // Turns an amount into a screen position, clamped to the bar. On a bar from 100 to 300, 0.25
  // lands at 150 and 1.3 at 300.
  const auto at = [&](float v) { return bar.min.x + std::clamp(v, 0.0f, 1.0f) * bar.width(); };
  ink::line(d, {bar.min.x, my}, {bar.max.x, my}, c.trough, 2);
  if (slot.live_amount)
    ink::line(d, {bar.min.x, my}, {at(*slot.live_amount), my}, c.highlight_text, 2);
  else
    ink::line(d, {bar.min.x, my}, {at(resting), my}, c.accent, 2);
  // The knob is hidden only when the shader rests at full amount, is not hovered or dragged and
  // has no live amount; any other state shows it.
  const bool knob = !(resting >= 1 && !s.hovered && !s.active && !slot.live_amount);
  if (knob) {
    if (slot.live_amount) {
      // With a live amount, the hollow ring marks where it rests and the upright bar where it is
      // being held now.
      d->AddCircle(ImVec2(at(resting), my), 3.5f, ink::col(c.text_soft), 0, 1.2f);
      const Rect m{{at(*slot.live_amount) - 1, my - 4}, {at(*slot.live_amount) + 1, my + 4}};
      ink::fill(d, m, c.highlight_text, 1);
      mark(name, "live-amount", m);
    } else {
      d->AddCircleFilled(ImVec2(at(resting), my), 3.5f, ink::col(c.text));
    }
  }
}

// A fixed or controller-driven parameter: its slider and the value it shows.
void param_slider(const Card& k, const sh::ShaderParamStatus& p, const sh::ShaderParam& setting, float y,
                  bool controller, const Context& ctx, std::vector<op::Op>& ops) {
  // The slider works in positions and the chain in the parameter's own units: position_of goes one
  // way, on_range the other.
  const auto& c = k.c;
  const float L = k.L, R = k.R;
  const std::string& name = k.name;
  const bool fixed = !controller;
  const float value = sh::fixed_value(k.slot, p);
  // Being bound is not enough: until a value has come in, the slider shows the fixed value and the
  // text names the control.
  const bool live = controller && setting.live.has_value();
  ImGui::SetCursorScreenPos(ImVec2(L + 110, y - 12));
  const std::string id = fmt::format("shader:{}:param:{}", name, p.name);
  const parts::Slid slid =
      parts::slider_live(live, id, controller ? c.highlight_text : c.accent, k.palette, R - 66 - (L + 110),
                         sh::position_of(p, value), setting.live.value_or(0));
  // Read straight after the slider, while it is still ImGui's last item.
  const bool started = ImGui::IsItemActivated(), stopped = ImGui::IsItemDeactivated();
  if (slid.marker) mark(name, fmt::format("live:{}", p.name), *slid.marker);
  if (live)
    tip(slid.response,
        fmt::format("Live {} from the controller; dragging sets its fixed value ({}), where a "
                    "reset puts it back",
                    sh::value_words(p, sh::on_range(p, *setting.live)), sh::value_words(p, value)));
  const float v = slid.changed ? sh::on_range(p, slid.value) : value;
  std::optional<op::Op> edit;
  // The same value again, as when the mouse rests, queues nothing.
  if (slid.changed && std::fabs(v - value) > 0.0001f)
    edit = op::SetShaderParam{std::string(k.mix), name, p.name, v};
  column::gestured({started, stopped}, {"{} {}", {name, p.name}}, std::move(edit), ops);
  std::string shown;
  kit::Rgba colour = c.text_soft;
  // The number shows the fixed value while it is being dragged, even under a controller, because
  // that is what the drag sets. Otherwise it is the incoming value, or failing that the bound
  // control's name or "Controller".
  if (fixed || slid.changed) {
    shown = sh::value_words(p, v);
  } else if (live) {
    shown = sh::value_words(p, sh::on_range(p, *setting.live));
    colour = c.highlight_text;
  } else {
    shown = sh::bound_word(ctx.controllers, p.action).value_or("Controller");
    colour = c.highlight_text;
  }
  parts::cut(k.d, {2, 1}, Type::Mono, shown, {R - 14, y}, 62, colour);
}

// A parameter driven by a level, OSC or another source: a pill of its words. Whether it was clicked.
bool param_pill(const Card& k, const sh::ShaderParamStatus& p, const sh::ShaderParam& setting, float y,
                bool editing) {
  const auto& c = k.c;
  const float L = k.L, R = k.R;
  ImDrawList* d = k.d;
  const Rect pill{{L + 110, y - 13}, {R - 66, y + 13}};
  const parts::Sensed s = hit(fmt::format("pill:{}", p.name), pill, true);
  mark(k.name, fmt::format("pill:{}", p.name), pill);
  tip(s, "What drives it");
  const bool level = std::holds_alternative<ps::Level>(p.source);
  const bool osc = std::holds_alternative<ps::Osc>(p.source);
  if (level) {
    ink::fill(d, pill, c.base, 8);
    ink::outline(d, pill, c.accent, 8);
  } else if (s.hovered || editing) {
    ink::fill(d, pill, c.card_raised, 8);
    ink::outline(d, pill, c.line, 8);
  } else {
    ink::fill(d, pill, c.track, 8);
  }
  // Sources other than level and OSC get a dot first, which moves their words 12 to the right.
  float text_x = L + 122;
  if (!level && !osc) {
    d->AddCircleFilled(ImVec2(L + 124, y), 3, ink::col(c.highlight_text));
    text_x = L + 134;
  }
  std::string text = sh::source_words(p.source);
  if (setting.range || setting.smooth_ms) text += " \u00b7 " + sh::level_words(setting).first;
  parts::cut(d, {0, 1}, Type::Body, text, {text_x, y}, pill.max.x - 8 - text_x, c.text);
  // The current value is written beside the pill only for a level or an OSC source.
  if (osc || level)
    parts::cut(d, {2, 1}, Type::Mono, sh::value_words(p, p.now), {R - 14, y}, 62, c.text_soft);
  return s.clicked;
}

void param_row(const Card& k, const sh::ShaderParamStatus& p, float y, const Context& ctx, sh::Shaders& state,
               CardOutcome& out, std::vector<op::Op>& ops) {
  const auto& c = k.c;
  const std::string& name = k.name;
  // A copy for this row, read by the lambda below and by the slider or pill.
  const sh::ShaderParam setting = sh::setting_of(&k.slot, p.name);
  const bool editing = state.drive == std::pair{name, p.name};
  // state.drive holds a single pair, so opening one parameter's editor replaces another's. The
  // address field is filled anew on opening, so text typed for a different parameter does not
  // carry over.
  const auto toggle_drive = [&] {
    if (editing) {
      state.drive.reset();
    } else {
      state.drive = std::pair{name, p.name};
      state.osc_text = sh::osc_text_for(setting.source, k.mix, p.name);
    }
  };
  const Rect label{{k.L + 26, y - 15}, {k.L + 106, y + 15}};
  const parts::Sensed ls = hit(fmt::format("drive:{}", p.name), label, true);
  mark(name, fmt::format("drive:{}", p.name), label);
  tip(ls, "What drives it");
  parts::cut(k.d, {0, 1}, Type::Small, sh::words(p.name), {k.L + 26, y}, 76,
             ls.hovered || editing ? c.text : c.text_soft);
  if (ls.clicked) toggle_drive();
  const bool fixed = std::holds_alternative<ps::Fixed>(p.source);
  const bool controller = std::holds_alternative<ps::Controller>(p.source);
  if (fixed || controller) {
    // Fixed and controller-driven values can be dragged in place; for the others the pill itself
    // opens the drive editor, as the label does for all.
    param_slider(k, p, setting, y, controller, ctx, ops);
  } else if (param_pill(k, p, setting, y, editing)) {
    toggle_drive();
  }
  // Compares state.drive afresh instead of using `editing`, which is from before the click. With
  // the old value, a newly opened editor would get no anchor and drive_editor would close it in
  // the same frame.
  if (state.drive == std::pair{name, p.name}) {
    out.drive_open = true;
    // 15 up to the top of the row and 8 more, so the anchor is 23 above its midline.
    out.anchor_y = y - 15 - 8;
  }
}

// "Before" (held while pressed), "Copy to edit" for a read-only look, and the time it takes.
void footer(const Card& k, const sh::Chain& chain, const Context& ctx, sh::Shaders& state, CardOutcome& out,
            std::vector<op::Op>& ops) {
  // Called for open cards only, which is what makes reading `status` without a check valid.
  const auto& c = k.c;
  const float R = k.R, B = k.B;
  const std::string& name = k.name;
  const auto* status = k.status;
  ImDrawList* d = k.d;
  const float fy = B - 19;
  const float bw = tf::width(Type::Small, "Before");
  const Rect before{{k.L + 22, B - 30}, {k.L + 42 + bw, B - 8}};
  const parts::Sensed s = hit("before", before, true);
  mark(name, "before", before);
  tip(s, "Hold: the picture as it comes into this shader");
  // A shader that is off, skipped or not running cannot start a comparison; its pill is drawn
  // faint.
  const bool runs = status->running && !k.off && !k.skipped;
  // The operations are queued once, on the first frame of the press, as state.held is set after
  // that. Only one shader can be held at a time.
  if (s.active && !state.held && runs) {
    for (auto& o : sh::before(k.mix, chain, name)) ops.push_back(std::move(o));
    state.held = name;
  }
  // Reported on each frame of the press. On the first frame without such a report from any card,
  // chain_cards calls let_go.
  out.held = s.active && state.held == name;
  if (out.held)
    pill_text(d, before, "Before \u00b7 held", c.track, true, c.accent, c.text, 11);
  else
    pill_text(d, before, "Before", c.track, false, s.hovered ? c.text_soft : c.line,
              runs ? c.text_soft : c.text_faint, 11);
  // The right end of the pills so far; the time gets what is left after it.
  float last = before.max.x;
  if (sh::read_only(status, ctx.view.read_only_shaders)) {
    const float cw = tf::width(Type::Small, "Copy to edit") + 20;
    const Rect copy{{before.max.x + 8, B - 30}, {before.max.x + 8 + cw, B - 8}};
    const parts::Sensed cs = hit("copy-to-edit", copy, true);
    mark(name, "copy-to-edit", copy);
    tip(cs, "Copy it into your shader library and edit the copy");
    pill_text(d, copy, "Copy to edit", c.track, false, cs.hovered ? c.text_soft : c.line, c.text_soft, 11);
    if (cs.clicked) ops.emplace_back(op::CopySlotToEdit{std::string(k.mix), name, k.slot.file});
    last = copy.max.x;
  }
  if (status->time) {
    const std::string t = status->time->gpu ? fmt::format("{:.2f} ms GPU", status->time->ms)
                                            : fmt::format("{:.2f} ms to encode (CPU)", status->time->ms);
    // Runs from 12 after the last pill to 14 before the card's edge, so the text is cut rather
    // than drawn over a pill.
    const Rect tr = parts::cut(d, {2, 1}, Type::Mono, t, {R - 14, fy}, R - 14 - (last + 12), c.text_faint);
    mark(name, "time", tr);
  }
}

}  // namespace

CardOutcome card(std::string_view mix, std::size_t index, const sh::Look& look, float chain_top,
                 const sh::Chain& chain, const Context& ctx, sh::Shaders& state, const kit::Palette& palette,
                 std::vector<op::Op>& ops) {
  const Ink c(palette);
  const auto& slot = *look.slot;
  const auto* status = look.status;
  const std::string& name = slot.name;
  CardOutcome out;
  ImDrawList* d = painter();

  const float width = parts::room();
  const Extent e = measure(slot, status, width);
  // A card without a status is never open, even if state.open names it.
  const bool open = status != nullptr && state.open == name;
  const std::size_t rows = open ? status->params.size() : 0;
  // 44 for the header and bar, 30 for each parameter and 38 for the footer: an open card with
  // three parameters and no messages is 44 + 90 + 38 = 172 high. The parts use the same numbers,
  // so a change here has to be made there too.
  const float height = e.trouble_h + e.unknown_h + 44 + 30 * static_cast<float>(rows) + (open ? 38 : 0);

  const parts::Sensed whole = parts::claim("", width, height, false);
  // The parts move the cursor about; this is the place below the card that is restored at the end.
  const ImVec2 after = ImGui::GetCursorScreenPos();
  const Rect r = whole.rect;
  // A purely geometric test, so it holds over the card's buttons and sliders too. The false leaves
  // out clipping to the window.
  const bool over_card = ImGui::IsMouseHoveringRect(ink::v(r.min), ink::v(r.max), false);

  ink::fill(d, r, state.drag == name ? c.card_raised : c.card, 10);
  if (status && (e.trouble || !status->running)) ink::outline(d, r, c.warn_line, 10);

  const float effective = slot.live_amount.value_or(slot.amount);
  const bool off = effective < sh::OFF;
  // Kept apart from `off`, so the header can say that it is the shader's own amount that skips it.
  const bool skipped = status && !off && status->skipped_by_own_amount();
  // A shader without a status is drawn like a running one, so its title is not dimmed while
  // nothing is known.
  const bool lit = (status == nullptr || status->running) && !off && !skipped;
  const Card k{mix,     name,    slot,    status,       c,    palette, d,       r.min.x,
               r.max.x, r.min.y, r.max.y, r.min.y + 22, open, off,     skipped, effective};

  ImGui::PushID("shader");
  // The name separates equal part IDs, such as "grip" or "on", between cards. amount_bar pops and
  // restores exactly this pair.
  ImGui::PushID(name.c_str());

  grip(k, index, chain_top, chain, state, ops);
  power_dot(k, ops);
  remove_cross(k, over_card, ops);
  // Comes before the title and the clickable header, which both need to know where this word
  // starts.
  const float word_left = state_word(k);
  const bool toggle = chevron(k);

  const std::string title = status && status->title ? *status->title : name;
  parts::cut(d, {0, 1}, Type::Body, title, {k.L + 44, k.cy}, word_left - 10 - (k.L + 44),
             lit ? c.text : c.text_soft);

  // May change state.open, but `open`, `rows` and the height were fixed above, so the card is
  // finished as it was measured and changes on the next frame.
  if (status) opening(k, word_left, toggle, state);
  if (e.trouble) trouble_text(k, e);
  if (e.stray) stray_settings(k, e, ops);
  amount_bar(k, ops);
  for (std::size_t i = 0; i < rows; ++i) {
    // The midline of a 30 high row, hence the 15. Without messages the first rows are at T + 59
    // and T + 89.
    const float y = k.T + 44 + e.trouble_h + e.unknown_h + 15 + 30 * static_cast<float>(i);
    param_row(k, status->params[i], y, ctx, state, out, ops);
  }
  if (open) footer(k, chain, ctx, state, out, ops);

  ImGui::PopID();
  ImGui::PopID();
  // Puts the next card under this one's claimed rectangle, wherever the last slider left the
  // cursor.
  ImGui::SetCursorScreenPos(after);
  return out;
}

}  // namespace zelmor::gui::inspector::shaders
