/*
 * Draws the Routing sheet anew each frame and turns clicks and typed text into `op::Op` values for
 * the caller to carry out. `ui` places the window and calls `body`, which draws the list, then the
 * add form or the chosen destination's editor, passing one `ops` vector down. The view is read and
 * never changed here, so a pill keeps showing the old choice until a later view brings the new
 * one. Typed text lives in `fields`, which the add form and the editor share; `editing` holds the
 * row they were last filled from, and `keyboard` guards them from being refilled in mid-typing.
 */
#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/line_edit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::routing {

namespace {

using kit::Type;
using kit::detail::colour;
using kit::detail::vec;
namespace tf = kit::typeface;
// The first number puts the given point at the left, middle or right of the words; the 1 centres
// them on its y, which is why rows below are laid out by their middle line.
constexpr kit::Anchor kLeft{0, 1}, kCentre{1, 1}, kRight{2, 1};

// Lays an unseen button over `rect` and tells whether it was clicked; the caller does the drawing.
// The id must be unique in the window, the text is copied because a `string_view` need not end in
// a zero, and the size is kept to at least 1 because ImGui asserts on an empty button.
bool clicked_at(std::string_view id, Rect rect) {
  ImGui::SetCursorScreenPos(vec(rect.min));
  const std::string label(id);
  const bool hit =
      ImGui::InvisibleButton(label.c_str(), ImVec2(std::max(rect.width(), 1.0f), std::max(rect.height(), 1.0f)));
  kit::marks::mark(id, rect);
  return hit;
}

// "Add", "Apply" and "Done": an outlined pill whose ink says whether it acts.
bool button(ImDrawList* d, Rect rect, std::string_view label, std::string_view id, kit::Rgba ink) {
  // A click is reported whatever the ink, so a caller that draws the button dim must also ignore
  // the hit itself.
  const bool hit = clicked_at(id, rect);
  d->AddRect(vec(rect.min), vec(rect.max), colour(ink), 11, 0, 1.35f);
  tf::text(d, kCentre, Type::Body, label, rect.centre(), ink);
  return hit;
}

// Words at the right end of a row, cut short of what stands to their left.
void right_words(ImDrawList* d, std::string_view text, Point at, float left, kit::Rgba ink) {
  // With words ending at x 306 and the name to their left ending at 200 plus a gap of 6, there is
  // room for 100. A name that reaches the right end leaves none, and nothing is drawn.
  const float room = at.x - left;
  if (room <= 0) return;
  tf::text(d, kRight, Type::Small, tf::fit(Type::Small, text, room).text, at, ink);
}

// Compares a choice with the two timing values of a row, which stand as separate members there
// rather than as one `Timing`.
bool timing_equal(const state::Timing& t, const view::DestRow& d) {
  return t.mode == d.mode && t.device_delay == d.device_delay;
}

}  // namespace

// Selected swaps the colours: a solid ink shape with paper words, else an ink outline with ink
// words. A click on a pill that is already selected is reported too, so callers compare the value
// before they send an edit.
bool pill(ImDrawList* painter, Rect rect, std::string_view label, bool selected, std::string_view id,
          const Colours& colours) {
  const bool hit = clicked_at(id, rect);
  const float r = pill_radius(rect.height());
  if (selected) {
    painter->AddRectFilled(vec(rect.min), vec(rect.max), colour(colours.ink), r);
  } else {
    painter->AddRect(vec(rect.min), vec(rect.max), colour(colours.ink), r, 0, 1.35f);
  }
  tf::text(painter, kCentre, Type::Small, label, rect.centre(), selected ? colours.paper : colours.ink);
  return hit;
}

std::optional<std::uint32_t> pills(ImDrawList* painter, float x, float y, float w,
                                   const std::vector<std::pair<std::uint32_t, std::string>>& items,
                                   const Current& current, std::string_view id,
                                   std::vector<std::pair<std::uint32_t, Rect>>& marks, const Colours& colours) {
  // The rectangles are collected afresh each frame, so `marks` matches the items just drawn, in
  // their order.
  marks.clear();
  std::optional<std::uint32_t> clicked;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // With `w` 72 the pills start at 0, 78 and 156 from `x`. The label is part of each pill's id,
    // so two items of one row must not share a label.
    const float left = x + static_cast<float>(i) * (w + 6);
    const Rect rect{{left, y - 11}, {left + w, y + 11}};
    const auto& [value, label] = items[i];
    if (pill(painter, rect, label, current.selects(value), fmt::format("{}:{}", id, label), colours))
      clicked = value;
    marks.emplace_back(value, rect);
  }
  return clicked;
}

