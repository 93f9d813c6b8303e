/*
 * Draws the editor for one controller's mapping: a scrolling list of its lines, and a panel that
 * changes what the focused line does. What outlasts a frame sits in MappingUi: the selection,
 * search, drag, notice and queued edits. An edit builds a new row list from the Editor's rows and
 * queues it; target_panel moves the queue into the frame's pending operations. The rows being
 * drawn are not touched, so the screen follows the mapping the caller passes next. Draw
 * mapping_list before target_panel, so that edits from the list leave in the same frame.
 */
#include "ovanti-zelmor/gui/control/mapping/ui.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

namespace zelmor::gui::mapping {

namespace {

// One second in the clock's unit, microseconds.
constexpr std::uint64_t kSecond = 1'000'000;
using kit::Point;
using kit::Rect;
using kit::Rgba;
using kit::Type;
using kit::detail::colour;
using kit::detail::vec;

// The readings are unsigned, so a clock that went back would wrap to a huge difference and fire
// every wait at once. It gives 0 instead: since(1'000'000, 5'000'000) is 0, and the wait holds
// until the clock has passed the old reading again.
std::uint64_t since(std::uint64_t now, std::uint64_t at) { return now > at ? now - at : 0; }

// The editor's colours by what they do.
struct Ink {
  Rgba base, inset, card, card_raised, track, line, trough, text, text_soft, text_faint, accent, highlight_text,
      highlight_line, highlight, warn;
  // The braces fill the fields by position: base takes ground, highlight_text takes gold, warn
  // takes danger. The fields share one type, so a field added or moved above without the same
  // change here would swap colours with no compile error.
  static Ink of(const kit::Palette& p) {
    return {p.ground, p.ground_raised, p.faint,  p.surface, p.control_fill, p.hairline,   p.groove, p.ink_bright,
            p.ink,    p.ink_muted,     p.accent, p.gold,    p.olive_deep,   p.tag_fill, p.danger};
  }
};

// What the pointer did to one widget this frame. active lasts while the button is held; released
// is true for the one frame it ends, wherever the pointer is by then; clicked also needs the
// pointer to be still over the widget.
struct Hit {
  bool clicked = false;
  bool hovered = false;
  bool active = false;
  bool released = false;
};

// Senses clicks over `r` under `id`, and records it for the marks.
Hit sense(MappingUi& m, const std::string& id, Rect r) {
  // An ImGui button is placed at the cursor, so the cursor is moved to the rectangle first. It
  // stays moved afterwards, which matters to code that lets ImGui work out a content size.
  ImGui::SetCursorScreenPos(vec(r.min));
  // ImGui asserts on a button with no size, so a rectangle squeezed to nothing still gets one
  // pixel each way.
  ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(1.0F, r.width()), std::max(1.0F, r.height())));
  Hit h;
  h.hovered = ImGui::IsItemHovered();
  h.active = ImGui::IsItemActive();
  h.released = ImGui::IsItemDeactivated();
  // Pressing and then sliding off before letting go cancels the click.
  h.clicked = h.released && h.hovered;
  kit::marks::mark(id, r);
  m.ids.emplace_back(id, r);
  return h;
}

// The anchor says which part of the text sits on `at`: 0 is left or top, 1 the middle, 2 the
// right. The returned rectangle is where the text landed, and callers chain words by starting the
// next at its max.x.
Rect text(ImDrawList* p, kit::Anchor a, Type t, std::string_view s, Point at, Rgba c) {
  return kit::typeface::text(p, a, t, s, at, c);
}

float line_height(Type t) { return kit::typeface::height(t) + 4; }

// Wrapped text from `at`; the height it took.
float wrapped(ImDrawList* p, Type t, std::string_view s, Point at, float width, Rgba c) {
  float y = at.y;
  for (const auto& row : kit::typeface::wrap_words(t, s, std::max(1.0F, width), 6)) {
    text(p, {0, 0}, t, row, {at.x, y}, c);
    y += line_height(t);
  }
  return y - at.y;
}

// An edit on its way: the notice goes, and the hub's answer to it is news
// even when it says what it said last time.
void queue(MappingUi& m, op::Op edit) {
  m.notice.reset();
  m.refusal_seen.reset();
  m.queued.push_back(std::move(edit));
}

// Sends the complete list of rows, not a difference, so a row left out of `rows` is a row removed.
// Build the list from the Editor's rows to carry along those the edit does not concern.
void queue_rows(MappingUi& m, const ControllerInfo& c, Rows rows) {
  queue(m, op::SetControllerMapping{c.name, std::move(rows), false});
}

}  // namespace

// The mapping in hand is asked first, but only when it is this controller's. With the mapping of
// "other" in hand, the controller "desk" falls back to its own default_ flag.
bool plays_default(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping) {
  if (MappingUi::owned(c, mapping)) return mapping->default_;
  return c.default_;
}

std::string head_note(const MappingUi& m, const ControllerInfo& c, const std::optional<ControllerMapping>& mapping) {
  const bool own_default = plays_default(c, mapping);
  if (own_default) {
    if (!c.connected) return "Not plugged in. Its model\u2019s default runs when it is.";
    if (c.model == "launch-control-xl")
      return "Its model\u2019s default: faders are channel gains, the top knobs send to the first OSC output, the "
             "bottom knobs pan, buttons mute and solo. Change anything and it is saved as this machine\u2019s.";
    if (c.model == "midi-fighter-twister")
      return "Its model\u2019s default: bank 1\u2019s top two rows step channel gains, the bottom two pan them, and "
             "a push puts its encoder back (unity, centre). Change anything and it is saved as this machine\u2019s.";
    return "Its model\u2019s default. Change anything and it is saved as this machine\u2019s.";
  }
  // The path is put together for reading only. With folder "/srv/maps", set "gig" and controller
  // "desk" it reads /srv/maps/gig/desk.toml; with no folder and an empty set name, the two
  // fallbacks fill in.
  const std::string path = fmt::format("{}/{}/{}.toml", m.folder.value_or("~/.config/zelmor/mappings"),
                                       m.set_name.empty() ? "default" : m.set_name, c.name);
  return c.connected ? fmt::format("Your mapping, saved on this machine ({}).", path)
                     : fmt::format("Not plugged in. Your mapping is saved on this machine ({}) and runs when it is.", path);
}

namespace {

// A row of the list, laid out before drawing.
struct RowPlan {
  enum class Kind : std::uint8_t { title, line, gap } kind = Kind::gap;
  // Measured from the top of the whole content, before scrolling. mapping_list takes the scroll
  // off when it draws.
  float top = 0;
  float height = 0;
  std::string_view section;
  // Points into the Editor's sections, so a plan must not outlive them. Null for titles and gaps.
  const Line* line = nullptr;
  // Chip and "+ target" boxes relative to the Does column's left and the
  // row's top.
  std::vector<Rect> chips;
  Rect plus;
  // The words of each chip: words[i] goes with chips[i].
  std::vector<std::vector<std::string>> words;
};

}  // namespace

// ---- state ----

