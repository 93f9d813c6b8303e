/*
 * Draws the effects of one chain: a card for each slot, the button and picker that add a plug-in,
 * and the summed delay. The state that lasts between frames, such as the open card, the drag, the
 * learn bars and the picker, lives in Effects, which the host lends; edits go to the frame's
 * pending ops. For each frame, bars of closed editors are dropped first, then the cards are drawn
 * from top to bottom. A card updates its bar before it claims its height, and draws the bar before
 * the parameter rows, since the rows show what the bar is waiting for.
 */
#include "ovanti-zelmor/gui/side_panel/plugins/effects.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/draw.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/ink.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::plugins {

namespace {

using kit::Point;
using kit::Rect;
using kit::Type;
using zelmor_api::plugins::PluginStatus;
namespace tf = kit::typeface;
namespace d = draw;

using draw::kLeftCentre;
using draw::kRightCentre;
using draw::kLeftBottom;
using draw::kLeftTop;
// The grip's rows: 44 points of header and 8 of spacing, whatever a card's height.
constexpr float kPitch = 52;

// Anything that isn't CLAP reads as VST3.
std::string_view format_word(PluginFormat f) { return f == PluginFormat::clap ? "CLAP" : "VST3"; }

void tip(bool hovered, std::string_view text) {
  if (hovered) kit::whole_tip(text);
}

// A slider over 0..1 across `r`: the new position while pressed.
struct Slid {
  d::Hit hit;
  // Set only on frames in which the pointer drives the slider, so an empty value means there is
  // nothing to send.
  std::optional<double> value;
};
// Maps the pointer to 0..1 along a track inset 7 points at each end to leave room for the knob.
// For a rect from x 0 to 114 the track runs from 7 to 107, and a pointer at 57 gives 0.5.
Slid slider(std::string_view id, Rect r, double value, kit::Rgba fill, const ink::Ink& c, std::string_view mark) {
  Slid out{d::sense(id, r, mark), std::nullopt};
  const float a = r.min.x + 7, b = r.max.x - 7;
  // The clamp and the zero for NaN serve the drawing alone; they are not reported as a new value.
  double shown = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0);
  // A press moves it on the frames it is held; a click within one frame once.
  if ((out.hit.active || (out.hit.clicked && out.hit.started)) && ImGui::IsMousePosValid() && b > a) {
    shown = std::clamp((ImGui::GetIO().MousePos.x - a) / (b - a), 0.0f, 1.0f);
    // The pointer's position is both drawn and returned, so the knob follows at once without
    // waiting for the edit to come back.
    out.value = shown;
  }
  const float cy = r.centre().y;
  const float knob = a + static_cast<float>(shown) * (b - a);
  ImDrawList* p = d::painter();
  ink::fill(p, {{r.min.x, cy - 2}, {r.max.x, cy + 2}}, c.track, 2);
  ink::fill(p, {{r.min.x, cy - 2}, {knob, cy + 2}}, fill, 2);
  const Rect k{{knob - 6, cy - 11}, {knob + 6, cy + 11}};
  ink::fill(p, k, c.text, 6);
  ink::outline(p, k, c.base, 6);
  return out;
}

// The title is drawn first because its width decides how much room the note gets, less a gap of 12
// points.
void label(std::string_view title, std::optional<std::string_view> note, const ink::Ink& c) {
  const Rect r = d::claim(d::room(), 16);
  const float cy = r.centre().y;
  const Rect cap = tf::text(d::painter(), kLeftCentre, Type::Caption, title, {r.min.x, cy}, c.text_faint);
  if (note) d::cut(kRightCentre, Type::Small, *note, {r.max.x, cy}, r.max.x - cap.max.x - 12, c.text_faint);
}

