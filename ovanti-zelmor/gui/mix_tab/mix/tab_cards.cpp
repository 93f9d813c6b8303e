// The Mix tab's Audio mixes column: the Main card, the user mixes' cards
// and "+ Mix", the controller block, the video mixes' cards and the rows of
// missing mixes.
#include "ovanti-zelmor/gui/mix_tab/mix/tab_parts.hpp"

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

namespace zelmor::gui::mix::tab_parts {

namespace {

// The room a strip keeps for its widest dB words.
float db_width() { return kit::typeface::width(Type::Mono, "−00.0"); }

// A strip's gain in dB right-aligned at its place; where the card is too
// narrow for the words, the fader's tooltip shows them while it is hovered
// or dragged.
void db(const Ctx& c, const Strip& s, const kit::Response& fader, float gain, float cy) {
  // `db_shown` comes from the strip's layout. The tooltip passes the words as an argument to "%s",
  // so they are not read as a format themselves.
  if (s.db_shown)
    kit::typeface::text(c.d, {2, 1}, Type::Mono, kit::fader::db_words(gain), {s.db_right, cy}, c.p.ink);
  else if (fader.hovered || fader.pressed)
    ImGui::SetTooltip("%s", kit::fader::db_words(gain).c_str());
}

// Walks the four edges clockwise from the top left corner, starting a new dash at each corner.
// `dash + gap` must be above zero, or the loop along an edge would not advance.
void dashed_rect(ImDrawList* d, kit::Rect r, kit::Rgba ink, float thickness, float dash, float gap) {
  const auto run = [&](kit::Point a, kit::Point b) {
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // With a dash of 5 and a gap of 4, an edge of 20 gets dashes at 0 to 5, 9 to 14 and 18 to 20,
    // the last one cut at the corner. An edge of no length skips the loop, so nothing is divided
    // by zero.
    for (float t = 0; t < len; t += dash + gap) {
      const float e = std::min(t + dash, len);
      d->AddLine(vec({a.x + (b.x - a.x) * t / len, a.y + (b.y - a.y) * t / len}),
                 vec({a.x + (b.x - a.x) * e / len, a.y + (b.y - a.y) * e / len}), colour(ink), thickness);
    }
  };
  run(r.min, {r.max.x, r.min.y});
  run({r.max.x, r.min.y}, r.max);
  run(r.max, {r.min.x, r.max.y});
  run({r.min.x, r.max.y}, r.min);
}
}  // namespace

// The user's own mixes below Main, each a card with a fader and a mute per
// channel; the bottom of the last one drawn.
float user_mix_cards(Ctx& c, const Columns& cols, float top) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  float y = top;
  for (const view::MixRow* mix : user_mixes(view)) {
    const float card_top = y + 8;
    // A card needs at least 28 points above the column's bottom. The mixes after that are not
    // drawn and register no anchors, so they get no wires either.
    if (card_top > cols.rows_bottom - 28) break;
    // The header takes 44 points, then come 6 points of margin and 40 for each channel: three
    // channels make 44 + 6 + 120 = 170. A folded card is the header alone.
    const float full = c.state.folded ? 44 : 44 + 6 + 40 * static_cast<float>(mix->gains.size());
    // The last card may be cut at the column's bottom, and the rows below are checked against this
    // cut edge and not against the full height.
    const kit::Rect card{{x0, card_top}, {x1, std::min(card_top + full, cols.rows_bottom)}};
    const bool selected = c.around.selected_mix == mix->name;
    c.d->AddRectFilled(vec(card.min), vec(card.max), colour(p.faint), 10);
    c.d->AddRect(vec(card.min), vec(card.max), colour(selected ? p.accent : p.hairline), 10, 0, 1);
    const float hy = card_top + 22;
    c.d->AddRectFilled(vec({x0 + 12, hy - 12}), vec({x0 + 36, hy + 12}), colour(p.wash), 6);
    kit::kind::icon(c.d, kind::Kind::Mix, p.ink, {x0 + 24, hy}, 14);
    kit::typeface::text(c.d, {0, 2}, Type::Strong, mix->name, {x0 + 46, hy - 1}, p.ink_bright);
    line(c.d, Type::Small, detail(*mix), p.ink_muted, x0 + 46, hy + 8, card.width() - 120);
    const float plus_w = kit::button::size(kit::ButtonKind::Quiet, "+").x;
    const kit::Rect plus_rect{{x1 - 14 - plus_w, hy - 13}, {x1 - 14, hy + 13}};
    // The plus has its own area, and the header's area below stops 4 points short of it, so adding
    // an input does not also select the mix.
    const Hit plus = c.sensed("user-mix-add:" + mix->name, plus_rect);
    kit::button::paint(c.d, plus_rect, kit::ButtonKind::Quiet, "+", false, plus.hovered, plus.pressed, p);
    tip(plus, fmt::format("Add an input to {} only", mix->name));
    if (plus.clicked) c.asked.add_into = mix->name;
    float head_right = plus_rect.min.x - 4;
    // The badge lies inside the header's area and senses nothing of its own, so a press on it
    // still selects or drags the mix.
    if (mix->timing == zelmor_api::monitor::MixTiming::live) {
      const float bw = 0.85F * kit::typeface::width(Type::Figure, "LIVE") + 12;
      const kit::Rect badge{{plus_rect.min.x - 10 - bw, hy - 9}, {plus_rect.min.x - 10, hy + 9}};
      c.d->AddRectFilled(vec(badge.min), vec(badge.max), colour(p.control_fill), 4);
      kit::typeface::text(c.d, {1, 1}, Type::Mono, "LIVE", badge.centre(), p.ink);
    }
    const Hit head = c.sensed("user-mix:" + mix->name, {{x0, card_top}, {head_right, card_top + 44}});
    // Registered whether or not a drag began, with the whole card as its rectangle although only
    // the header starts a drag. Column 3 marks it as an audio mix.
    c.asked.movable.push_back({mix->name, card, head.drag_started, pointer(), 3});
    // A press that turned into a drag is a move, so it leaves the selection alone.
    if (head.clicked && !head.dragged) c.asked.toggle_mix = mix->name;

    // The input's own mute, as opposed to its mute in this mix. A channel with no row in the view
    // counts as not muted.
    const auto muted_itself = [&](const std::string& id) {
      const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
      return it != view.channels.end() && it->muted;
    };
    bool rows_drawn = false;
    if (!c.state.folded && !mix->gains.empty()) {
      c.d->AddLine(vec({x0, card_top + 44}), vec({x1, card_top + 44}), colour(p.hairline), 1);
      const Strip s = mix_strip(x0, x1, db_width());
      float ry = card_top + 44 + 3;
      for (const auto& entry : mix->gains) {
        // Only whole rows are drawn. In a card cut to 130 points, rows start at 47 and 87; a third
        // would end at 167, so the loop stops after two.
        if (ry + 40 > card.max.y) break;
        rows_drawn = true;
        const float cy = ry + 20;
        // Either mute greys the name and the dot, while the "M" button further down shows the
        // mix's own mute alone, since that is what it flips.
        const bool off = entry.mute || muted_itself(entry.channel);
        const auto it = std::find_if(view.channels.begin(), view.channels.end(),
                                     [&](const auto& r) { return r.id == entry.channel; });
        // A gain may name a channel the view has no row for; its raw id then stands in for the
        // title.
        const std::string title = it != view.channels.end() ? input_lines(*it, nullptr).title : entry.channel;
        const auto shown = kit::typeface::fit(Type::Body, before_dot(title), s.name_room);
        kit::typeface::text(c.d, {0, 1}, Type::Body, shown.text, {s.name_x, cy}, off ? p.ink_muted : p.ink);
        // While this fader is dragged the gain comes from the state and not from the view, so the
        // knob follows the pointer without waiting for the edit to come back.
        const auto& live = c.state.live_mix_gain;
        float gain = live && std::get<0>(*live) == mix->name && std::get<1>(*live) == entry.channel ? std::get<2>(*live)
                                                                                                 : entry.gain;
        const std::string key = fmt::format("{}:{}", mix->name, entry.channel);
        // ImGui places the next item at the cursor, so this must come just before the fader. The
        // 15 points lift it to centre on the row.
        ImGui::SetCursorScreenPos(vec({s.fader_x0, cy - 15}));
        const kit::Response fader =
            kit::fader::fader("mix-fader:" + key, gain, std::nullopt, s.fader_x1 - s.fader_x0, 0);
        c.place("mix-fader:" + key, fader.rect);
        // Remembered only when the value moved under a held fader. Mix and channel are stored with
        // it because a single live gain serves all the user mixes' faders.
        if (fader.pressed && fader.changed) c.state.live_mix_gain = std::tuple{mix->name, entry.channel, gain};
        // On release the view's gain takes over again. Both names are checked so that an idle
        // fader does not clear the value of the one being dragged.
        if (!fader.pressed && live && std::get<0>(*live) == mix->name && std::get<1>(*live) == entry.channel)
          c.state.live_mix_gain.reset();
        // The call is made in each frame, with or without an edit, so that the gesture's beginning
        // and end are passed on even when the value stands still. That makes a whole drag one step
        // named "gain … in …".
        std::optional<op::Op> edit;
        if (fader.changed) edit = op::SetMixGain{mix->name, entry.channel, gain};
        column::gestured({fader.gesture_began, fader.gesture_ended}, {"gain {} in {}", {entry.channel, mix->name}},
                         std::move(edit), c.frame.pending);
        db(c, s, fader, gain, cy);
        const kit::Rect mute{{s.mute_x, cy - 10}, {s.mute_x + 20, cy + 10}};
        const Hit m = c.sensed("mix-mute:" + key, mute);
        kit::button::paint(c.d, mute, kit::ButtonKind::Mute, "M", entry.mute, m.hovered, m.pressed, p);
        tip(m, entry.mute ? fmt::format("Muted in {}: click to hear it there", mix->name)
                          : fmt::format("Mute it in {} alone", mix->name));
        // A click begins and ends its gesture at once, so the mute is a step of its own. The label
        // is chosen from the state before the flip: a muted entry gives "unmute".
        if (m.clicked)
          column::gestured({true, true}, {entry.mute ? "unmute {} in {}" : "mute {} in {}", {entry.channel, mix->name}},
                           op::Op{op::SetMixMute{mix->name, entry.channel, !entry.mute}}, c.frame.pending);
        c.d->AddCircleFilled(vec({x0, cy}), 4, colour(off ? p.ink_muted : p.accent));
        // The newline joins channel and mix into the key that `tab` splits again to find the
        // wire's two names.
        c.targets.emplace_back(entry.channel + "\n" + mix->name, kit::Point{x0, cy});
        ry += 40;
      }
    }
    c.d->AddCircleFilled(vec({x0, hy}), 4, colour(p.accent));
    // When folded, or too low for even one row, the channels share the header's dot, so their
    // wires still arrive. Once a row was drawn, channels cut off below it get no target.
    if (!rows_drawn)
      for (const auto& entry : mix->gains) c.targets.emplace_back(entry.channel + "\n" + mix->name, kit::Point{x0, hy});
    // The right edge of the header is where this mix's wires to its outputs begin.
    c.mixes.emplace_back(mix->name, kit::Point{x1, hy});
    c.d->AddCircleFilled(vec({x1, hy}), 4, colour(p.accent));
    y = card.max.y;
  }
  return y;
}

