/*
 * Draws one frame of the Mix tab and hands back what was clicked as an `Asked`. Each column leaves
 * wire ends behind in the shared context: inputs leave sources, cards leave targets and mix
 * anchors, outputs leave their own anchors. `tab` then joins these by name into `MixState::wires`,
 * so the columns have to be drawn before the matching starts. Edits go out through
 * `frame.pending`, while selections and panel requests travel in `Asked`. A deletion asked for
 * during the frame is sent near the end, just before the toast and the remove question are drawn.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/chain/chain.hpp"
#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"
#include "ovanti-zelmor/gui/model/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/widgets/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/ink.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/menu.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/mixes.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/shapes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/control/roll/roll.hpp"
#include "ovanti-zelmor/gui/mix_tab/video_cards/cards.hpp"
#include "ovanti-zelmor/gui/model/view/words.hpp"
#include "zelmor-api/taper/taper.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/tab_parts.hpp"

namespace zelmor::gui::mix {

using namespace tab_parts;

namespace {

// The deletion's toast with its Undo, or a note in its place; without one,
// the page's status line.
void toast(Ctx& c, const Columns& cols) {
  auto& t = c.state.toast;
  // An expired toast goes before anything is drawn, so the page's status line can take the same
  // place in this very frame.
  if (t && c.frame.now >= t->deadline) t.reset();
  const float y = c.frame.rect.max.y - 11;
  const float width = c.frame.rect.width() / 2;
  const float x = cols.inputs[0] + 4;
  if (!t) {
    if (!c.around.status) return;
    if (line(c.d, Type::Small, *c.around.status, c.p.danger, x, y, width))
      c.frame.tips.entries.emplace_back(kit::Rect{{x, y - 8}, {x + width, y + 8}}, *c.around.status);
    return;
  }
  // A toast without an operation is a plain note: it shows its words in the danger ink and offers
  // no Undo.
  if (!t->op) {
    line(c.d, Type::Small, t->note, c.p.danger, x, y, width);
    return;
  }
  const auto fitted = kit::typeface::fit(Type::Small, fmt::format("Deleted {} \u00B7", t->label), width);
  // The drawn rectangle is kept because "Undo" starts 5 points after its right end, wherever the
  // fitted label stopped.
  const kit::Rect said = kit::typeface::text(c.d, {0, 1}, Type::Small, fitted.text, {x, y}, c.p.ink);
  if (fitted.cut) c.frame.tips.entries.emplace_back(said, fmt::format("Deleted {} \u00B7", t->label));
  const kit::Rect undo = kit::typeface::text(c.d, {0, 1}, Type::Body, "Undo", {said.max.x + 5, y}, c.p.accent);
  if (c.sensed("column-undo", undo.grown(6, 4)).clicked) {
    // The operation takes `expect` out of the toast, so it must be queued before the reset empties
    // `t`.
    c.frame.pending.emplace_back(op::Undo{t->expect});
    t.reset();
    c.state.undo_sent = true;
  }
}

// The question before a user mix in use goes.
void ask_remove(Ctx& c) {
  auto& name = c.state.pending_remove_mix;
  // Cleared at the start and set again only while the answer is still open, so `asking` tells
  // whether the question stands in this frame.
  c.state.asking = false;
  if (!name) return;
  const auto& view = c.frame.view;
  const Users u = users(view, *name);
  // The users are counted afresh each frame. If the last one let go, or the mix is gone or is no
  // user mix, the question is withdrawn and nothing is removed.
  if (!u.any() || !user_mix(view, *name)) {
    name.reset();
    return;
  }
  const auto [question, details] = mix::remove_question(*name, u);
  const auto answer = kit::ask::ask(c.around.covered.value_or(c.frame.rect), 10, "remove-mix", question, details,
                                    "Remove");
  switch (answer.choice) {
    case kit::ask::Choice::Open: c.state.asking = true; break;
    case kit::ask::Choice::Confirm:
      // `name` refers to the state's own field, so the operation copies the text out before the
      // reset.
      c.frame.pending.emplace_back(op::RemoveMix{*name});
      name.reset();
      break;
    case kit::ask::Choice::Cancel: name.reset(); break;
  }
}
void header(Ctx& c, const Columns& cols) {
  const float y = c.frame.rect.min.y + 24;
  const auto title = [&](std::string_view text, float x) {
    kit::typeface::text(c.d, {0, 1}, Type::Caption, text, {x + 4, y}, c.p.ink_muted);
  };
  title("Inputs", cols.inputs[0]);
  // The plus is centred 23 points (12 + 11) inside the column's right edge.
  const Plus in = plus(c.d, c.around.add_side == 0, "inputs", {cols.inputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:inputs", in.rect});
  if (in.clicked) c.asked.add = 0;
  title("Outputs", cols.outputs[0]);
  const Plus out = plus(c.d, c.around.add_side == 1, "outputs", {cols.outputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:outputs", out.rect});
  if (out.clicked) c.asked.add = 1;

  // The "Details" switch at the right end of the Audio mixes title, which
  // is cut short of it when the column is narrow.
  const bool on = c.around.details;
  // The track is 26 by 14 points and the knob keeps 2 points from its end. With the column ending
  // at 600 the track runs from 571 to 597, and the knob sits at 590 when on and at 578 when off.
  const kit::Rect track{{cols.mixes[1] - 3 - 26, y - 7}, {cols.mixes[1] - 3, y + 7}};
  c.d->AddRectFilled(vec(track.min), vec(track.max), colour(on ? c.p.accent : c.p.control_fill), 7);
  const kit::Point knob{on ? track.max.x - 2 - 5 : track.min.x + 2 + 5, y};
  c.d->AddCircleFilled(vec(knob), 5, colour(on ? c.p.ground : c.p.ink));
  const kit::Rect label = kit::typeface::text(c.d, {2, 1}, Type::Small, "Details", {track.min.x - 8, y}, c.p.ink);
  // The clickable area spans the word and the track together, grown by 4 points, so a press on
  // "Details" flips the switch too.
  const kit::Rect area = kit::Rect{{std::min(label.min.x, track.min.x), std::min(label.min.y, track.min.y)},
                                   {std::max(label.max.x, track.max.x), std::max(label.max.y, track.max.y)}}
                             .grown(4, 4);
  kit::paint::fit(c.d, {0, 1}, "Audio mixes", Type::Caption, {cols.mixes[0] + 4, y},
                  label.min.x - 8 - (cols.mixes[0] + 4), c.p.ink_muted);
  if (c.sensed("mix-details", area).clicked) c.asked.toggle_details = true;
}
}  // namespace

// Painted in order from back to front: the veil over the row's own place, the drop bar, then the
// ghost, which therefore covers the bar where they meet. Without `bar_y` no bar is drawn.
void held_row(ImDrawList* d, kit::Rect own, kit::Rect ghost, std::string_view label, std::optional<float> bar_y,
              const kit::Palette& p) {
  kit::Rgba veil = p.ground;
  veil.a = 153;
  d->AddRectFilled(vec(own.min), vec(own.max), colour(veil), 10);
  if (bar_y) d->AddRectFilled(vec({own.min.x, *bar_y - 1}), vec({own.max.x, *bar_y + 1}), colour(p.accent));
  kit::Rgba fill = p.surface;
  fill.a = 128;
  d->AddRectFilled(vec(ghost.min), vec(ghost.max), colour(fill), 10);
  d->AddRect(vec(ghost.min), vec(ghost.max), colour(p.accent), 10, 0, 1);
  kit::typeface::text(d, {0, 1}, Type::Strong, label, {ghost.min.x + 16, ghost.centre().y}, p.ink_bright);
}

Asked tab(MixState& state, const frame::Frame& frame, const Around& around) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* d = ImGui::GetWindowDrawList();
  // Both lists describe one frame only, so they are emptied before the columns fill them again.
  state.places.clear();
  state.wires.clear();
  // The comparison also fails when nothing is selected, so a note goes both when the selection
  // moves and when it is let go.
  if (state.input_note && state.input_note->first != around.selected_input) state.input_note.reset();
  if (state.output_note && state.output_note->first != around.selected_output) state.output_note.reset();
  // A missing mix's row is selected alone: any other selection drops it.
  if (around.selected_input || around.selected_output || around.video_mix || around.selected_mix)
    state.selected_missing_mix.reset();
  Asked asked;
  // The second press of a double click on an output row or a video mix card
  // the first click moved: it is renamed, and what is drawn there now takes
  // nothing.
  if (state.row_click && ImGui::GetTime() - state.row_click->time > ImGui::GetIO().MouseDoubleClickTime)
    state.row_click.reset();
  if (state.row_click && second_press(state.row_click->at, state.row_click->time)) {
    (state.row_click->video_mix ? asked.keep_video_mix : asked.keep_output) = state.row_click->name;
    // The name was copied out above, so the renaming can be moved before the click is forgotten.
    // The press is then taken ahead of the columns, which would otherwise act on it.
    asked.rename = std::move(state.row_click->renaming);
    state.row_click.reset();
    take_press();
  }
  const Routes r = routes(frame.view);
  Ctx c{state, frame, around, asked, d, palette, r, {}, {}};

  // The wires go on a layer beneath the columns, drawn once they are known.
  d->ChannelsSplit(2);
  // The columns draw on channel 1, leaving channel 0 free for wires whose ends are not known yet.
  d->ChannelsSetCurrent(1);
  const Columns cols = columns(frame.rect, frame.rect.max.x);
  // Settled before any card is drawn, since the Main card, the user mixes, the video cards and the
  // hint all read it. A click on the chevron changes the setting and so shows in the next frame.
  state.folded = folded(state.unfold_setting, frame.rect.width());
  header(c, cols);
  inputs_column(c, cols);
  // `below` is the bottom of what the middle column holds so far; each part takes it and returns
  // its own. Without input rows the user mixes and "+ Mix" are left out.
  float below = main_card(c, cols, around.rows.size());
  if (!around.rows.empty()) below = add_mix(c, cols, user_mix_cards(c, cols, below));
  if (around.show_control && (!r.control_inputs.empty() || !r.control_outputs.empty()))
    below = control_block(c, cols, below);
  below = video_cards(c, cols, below);
  below = add_video_mix(c, cols, missing_rows(c, cols, below));
  // The hint's rectangle is handed to `wire` for each wire; it is empty when the mixes are
  // unfolded, there are no input rows, or the hint did not fit.
  const kit::Rect hint = state.folded && !around.rows.empty() ? fold_hint(c, cols, below + 16) : kit::Rect{};
  outputs_column(c, cols);

  const auto wired = [&](const std::string& from, const std::string& to, kit::Point a, kit::Point b, std::uint8_t kind,
                         bool failing, bool muted) { state.wires.push_back({from, to, a, b, kind, failing, muted}); };
  for (const auto& source : c.sources) {
    if (source.kind == 2) continue;
    for (const auto& [id, at] : c.targets) {
      if (source.kind == 0 && id == source.id) wired(source.id, "main", source.at, at, 0, source.failing, source.muted);
      // A plain target id is an input's dot on Main. Elsewhere the id is the input, a newline and
      // the mix: "mic\nBand" splits at 3 into "mic" and "Band", and it matches only the source
      // "mic".
      const auto cut = id.find('\n');
      if (cut == std::string::npos || id.compare(0, cut, source.id) != 0 || cut != source.id.size()) continue;
      const std::string to = id.substr(cut + 1);
      // Control sources go to the control block alone and audio sources to the other mixes: the
      // two tests must agree, both true or both false.
      if ((source.kind == 1) == (to == "control")) wired(source.id, to, source.at, at, source.kind, source.failing, source.muted);
    }
  }
  for (const auto& source : c.sources)
    if (source.kind == 2)
      for (const auto& [id, at] : asked.video.targets)
        if (id == source.id) state.wires.push_back({source.id, "video", source.at, at, 2, source.failing, source.muted});
  // An output that left no anchor yields nothing here, and the wires to it are skipped.
  const auto anchor = [&](const std::string& name) -> std::optional<kit::Point> {
    for (const auto& [n, at] : c.outputs)
      if (n == name) return at;
    return std::nullopt;
  };
  const auto troubled = [&](const std::string& name) { return std::ranges::count(c.troubled, name) > 0; };
  for (const auto& [mix, at] : c.mixes) {
    // The block's key begins with a newline, which keeps it apart from a mix named "control"; its
    // wires carry the plain word.
    const bool control = mix == "\ncontrol";
    for (const auto& [m, out] : r.mix_outputs)
      if (m == mix)
        if (const auto b = anchor(out)) wired(mix, out, at, *b, 0, troubled(out), false);
    if (mix == "main")
      for (const auto& out : r.main_outputs)
        if (const auto b = anchor(out)) wired(mix, out, at, *b, 0, troubled(out), false);
    if (control)
      for (const auto& out : r.control_outputs)
        if (const auto b = anchor(out)) wired("control", out, at, *b, 1, troubled(out), false);
  }
  for (const auto& [mix, at] : asked.video.sources)
    for (const auto& [m, out] : r.video_outputs)
      if (m == mix)
        if (const auto b = anchor(out)) wired(mix, out, at, *b, 2, troubled(out), false);

  // Drawn last, above everything: the deletion, its toast, the question.
  if (state.pending_deletion) {
    // The operation is copied first because the next line moves the whole deletion into the toast.
    // This runs before `toast`, so the toast appears in the same frame.
    frame.pending.push_back(state.pending_deletion->op);
    state.toast = column::Toast::deleted(std::move(*state.pending_deletion), frame.now);
    state.pending_deletion.reset();
    state.selected_missing_mix.reset();
    asked.deleted = true;
  }
  toast(c, cols);
  ask_remove(c);
  d->ChannelsSetCurrent(0);
  kit::marks::record("mix-wires", frame.rect);
  // A muted wire is drawn as kind 1 with the gold replaced by the muted ink, which gives it the
  // control wires' shape without their colour.
  kit::Palette muted = palette;
  muted.gold = palette.ink_muted;
  for (const auto& w : state.wires) {
    // Failing wins over muted: a wire that is both keeps its own kind and the ordinary palette.
    if (w.muted && !w.failing)
      wire(d, 1, false, muted, w.a, w.b, hint);
    else
      wire(d, w.kind, w.failing, palette, w.a, w.b, hint);
  }
  // Puts channel 0 beneath channel 1, so the wires painted last end up under the columns. It
  // closes the split above, so nothing between the two may return early.
  d->ChannelsMerge();
  return asked;
}

}  // namespace zelmor::gui::mix