// The text is also the widget's id and mark, so two of these in one id scope need different texts.
// An inactive one is still sensed but never reports a click.
bool quiet(std::string_view text, bool active, const ink::Ink& c) {
  const Rect r = d::claim(tf::width(Type::Body, text) + 4, 24);
  const d::Hit h = d::sense(fmt::format("quiet:{}", text), r, text);
  const kit::Rgba colour = !active ? c.text_faint : h.hovered ? c.text : c.text_soft;
  tf::text(d::painter(), kLeftCentre, Type::Body, text, {r.min.x + 2, r.centre().y}, colour);
  return active && h.clicked;
}

void cross(Point m, kit::Rgba colour) {
  ink::line(d::painter(), {m.x - 3.5f, m.y - 3.5f}, {m.x + 3.5f, m.y + 3.5f}, colour, 1.3f);
  ink::line(d::painter(), {m.x - 3.5f, m.y + 3.5f}, {m.x + 3.5f, m.y - 3.5f}, colour, 1.3f);
}

void window_glyph(Point m, kit::Rgba colour) {
  const Rect g{{m.x - 5, m.y - 5}, {m.x + 5, m.y + 5}};
  d::painter()->AddRect(ink::v(g.min), ink::v(g.max), ink::col(colour), 1.5f, 0, 1.2f);
  ink::line(d::painter(), {g.min.x, g.min.y + 3}, {g.max.x, g.min.y + 3}, colour, 1.2f);
}

// One slot's card, steps 6 to 18.
struct Card {
  // These are references to things owned by the caller, so a Card must not outlive the call that
  // builds it.
  Effects& fx;
  const Host& host;
  const frame::Frame& frame;
  const Chain& chain;
  const ink::Ink& c;
  const kit::Palette& palette;
  float list_top;
  std::size_t count;