// "+ Mix" under the cards; its bottom.
float add_mix(Ctx& c, const Columns& cols, float below) {
  const float x = cols.mixes[0] + 4;
  const float w = kit::button::size(kit::ButtonKind::Quiet, "+ Mix").x;
  const kit::Rect r{{x, below + 2}, {x + w, below + 28}};
  const Hit hit = c.sensed("add-mix", r);
  kit::button::paint(c.d, r, kit::ButtonKind::Quiet, "+ Mix", false, hit.hovered, hit.pressed, c.p);
  tip(hit, "A mix of your own: what it holds, for an output to play");
  // The name is worked out at the click from the mixes in the view, so the new mix does not ask
  // for one first.
  if (hit.clicked) c.frame.pending.emplace_back(op::AddMix{free_mix_name(c.frame.view)});
  // The note stands beside the button only while no user mix is selected.
  if (c.state.mix_note && !c.around.selected_mix)
    line(c.d, Type::Small, *c.state.mix_note, c.p.danger, r.max.x + 10, r.centre().y, cols.mixes[1] - r.max.x - 10);
  return r.max.y;
}
// The block that stands for the controller mappings; its bottom.
float control_block(Ctx& c, const Columns& cols, float below) {
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  // The block leaves 12 points above it and is as high as the rows of the other columns.
  const kit::Rect r{{x0, below + 12}, {x1, below + 12 + cols.row_height}};
  const float cy = r.centre().y;
  c.d->AddRectFilled(vec(r.min), vec(r.max), colour(p.ground), 10);
  dashed_rect(c.d, r, p.hairline, 1, 5, 4);
  c.d->AddRectFilled(vec({x0 + 12, cy - 15}), vec({x0 + 42, cy + 15}), colour(p.wash), 8);
  kit::kind::icon(c.d, kind::Kind::Control, p.ink, {x0 + 27, cy}, 18);
  const kit::Rect title = kit::typeface::text(c.d, {0, 2}, Type::Heading, "Control", {x0 + 54, cy - 8}, p.ink_bright);
  // Cut inside the block when the column is narrow.
  kit::paint::fit(c.d, {0, 0},
                  fmt::format("{} in \u00B7 {} out \u00B7 passed through", c.routes.control_inputs.size(),
                              c.routes.control_outputs.size()),
                  Type::Small, {x0 + 54, cy + 8}, x1 - 12 - (x0 + 54), p.ink_muted);
  const float bw = kit::button::size(kit::ButtonKind::Filled, "Mappings").x;
  const kit::Rect button{{x1 - 12 - bw, cy - 13}, {x1 - 12, cy + 13}};
  bool clicked = false;
  // The button is drawn only where it clears the title by 8 points. In a narrower column it is
  // left out, and pressing the block does the same.
  if (title.max.x + 8 <= button.min.x) {
    const Hit b = c.sensed("mappings", button);
    kit::button::paint(c.d, button, kit::ButtonKind::Filled, "Mappings", false, b.hovered, b.pressed, p);
    clicked = b.clicked;
  }
  // The block is sensed on the left of the `||` so that the call is made even when the button was
  // already clicked.
  clicked = c.sensed("control-block", r).clicked || clicked;
  if (clicked) c.asked.open_mappings = true;
  c.d->AddCircleFilled(vec({x0, cy}), 4, colour(p.gold));
  c.d->AddCircleFilled(vec({x1, cy}), 4, colour(p.gold));
  // All control inputs share the one dot on the left. The word after the newline is what `tab`
  // looks for to send control sources here.
  for (const auto& id : c.routes.control_inputs) c.targets.emplace_back(id + "\ncontrol", kit::Point{x0, cy});
  c.mixes.emplace_back("\ncontrol", kit::Point{x1, cy});
  return r.max.y;
}