void status_mark(ImDrawList* painter, Point centre, std::string_view word, const Colours& colours) {
  // Both words of trouble give the same badge, and a word not known here falls through to the dim
  // ring.
  if (word == "warn" || word == "error") {
    const Rect box{{centre.x - 7, centre.y - 7}, {centre.x + 7, centre.y + 7}};
    painter->AddRectFilled(vec(box.min), vec(box.max), colour(colours.ink), 3);
    painter->AddRect(vec(box.min), vec(box.max), colour(colours.ink), 3, 0, 1);
    tf::text(painter, kCentre, Type::Small, "!", centre, colours.paper);
  } else if (word == "ok") {
    painter->AddCircleFilled(vec(centre), 4, colour(colours.ink));
  } else {
    painter->AddCircle(vec(centre), 4, colour(colours.dim), 0, 1.35f);
  }
}

// Clearing `editing` makes the editor fill its fields from the view again. With no name given,
// `body` chooses the first destination.
void Routing::show(std::optional<std::string> name) {
  open = true;
  adding = false;
  message.reset();
  selected = std::move(name);
  editing.reset();
}

// Leaves `open` as it is. `editing` is cleared because the form overwrites the shared `fields`;
// going back to a destination must then fill them from its row again.
void Routing::start_adding() {
  adding = true;
  selected.reset();
  editing.reset();
  message.reset();
  preset = state::DestPreset::visuals;
  fields = Fields{};
  fields.host = "127.0.0.1";
}

std::vector<op::Op> Routing::ui(Rect region, const view::View& view) {
  std::vector<op::Op> ops;
  if (!open) {
    // A closed sheet covers nothing, so the rectangle of the last open frame must not linger.
    sheet = Rect{};
    return ops;
  }
  const Point at = place(region);
  sheet = {at, {at.x + kSheetWidth, at.y + kSheetHeight}};
  // In front of the page every frame: a click on the page behind must not
  // raise the page over the sheet.
  ImGui::SetNextWindowPos(vec(sheet.min));
  ImGui::SetNextWindowSize({kSheetWidth, kSheetHeight});
  ImGui::SetNextWindowFocus();
  // Begin reads the padding, so it can be popped straight after without touching what is drawn
  // inside. The background flag is there because `body` paints its own rounded paper.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
  ImGui::Begin("routing", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar();
  // A field's own Escape lets go of the keyboard in the frame it is pressed:
  // the sheet stays while a field had it as the frame began.
  const bool typed_before = typing();
  body(sheet, view, ops);
  kit::marks::record("routing", sheet);
  ImGui::End();
  // "Done" may have closed the sheet inside `body` already, hence the test of `open`. The `false`
  // turns key repeat off: an Escape held down after leaving a field does not go on to close the
  // sheet in a later frame.
  if (open && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) && !typed_before && !typing()) {
    open = false;
    adding = false;
  }
  return ops;
}