  // Draws slot s at position j of the chain. The full height is claimed up front and everything
  // after is placed by coordinates inside the card, which leaves the layout cursor below it.
  void operator()(const PluginSlot& s, std::size_t j) {
    auto& ops = frame.pending;
    if (fx.dragging && fx.drop_index == j && *fx.dragging != s.name) {
      // While another card is dragged over this position, a thin strip above the card shows the
      // drop place.
      const Rect strip = d::claim(d::room(), 2);
      ink::fill(d::painter(), strip, c.accent, 1);
      d::advance(6);
    }
    const auto mapped = bar::mapped(s.name, host.controllers);
    // Despite the name, this is true when the card is open and lists its parameters.
    const bool folded = fx.expanded == s.name;
    const std::size_t rows = folded ? s.params.size() : 0;
    PluginBar* bar = nullptr;
    // Learning and comparing need a running plug-in with its editor open, so a card has no bar in
    // other states.
    const bool with_bar = s.status == PluginStatus::ready && s.editor;
    if (with_bar) {
      auto found = std::find_if(fx.bars.begin(), fx.bars.end(), [&](const PluginBar& b) { return b.slot == s.name; });
      if (found == fx.bars.end()) {
        fx.bars.emplace_back(s.name);
        // Adding a bar may move the others in memory, so the iterator is taken afresh afterwards.
        // No bar is added while this pointer is in use.
        found = fx.bars.end() - 1;
      }
      bar = &*found;
      bar->update(s, host.controllers, frame.now, ops);
    }
    const float bar_h = bar == nullptr ? 0.0f : bar->armed ? 70.0f : 40.0f;
    // With an armed bar and three parameters open this gives 44 + 70 + 78 + 6 = 198 points.
    const float height = 44 + bar_h + (folded ? 26.0f * static_cast<float>(rows) + 6 : 0.0f);
    const Rect card = d::claim(d::room(), height);
    const float x0 = card.min.x, x1 = card.max.x, cy = card.min.y + 22;
    const bool ready = s.status == PluginStatus::ready;
    // Loading as the hub starts is no fault: the card waits, quietly.
    const bool loading = s.status == PluginStatus::loading;
    ImDrawList* p = d::painter();
    ink::fill(p, card, fx.dragging == s.name ? c.card_raised : c.card, 10);
    if (!ready && !loading) {
      ink::outline(p, card, c.warn_line, 10);
    } else if (bar != nullptr || folded) {
      ink::outline(p, card, c.line, 10);
    }
    const bool in_card = ImGui::IsMouseHoveringRect(ink::v(card.min), ink::v(card.max));
    // Every card uses the same widget ids, such as "grip" and "bypass"; the slot's name on the id
    // stack tells them apart.
    ImGui::PushID("fx");
    ImGui::PushID(s.name.c_str());

    // Grip.
    const Rect grip{{x0 + 12 - 7, cy - 18}, {x0 + 12 + 7, cy + 18}};
    const auto g = d::sense("grip", grip, fmt::format("fx:{}:grip", s.name));
    for (const float dy : {-4.0f, 0.0f, 4.0f})
      for (const float dx : {-2.0f, 2.0f})
        p->AddCircleFilled({x0 + 12 + dx, cy + dy}, 0.9f, ink::col(g.hovered ? c.text_soft : c.text_faint));
    // A lone slot has nowhere to go, so its grip is drawn but does nothing.
    if (count >= 2) {
      // The 2-point threshold keeps a plain click on the grip from starting a drag.
      if (g.active && ImGui::IsMouseDragging(0, 2)) {
        // With no valid pointer position the card's own header row stands in.
        const float y = ImGui::IsMousePosValid() ? ImGui::GetIO().MousePos.y : cy;
        fx.dragging = s.name;
        fx.drop_index = drop_at(y, list_top, count);
      }
      if (g.stopped) {
        // The exchange ends the drag in any case. It comes back empty when the press never became
        // a drag, and then the old drop_index is ignored; a drop on the card's own place queues
        // nothing either.
        const auto was = std::exchange(fx.dragging, std::nullopt);
        if (was && fx.drop_index != j) ops.emplace_back(op::PluginMove{s.name, fx.drop_index});
      }
    }

    // On/bypass dot.
    const Point dot{x0 + 30, cy};
    const auto on = d::sense("bypass", {{dot.x - 9, cy - 9}, {dot.x + 9, cy + 9}}, fmt::format("fx:{}:bypass", s.name));
    // A slot that isn't ready gets a hollow ring, faint while loading and in the warning colour
    // otherwise.
    if (!ready) {
      p->AddCircle(ink::v(dot), 3.8f, ink::col(loading ? c.text_faint : c.warn), 0, 1.4f);
    } else if (s.bypass) {
      kit::live::dot(p, 1, std::nullopt, palette, dot, 4);
    } else {
      p->AddCircleFilled(ink::v(dot), 4, ink::col(c.live));
    }
    tip(on.hovered, s.bypass ? "Turn on" : "Bypass");
    // The dot is sensed in every state, but a click counts only once the plug-in is ready.
    if (on.clicked && ready) ops.emplace_back(op::PluginBypass{s.name, !s.bypass});

    // Remove cross.
    const Point x_at{x1 - 16, cy};
    const auto rm = d::sense("remove", {{x_at.x - 10, cy - 10}, {x_at.x + 10, cy + 10}},
                             fmt::format("fx:{}:remove", s.name));
    // The cross is painted only with the pointer over the card, though its button is there on
    // every frame.
    if (rm.hovered) {
      cross(x_at, c.warn);
    } else if (in_card) {
      cross(x_at, c.text_faint);
    }
    tip(rm.hovered, "Remove");
    if (rm.clicked) ops.emplace_back(op::PluginUnload{s.name});

    // Right-hand controls; `text_end` is where the name must stop.
    float text_end = x1 - 26;
    const std::string_view fmt_word = format_word(s.plugin.format);
    if (ready) {
      // The controls are laid from right to left, starting at the cross, and each branch leaves
      // text_end at the left edge of what it drew.
      const Point w_at{x_at.x - 21, cy};
      const auto win = d::sense("window", {{w_at.x - 10, cy - 10}, {w_at.x + 10, cy + 10}},
                                fmt::format("fx:{}:window", s.name));
      window_glyph(w_at, win.hovered || s.editor ? c.text : c.text_faint);
      tip(win.hovered, s.editor ? "Close its editor" : "Open its editor");
      if (win.clicked) ops.emplace_back(op::PluginEditor{s.name, !s.editor});
      const float right = w_at.x - 10 - 4;
      if (s.bypass) {
        text_end = tf::text(p, kRightCentre, Type::Small, "bypassed", {right - 2, cy}, c.text_faint).min.x;
      } else {
        text_end = d::badge(fmt_word, right, cy, true, palette).min.x;
      }
    } else if (s.status == PluginStatus::failed) {
      const float right = x_at.x - 10 - 4;
      const Rect word{{right - tf::width(Type::Small, "Retry"), cy - 8}, {right, cy + 8}};
      tf::text(p, kRightCentre, Type::Small, "Retry", {right, cy}, c.text);
      // The touch area is larger than the word by 4 points sideways and 8 up and down.
      const auto retry = d::sense("retry", word.grown(4, 8), fmt::format("fx:{}:retry", s.name));
      tip(retry.hovered, "Load it again, as it was");
      if (retry.clicked) ops.emplace_back(op::PluginRetry{s.name});
      text_end = d::badge(fmt_word, word.min.x - 10, cy, true, palette).min.x;
    } else {
      // A loading or missing plug-in has neither a window button nor a retry, so the badge sits
      // right next to the cross.
      text_end = d::badge(fmt_word, x_at.x - 10 - 2, cy, true, palette).min.x;
    }

    // Name and status.
    // A slot read from a routing that names its plug-in by path alone has
    // neither name nor id until it loads: its slot's name stands in.
    const std::string& name = s.plugin.name ? *s.plugin.name : !s.plugin.id.empty() ? s.plugin.id : s.name;
    // At most one status is shown, and waiting parameters are mentioned only when none of the
    // other three applies.
    std::optional<std::string> status;
    if (s.status == PluginStatus::missing) {
      status = "Not installed \u00b7 settings kept";
    } else if (s.status == PluginStatus::failed) {
      status = fmt::format("Failed \u00b7 {}", s.error.value_or("dry"));
    } else if (s.status == PluginStatus::loading) {
      status = "Loading";
    } else if (s.params_waiting) {
      status = "Behind: parameter changes waiting";
    }
    const float tx = x0 + 44, width = text_end - 10 - tx;
    const kit::Rgba name_ink = ready && !s.bypass ? c.text : c.text_soft;
    // With a status the name sits just above the centre line and the status just below; alone, the
    // name is centred.
    const Rect shown = status ? d::cut(kLeftBottom, Type::Body, name, {tx, cy - 1}, width, name_ink)
                              : d::cut(kLeftCentre, Type::Body, name, {tx, cy}, width, name_ink);
    if (status) d::cut(kLeftTop, Type::Small, *status, {tx, cy + 1}, width, loading ? c.text_faint : c.warn);
    if (!s.params.empty()) {
      // The click area follows the name as it was cut, not the whole header. The row count was
      // fixed earlier, so a click opens or closes the card on the next frame.
      const auto fold = d::sense("open", shown.grown(6, 8), fmt::format("fx:{}:open", s.name));
      if (fold.clicked) fx.expanded = folded ? std::nullopt : std::optional(s.name);
    }

    // Bar.
    if (bar != nullptr)
      show_bar(*bar, s, host.controllers, {{x0, card.min.y + 44}, {x1, card.min.y + 44 + bar_h}}, palette, ops);
    // Read after the bar is drawn, because a click on Learn there ends the wait and the highlight
    // must go with it.
    const bool learning = bar != nullptr && bar->waiting;
    const std::uint32_t learned = bar != nullptr ? bar->touched_param : 0;

    // Parameters.
    for (std::size_t k = 0; k < rows; ++k) {
      const auto& param = s.params[k];
      // The centre of row k. With a 40-point bar the first lies 44 + 40 + 13 = 97 points below the
      // card's top and the second at 123.
      const float rc = card.min.y + 44 + bar_h + 13 + 26.0f * static_cast<float>(k);
      const bool this_one = learning && learned == param.id;
      if (this_one) {
        const Rect h{{tx - 8, rc - 12}, {x1 - 6, rc + 12}};
        ink::fill(p, h, kit::faded(c.highlight, 0.35f), 6);
        ink::outline(p, h, c.highlight_text, 6);
      }
      d::cut(kLeftCentre, Type::Small, param.label, {tx, rc}, 70, this_one ? c.highlight_text : c.text_soft);
      ImGui::PushID("fx-param");
      // The parameter's id, not its row, names the slider, so a held slider stays the same widget
      // if the list changes order.
      ImGui::PushID(static_cast<int>(param.id));
      const auto slid = slider("slider", {{tx + 76, rc - 12}, {x1 - 72, rc + 12}}, param.value, c.accent, c,
                               fmt::format("fx:{}:param:{}", s.name, param.id));
      ImGui::PopID();
      ImGui::PopID();
      // While armed, pressing a slider here starts a wait just as a touch in the plug-in's editor
      // does. The row already waited on is left out, or the wait would begin again with a new
      // snapshot.
      if (bar != nullptr && bar->armed && (slid.hit.started || slid.hit.clicked) && !this_one)
        bar->wait_on(param.id, host.controllers);
      std::optional<op::Op> edit;
      // Changes up to 0.001 are not sent, so holding the slider still doesn't queue an edit on
      // each frame.
      if (slid.value && std::fabs(*slid.value - param.value) > 0.001)
        edit = op::PluginSetParam{s.name, param.id, *slid.value};
      // Called with or without an edit, so the start and the stop of a press are passed on even on
      // frames where the value stays put.
      column::gestured({slid.hit.started, slid.hit.stopped}, {"{} {}", {s.name, param.label}}, std::move(edit), ops);
      // The plug-in's own text wins when it has some; otherwise the number gets two decimals, so
      // 0.5 reads "0.50".
      std::string value = param.text && !param.text->empty() ? *param.text : fmt::format("{:.2f}", param.value);
      bool lit = this_one;
      if (!this_one) {
        // A mapped parameter shows the control that drives it in place of its value. The first
        // mapping found is used, and the row being learned keeps its value.
        const auto m = std::find_if(mapped.begin(), mapped.end(), [&](const auto& x) { return x.param == param.id; });
        if (m != mapped.end()) {
          const auto ctl = std::find_if(host.controllers.begin(), host.controllers.end(),
                                        [&](const auto& x) { return x.name == m->controller; });
          if (ctl != host.controllers.end()) {
            value = bar::control_word(*ctl, m->control);
            lit = true;
          }
        }
      }
      d::cut(kRightCentre, Type::Mono, value, {x1 - 14, rc}, 60, lit ? c.highlight_text : c.text_soft);
    }
    ImGui::PopID();
    ImGui::PopID();
  }
};

}  // namespace