// A dashed row per mix named here but missing, with its repairs.
float missing_rows(Ctx& c, const Columns& cols, float below) {
  const auto& p = c.p;
  const auto& view = c.frame.view;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  float y = below + 12;
  for (const MissingMix& m : missing_mixes(view)) {
    // A row is drawn whole or not at all: it needs its full 48 points above the column's bottom.
    if (y + 48 > cols.rows_bottom) break;
    const kit::Rect r{{x0, y}, {x1, y + 48}};
    const float cy = r.centre().y;
    const bool selected = c.state.selected_missing_mix == m.name;
    dashed_rect(c.d, r, selected ? p.accent : p.danger_line, selected ? 1.5F : 1.0F, 5, 4);
    c.d->AddRectFilled(vec({x0 + 12, cy - 15}), vec({x0 + 42, cy + 15}), colour(p.wash), 8);
    kit::kind::icon(c.d, kind::Kind::Mix, p.ink, {x0 + 27, cy}, 18);
    // Buttons right to left.
    float right = x1 - 12;
    // The buttons stop here, leaving at least 40 points for the name.
    const float title_end = x0 + 54 + 40;
    // Returns whether the button was clicked. One that does not fit returns false without being
    // drawn or sensed, and it leaves `right` alone, so a shorter label after it may still find
    // room.
    const auto button = [&](std::string_view label, kit::ButtonKind k, std::string id, std::string tooltip) {
      const float w = kit::typeface::width(Type::Body, label) + 20;
      if (right - w < title_end) return false;
      const kit::Rect b{{right - w, cy - 13}, {right, cy + 13}};
      right -= w + 8;
      const Hit h = c.sensed(std::move(id), b);
      kit::button::paint(c.d, b, k, label, false, h.hovered, h.pressed, p);
      tip(h, tooltip);
      // The popup is opened under the same id that `BeginPopup` uses below, and from within the
      // same window, so ImGui matches the two.
      if (h.clicked && (m.audio || m.video) && label == "Rebind\u2026") ImGui::OpenPopup(("rebind:" + m.name).c_str());
      return h.clicked;
    };
    // Offered when shaders or mappings wait for a video mix. For a name missing only as an audio
    // mix this button is left out.
    if ((m.shaders || m.video) &&
        button("Make it", kit::ButtonKind::Filled, "make-mix:" + m.name,
               fmt::format("A video mix named {}, no inputs yet: what waits for it runs on it", m.name)))
      c.frame.pending.emplace_back(op::NewVideoMix{m.name, {}, std::nullopt});
    // Removal goes through the pending deletion and not straight to the list, so it gets the toast
    // with Undo at the end of the frame.
    if (m.shaders && button("Remove", kit::ButtonKind::Outline, "remove-missing-mix:" + m.name,
                            fmt::format("Drop the vibe\u2019s shaders waiting for {}", m.name)))
      c.state.pending_deletion = column::Deleting{m.name, op::RemoveVideoMix{m.name}};
    if (m.video || m.audio)
      button("Rebind\u2026", kit::ButtonKind::Outline, "rebind-mix:" + m.name,
             fmt::format("Point the controller mappings that name {} at a mix this machine has", m.name));
    // Called in each frame, since ImGui returns true only while the popup is open; `EndPopup`
    // belongs to that case alone.
    if (ImGui::BeginPopup(("rebind:" + m.name).c_str())) {
      for (const auto& choice : m.choices(view)) {
        const bool picked = ImGui::MenuItem(choice.c_str());
        kit::marks::mark("rebind:" + choice, {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                              {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
        if (picked) c.frame.pending.emplace_back(op::Rebind{m.name, choice});
      }
      ImGui::EndPopup();
    }
    // The words come after the buttons because only then is `right` final. With no button in the
    // way they may run to 12 points from the row's edge.
    line(c.d, Type::Heading, m.name, p.ink, x0 + 54, cy - 8, right - (x0 + 54));
    line(c.d, Type::Small, m.waits(), p.danger, x0 + 54, cy + 9, right - (x0 + 54));
    const Hit row = c.sensed("missing-mix:" + m.name, r);
    if (row.clicked) {
      c.state.selected_missing_mix = selected ? std::nullopt : std::optional(m.name);
      // Used here to make the page drop its other selections, although nothing was deleted.
      // Without it, `tab` would find one of them still set in a later frame and clear this one.
      if (!selected) c.asked.deleted = true;
    }
    Menu menu_state;
    // The menu has something to delete only where shaders wait, the same condition as the "Remove"
    // button, and it asks for the same operation.
    if (m.shaders) menu_state.deletes = m.name;
    if (menu("missing-menu:" + m.name, menu_state, row.secondary) == Picked::remove)
      c.state.pending_deletion = column::Deleting{m.name, op::RemoveVideoMix{m.name}};
    // The 12 points after the row are part of the result, and an empty list returns `below + 12`
    // as well. `add_video_mix` takes them off again.
    y += 48 + 12;
  }
  if (c.state.selected_missing_mix) {
    const auto rows = missing_mixes(view);
    // Checks the full list and not only the rows drawn, so a selection survives when its row has
    // no room and goes once the mix is no longer missing.
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& m) { return m.name == *c.state.selected_missing_mix; }))
      c.state.selected_missing_mix.reset();
  }
  return y;
}
// Where the video mixes' cards and button go, under `below`.
static video_cards::Around video_around(const Ctx& c, const Columns& cols, float below) {
  // True when at least one of the page's input rows carries video.
  const bool pictures =
      std::any_of(c.around.rows.begin(), c.around.rows.end(), [](const auto* r) { return r->video.has_value(); });
  return {cols.mixes[0], cols.mixes[1], below, cols.rows_bottom, !c.around.rows.empty(), pictures, c.state.folded,
          c.around.video_mix};
}
// The video mixes' cards, under what the column drew so far; their bottom.
// Each card comes from the video mixes' own drawing, one call per card.
float video_cards(Ctx& c, const Columns& cols, float below) {
  // Replaces the whole record for the frame, so it must run before `add_video_mix`, which passes
  // the same record on to the button.
  c.asked.video = video_cards::cards(c.frame, video_around(c, cols, below));
  // Remembers the press that toggled a card, with its place and time. If a second press follows at
  // that spot, `tab` renames this mix even though the card has moved; the final `true` sends the
  // rename to the inspector.
  if (const auto& card = c.asked.video.toggle) {
    const ImGuiIO& io = ImGui::GetIO();
    c.state.row_click = MixState::RowClick{*card, {rename::Target{rename::target::VideoMix{*card}}, *card},
                                           {io.MouseClickedPos[0].x, io.MouseClickedPos[0].y}, io.MouseClickedTime[0],
                                           true};
  }
  // Column 4 marks these as video mixes for the page's drag, beside the user mixes' 3.
  for (const auto& held : c.asked.video.held)
    c.asked.movable.push_back({held.mix, held.rect, held.drag_started, pointer(), 4});
  return c.asked.video.bottom;
}
// "+ Video mix" under the column's last item; the column's bottom.
float add_video_mix(Ctx& c, const Columns& cols, float below) {
  // `below` includes the 12 points that `missing_rows` adds at its end; less 12 is the true bottom
  // of the last item. With the last row ending at 400, `below` is 412 and the button is given 400.
  video_cards::add_button(c.frame, video_around(c, cols, below), below - 12, c.asked.video);
  return std::max(below, c.asked.video.bottom);
}
// The Main card at the top of the Audio mixes column; its bottom.
float main_card(Ctx& c, const Columns& cols, std::size_t input_rows) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  const float top = cols.rows_top;
  std::vector<const view::ChannelRow*> channels;
  // Turns the routed ids into rows in the order of the routes, skipping ids the view does not
  // hold. The pointers reach into the frame's view, so they must not be kept beyond it.
  for (const auto& id : c.routes.main_inputs) {
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
    if (it != view.channels.end()) channels.push_back(&*it);
  }
  const bool folded = c.state.folded;
  // A card too tall for the column is cut at its bottom; the strips and the effects band are then
  // laid out from this edge.
  const float bottom = std::min(top + main_height(folded, channels.size()), cols.rows_bottom);
  const kit::Rect card{{x0, top}, {x1, bottom}};
  c.d->AddRectFilled(vec(card.min), vec(card.max), colour(p.faint), 10);
  c.d->AddRect(vec(card.min), vec(card.max), colour(c.around.main_focused ? p.accent : p.hairline), 10, 0, 1);
  c.place("main-card", card);
  const kit::Rect head{card.min, {x1, top + 52}};
  const float hy = head.centre().y;
  // The gain under a drag wins over the stored one, so the fader and the folded bars agree. An
  // input without a stored Main gain counts as 1.
  const auto gain_of = [&](const view::ChannelRow& row) {
    if (c.state.live_gain && c.state.live_gain->first == row.key) return c.state.live_gain->second;
    return row.main_gain.value_or(1.0F);
  };
  const auto soloed = [&](const view::ChannelRow& row) {
    return std::find(view.soloed.begin(), view.soloed.end(), row.id) != view.soloed.end();
  };

  // Header: icon, title, subtitle, meter with the limiter's mark, chip, chevron.
  c.d->AddRectFilled(vec({x0 + 12, hy - 15}), vec({x0 + 42, hy + 15}), colour(p.wash), 8);
  kit::kind::icon(c.d, kind::Kind::Mix, p.ink, {x0 + 27, hy}, 18);
  const kit::Rect title = kit::typeface::text(c.d, {0, 2}, Type::Heading, "Main", {x0 + 54, hy - 1}, p.ink_bright);
  const chain::ChainPoint point{std::nullopt, "main", std::nullopt};
  const chain::Summary summary = chain::Summary::of(view, point);
  const auto words = summary.words();
  const bool problem = !summary.missing.empty();
  const float chip_w = summary.count > 0 ? chain::chip_size(summary).x : 0;
  float meter_w = 0;
  // The meter takes up to 100 points between title and chevron, less the chip and its 10-point
  // gap. With the card ending at 600, the title at 400 and a chip of 40, that is 560 - 416 - 50 =
  // 94. Under 40 it is left out.
  if (!channels.empty()) {
    const float room = (x1 - 40) - (title.max.x + 16) - (summary.count > 0 ? chip_w + 10 : 0);
    meter_w = std::min(100.0F, room);
    if (meter_w < 40) meter_w = 0;
  }
  if (meter_w > 0) {
    const kit::Rect meter{{x1 - 40 - meter_w, hy - 4}, {x1 - 40, hy + 4}};
    // Main's own level, after every channel's gain, mute and solo and its
    // limiter: a channel's level is taken before its gain.
    const auto lim = std::find_if(c.around.levels.begin(), c.around.levels.end(), [](const auto& m) { return m.mix == "main"; });
    // Without a level for Main the meter is still drawn, but at zero and without the limiter's
    // mark.
    const bool heard = lim != c.around.levels.end();
    kit::level::bar_only(c.d, meter, false, p, heard ? lim->rms : 0, heard ? lim->peak : 0);
    c.place("main-meter", meter);
    if (heard)
      if (const float w = limiter_width(lim->reduction_db, meter_w); w > 0) {
        // The mark grows leftwards from the meter's right end along its lower half, the wider the
        // more the limiter takes off.
        c.d->AddRectFilled(vec({meter.max.x - w, hy + 2}), vec({meter.max.x, hy + 4}), colour(p.ink), 1);
        c.place("main-limiter", {{meter.max.x - w, hy + 2}, {meter.max.x, hy + 4}});
      }
  }
  // The chip stands left of the meter, or where the meter would be.
  const float chip_right = meter_w > 0 ? x1 - 40 - meter_w - 10 : x1 - 40;
  // Why Main could not be deleted, while it stays selected.
  const bool noted = c.around.main_focused && c.state.output_note && c.state.output_note->first == "main";
  // A folded card keeps its second line free for the bars unless an effect is missing or a
  // deletion was refused.
  const bool subtitled = problem || !folded || noted;
  if (subtitled) {
    // The first that applies is shown: the refusal, the chain's words, then one of two fixed
    // sentences by whether the page has input rows.
    const std::string sub = noted            ? c.state.output_note->second
                            : words          ? *words
                            : input_rows > 0 ? "the program \u00B7 every new input joins it"
                                             : "ready \u00B7 inputs join it when you add them";
    // 48 inside the card's edge, less the chip and 12: 20 short of the chip,
    // measured from where the meter has moved it.
    const float end = summary.count > 0 ? chip_right - chip_w - 20 : x1 - 48;
    const float width = end - (x0 + 54);
    if (line(c.d, Type::Small, sub, noted || (words && problem) ? p.danger : p.ink_muted, x0 + 54, hy + 8,
             width))
      c.frame.tips.entries.emplace_back(kit::Rect{{x0 + 54, hy}, {x0 + 54 + width, hy + 16}}, sub);
  }
  if (summary.count > 0) {
    const Hit hit = c.sensed("fx-chip:main", {{chip_right - chip_w, hy - 10}, {chip_right, hy + 10}});
    chain::paint_chip(c.d, summary, hit.hovered, p, chip_right, hy);
    tip(hit, chain::chip_tip(summary));
    if (hit.clicked) {
      // With Alt held the chip switches the whole chain, and its operations are queued in the
      // order given. A plain click focuses Main and leaves a request that the side panel clears
      // once it has shown the chain.
      if (hit.alt) {
        for (auto& op : chain::bypass_all(view, point)) c.frame.pending.push_back(std::move(op));
      } else {
        c.asked.keep_main = true;
        c.state.chain_request = true;
      }
    }
  }
  kit::paint::fold_chevron(c.d, !folded, {1.3F, p.ink_muted}, {x1 - 20, hy});
  // The click stores a fixed choice, 1 for unfolded or 0 for folded, in place of the setting 2
  // that goes by the width.
  if (c.sensed("main-fold", {{x1 - 32, hy - 12}, {x1 - 8, hy + 12}}).clicked) c.state.unfold_setting = folded ? 1 : 0;

  if (folded) {
    float bx = x0 + 54;
    // Under the words when a folded card has words to say, else where they
    // would stand, and then short of the chip, which reaches down to them.
    const float by = subtitled ? hy + 20 : hy + 8;
    const float end = !subtitled && summary.count > 0 ? chip_right - chip_w - 6 : x1 - 32;
    for (const auto* row : channels) {
      // Many channels in a narrow card: the bars that fit short of the
      // chevron, none drawn over the columns beside it.
      if (bx + 18 > end) break;
      // Each bar is 18 points wide with 5 between, hence the step of 23. A gain fraction of 0.5
      // fills 9 points, and a fraction of zero leaves only the groove.
      const kit::Rect bar{{bx, by}, {bx + 18, by + 3}};
      c.place("main-bar:" + std::to_string(row->key.value), bar);
      c.d->AddRectFilled(vec(bar.min), vec(bar.max), colour(p.groove), 1);
      const float fill = 18 * zelmor_api::taper::gain_frac(gain_of(*row));
      if (fill > 0)
        c.d->AddRectFilled(vec(bar.min), vec({bar.min.x + fill, bar.max.y}), colour(row->muted ? p.ink_muted : p.accent), 1);
      bx += 23;
    }
    if (!channels.empty()) {
      c.d->AddCircleFilled(vec({x0, hy}), 4, colour(p.accent));
      // All channels get a target at the header's dot, also those whose bar found no room, so
      // folding loses no wire.
      for (const auto* row : channels) c.targets.emplace_back(row->id, kit::Point{x0, hy});
    }
  } else if (channels.empty()) {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    // The card says why it is empty. Words that do not fit are cut, and the full sentence then
    // becomes the tip of the whole space under the header.
    const std::string empty = main_empty_words(view, c.routes.main_split_taps);
    const auto shown = kit::typeface::fit(Type::Small, empty, x1 - x0 - 24);
    kit::typeface::text(c.d, {1, 1}, Type::Small, shown.text, {(x0 + x1) / 2, (head.max.y + bottom) / 2},
                        p.ink_muted);
    if (shown.cut)
      c.frame.tips.entries.emplace_back(kit::Rect{{x0, head.max.y}, {x1, bottom}}, empty);
  } else {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    const Strip s = strip(x0, x1, db_width());
    float ry = head.max.y + 4;
    for (const auto* row : channels) {
      // Rows stop above the 38-point effects band. With the header ending at 152 and the card at
      // 300, rows start at 156 and 196; a third would end at 276, past 262, and is left out
      // together with its wire target.
      if (ry + 40 > bottom - 38) break;
      const float cy = ry + 20;
      // Control ids use the row's numeric key, while the operations below name the input by its
      // id.
      const std::string key = std::to_string(row->key.value);
      const kit::Rect row_rect{{x0, ry}, {x1, ry + 40}};
      c.place("main-row:" + key, row_rect);
      const kit::Rgba name_colour = row->muted ? p.ink_muted : p.ink;
      const auto name = kit::typeface::fit(Type::Body, before_dot(input_lines(*row, nullptr).title), s.name_room);
      kit::typeface::text(c.d, {0, 1}, Type::Body, name.text, {s.name_x, cy}, name_colour);
      if (name.cut) c.frame.tips.entries.emplace_back(kit::Rect{{x0 + 10, ry}, {x0 + 10 + s.name_width, ry + 40}},
                                                      std::string(before_dot(row->source)));
      if (c.sensed("strip-name:" + key, {{x0 + 10, ry}, {x0 + 10 + s.name_width, ry + 40}}).clicked)
        c.asked.toggle_input = row->id;

      // The fader: one drag is one gesture; the dragged gain shows at once.
      float gain = gain_of(*row);
      ImGui::SetCursorScreenPos(vec({s.fader_x0, cy - 15}));
      const kit::Response fader = kit::fader::fader("fader:" + key, gain, std::nullopt, s.fader_x1 - s.fader_x0, 0);
      c.state.places.push_back({"fader:" + key, fader.rect});
      if (fader.pressed && fader.changed) c.state.live_gain = std::pair{row->key, gain};
      // Cleared only by the fader whose key is stored, so the other strips, idle during the drag,
      // leave it in place.
      if (!fader.pressed && c.state.live_gain && c.state.live_gain->first == row->key) c.state.live_gain.reset();
      std::optional<op::Op> edit;
      if (fader.changed) edit = op::SetGain{row->id, gain};
      column::gestured({fader.gesture_began, fader.gesture_ended}, {"gain {}", {row->id}}, std::move(edit),
                       c.frame.pending);
      db(c, s, fader, gain, cy);

      const kit::Rect mute{{s.mute_x, cy - 10}, {s.mute_x + 20, cy + 10}};
      const Hit m = c.sensed("mute:" + key, mute);
      kit::button::paint(c.d, mute, kit::ButtonKind::Mute, "M", row->muted, m.hovered, m.pressed, p);
      // Changes only the tooltip's words, to tell a mute set by a controller from one set by hand;
      // the click sends the same edit either way.
      const bool driven = row->live_mute_set;
      tip(m, row->muted ? (driven ? "Muted by a controller: click to hear it" : "Muted: click to hear it")
                        : (driven ? "Heard by a controller's say: click to mute it" : "Mute it"));
      if (m.clicked) {
        // Only the input and its mute are filled in, so the edit carries no other change to the
        // input.
        op::UpdateInput flip;
        flip.input = row->id;
        flip.mute = !row->muted;
        // Named in the history as the button reads, not as the edit is sent.
        column::gestured({true, true}, {row->muted ? "unmute {}" : "mute {}", {row->id}}, op::Op{std::move(flip)},
                         c.frame.pending);
      }
      const kit::Rect solo{{s.solo_x, cy - 10}, {s.solo_x + 20, cy + 10}};
      const Hit so = c.sensed("solo:" + key, solo);
      kit::button::paint(c.d, solo, kit::ButtonKind::Solo, "S", soloed(*row), so.hovered, so.pressed, p);
      tip(so, "Solo marks this input; for now it doesn't change what anyone hears");
      // Sent as a plain operation with the opposite of the current state, without a gesture or a
      // label of its own.
      if (so.clicked) c.frame.pending.emplace_back(op::SetSolo{row->id, !soloed(*row)});

      c.d->AddCircleFilled(vec({x0, cy}), 4, colour(row->muted ? p.ink_muted : p.accent));
      // The bare id, without a newline, is what `tab` reads as a wire into Main.
      c.targets.emplace_back(row->id, kit::Point{x0, cy});
      ry += 40;
    }
    // The effects row: a chip per slot of Main's chain, then "+ effect".
    const float ey = bottom - 38;
    c.d->AddLine(vec({x0, ey}), vec({x1, ey}), colour(p.hairline), 1);
    const float band = ey + 19;
    float x = x0 + 14;
    const auto slots = chain::slots_at(view, point);
    for (const auto* slot : slots) {
      const std::string label = chain::label(*slot);
      const float w = kit::typeface::width(Type::Body, label) + 20;
      // The pills end 80 points before the card's edge to leave room for "+ effect"; slots beyond
      // that are not shown.
      if (x + w >= x1 - 80) break;
      const kit::Rect r{{x, band - 11}, {x + w, band + 11}};
      const Hit hit = c.sensed("effect:" + slot->name, r);
      kit::button::paint(c.d, r, kit::ButtonKind::Pill, label, false, hit.hovered, hit.pressed, p);
      if (hit.clicked) c.asked.toggle_main = true;
      x += w + 6;
    }
    if (slots.empty()) kit::typeface::text(c.d, {0, 1}, Type::Small, "No effects", {x0 + 14, band}, p.ink_muted);
    const float aw = kit::typeface::width(Type::Body, "+ effect") + 20;
    const kit::Rect add{{x1 - 12 - aw, band - 13}, {x1 - 12, band + 13}};
    const Hit hit = c.sensed("add-effect", add);
    kit::button::paint(c.d, add, kit::ButtonKind::Quiet, "+ effect", false, hit.hovered, hit.pressed, p);
    tip(hit, "Add an effect to everything Main plays");
    if (hit.clicked) {
      // Focuses Main without ever letting it go, so the panel that answers the picker request is
      // there. The pills above toggle the focus instead.
      c.asked.keep_main = true;
      c.state.picker_request = true;
    }
  }
  // The dot shows only when Main has an output, but the anchor is registered regardless: with no
  // outputs `tab` finds no wire to start from it.
  if (!c.routes.main_outputs.empty()) c.d->AddCircleFilled(vec({x1, hy}), 4, colour(p.accent));
  c.mixes.emplace_back("main", kit::Point{x1, hy});

  // The rest of the header focuses the outputs panel on Main.
  if (c.sensed("main-head", head).clicked) c.asked.toggle_main = true;
  return bottom;
}

// Returns the rectangle the words took, which the wires are given, or an empty one when the lines
// would pass the column's bottom.
kit::Rect fold_hint(Ctx& c, const Columns& cols, float y) {
  const float width = cols.middle - 8;
  const auto rows = kit::typeface::wrap_words(Type::Small, "The bars under a folded mix are its channels. Click to unfold.",
                                        width, 3);
  const float h = kit::typeface::height(Type::Small);
  if (y + h * static_cast<float>(rows.size()) > cols.rows_bottom) return {};
  // Starts as a point at the first line's corner and grows with each line drawn, so it ends as
  // wide as the longest line and not as the column.
  kit::Rect taken{{cols.mixes[0] + 4, y}, {cols.mixes[0] + 4, y}};
  for (const auto& row : rows) {
    const kit::Rect drawn = kit::typeface::text(c.d, {0, 0}, Type::Small, row, {cols.mixes[0] + 4, y}, c.p.ink_muted);
    taken.max = {std::max(taken.max.x, drawn.max.x), std::max(taken.max.y, drawn.max.y)};
    y += h + 2;
  }
  c.place("fold-hint", taken);
  return taken;
}

}  // namespace zelmor::gui::mix::tab_parts