void MappingUi::show(const std::string& name) {
  // Showing the same controller again changes nothing, so a repeated call does not lose the
  // selection or the search.
  if (controller == name) return;
  controller = name;
  // These belong to the controller being left: its line, its notice, the place in its list.
  // finding and one_by_one are left as they are.
  selected.reset();
  notice.reset();
  search.clear();
  target_index = 0;
  scroll = 0;
  family.reset();
}

// The mapping in hand may be another controller's, so the names have to match before its rows are
// shown as this controller's or edited.
bool MappingUi::owned(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping) {
  return mapping && mapping->controller == c.name;
}

Rows MappingUi::rows(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping) const {
  if (owned(c, mapping)) return mapping->rows;
  Rows out;
  for (const ControlLive& control : c.controls)
    for (const std::string& action : control.actions)
      out.push_back(MappingRow{control.control, action, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  return out;
}

// Takes the latest refusal and shows it once. A second call with the same words does nothing, so a
// notice cleared meanwhile stays gone. queue() forgets the words seen, so the same refusal of a
// later edit shows again. When the refusal goes away, the notice stays until something else clears
// it.
void MappingUi::heard(const std::optional<std::string>& refusal) {
  if (refusal == refusal_seen) return;
  refusal_seen = refusal;
  if (refusal) notice = refusal;
}

void poll_controllers(MappingUi& m, std::optional<std::uint64_t>& controllers_asked,
                      std::span<const ControllerInfo> controllers, std::uint64_t now, std::vector<op::Op>& pending) {
  const bool any = std::ranges::any_of(controllers, [](const auto& c) { return c.connected; });
  // A tenth of a second while something is plugged in, so that values and moving controls look
  // live; two seconds while there is nothing to follow.
  const std::uint64_t every = any ? kSecond / 10 : 2 * kSecond;
  // With no earlier request the list is asked for at once. The time is noted when asking, not when
  // an answer comes, so a slow answer does not bring extra requests.
  if (!controllers_asked || since(now, *controllers_asked) >= every) {
    pending.push_back(op::ListControllers{});
    controllers_asked = now;
  }
  // The action list keeps its own time in MappingUi, and its wait does not depend on what is
  // plugged in.
  if (!m.actions_asked || since(now, *m.actions_asked) >= 2 * kSecond) {
    pending.push_back(op::ListActions{});
    m.actions_asked = now;
  }
}

// The selected line, or the first line when nothing is selected or the selected address is no
// longer in the list. Null only when there are no lines at all. The pointer is good for as long as
// `sections` is unchanged.
const Line* focused(const std::vector<Section>& sections, const std::optional<std::string>& selected) {
  const Line* first = nullptr;
  for (const Section& s : sections)
    for (const Line& l : s.lines) {
      if (!first) first = &l;
      if (selected && l.address == *selected) return &l;
    }
  return first;
}

// With several controls moving, the line highest in the list wins, whatever order the controller
// reports them in. A folded line counts as moving when one of its members moves.
const Line* moving_line(const std::vector<Section>& sections, const ControllerInfo& controller) {
  for (const Section& s : sections)
    for (const Line& l : s.lines)
      for (const ControlLive& c : controller.controls)
        if (c.moving && std::ranges::any_of(l.members, [&](const auto& mem) { return mem.first == c.control; }))
          return &l;
  return nullptr;
}

// ---- chips ----

float chip_w(const std::vector<std::string>& words, bool with_mark) {
  // Ten pixels of padding on either side, and 18 more for a "×". The separator measured here has
  // to be the one chip() draws, or the words would not fit their box.
  float w = 20 + (with_mark ? 18.0F : 0.0F);
  // size() is unsigned, so without this return the separator count below would wrap on an empty
  // list.
  if (words.empty()) return w;
  for (const auto& word : words) w += kit::typeface::width(Type::Small, word);
  w += static_cast<float>(words.size() - 1) * kit::typeface::width(Type::Small, " \u203A ");
  return w;
}

void chip(ImDrawList* p, Rect rect, const std::vector<std::string>& words, std::optional<Rgba> outline,
          float right_inset) {
  const Ink ink = Ink::of(kit::Palette::installed());
  p->AddRectFilled(vec(rect.min), vec(rect.max), colour(ink.track), 6);
  p->AddRect(vec(rect.min), vec(rect.max), colour(outline.value_or(ink.track)), 6, 0, 1);
  // A chip may be narrower than its words, since callers cap its width. The clip cuts them off
  // right_inset short of the edge, which keeps them from running under the "×".
  p->PushClipRect(vec(rect.min), vec({rect.max.x - right_inset, rect.max.y}), true);
  float x = rect.min.x + 10;
  const float mid = rect.centre().y;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i) x = text(p, {0, 1}, Type::Small, " \u203A ", {x, mid}, ink.text_faint).max.x;
    // The last word, the thing itself, is drawn brighter than the path leading to it.
    x = text(p, {0, 1}, Type::Small, words[i], {x, mid}, i + 1 == words.size() ? ink.text : ink.text_soft).max.x;
  }
  p->PopClipRect();
}

// ---- the list ----