// True while the picker is open or a bar is armed or waiting for a control.
bool Effects::busy() const {
  return picker_open ||
         std::any_of(bars.begin(), bars.end(), [](const PluginBar& b) { return b.armed || b.waiting; });
}

// Keeps the slots' order, which the cards use as their position in the chain. The pointers lead
// into the given vector and hold only while it is unchanged.
std::vector<const PluginSlot*> chain_at(const std::vector<PluginSlot>& slots, const ChainPoint& point) {
  std::vector<const PluginSlot*> out;
  for (const auto& s : slots)
    if (s.point() == point) out.push_back(&s);
  return out;
}

// Slots that aren't running add nothing: running ones of 12 and 5 ms beside a stopped one give 17.
std::uint32_t delay_ms(const std::vector<const PluginSlot*>& chain) {
  std::uint32_t sum = 0;
  for (const auto* s : chain)
    if (s->running()) sum += s->latency_ms;
  return sum;
}

// Turns the pointer's height into a position by the fixed pitch. With the list at 100 and three
// slots, a pointer at 210 gives floor(110 / 52) = 2. Above the list, or for NaN, it is 0; below
// the list it is the last place.
std::uint32_t drop_at(float pointer_y, float list_top, std::size_t slots) {
  if (slots == 0) return 0;
  const float at = std::floor((pointer_y - list_top) / kPitch);
  if (!(at > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(at, static_cast<float>(slots - 1)));
}

// Draws the whole chain. One-time requests, to scroll here or to open the picker, are cleared as
// they are read, so each takes effect on one frame.
void show(const Host& host, const frame::Frame& frame, const Chain& chain) {
  Effects& fx = host.effects;
  const kit::Palette palette = kit::Palette::installed();
  const ink::Ink c(palette);
  const auto slots = chain_at(frame.view.plugins, chain.point);
  // Bars are matched against all the view's plug-ins, not just this chain's, because chains share
  // the same list of bars. Closing an editor thus also discards the slot's stored compare setting
  // and its last learned control.
  std::erase_if(fx.bars, [&](const PluginBar& b) {
    return std::none_of(frame.view.plugins.begin(), frame.view.plugins.end(),
                        [&](const PluginSlot& s) { return s.name == b.slot && s.editor; });
  });
  if (std::exchange(fx.scroll_request, false)) {
    // The cursor is in screen coordinates while the scroll call wants them relative to the window.
    // The aim is 8 points above the title, at the top edge.
    const float y = ImGui::GetCursorScreenPos().y;
    ImGui::SetScrollFromPosY(y - 8 - ImGui::GetWindowPos().y, 0);
  }
  label(chain.title, chain.note, c);
  d::advance(8);
  // Taken after the title and its gap, where the first card begins, since drop_at measures from
  // there.
  const float list_top = ImGui::GetCursorScreenPos().y;
  Card card{fx, host, frame, chain, c, palette, list_top, slots.size()};
  for (std::size_t j = 0; j < slots.size(); ++j) {
    card(*slots[j], j);
    d::advance(8);
  }
  if (slots.empty()) {
    d::hint(chain.point.channel ? "None yet. A chain runs top to bottom, before the gain."
                                : "None yet. A chain runs top to bottom.",
            c.text_faint);
    d::advance(4);
  }
  // Read before the test below, so that a request is used up even when the picker is already open.
  // The button comes first in that test so that it is drawn on every frame.
  const bool asked = std::exchange(fx.open_request, false);
  if ((quiet("+ Add plugin", true, c) || asked) && !fx.picker_open) {
    fx.picker_open = true;
    // A scan is queued each time the picker opens.
    frame.pending.emplace_back(op::PluginScan{false});
  }
  // A new test rather than an else, so the picker already shows on the frame that opens it.
  if (fx.picker_open) {
    const auto answer = modal(fx.picker, host.plugins, host.failures, palette, frame.pending);
    if (answer.plugin) {
      // The chain's point goes along with the choice, so the new plug-in is loaded into the chain
      // whose picker answered.
      frame.pending.emplace_back(op::PluginLoad{chain.point, answer.plugin->path, answer.plugin->id});
      fx.picker_open = false;
    } else if (answer.choice == Choice::closed) {
      fx.picker_open = false;
    }
  }
  // The delay card is left out when the running plug-ins add no latency.
  if (const auto total = delay_ms(slots); total > 0) {
    d::advance(8);
    const Rect r = d::claim(d::room(), 48);
    ImDrawList* p = d::painter();
    ink::fill(p, r, c.card, 10);
    const float mid = r.centre().y;
    tf::text(p, {0, 2}, Type::Body, "Plugin delay", {r.min.x + 14, mid - 1}, c.text);
    tf::text(p, {0, 0}, Type::Small, fmt::format("{} wait to match", chain.others), {r.min.x + 14, mid + 1},
             c.text_faint);
    tf::text(p, kRightCentre, Type::Mono, fmt::format("{} ms", total), {r.max.x - 14, mid}, c.text);
  }
}

// Draws the bar into a strip whose size the card has already claimed, so nothing here moves the
// layout. From the left come the switch and the compare pair, from the right Learn, and the delay
// takes what remains; an armed bar has its learn line underneath.
void show_bar(PluginBar& bar, const PluginSlot& slot, const Controllers& controllers, Rect strip,
              const kit::Palette& palette, std::vector<op::Op>& ops) {
  const ink::Ink c(palette);
  ImDrawList* p = d::painter();
  const float x0 = strip.min.x, x1 = strip.max.x, top = strip.min.y, row = top + 20;
  ink::line(p, {x0 + 12, top + 0.5f}, {x1 - 12, top + 0.5f}, c.line, 1);
  ImGui::PushID("bar");

  // On/off switch.
  const bool on = !slot.bypass;
  const Rect pill{{x0 + 14, row - 9}, {x0 + 46, row + 9}};
  const Rect word = tf::text(p, kLeftCentre, Type::Body, on ? "On" : "Off", {pill.max.x + 7, row}, c.text);
  // The switch reacts over the pill and its word together, which is why the word is drawn before
  // sensing.
  const auto sw = d::sense("on", {pill.min, {word.max.x, pill.max.y}}, fmt::format("fx:{}:bar:on", slot.name));
  ink::fill(p, pill, on ? c.accent : c.track, 9);
  p->AddCircleFilled(on ? ImVec2(pill.max.x - 9, row) : ImVec2(pill.min.x + 9, row), 7,
                     ink::col(on ? c.base : c.text_soft));
  tip(sw.hovered, on ? "Bypass" : "Turn on");
  if (sw.clicked) ops.emplace_back(op::PluginBypass{slot.name, !slot.bypass});

  // The compare pair.
  const float divider = word.max.x + 10;
  ink::line(p, {divider, row - 10}, {divider, row + 10}, c.line, 1);
  // The box is 54 points wide: two sides of 24 and a margin of 3 at each end.
  const Rect box{{divider + 10, top + 7}, {divider + 64, top + 33}};
  ink::fill(p, box, c.base, 7);
  for (const bool b : {false, true}) {
    const Rect side{{box.min.x + 3 + (b ? 24.0f : 0.0f), box.min.y + 3}, {box.min.x + 27 + (b ? 24.0f : 0.0f),
                                                                           box.min.y + 23}};
    const std::string_view letter = b ? "B" : "A";
    const auto h = d::sense(letter, side, fmt::format("fx:{}:bar:{}", slot.name, letter));
    const bool showing = bar.on_b == b;
    if (showing) {
      ink::fill(p, side, c.card_raised, 5);
      // Which setting plays is drawn only as the lit letter: said here too.
      kit::marks::mark(fmt::format("fx:{}:bar:{}:shown", slot.name, letter), side);
    }
    tf::text(p, kit::anchor::centre, Type::Mono, letter, side.centre(), showing ? c.text : c.text_faint);
    tip(h.hovered, "Compare two settings of this plugin");
    // Only the unlit letter acts: switch_side flips to the other setting whichever letter is
    // pressed, so a click on the lit one would leave it.
    if (h.clicked && !showing)
      for (auto& e : bar.switch_side(slot)) ops.push_back(std::move(e));
  }

  // Learn.
  const float lw = tf::width(Type::Body, "Learn") + 36;
  const Rect learn{{x1 - 12 - lw, top + 10}, {x1 - 12, top + 30}};
  const auto l = d::sense("learn", learn, fmt::format("fx:{}:bar:learn", slot.name));
  const kit::Rgba learn_ink = bar.armed ? c.highlight_text : l.hovered ? c.text : c.text_soft;
  ink::fill(p, learn, bar.armed ? kit::faded(c.highlight, 0.6f) : c.base, 7);
  ink::outline(p, learn, bar.armed ? c.highlight_text : c.line, 7);
  const Point ring{learn.min.x + 14, row};
  p->AddCircle(ink::v(ring), 5, ink::col(learn_ink), 0, 1.3f);
  ink::line(p, {ring.x, ring.y - 7.5f}, {ring.x, ring.y - 3.5f}, learn_ink, 1.3f);
  ink::line(p, {ring.x, ring.y + 3.5f}, {ring.x, ring.y + 7.5f}, learn_ink, 1.3f);
  tf::text(p, kLeftCentre, Type::Body, "Learn", {learn.min.x + 25, row}, learn_ink);
  tip(l.hovered, "Touch a parameter, then move a control on a controller");
  if (l.clicked) {
    // Arming and disarming both drop a wait in progress, so a control moved later doesn't complete
    // it. The last learned pair is kept.
    bar.armed = !bar.armed;
    bar.waiting = false;
  }

  // The delay word.
  const std::string delay = slot.status == zelmor_api::plugins::PluginStatus::ready && !slot.bypass
                                ? fmt::format("{} ms", slot.latency_ms)
                            : slot.bypass ? std::string("bypassed")
                                          : std::string("not running");
  // The width is what lies between the compare box and Learn, less 10 points on both sides.
  d::cut(kRightCentre, Type::Mono, delay, {learn.min.x - 10, row}, learn.min.x - 10 - (box.max.x + 10),
         c.text_faint);

  // The learn line.
  if (bar.armed) {
    const float ly = top + 52, lx = x0 + 14;
    const Rect line_area{{lx, ly - 10}, {x1 - 14, ly + 10}};
    kit::marks::mark(fmt::format("fx:{}:bar:line", slot.name), line_area);
    // An id the slot doesn't list is shown as its number, such as "#7".
    const auto words = [&](std::uint32_t id) {
      const auto param = slot.param(id);
      return param ? param->label : fmt::format("#{}", id);
    };
    const auto pill_text = [&](const std::string& text, kit::Rgba fill, kit::Rgba ink_colour) {
      // The pill fits its text with 10 points on each side but never grows past the line; longer
      // text is cut.
      const float w = std::min(tf::width(Type::Small, text) + 20, line_area.width());
      ink::fill(p, {{lx, ly - 10}, {lx + w, ly + 10}}, fill, 10);
      d::cut(kLeftCentre, Type::Small, text, {lx + 10, ly}, w - 20, ink_colour);
    };
    // The line is rebuilt from the controllers' current mappings, not from memory, so it shows a
    // learned control only while that control still drives a parameter of this slot.
    std::optional<std::string> learned_words;
    if (!bar.waiting && bar.learned) {
      const auto ctl = std::find_if(controllers.begin(), controllers.end(),
                                    [&](const auto& x) { return x.name == bar.learned->first; });
      if (ctl != controllers.end())
        for (const auto& m : bar::mapped(slot.name, std::span(&*ctl, 1)))
          if (m.control == bar.learned->second) {
            learned_words = fmt::format("{} \u2190 {}", words(m.param), bar::control_word(*ctl, m.control));
            break;
          }
    }
    // A running wait comes first, then the last mapping learned, then the instruction.
    if (bar.waiting) {
      pill_text(fmt::format("{} \u00b7 now move a control", words(bar.touched_param)), c.highlight_text, c.base);
    } else if (learned_words) {
      pill_text(*learned_words, kit::faded(c.highlight, 0.7f), c.highlight_text);
    } else {
      d::cut(kLeftCentre, Type::Small, "Touch a control in the plugin, then on the controller", {lx, ly},
             line_area.width(), c.text_soft);
    }
  }
  ImGui::PopID();
}

}  // namespace zelmor::gui::plugins