namespace {

// Gives a pointer into `view.dests`, good only while that view lives unchanged; null when no name
// is chosen or no row bears it.
const view::DestRow* find_dest(const view::View& view, const std::optional<std::string>& name) {
  if (!name) return nullptr;
  const auto it =
      std::find_if(view.dests.begin(), view.dests.end(), [&](const auto& r) { return r.name == *name; });
  return it == view.dests.end() ? nullptr : &*it;
}

// The right side of the sheet: where its columns start and end.
struct Pane {
  // Captions start at `L`, controls at `C`, and both end by `R`; `y0` and `y1` are the sheet's top
  // and foot. The colours are held by reference, so a `Pane` must not outlive the frame's
  // `Colours`.
  ImDrawList* d;
  const Colours& c;
  float L, C, R, y0, y1;
};

// The destinations down the left, each with its state; a click selects one.
void destination_list(Routing& g, ImDrawList* d, const view::View& view, const Colours& c, float x0, float y0,
                      float y1) {
  tf::text(d, kLeft, Type::Caption, "Destinations", {x0 + 18, y0 + 54}, c.dim);
  g.row_marks.clear();
  for (std::size_t i = 0; i < view.dests.size(); ++i) {
    const float y = y0 + 72 + 18 * static_cast<float>(i);
    // Rows end 72 above the sheet's foot, clear of the plus and minus buttons. In a sheet 432 high
    // the limit is 360 from the top: row 15 ends at 351 and is drawn, row 16 would end at 369.
    if (y + 9 > y1 - 72) break;
    const auto& row = view.dests[i];
    const Rect rect{{x0 + 12, y - 9}, {x0 + 312, y + 9}};
    // While the add form shows, no row is marked as chosen, even if a name is still held.
    if (!g.adding && g.selected == row.name) {
      d->AddRectFilled(vec(rect.min), vec(rect.max), colour(c.wash), 4);
      d->AddRect(vec(rect.min), vec(rect.max), colour(c.ink), 4, 0, 1);
    }
    status_mark(d, {x0 + 22, y}, row.state, c);
    const Rect name = tf::text(d, kLeft, Type::Body, row.name, {x0 + 34, y}, c.ink);
    right_words(d, row.announced ? std::string_view("device") : std::string_view(row.words), {x0 + 306, y},
                name.max.x + 6, c.dim);
    // Choosing a row also leaves the add form. Dropping `editing` refills the fields, even when
    // the row clicked is the one already chosen.
    if (clicked_at(fmt::format("routing-row:{}", row.name), rect)) {
      g.selected = row.name;
      g.adding = false;
      g.editing.reset();
      g.message.reset();
    }
    g.row_marks.emplace_back(row.name, rect);
  }
}

// "−" under the list, for a destination that can go; the one still chosen after it.
const view::DestRow* minus_button(Routing& g, ImDrawList* d, const Colours& c, const view::DestRow* chosen,
                                  float x0, float by, std::vector<op::Op>& ops) {
  // Emptied first, so that a button that is not drawn leaves no rectangle behind.
  g.minus_rect = Rect{};
  // A row that is not removable gets no button at all, while no choice or an announced device gets
  // a dim one that ignores its clicks.
  if (chosen != nullptr && chosen->not_removable) return chosen;
  g.minus_rect = {{x0 + 46, by}, {x0 + 68, by + 22}};
  const bool able = chosen != nullptr && !chosen->announced;
  const kit::Rgba ink = able ? c.ink : c.dim;
  const bool hit = clicked_at("routing-minus", g.minus_rect);
  d->AddRect(vec(g.minus_rect.min), vec(g.minus_rect.max), colour(ink), 4, 0, 1.35f);
  tf::text(d, kCentre, Type::Heading, "\u2212", g.minus_rect.centre(), ink);
  // The row is still in this frame's view, so null is returned to keep the editor from being drawn
  // for it. On the next frame `body` finds no selection and takes the first row.
  if (hit && able) {
    ops.emplace_back(op::RemoveDestination{chosen->name});
    g.selected.reset();
    g.editing.reset();
    return nullptr;
  }
  return chosen;
}

// A new destination: its name, preset and target, and "Add".
void new_destination(Routing& g, const Pane& pn, const view::View& view, std::vector<op::Op>& ops) {
  ImDrawList* d = pn.d;
  const Colours& c = pn.c;
  const float L = pn.L, C = pn.C, y0 = pn.y0;
  tf::text(d, kLeft, Type::Body, "New destination", {L, y0 + 54}, c.ink);
  tf::text(d, kLeft, Type::Caption, "Name", {L, y0 + 81}, c.dim);
  g.name_rect = {{C, y0 + 70}, {C + 180, y0 + 92}};
  g.field(g.name_rect, "name", g.fields.name, false, c);
  tf::text(d, kLeft, Type::Caption, "Preset", {L, y0 + 108}, c.dim);
  g.preset_marks.clear();
  constexpr std::pair<state::DestPreset, std::string_view> presets[] = {
      {state::DestPreset::visuals, "visuals"},
      {state::DestPreset::music, "music software"},
      {state::DestPreset::speakers, "speakers"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const float left = C + 123 * static_cast<float>(i);
    const Rect rect{{left, y0 + 97}, {left + 117, y0 + 119}};
    const auto [value, label] = presets[i];
    // The click is taken before the summary, the hint and `problem` are worked out below, so these
    // follow the new preset in the same frame.
    if (pill(d, rect, label, g.preset == value, fmt::format("routing-preset:{}", label), c)) g.preset = value;
    g.preset_marks.emplace_back(value, rect);
  }
  tf::text(d, kLeft, Type::Small, preset_summary(g.preset), {C, y0 + 126}, c.dim);
  g.target_fields(L, y0 + 153, pn.R - L, c);
  tf::text(d, kLeft, Type::Small,
           g.preset == state::DestPreset::speakers ? "speakers take the audio stream: an rtp port"
                                                   : "an OSC port, and an rtp port for audio too",
           {C, y0 + 171}, c.dim);
  // Asked after the fields are drawn, so it judges what was typed this frame. The one answer sets
  // the button's ink, the words beside it and whether a click counts.
  const auto trouble = problem(g.fields, g.preset, view);
  g.add_rect = {{C, y0 + 191.5f}, {C + 72, y0 + 213.5f}};
  const bool add = button(d, g.add_rect, "Add", "routing-add", trouble ? c.dim : c.ink);
  if (trouble)
    tf::text(d, kLeft, Type::Small, *trouble, {g.add_rect.max.x + 10, g.add_rect.centre().y}, c.dim);
  if (add && !trouble) {
    const std::string name(ovanti_base::text::trim_white_space(g.fields.name));
    // If the target cannot be read, nothing is sent and the form stays open with its text.
    if (auto target = g.fields.target(std::nullopt)) {
      op::AddDestination added;
      added.name = name;
      added.target = std::move(*target);
      added.preset = g.preset;
      ops.emplace_back(std::move(added));
      g.adding = false;
      g.selected = name;
      g.editing.reset();
    }
  }
}

// The edit is addressed by the row's name and each caller sets one member of it, so a change of
// timing, say, carries no target or filter.
void send_edit(std::vector<op::Op>& ops, const view::DestRow& dest, op::DestEdit e) {
  ops.emplace_back(op::UpdateDestination{dest.name, std::move(e)});
}

// A typed destination's target fields and what it sends.
void target_and_sends(Routing& g, const Pane& pn, const view::DestRow& dest, float y,
                      std::vector<op::Op>& ops) {
  ImDrawList* d = pn.d;
  const Colours& c = pn.c;
  // Runs when a field is left or Enter is pressed, not at each key. A refusal goes to the footer
  // and sends nothing, and the typed text stays to be corrected.
  if (g.target_fields(pn.L, y, pn.R - pn.L, c)) {
    if (auto target = g.fields.target(dest.target.audio_out); !target) {
      g.message = target.error();
    } else {
      // The fields have no place for `midi`, so it is carried over from the row; otherwise the
      // comparison below could see a change nobody typed, and the edit would lose it.
      target->midi = dest.target.midi;
      // A good reading clears the last refusal, so that the footer
      // never reads as a failure after a success.
      g.message.reset();
      // Leaving a field untouched also counts as a commit, so an equal target is dropped here.
      if (*target != dest.target) {
        op::DestEdit e;
        e.target = std::move(*target);
        send_edit(ops, dest, std::move(e));
      }
    }
  }
  tf::text(d, kLeft, Type::Caption, "Send", {pn.L, y + 27}, c.dim);
  g.send_marks.clear();
  constexpr std::pair<state::Sends, std::string_view> sends[] = {
      {state::Sends::osc, "osc"}, {state::Sends::audio, "audio"}, {state::Sends::both, "both"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const float left = pn.C + 78 * static_cast<float>(i);
    const Rect rect{{left, y + 27 - 11}, {left + 72, y + 27 + 11}};
    const auto [value, label] = sends[i];
    if (pill(d, rect, label, dest.send == value, fmt::format("routing-send:{}", label), c) &&
        dest.send != value) {
      op::DestEdit e;
      e.send = value;
      send_edit(ops, dest, std::move(e));
    }
    g.send_marks.emplace_back(value, rect);
  }
}

void timing_pills(Routing& g, const Pane& pn, const view::DestRow& dest, float yt, std::vector<op::Op>& ops) {
  tf::text(pn.d, kLeft, Type::Caption, "Timing", {pn.L, yt}, pn.c.dim);
  g.timing_marks.clear();
  using Choice = std::pair<std::string_view, state::Timing>;
  // An announced device is offered no "raw". The pills stand for mode and device delay together,
  // so a row whose pair is not in its list, such as a raw announced one, shows no pill solid.
  const std::vector<Choice> timings =
      dest.announced ? std::vector<Choice>{{"with the music", {state::TimingMode::aligned, false}},
                                           {"with TD's picture", {state::TimingMode::aligned, true}}}
                     : std::vector<Choice>{{"raw", {state::TimingMode::raw, false}},
                                           {"aligned", {state::TimingMode::aligned, false}},
                                           {"+ device delay", {state::TimingMode::aligned, true}}};
  for (std::size_t i = 0; i < timings.size(); ++i) {
    const float left = pn.C + 114 * static_cast<float>(i);
    const Rect rect{{left, yt - 11}, {left + 108, yt + 11}};
    const auto& [label, value] = timings[i];
    const bool current = timing_equal(value, dest);
    if (pill(pn.d, rect, label, current, fmt::format("routing-timing:{}", label), pn.c) && !current) {
      op::DestEdit e;
      e.timing = value;
      send_edit(ops, dest, std::move(e));
    }
    g.timing_marks.emplace_back(value, rect);
  }
}

// The filter's rules, typed one a line, and "Apply".
void filter_box(Routing& g, const Pane& pn, const view::DestRow& dest, float yf, std::vector<op::Op>& ops) {
  ImDrawList* d = pn.d;
  const Colours& c = pn.c;
  const float C = pn.C, R = pn.R;
  tf::text(d, kLeft, Type::Caption, "Filter", {pn.L, yf}, c.dim);
  const FilterWords words = filter_words(g.fields.filter);
  if (words.warning) {
    status_mark(d, {C + 7, yf}, "warn", c);
    tf::text(d, kLeft, Type::Small, words.words, {C + 20, yf}, c.ink);
  } else {
    tf::text(d, kLeft, Type::Small, words.words, {C, yf}, c.dim);
  }
  // For a typed destination `yf` is 162 below the sheet's top, so the box runs from 172.8 to
  // 280.8, 108 high. The cap, 36 above the foot, would bite only if the box stood lower.
  g.filter_rect = {{C, yf + 10.8f}, {R - 90, std::min(yf + 118.8f, pn.y1 - 36)}};
  const bool committed = g.field(g.filter_rect, "filter", g.fields.filter, true, c);
  // Compared as cleaned rules rather than as raw text, so an added blank line or a space at a
  // line's end is no change.
  const auto rules = rules_of(g.fields.filter);
  const bool same = rules == dest.filter;
  g.apply_rect = {{R - 72, yf + 10.8f}, {R, yf + 32.8f}};
  const bool apply = button(d, g.apply_rect, "Apply", "routing-apply", same || words.warning ? c.dim : c.ink);
  tf::text(d, kLeft, Type::Small,
           "one rule a line · /zelmor/ a subtree · -/zelmor/hub/ leaves one out · Apply, or click away",
           {C, g.filter_rect.max.y + 10.8f}, c.dim);
  // Leaving the box and "Apply" do the same thing. While a rule is refused neither sends, and the
  // warning above the box tells which line it is.
  if ((committed || apply) && !same && !words.warning) {
    op::DestEdit e;
    e.filter = rules;
    send_edit(ops, dest, std::move(e));
  }
}

// The chosen destination: its state, target, sends, timing and filter.
void destination(Routing& g, const Pane& pn, const view::DestRow& dest, bool was_typing,
                 std::vector<op::Op>& ops) {
  ImDrawList* d = pn.d;
  const Colours& c = pn.c;
  const float L = pn.L, y0 = pn.y0;
  // Refills the fields when another row is chosen or this one has changed in the view.
  // `was_typing` is last frame's state, so it still holds in the frame a field is left: the text
  // survives until the commit further down has read it.
  if ((!g.editing || *g.editing != dest) && !was_typing) {
    g.fields.name = dest.name;
    g.fields.host = dest.target.host;
    // A port that is not set shows as an empty box rather than as 0, which is no valid port.
    g.fields.port = dest.target.port ? std::to_string(*dest.target.port) : std::string();
    g.fields.rtp = dest.target.rtp_port ? std::to_string(*dest.target.rtp_port) : std::string();
    // One rule a line, the form in which `rules_of` takes them apart again.
    g.fields.filter = fmt::format("{}", fmt::join(dest.filter, "\n"));
    g.editing = dest;
  }
  const Rect name = tf::text(d, kLeft, Type::Heading, dest.name, {L, y0 + 54}, c.ink);
  status_mark(d, {name.max.x + 12, y0 + 54}, dest.state, c);
  tf::text(d, kLeft, Type::Small,
           dest.detail.empty() ? dest.state : fmt::format("{} · {}", dest.state, dest.detail),
           {name.max.x + 24, y0 + 54}, c.dim);
  const float y = y0 + 81;
  // From the sheet's top, a typed destination has its target at 81, sends at 108, timing at 135
  // and filter at 162. An announced one has a line of words at 81 and timing at 108, with no
  // target, sends or filter to edit.
  float yt = y + 27;
  if (dest.announced) {
    tf::text(d, kLeft, Type::Small,
             fmt::format("announced · {} · it gets what its hello asked for", dest.words), {L, y}, c.dim);
  } else {
    target_and_sends(g, pn, dest, y, ops);
    yt = y + 54;
  }
  timing_pills(g, pn, dest, yt, ops);
  if (!dest.announced) filter_box(g, pn, dest, yt + 27, ops);
}

}  // namespace

void Routing::body(Rect s, const view::View& view, std::vector<op::Op>& ops) {
  const Colours c = Colours::of(kit::Palette::installed());
  ImDrawList* d = ImGui::GetWindowDrawList();
  const float x0 = s.min.x, y0 = s.min.y, x1 = s.max.x, y1 = s.max.y;
  d->AddRectFilled(vec(s.min), vec(s.max), colour(c.paper), 10);
  d->AddRectFilled(vec(s.min), vec(s.max), colour(c.wash), 10);
  d->AddRect(vec(s.min), vec(s.max), colour(c.hairline), 10, 0, 1);
  tf::text(d, kLeft, Type::Heading, "Routing", {x0 + 18, y0 + 18}, c.ink);
  tf::text(d, kLeft, Type::Caption, "where every signal goes", {x0 + 108, y0 + 18}, c.dim);
  // Keep the old value before clearing it: each `field` drawn below sets `keyboard` again if it is
  // active, and a field that is no longer drawn must not leave it set.
  const bool was_typing = keyboard;
  keyboard = false;

  // A destination can vanish from the view between frames. The stale name is dropped before
  // anything is drawn, and the first row takes its place unless the add form is open.
  if (selected && find_dest(view, selected) == nullptr) {
    selected.reset();
    editing.reset();
  }
  if (!adding && !selected && !view.dests.empty()) selected = view.dests.front().name;

  destination_list(*this, d, view, c, x0, y0, y1);

  // Plus and minus.
  const float by = y1 - 65;
  plus_rect = {{x0 + 18, by}, {x0 + 40, by + 22}};
  const bool plus = clicked_at("routing-plus", plus_rect);
  d->AddRect(vec(plus_rect.min), vec(plus_rect.max), colour(c.ink), 4, 0, 1.35f);
  tf::text(d, kCentre, Type::Heading, "+", plus_rect.centre(), c.ink);
  // Looked up after the list has taken its clicks, so a newly chosen row is shown in the same
  // frame. While adding, null is passed and the minus is drawn dim.
  const view::DestRow* chosen =
      minus_button(*this, d, c, adding ? nullptr : find_dest(view, selected), x0, by, ops);
  d->AddLine({x0 + 324, y0 + 36}, {x0 + 324, y1 - 36}, colour(c.hairline), 1);
  // In a sheet 936 wide the columns start at 342 and 414 and end at 918, leaving 576 for the
  // target fields.
  const Pane pane{d, c, x0 + 342, x0 + 414, x1 - 18, y0, y1};

  if (adding)
    new_destination(*this, pane, view, ops);
  else if (chosen != nullptr)
    destination(*this, pane, *chosen, was_typing, ops);
  else if (view.dests.empty())
    tf::text(d, kLeft, Type::Body, "No destinations yet: + adds one", {pane.L, y0 + 54}, c.dim);
  // Held back until the pane is drawn, because `start_adding` wipes `fields`: a commit made in
  // this same frame has to read them first. The form appears on the next frame.
  if (plus) start_adding();

  // The footer.
  if (const auto& footer = message ? message : error)
    tf::text(d, kLeft, Type::Small, tf::fit(Type::Small, *footer, x1 - 108 - (x0 + 18)).text, {x0 + 18, y1 - 18},
             c.ink);
  done_rect = {{x1 - 90, y1 - 29}, {x1 - 18, y1 - 7}};
  if (button(d, done_rect, "Done", "routing-done", c.ink)) {
    open = false;
    adding = false;
  }
  // Last, so that the controls above take their clicks first and nothing
  // under the sheet gets any.
  ImGui::SetCursorScreenPos(vec(s.min));
  ImGui::InvisibleButton("routing-block", ImVec2(s.width(), s.height()));
}

bool Routing::target_fields(float x, float y, float w, const Colours& c) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  tf::text(d, kLeft, Type::Caption, "Target", {x, y}, c.dim);
  // With `w` 576 the host takes 306, from 72 to 378; the port lies from 396 to 459 and the rtp
  // port from 495 to 558. On a narrow row the host shrinks to 108 and no further.
  host_rect = {{x + 72, y - 11}, {x + 72 + std::max(w - 270, 108.0f), y + 11}};
  tf::text(d, kLeft, Type::Body, ":", {host_rect.max.x + 9, y}, c.ink);
  port_rect = {{host_rect.max.x + 18, y - 11}, {host_rect.max.x + 81, y + 11}};
  tf::text(d, kLeft, Type::Caption, "rtp", {port_rect.max.x + 18, y}, c.dim);
  rtp_rect = {{port_rect.max.x + 36, y - 11}, {port_rect.max.x + 99, y + 11}};
  // Each result is stored before they are joined: calling `field` inside the `||` would skip
  // drawing the later fields whenever an earlier one committed.
  const bool host = field(host_rect, "host", fields.host, false, c);
  const bool port = field(port_rect, "port", fields.port, false, c);
  const bool rtp = field(rtp_rect, "rtp", fields.rtp, false, c);
  return host || port || rtp;
}

bool Routing::field(Rect rect, std::string_view name, std::string& text, bool multi_line, const Colours& c) {
  ImDrawList* d = ImGui::GetWindowDrawList();
  d->AddRectFilled(vec(rect.min), vec(rect.max), colour(c.wash), 4);
  const std::string id = fmt::format("routing-field:{}", name);
  ImGui::PushID("routing-field");
  // Each field's widget is called "##text", so the name on the id stack is what tells them apart.
  // It is passed as a range because a `string_view` need not end in a zero.
  ImGui::PushID(name.data(), name.data() + name.size());
  bool active = false, committed = false;
  if (multi_line) {
    ImGui::SetCursorScreenPos(vec(rect.min));
    ImGui::PushFont(tf::imfont(Type::Mono));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(c.ink));
    // ImGui writes straight into the string's storage, whose size is the capacity plus one for the
    // closing zero. The resize callback gets `text` itself, to grow it when typing needs more
    // room.
    ImGui::InputTextMultiline("##text", text.data(), text.capacity() + 1, ImVec2(rect.width(), rect.height()),
                              ImGuiInputTextFlags_CallbackResize, kit::detail::grow, &text);
    ImGui::PopStyleColor(2);
    ImGui::PopFont();
    // These ask about the last item drawn, so they must come before any other widget. Enter starts
    // a new line here, so the box commits on being left.
    active = ImGui::IsItemActive();
    committed = ImGui::IsItemDeactivated();
  } else {
    kit::LineEdit how;
    how.type = Type::Small;
    how.ink = c.ink;
    how.enter_returns = true;
    const kit::Edited edited = kit::line_edit("##text", {{rect.min.x + 6, rect.min.y}, rect.max}, text, how);
    active = edited.active;
    // Left or Enter, whether or not the text changed; the callers compare values before sending.
    committed = edited.left || edited.enter;
  }
  ImGui::PopID();
  ImGui::PopID();
  kit::marks::mark(id, rect);
  d->AddRect(vec(rect.min), vec(rect.max), colour(active ? c.ink : c.hairline), 4, 0, 1);
  // Added to rather than assigned, so that an idle field drawn later does not hide an active one
  // before it.
  keyboard = keyboard || active;
  return committed;
}

}  // namespace zelmor::gui::routing