namespace {

// The list's columns.
struct Columns {
  // width is a length; the others are screen x positions, so a row adds no offset of its own to
  // them.
  float left, right, width, now_x, does_x, light_x;
};

// "Move a control to find it" and "Reset to default" at the head's right; how wide the pill is.
float find_and_reset(MappingUi& m, const Editor& e, ImDrawList* p, const Ink& ink, float right, float y) {
  const ControllerInfo& c = e.controller;
  // Stays 0 when unplugged, which tells list_head that the note may use the full width.
  float pill_w = 0;
  float head_right = right;
  if (c.connected) {
    constexpr std::string_view words = "Move a control to find it";
    pill_w = kit::typeface::width(Type::Body, words) + 40;
    const Rect r{{right - pill_w, y}, {right, y + 30}};
    const Hit h = sense(m, "find", r);
    p->AddRectFilled(vec(r.min), vec(r.max), colour(m.finding ? ink.highlight : h.hovered ? ink.card : ink.inset), 15);
    p->AddRect(vec(r.min), vec(r.max), colour(m.finding ? ink.highlight_line : ink.line), 15, 0, 1);
    p->AddCircleFilled(vec({r.min.x + 16, r.centre().y}), 3.5F, colour(ink.highlight_text));
    text(p, {0, 1}, Type::Body, words, {r.min.x + 26, r.centre().y}, m.finding ? ink.highlight_text : ink.text);
    // Clicking a line in the list also turns finding off.
    if (h.clicked) m.finding = !m.finding;
    head_right = r.min.x - 16;
  }
  // Reset is offered only while the controller's own mapping plays. It sits 16 pixels left of the
  // pill, or at the right edge when there is no pill.
  if (!plays_default(c, e.mapping)) {
    constexpr std::string_view label = "Reset to default";
    const float w = kit::button::size(kit::ButtonKind::Quiet, label).x;
    const Rect r{{head_right - w, y + 2}, {head_right, y + 28}};
    const Hit h = sense(m, "reset", r);
    kit::button::paint(p, r, kit::ButtonKind::Quiet, label, false, h.hovered, h.active, kit::Palette::installed());
    // An empty row list together with the reset flag. Without the flag, the same empty list would
    // read as a mapping with no rows.
    if (h.clicked) queue(m, op::SetControllerMapping{c.name, {}, true});
  }
  return pill_w;
}

// "Encoders send": steps or positions.
void encoders_switch(MappingUi& m, const ControllerInfo& c, ImDrawList* p, const Ink& ink, float left,
                     float y) {
  const auto label = text(p, {0, 1}, Type::Small, "Encoders send", {left, y + 13}, ink.text_faint);
  // Both halves take the width of the wider word, so the two positions look equal and the second
  // starts exactly one `seg` after the first.
  const float seg = std::max(kit::typeface::width(Type::Small, "Steps"),
                             kit::typeface::width(Type::Small, "Positions (CC)")) +
                    28;
  const Rect box{{label.max.x + 12, y}, {label.max.x + 12 + 2 * seg + 6, y + 26}};
  p->AddRectFilled(vec(box.min), vec(box.max), colour(ink.card), 8);
  using zelmor_api::control::Encoders;
  for (const auto& [value, word, id] :
       {std::tuple{Encoders::relative, "Steps", "encoders:relative"},
        std::tuple{Encoders::absolute, "Positions (CC)", "encoders:absolute"}}) {
    const float x = box.min.x + 3 + (value == Encoders::relative ? 0 : seg);
    const Rect r{{x, box.min.y + 3}, {x + seg, box.max.y - 3}};
    const Hit h = sense(m, id, r);
    // Needs c.encoders to hold a value; list_head checks that before calling.
    const bool current = *c.encoders == value;
    if (current || h.hovered)
      p->AddRectFilled(vec(r.min), vec(r.max), colour(current ? ink.card_raised : ink.trough), 6);
    text(p, {1, 1}, Type::Small, word, r.centre(), current ? ink.text : ink.text_soft);
    // Clicking the position already in force sends nothing.
    if (h.clicked && !current) queue(m, op::SetControllerEncoders{c.name, value});
  }
}

// The head: the model, find and reset, the note and problems, the encoders, the columns' names. Where the
// rows start.
float list_head(MappingUi& m, const Editor& e, ImDrawList* p, const Ink& ink, const Columns& col, Rect area) {
  const ControllerInfo& c = e.controller;
  const float left = col.left, width = col.width;
  text(p, {0, 0}, Type::Heading, model_name(c.model), {left, area.min.y + 30}, ink.text);
  float y = area.min.y + 30 + line_height(Type::Heading) + 8;
  // From here down y depends on how the texts wrap, so the head has no fixed height.
  const float pill_w = find_and_reset(m, e, p, ink, col.right, y);
  y += 30;
  const float note_w = width - (c.connected ? pill_w + 16 : 0);
  y += wrapped(p, Type::Small, head_note(m, c, e.mapping), {left, y}, note_w, ink.text_soft) + 6;
  // The controller's problem comes first, then the editor's notice. The list needs both pointers
  // to have one type, and the controller is const, so the notice is made const too.
  for (const std::optional<std::string>* problem : {&c.problem, &std::as_const(m.notice)})
    if (*problem) y += wrapped(p, Type::Small, **problem, {left, y}, width, ink.warn) + 6;
  if (c.encoders) {
    y += 4;
    encoders_switch(m, c, p, ink, left, y);
    y += 26;
  }
  y += 14;
  text(p, {0, 0}, Type::Small, "Control", {left, y}, ink.text_faint);
  text(p, {0, 0}, Type::Small, "Now", {col.now_x, y}, ink.text_faint);
  text(p, {0, 0}, Type::Small, "Does", {col.does_x, y}, ink.text_faint);
  text(p, {0, 0}, Type::Small, "Light", {col.light_x, y}, ink.text_faint);
  // This becomes the top of the visible rows, so a notice that appears pushes the list down and
  // shortens it.
  return y + line_height(Type::Small) + 22;
}

// One line's row: its chips of targets flowed into the Does column, and "+ target" after them.
RowPlan plan_line(const Editor& e, const Section& s, const Line& l, float content, float does_w,
                  float plus_w) {
  RowPlan r{RowPlan::Kind::line, content, 46, s.name, &l, {}, {}, {}};
  float fx = 0;
  float fy = 0;
  bool first = true;
  // Sets boxes left to right and starts a new row 32 lower when one does not fit. The very first
  // box stays on the first row however wide it is. In a column of 200, widths 90 and 100 take 0 to
  // 90 and 96 to 196; a third of 60 would start at 202, so it goes to x 0, y 32.
  const auto place = [&](float w) {
    if (!first && fx + w > does_w) {
      fx = 0;
      fy += 32;
    }
    const Rect box{{fx, fy}, {fx + w, fy + 26}};
    fx += w + 6;
    first = false;
    return box;
  };
  for (const Target& t : l.targets) {
    r.words.push_back(target_words(e.names, t, l.positions));
    // A chip is at most as wide as the column; chip() clips what does not fit.
    r.chips.push_back(place(std::min(chip_w(r.words.back(), false), does_w)));
  }
  r.plus = place(plus_w);
  // Room for the rows of boxes plus 20. One row gives 46; two rows give 32 + 26 + 20 = 78.
  r.height = std::max(46.0F, fy + 26 + 20);
  // The boxes were flowed from y 0 and are now moved down to sit in the middle: for two rows (78 -
  // 58) / 2 = 10. "+ target" has to move by the same amount as the chips.
  const float shift = (r.height - (fy + 26)) / 2;
  for (Rect& b : r.chips) b = {{b.min.x, b.min.y + shift}, {b.max.x, b.max.y + shift}};
  r.plus = {{r.plus.min.x, r.plus.min.y + shift}, {r.plus.max.x, r.plus.max.y + shift}};
  return r;
}

// Rows planned before anything is drawn; the height of them all.
float plan_rows(const Editor& e, float does_w, float plus_w, std::vector<RowPlan>& plan) {
  // A running height: each plan gets the sum so far as its top. A section with one line of one row
  // takes 26 + 46 + 4 = 76.
  float content = 0;
  for (const Section& s : e.sections) {
    plan.push_back({RowPlan::Kind::title, content, 26, s.name, nullptr, {}, {}, {}});
    content += 26;
    for (const Line& l : s.lines) {
      RowPlan r = plan_line(e, s, l, content, does_w, plus_w);
      content += r.height;
      plan.push_back(std::move(r));
    }
    plan.push_back({RowPlan::Kind::gap, content, 4, s.name, nullptr, {}, {}, {}});
    content += 4;
  }
  return content;
}

// The wheel over the rows, and, while finding, the moved line scrolled into view.
void scroll_rows(MappingUi& m, const std::vector<RowPlan>& plan, Rect visible, float content) {
  const float visible_h = std::max(0.0F, visible.height());
  if (ImGui::IsMouseHoveringRect(vec(visible.min), vec(visible.max)))
    m.scroll -= ImGui::GetIO().MouseWheel * 40;
  // This comes after the wheel, so while finding, the selected line stays in view however the
  // wheel is turned.
  if (m.finding && m.selected)
    for (const RowPlan& r : plan)
      if (r.line && r.line->address == *m.selected) {
        // Moves by the least needed. With 400 visible and the scroll at 0, a row at 500 of height
        // 46 scrolls to 146, which puts it at the bottom edge.
        if (r.top < m.scroll) m.scroll = r.top;
        else if (r.top + r.height > m.scroll + visible_h) m.scroll = r.top + r.height - visible_h;
      }
  // Last, so that neither the wheel nor a list grown shorter can leave the scroll past the end.
  // Content that fits gives 0.
  m.scroll = std::clamp(m.scroll, 0.0F, std::max(0.0F, content - visible_h));
}

// What a line's controls say now: moving, waiting to pick up, their value.
struct LineNow {
  bool moving = false;
  bool waits = false;
  std::optional<float> value;
};

LineNow line_now(const ControllerInfo& c, const Line& l) {
  LineNow n;
  // A moving control's value is kept apart, because it beats the first value found. If fader/1
  // rests at 0.5 and fader/3 moves at 0.8 in the same folded line, the line shows 0.8.
  std::optional<float> moving_value;
  for (const ControlLive& control : c.controls)
    if (std::ranges::any_of(l.members, [&](const auto& mem) { return mem.first == control.control; })) {
      if (control.moving) {
        n.moving = true;
        if (!moving_value) moving_value = control.value;
      }
      // One member waiting is enough for the line to say so.
      n.waits = n.waits || control.waiting;
      if (!n.value && control.value) n.value = control.value;
    }
  if (moving_value) n.value = moving_value;
  return n;
}

// The Now column: a square for a button, a bar for the rest, a dash when unplugged.
void now_column(const ControllerInfo& c, const Line& l, const LineNow& n, ImDrawList* p, const Ink& ink,
                float now_x, float mid) {
  if (!c.connected) {
    text(p, {0, 1}, Type::Small, "\u2014", {now_x, mid}, ink.text_faint);
    return;
  }
  // Moving beats waiting: a control that does both gets the highlight colour.
  const Rgba indicator = n.moving ? ink.highlight_text : !n.waits ? ink.accent : ink.text_faint;
  if (l.kind == ControlKind::Button) {
    const Rect sq{{now_x + 1, mid - 5}, {now_x + 11, mid + 5}};
    // A button with no value yet looks the same as one that is off.
    p->AddRectFilled(vec(sq.min), vec(sq.max), colour(n.value && *n.value > 0 ? indicator : ink.base), 2);
    p->AddRect(vec(sq.min), vec(sq.max), colour(ink.line), 2, 0, 1);
    return;
  }
  // A waiting line lifts its bar by 7 to leave room for the words under it.
  const float by = n.waits ? mid - 7 : mid;
  const Rect bar{{now_x, by - 1.5F}, {now_x + 80, by + 1.5F}};
  p->AddRectFilled(vec(bar.min), vec(bar.max), colour(ink.trough), 1);
  if (n.value)
    p->AddRectFilled(vec(bar.min), vec({now_x + std::clamp(*n.value, 0.0F, 1.0F) * 80, bar.max.y}),
                     colour(indicator), 1);
  // The filled part of the bar, on its 80 pixels: 0.5 records 40. With no value the mark is still
  // recorded, with no width.
  kit::marks::record("now:" + l.address,
                     Rect{bar.min, {now_x + std::clamp(n.value.value_or(0.0F), 0.0F, 1.0F) * 80, bar.max.y}});
  if (n.waits) text(p, {0, 0}, Type::Small, "waiting to pick up", {now_x, bar.max.y + 4}, ink.highlight_text);
}

// One line's row drawn at `top`; the line clicked, and whether on its "+ target".
void line_row(MappingUi& m, const frame::Frame& f, const ControllerInfo& c, const RowPlan& r, ImDrawList* p,
              const Ink& ink, const Columns& col, Rect visible, float top,
              std::optional<std::string>& clicked, bool& plus_clicked) {
  const Line& l = *r.line;
  const float left = col.left, does_x = col.does_x;
  const Rect box{{left - 16, top}, {col.right + 16, top + r.height - 6}};
  // How much of the row lies inside the visible area. A row showing a pixel or less is drawn but
  // not sensed.
  const float shown_h = std::min(box.max.y, visible.max.y) - std::max(box.min.y, visible.min.y);
  const bool live = shown_h > 1;
  const LineNow n = line_now(c, l);
  Hit row;
  Hit plus;
  const Rect pb{{does_x + r.plus.min.x, top + r.plus.min.y}, {does_x + r.plus.max.x, top + r.plus.max.y}};
  if (live) {
    // "+ target" lies over its row: it is sensed first.
    plus = sense(m, "+ target:" + l.address, pb);
    // The clip pushed by mapping_list applies to drawing, not to the pointer, so the row's sensed
    // area is cut to the visible part here. Otherwise a row half under the head would take clicks
    // meant for the head.
    const Rect clipped{{box.min.x, std::max(box.min.y, visible.min.y)},
                       {box.max.x, std::min(box.max.y, visible.max.y)}};
    row = sense(m, "line:" + l.address, clipped);
  }
  const bool selected = m.selected == l.address;
  Rgba fill = row.hovered ? ink.card : ink.base;
  Rgba outline = fill;
  // Selection sets the fill, and a moving line while finding sets the outline, so a line that is
  // both shows both.
  if (selected) {
    fill = ink.card_raised;
    outline = n.moving && m.finding ? ink.highlight_line : ink.accent;
  } else if (n.moving && m.finding) {
    fill = ink.card;
    outline = ink.highlight_line;
  }
  p->AddRectFilled(vec(box.min), vec(box.max), colour(fill), 10);
  p->AddRect(vec(box.min), vec(box.max), colour(outline), 10, 0, 1);
  const float mid = box.centre().y;
  f.tips.fit(p, {0, 1}, l.title, Type::Strong, {left, mid}, 144, n.moving ? ink.highlight_text : ink.text);
  now_column(c, l, n, p, ink, col.now_x, mid);
  for (std::size_t i = 0; i < r.chips.size(); ++i) {
    const Rect b{{does_x + r.chips[i].min.x, top + r.chips[i].min.y},
                 {does_x + r.chips[i].max.x, top + r.chips[i].max.y}};
    chip(p, b, r.words[i], std::nullopt, 8);
    kit::marks::record(fmt::format("chip:{}:{}", l.address, i), b);
  }
  text(p, {0, 1}, Type::Small, "+ target", {pb.min.x + 4, pb.centre().y},
       plus.hovered ? ink.text_soft : ink.text_faint);
  text(p, {0, 1}, Type::Small, fmt::format("Light: {}", light(l)), {col.light_x, mid}, ink.text_faint);
  // The two outputs are written on a click and otherwise left alone, so rows drawn later do not
  // wipe an earlier row's click.
  if (plus.clicked) {
    clicked = l.address;
    plus_clicked = true;
  } else if (row.clicked) {
    clicked = l.address;
  }
}

}  // namespace

void mapping_list(MappingUi& m, const frame::Frame& f, Rect area, const Editor& e) {
  const ControllerInfo& c = e.controller;
  const Ink ink = Ink::of(kit::Palette::installed());
  ImDrawList* p = ImGui::GetWindowDrawList();
  const float left = area.min.x + 40;
  const float right = area.max.x - 24;
  // For an area of 920 from x 0, left is 40 and right 896, which puts now_x at 196, does_x at 316
  // and light_x at 776.
  const Columns col{left, right, std::max(1.0F, right - left), left + 156, left + 276, right - 120};
  ImGui::PushID("mapping-list");

  const float list_top = list_head(m, e, p, ink, col, area);
  const Rect visible{{area.min.x, list_top}, area.max};

  // The space between does_x and the Light column less a gap of 16: 776 - 16 - 316 = 444 in the
  // same example. The floor of 40 keeps a narrow window from giving the chips a negative width.
  const float does_w = std::max(40.0F, col.light_x - 16 - col.does_x);
  const float plus_w = kit::typeface::width(Type::Small, "+ target") + 8;
  std::vector<RowPlan> plan;
  const float content = plan_rows(e, does_w, plus_w, plan);
  // Needs the full height from the plan, and has to run before drawing because it settles m.scroll
  // for this frame.
  scroll_rows(m, plan, visible, content);

  p->PushClipRect(vec(visible.min), vec(visible.max), true);
  std::optional<std::string> clicked;
  bool plus_clicked = false;
  for (const RowPlan& r : plan) {
    const float top = visible.min.y + r.top - m.scroll;
    // Rows wholly outside the visible area are neither drawn nor sensed, so they leave no marks.
    if (top > visible.max.y || top + r.height < visible.min.y) continue;
    if (r.kind == RowPlan::Kind::title) {
      text(p, {0, 0}, Type::Caption, r.section, {left, top + 8}, ink.text_faint);
      continue;
    }
    if (r.kind != RowPlan::Kind::line) continue;
    line_row(m, f, c, r, p, ink, col, visible, top, clicked, plus_clicked);
  }
  p->PopClipRect();
  ImGui::PopID();

  // Applied after the loop, so the rows of one frame are all drawn with the same selection.
  if (clicked) {
    // The picked target, family and search belong to the line being left. A click on the line
    // already selected keeps them.
    if (m.selected != clicked) {
      m.target_index = 0;
      m.family.reset();
      m.search.clear();
    }
    m.selected = clicked;
    m.finding = false;
    // Picked up by search_box, which takes the keyboard focus once and clears the flag.
    if (plus_clicked) m.adding = true;
  }
}

// ---- the target panel ----

namespace {

// What the panel's parts share during one target_panel call. Its references are to the caller's
// objects, so it must not be kept. x and w bound the panel's contents on screen.
struct Panel {
  MappingUi& m;
  const frame::Frame& f;
  const Editor& e;
  const Line& line;
  ImDrawList* p;
  Ink ink;
  float x;
  float w;
};

// A row of options; the index clicked.
std::optional<std::size_t> options(Panel& q, float y, std::string_view label, std::string_view row,
                                   const std::vector<std::string>& words, const std::vector<bool>& marked) {
  text(q.p, {0, 0}, Type::Small, label, {q.x, y}, q.ink.text_soft);
  float x = q.x + 70;
  std::optional<std::size_t> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const float tw = kit::typeface::width(Type::Small, words[i]);
    // Options that would pass the right edge are left out and cannot be clicked. The ones shown
    // keep their index, which is what callers look up in their own lists.
    if (x + tw > q.x + q.w) break;
    const Rect r{{x - 3, y - 3}, {x + tw + 3, y + kit::typeface::height(Type::Small) + 3}};
    const Hit h = sense(q.m, fmt::format("{}:{}", row, i), r);
    text(q.p, {0, 0}, Type::Small, words[i], {x, y}, marked[i] ? q.ink.accent : q.ink.text_soft);
    if (h.clicked) out = i;
    x += tw + 12;
  }
  return out;
}

// Three rows of options for a swap: when, which step, and between what. Each click builds a new
// action through reswapped, passing a value for the part it changes and nothing for the others.
// The edit is then queued once at the end.
void swap_rows(Panel& q, float y, const Target& t, const Swap& s) {
  namespace sw = zelmor_api::swap;
  std::optional<std::string> next;
  // Tells "nothing was clicked" apart from "clicked, but the result is no swap"; in both cases
  // next is empty.
  bool asked = false;
  {
    constexpr std::array<sw::Quantum, 5> whens{sw::Quantum::now, sw::Quantum::sixteenth, sw::Quantum::eighth,
                                               sw::Quantum::beat, sw::Quantum::bar};
    std::vector<std::string> words;
    std::vector<bool> marked;
    for (const auto w : whens) {
      words.push_back(when_word(w));
      marked.push_back(w == s.when);
    }
    if (const auto i = options(q, y, "When", "swap-when", words, marked)) {
      next = reswapped(t.action, std::nullopt, std::nullopt, whens[*i]);
      asked = true;
    }
  }
  {
    // The click comes back as an index into this list: 0 is next, 1 is previous, and the items
    // follow from 2. The words have to be built in the same order.
    std::vector<sw::Step> steps{sw::Next{}, sw::Prev{}};
    for (const auto& item : s.list) steps.emplace_back(item);
    std::vector<std::string> words;
    std::vector<bool> marked;
    for (const auto& st : steps) {
      words.push_back(step_word(st));
      marked.push_back(st == s.step);
    }
    if (const auto i = options(q, y + 30, "Step", "swap-step", words, marked)) {
      next = reswapped(t.action, std::nullopt, steps[*i], std::nullopt);
      asked = true;
    }
  }
  {
    const auto candidates = q.e.names.candidates(s.on, s.list);
    std::vector<std::string> words;
    std::vector<bool> marked;
    for (const auto& c : candidates) {
      words.push_back(q.e.names.swap_item(s.on, c));
      marked.push_back(std::ranges::find(s.list, c) != s.list.end());
    }
    if (const auto i = options(q, y + 60, "Between", "swap-item", words, marked)) {
      std::vector<std::string> list;
      // Flips the clicked item and keeps the rest. With marks yes, yes, no, clicking the third
      // gives all three, while clicking the first leaves just the second. The new list follows the
      // candidates' order.
      for (std::size_t k = 0; k < candidates.size(); ++k)
        if (k == *i ? !marked[k] : marked[k]) list.push_back(candidates[k]);
      next = reswapped(t.action, list, std::nullopt, std::nullopt);
      asked = true;
    }
  }
  if (!asked) return;
  if (!next) {
    q.m.notice = "A swap swaps between two or more.";
    return;
  }
  // Clicking what is already set gives back the same action, and then nothing is sent.
  if (*next != t.action) queue_rows(q.m, q.e.controller, retarget(q.e.rows, q.line, t.action, *next));
}

void range_row(Panel& q, float y, const Target& t) {
  text(q.p, {0, 0}, Type::Small, "Range", {q.x, y}, q.ink.text_soft);
  if (kind_of(t.action) == ActionKind::switch_) {
    text(q.p, {2, 0}, Type::Mono, "off \u2026 on", {q.x + q.w, y}, q.ink.text_soft);
    return;
  }
  // A target without a range runs over the full 0 to 1.
  Range range = t.range.value_or(Range{0, 1});
  const float x0 = q.x + 70;
  const float x1 = q.x + q.w - 130;
  const float ty = y + 7;
  // While a handle is dragged its position replaces the stored end, so the bar and the words
  // follow the pointer before anything is saved.
  if (q.m.range_drag) range[static_cast<std::size_t>(q.m.range_drag->first)] = q.m.range_drag->second;
  q.p->AddRectFilled(vec({x0, ty - 1.5F}), vec({x1, ty + 1.5F}), colour(q.ink.trough), 1);
  const auto at = [&](float v) { return x0 + std::clamp(v, 0.0F, 1.0F) * (x1 - x0); };
  q.p->AddRectFilled(vec({at(range[0]), ty - 1.5F}), vec({at(range[1]), ty + 1.5F}), colour(q.ink.accent), 1);
  for (int i = 0; i < 2; ++i) {
    const float hx = at(range[static_cast<std::size_t>(i)]);
    // The sensed square is 28 across, over twice the drawn handle, to make it easier to grab.
    const Rect r{{hx - 14, ty - 14}, {hx + 14, ty + 14}};
    const Hit h = sense(q.m, fmt::format("range:{}", i), r);
    q.p->AddCircleFilled(vec({hx, ty}), 6, colour(q.ink.text));
    q.p->AddCircle(vec({hx, ty}), 6, colour(q.ink.inset), 0, 2);
    // A drag only updates range_drag. The edit goes out once, on release, instead of on each frame
    // of movement.
    if (h.active) {
      const float pos = std::clamp((ImGui::GetIO().MousePos.x - x0) / std::max(1.0F, x1 - x0), 0.0F, 1.0F);
      q.m.range_drag = std::pair{i, pos};
    } else if (h.released && q.m.range_drag && q.m.range_drag->first == i) {
      // Starts again from the stored range and replaces just the dragged end. The result is
      // rounded to hundredths, so 0.347 is saved as 0.35, and 0.996 becomes exactly 1.
      Range next = t.range.value_or(Range{0, 1});
      next[static_cast<std::size_t>(i)] = std::round(q.m.range_drag->second * 100) / 100;
      q.m.range_drag.reset();
      // The full range is saved as no range at all, so dragging both ends back out clears the
      // setting. Comparing stored values then avoids an edit that changes nothing.
      const std::optional<Range> stored = next == Range{0, 1} ? std::nullopt : std::optional(next);
      if (stored != t.range) queue_rows(q.m, q.e.controller, set(q.e.rows, q.line, t.action, Keep{}, stored));
    }
  }
  const auto [lo, hi] = range_words(t.action, range);
  text(q.p, {2, 0}, Type::Mono, fmt::format("{} \u2026 {}", lo, hi), {q.x + q.w, y}, q.ink.text_soft);
}

void address_row(Panel& q, float y, const Target& t) {
  // A folded line shows the action as the rows hold it, since an edit goes to all its members. A
  // line of its own shows the action with its member's position filled in.
  const std::string action = q.line.folded ? t.action
                                           : action_at(t.action, q.line.members.empty() ? std::nullopt
                                                                                        : q.line.members.front().second);
  const auto a = Act::parse(action);
  const auto* osc = a ? std::get_if<Act::Osc>(&a->form) : nullptr;
  // Actions that do not parse, or are not of the Osc form, get no address row.
  if (!osc) return;
  text(q.p, {0, 1}, Type::Small, "Address", {q.x, y + 16}, q.ink.text_soft);
  const Rect box{{q.x + 70, y}, {q.x + q.w, y + 32}};
  q.p->AddRectFilled(vec(box.min), vec(box.max), colour(q.ink.base), 6);
  q.p->AddRect(vec(box.min), vec(box.max), colour(q.ink.line), 6, 0, 1);
  q.m.ids.emplace_back("address", box);
  kit::marks::mark("address", box);
  // The text being typed is tied to one action. When another is shown, the field is filled anew
  // from its address, less the leading slash, which is drawn in the prefix: "/td/fader/1" is
  // edited as "td/fader/1".
  if (!q.m.address_edit || q.m.address_edit->first != action) q.m.address_edit = std::pair{action, osc->address.substr(1)};
  const Rect prefix = text(q.p, {0, 1}, Type::Small, fmt::format("{} /", osc->output), {box.min.x + 10, box.centre().y},
                           q.ink.text_faint);
  kit::LineEdit how;
  how.type = Type::Small;
  how.ink = q.ink.text;
  how.hint_ink = q.ink.text_faint;
  const bool active = kit::line_edit("##mapping-address", Rect{{prefix.max.x + 4, box.min.y}, {box.max.x - 8, box.max.y}},
                                     q.m.address_edit->second, how);
  // The edit is made when the field stops being active, which shows by comparing with last frame's
  // state. Typing alone sends nothing.
  if (q.m.address_active && !active) {
    const std::string typed = q.m.address_edit->second;
    const auto next = readdressed(action, typed);
    if (!next) {
      q.m.notice = fmt::format("\u201C{}\u201D is no address: words between slashes, like td/fader/1", typed);
    } else if (*next != action) {
      // retarget looks for the action as the rows hold it, t.action, not the one with the position
      // filled in.
      queue_rows(q.m, q.e.controller, retarget(q.e.rows, q.line, t.action, *next));
    }
    // Drops the typed text, so the next frame fills the field from the target itself, also after a
    // refused address.
    q.m.address_edit.reset();
  }
  q.m.address_active = active;
}

// The line's targets as chips, each with its "×" when the rows are the controller's own; where they end.
float target_chips(Panel& q, bool own, float y) {
  MappingUi& m = q.m;
  const Line& line = q.line;
  const Ink& ink = q.ink;
  // Kept until after the loop, because the chips still to be drawn read the same list of targets.
  std::optional<std::size_t> removed;
  if (line.targets.empty()) {
    text(q.p, {0, 0}, Type::Small, "Nothing yet: add a target below.", {q.x, y}, ink.text_faint);
    y += 28;
  }
  for (std::size_t i = 0; i < line.targets.size(); ++i) {
    const auto words = target_words(q.e.names, line.targets[i], line.positions);
    const Rect r{{q.x, y}, {q.x + std::min(chip_w(words, own), q.w), y + 26}};
    // The mark is sensed first: it lies over the chip.
    const Point centre{r.max.x - 12, r.centre().y};
    Hit x;
    if (own) x = sense(m, fmt::format("remove:{}", i), Rect{{centre.x - 8, centre.y - 8}, {centre.x + 8, centre.y + 8}});
    const Hit h = sense(m, fmt::format("target:{}", i), r);
    // With a single target there is nothing to tell apart, so it gets no outline.
    const bool outlined = line.targets.size() > 1 && i == m.target_index;
    chip(q.p, r, words, outlined ? std::optional(ink.accent) : std::nullopt, own ? 26 : 8);
    if (h.clicked) m.target_index = i;
    if (own) {
      text(q.p, {1, 1}, Type::Small, "\u00D7", centre, x.hovered ? ink.text : ink.text_faint);
      if (x.clicked) removed = i;
    }
    y += 34;
  }
  if (removed) queue_rows(m, q.e.controller, without(q.e.rows, line, line.targets[*removed].action));
  return y;
}

// "One by one" for a folded line, "Fold alike ones" for one unfolded; where the row ends.
float fold_row(Panel& q, float y) {
  MappingUi& m = q.m;
  const Line& line = q.line;
  // A line opened by hand has its set_key in one_by_one. One that is neither folded nor opened by
  // hand gets no row here, and y goes back unchanged.
  const bool unfolded = !line.folded && m.one_by_one.contains(line.set_key);
  if (!line.folded && !unfolded) return y;
  const std::string words = line.folded ? fmt::format("Edits here go to all {}.", line.members.size())
                                        : std::string("Each control on its own.");
  const std::string_view label = line.folded ? "One by one" : "Fold alike ones";
  text(q.p, {0, 1}, Type::Small, words, {q.x, y + 13}, q.ink.text_faint);
  const float bw = kit::button::size(kit::ButtonKind::Quiet, label).x;
  const Rect r{{q.x + q.w - bw, y}, {q.x + q.w, y + 26}};
  const Hit h = sense(m, "one-by-one", r);
  kit::button::paint(q.p, r, kit::ButtonKind::Quiet, label, false, h.hovered, h.active,
                     kit::Palette::installed());
  if (h.clicked) {
    if (line.folded) {
      m.one_by_one.insert(line.set_key);
      // The folded line's address, such as fader/1..fader/8, goes away with it. Without a new
      // selection, focused() would fall back to the first line of the list.
      if (!line.members.empty()) m.selected = line.members.front().first;
    } else {
      m.one_by_one.erase(line.set_key);
    }
  }
  return y + 30;
}

// The search box that adds a target.
Rect search_box(Panel& q, float y) {
  MappingUi& m = q.m;
  ImDrawList* p = q.p;
  const Ink& ink = q.ink;
  const Rect sbox{{q.x, y}, {q.x + q.w, y + 36}};
  p->AddRectFilled(vec(sbox.min), vec(sbox.max), colour(ink.base), 8);
  p->AddRect(vec(sbox.min), vec(sbox.max), colour(ink.line), 8, 0, 1);
  const Point lens{sbox.min.x + 18, sbox.centre().y - 1};
  p->AddCircle(vec(lens), 4.5F, colour(ink.text_soft), 0, 1.4F);
  p->AddLine(vec({lens.x + 3.2F, lens.y + 3.2F}), vec({lens.x + 6.5F, lens.y + 6.5F}), colour(ink.text_soft),
             1.4F);
  kit::LineEdit how;
  how.type = Type::Body;
  how.ink = ink.text;
  how.hint = "Add another target";
  how.hint_ink = ink.text_soft;
  how.focus = m.adding;
  kit::line_edit("##mapping-search", Rect{{sbox.min.x + 34, sbox.min.y}, {sbox.max.x - 10, sbox.max.y}},
                 m.search, how);
  // Focus is asked for in one frame only; left set, the box would keep taking the keyboard from
  // the other fields.
  m.adding = false;
  m.ids.emplace_back("search", sbox);
  kit::marks::mark("search", sbox);
  return sbox;
}

// The families of targets, before a search or a family is chosen.
void family_cards(Panel& q, float picker_top, float picker_bottom) {
  MappingUi& m = q.m;
  ImDrawList* p = q.p;
  const Ink& ink = q.ink;
  float ry = picker_top;
  for (const Family fam : kFamilies) {
    // A family with nothing in it to choose is not offered.
    if (fam == Family::Video && q.e.names.videos.empty()) continue;
    if (fam == Family::Swap && q.e.names.swaps.empty()) continue;
    // The cards do not scroll: those that do not fit above the response section are left out.
    if (ry + 56 > picker_bottom) break;
    const bool later = fam == Family::Transport || fam == Family::Pad;
    const Rect r{{q.x, ry}, {q.x + q.w, ry + 56}};
    const Hit h = sense(m, fmt::format("family:{}", heading(fam)), r);
    p->AddRectFilled(vec(r.min), vec(r.max), colour(h.hovered ? ink.card_raised : ink.inset), 8);
    const float mid = r.centre().y;
    text(p, {0, 1}, Type::Strong, heading(fam), {r.min.x + 14, mid - 8}, later ? ink.text_faint : ink.text);
    q.f.tips.fit(p, {0, 1}, detail(fam, q.e.names), Type::Small, {r.min.x + 14, mid + 9}, q.w - 90,
                 ink.text_faint);
    if (later)
      text(p, {2, 1}, Type::Small, "not yet", {r.max.x - 14, mid}, ink.text_faint);
    else
      text(p, {2, 1}, Type::Heading, "\u203A", {r.max.x - 14, mid}, ink.text_soft);
    // The "not yet" families light up under the pointer but cannot be opened.
    if (h.clicked && !later) m.family = fam;
    ry += 60;
  }
}

// The targets found, scrolling within the area; the one clicked.
std::optional<std::size_t> choice_rows(Panel& q, const std::vector<Choice>& list, Rect area) {
  MappingUi& m = q.m;
  const Ink& ink = q.ink;
  m.ids.emplace_back("action-picker-scroll", area);
  kit::marks::mark("action-picker-scroll", area);
  ImGui::SetCursorScreenPos(vec(area.min));
  ImGui::BeginChild("mapping-actions", ImVec2(area.width(), area.height()), false,
                    ImGuiWindowFlags_NoBackground);
  // Fetched after BeginChild, so that it is the child window's own list, which clips the rows to
  // the area.
  ImDrawList* cp = ImGui::GetWindowDrawList();
  const float scroll = ImGui::GetScrollY();
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The rows are drawn at screen positions, so the child's scroll is taken off by hand.
    const float ry = area.min.y + static_cast<float>(i) * 34 - scroll;
    if (ry + 34 < area.min.y || ry > area.max.y) continue;
    const Rect r{{area.min.x, ry}, {area.max.x, ry + 34}};
    const Hit ch = sense(m, "choice:" + list[i].action, r);
    if (ch.hovered) cp->AddRectFilled(vec(r.min), vec(r.max), colour(ink.card_raised), 6);
    float wx = r.min.x + 10;
    // Without a chosen family the list mixes them, so each row starts with its family's name.
    if (!m.family)
      wx = text(cp, {0, 1}, Type::Small, heading(list[i].family), {wx, r.centre().y}, ink.text_faint).max.x +
           10;
    std::string words;
    for (std::size_t k = 0; k < list[i].words.size(); ++k) words += (k ? " \u203A " : "") + list[i].words[k];
    q.f.tips.fit(cp, {0, 1}, words, Type::Body, {wx, r.centre().y}, std::max(1.0F, r.max.x - 30 - wx),
                 ink.text);
    text(cp, {2, 1}, Type::Body, "+", {r.max.x - 10, r.centre().y}, ink.text_soft);
    if (ch.clicked) chosen = i;
  }
  // The whole list's height, for the area to scroll over.
  ImGui::SetCursorPos(ImVec2(0, 0));
  // Rows out of view are skipped and add no size, so one empty item stands for the whole list: 200
  // choices make 6800 pixels. The cursor is put back to the top first because sensing moved it.
  ImGui::Dummy(ImVec2(1, static_cast<float>(list.size()) * 34));
  ImGui::EndChild();
  return chosen;
}

// A family's targets or the search's: "‹ family" back, then the list to add from.
void found_targets(Panel& q, bool own, float picker_top, float picker_bottom) {
  MappingUi& m = q.m;
  const Editor& e = q.e;
  const Line& line = q.line;
  const Rect back{{q.x, picker_top}, {q.x + q.w, picker_top + 22}};
  const Hit h = sense(m, "family-back", back);
  text(q.p, {0, 1}, Type::Body,
       m.family ? fmt::format("\u2039 {}", heading(*m.family)) : std::string("All targets"),
       {q.x, back.centre().y}, h.hovered ? q.ink.text : q.ink.text_soft);
  // Both have to go, since either one keeps target_panel on this list instead of the family cards.
  if (h.clicked) {
    m.family.reset();
    m.search.clear();
  }
  auto list = choices(e.controller.name, line, e.names, m.search);
  // Applied on top of the search, so typing within a family narrows that family alone.
  if (m.family) std::erase_if(list, [&](const Choice& c) { return c.family != *m.family; });
  const float top = picker_top + 28;
  if (!own) {
    // Nothing to offer until the controller's saved rows are in hand.
  } else if (list.empty()) {
    text(q.p, {0, 0}, Type::Small, "Nothing matches.", {q.x, top + 4}, q.ink.text_faint);
  } else if (picker_bottom > top + 1) {
    const auto chosen = choice_rows(q, list, {{q.x, top}, {q.x + q.w, picker_bottom}});
    if (chosen) {
      // Adds to the whole line, so for a folded line each member gets the target.
      queue_rows(m, e.controller, add(e.rows, line, list[*chosen].action));
      m.target_index = line.targets.size();
      m.search.clear();
      m.family.reset();
    }
  }
}

// How the picked target answers its control: a note for an encoder, else the responses to choose from.
void response_row(Panel& q, const Target& t, std::optional<ActionKind> picked_kind, float ry) {
  MappingUi& m = q.m;
  const Line& line = q.line;
  ImDrawList* p = q.p;
  const Ink& ink = q.ink;
  text(p, {0, 0}, Type::Small, "Response", {q.x, ry + 8}, ink.text_soft);
  // An encoder gets a note in place of choices, and nothing here is sensed.
  if (line.kind == ControlKind::Encoder) {
    const std::string_view note = picked_kind == ActionKind::layer ? "A turn is no press: nothing"
                                  : picked_kind == ActionKind::switch_
                                      ? "Turned up: on \u00B7 down: off"
                                      : "Steps from where it is (no pick-up)";
    text(p, {2, 0}, Type::Small, note, {q.x + q.w, ry + 8}, ink.text_soft);
    return;
  }
  const auto list = responses(t.action, line.kind);
  // A target without a response of its own marks its action's default.
  const Response current = t.response.value_or(default_response(t.action));
  const std::string dot = " \u00B7 ";
  // The row is set against the right edge, so its full width is measured first, with the same
  // separators that are drawn below.
  float width = 0;
  for (std::size_t i = 0; i < list.size(); ++i)
    width += kit::typeface::width(Type::Small, response_word(list[i])) +
             (i ? kit::typeface::width(Type::Small, dot) : 0);
  float x = q.x + q.w - width;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) x = text(p, {0, 0}, Type::Small, dot, {x, ry + 8}, ink.text_faint).max.x;
    const std::string_view word = response_word(list[i]);
    const Rect r =
        text(p, {0, 0}, Type::Small, word, {x, ry + 8}, list[i] == current ? ink.accent : ink.text_soft);
    const Hit h = sense(m, fmt::format("response:{}", word),
                        Rect{{r.min.x - 3, r.min.y - 3}, {r.max.x + 3, r.max.y + 3}});
    // Choosing the current response sends nothing. Keep leaves the target's range as it was.
    if (h.clicked && list[i] != current)
      queue_rows(m, q.e.controller, set(q.e.rows, line, t.action, std::optional(list[i]), Keep{}));
    x = r.max.x;
  }
}

}  // namespace

void target_panel(MappingUi& m, const frame::Frame& f, Rect panel, const Editor& e, const Line& line) {
  // Sends what was queued before the panel began, such as a reset or an encoder change from the
  // list.
  for (auto& op : m.queued) f.pending.push_back(std::move(op));
  m.queued.clear();
  // The line may have lost targets since the last frame, or be another line. An index past the end
  // goes back to the first.
  if (m.target_index >= line.targets.size()) m.target_index = 0;
  ImDrawList* p = ImGui::GetWindowDrawList();
  // The contents have a fixed width of 340, 20 in from the panel's left: a panel starting at 920
  // uses 940 to 1280.
  Panel q{m, f, e, line, p, Ink::of(kit::Palette::installed()), panel.min.x + 20, 340};
  const Ink& ink = q.ink;
  // Edits wait for the controller's own mapping: stand-in rows would erase it.
  const bool own = MappingUi::owned(e.controller, e.mapping);
  ImGui::PushID("target-panel");
  float y = panel.min.y + 24;
  text(p, {0, 0}, Type::Small, fmt::format("{} does", line.title), {q.x, y}, ink.text_soft);
  y = target_chips(q, own, y + 22);
  y = fold_row(q, y);

  const Rect sbox = search_box(q, y + 10);
  const float picker_top = sbox.min.y + 48;
  // Null when the line has no targets, in which case the index is already 0 and there is still
  // nothing to point at.
  const Target* picked = m.target_index < line.targets.size() ? &line.targets[m.target_index] : nullptr;
  const auto picked_kind = picked ? kind_of(picked->action) : std::nullopt;
  // Room kept at the bottom for what the kind needs. A swap's three rows start 58, 88 and 118
  // below this line, within 186. A send's address box ends at 20 + 38 + 30 + 32 = 120, within 136.
  const float picker_bottom =
      panel.max.y - (picked_kind == ActionKind::swap ? 186 : picked_kind == ActionKind::send ? 136 : 96);

  std::string trimmed = m.search;
  // A search of nothing but spaces counts as empty and leaves the family cards up. The cast is
  // needed because isspace is undefined for negative values, which bytes of non-ASCII text can be.
  std::erase_if(trimmed, [](char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; });
  if (!m.family && trimmed.empty())
    family_cards(q, picker_top, picker_bottom);
  else
    found_targets(q, own, picker_top, picker_bottom);

  // Response section.
  p->AddLine(vec({q.x, picker_bottom}), vec({q.x + q.w, picker_bottom}), colour(ink.line), 1);
  float ry = picker_bottom + 20;
  if (!picked) {
    text(p, {0, 0}, Type::Small, "Response and range come with a target.", {q.x, ry}, ink.text_faint);
  } else if (own) {
    const Target& t = *picked;
    response_row(q, t, picked_kind, ry);
    ry += 8 + 30;
    if (picked_kind == ActionKind::swap) {
      // A swap whose action cannot be read back gets no option rows.
      if (const auto s = Swap::of(t.action)) swap_rows(q, ry, t, *s);
    } else {
      range_row(q, ry, t);
      if (picked_kind == ActionKind::send) address_row(q, ry + 30, t);
    }
  }
  ImGui::PopID();
  // Sends what this panel queued itself, so its clicks leave in the frame they were made.
  for (auto& op : m.queued) f.pending.push_back(std::move(op));
  m.queued.clear();
}

}  // namespace zelmor::gui::mapping
