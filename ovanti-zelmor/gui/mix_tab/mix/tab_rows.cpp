// The Mix tab's Inputs and Outputs columns: a row per input and output,
// with its effects box, mute, rename field, menu and the wires' ends.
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

namespace video = zelmor_api::video;

// One wheel notch of the toolkit is one row step.
constexpr float kWheelPoints = 40;

// The null test on video has to come first, since both later reads go through it; a row without
// video never asks. input_row uses this to offer the guide button and to withhold "+ effect".
bool camera_asks(const view::ChannelRow& row) {
  return row.video && row.video->source_kind == video::VideoSourceKind::camera &&
         row.video->state == video::VideoState::needs_permission;
}

// Selects the row (an input's, or an output's) unless it already is.
void keep(Ctx& c, bool output, const std::string& id) { (output ? c.asked.keep_output : c.asked.keep_input) = id; }

// A click on an fx chip: with Alt the chain's bypass, else the row's chain.
void chip_clicked(Ctx& c, const Hit& hit, const chain::ChainPoint& point, bool output, const std::string& id) {
  // Callers pass the hit on each frame, so everything below runs only on the frame of a click.
  if (!hit.clicked) return;
  // Returns before keep, so an Alt click leaves the selection alone and does not ask for the
  // chain. bypass_all can yield several ops, and each is queued separately.
  if (hit.alt) {
    for (auto& op : chain::bypass_all(c.frame.view, point)) c.frame.pending.push_back(std::move(op));
    return;
  }
  // The request flag names no row, so the row has to be kept in the same step for the request to
  // concern it.
  keep(c, output, id);
  c.state.chain_request = true;
}

// A row's effects box laid out from `x`, centred on `by`: the summary chip
// or a chip per slot, then "+ effect".
void effects_box(Ctx& c, const BoxFx& box, float x, float by, const chain::ChainPoint& point, bool output,
                 const std::string& id, std::string_view title) {
  // The side is part of the summary chip's key, so an input and an output that share an id get
  // separate chip keys.
  const std::string side = output ? "output" : "input";
  if (box.summary) {
    const float w = chain::chip_size(*box.summary).x;
    const Hit hit = c.sensed(fmt::format("fx-chip:{}:{}", side, id), {{x, by - 10}, {x + w, by + 10}});
    // paint_chip takes the chip's right edge, not its left: with x = 100 and w = 40 the hit area
    // spans 100 to 140 and the chip is painted at 140. x then moves on to 146 for the next piece.
    chain::paint_chip(c.d, *box.summary, hit.hovered, c.p, x + w, by);
    tip(hit, chain::chip_tip(*box.summary));
    chip_clicked(c, hit, point, output, id);
    x += w + 6;
  }
  const auto slots = chain::slots_at(c.frame.view, point);
  for (const auto& chip : box.chips) {
    const kit::Rect r{{x, by - 10}, {x + chip.width, by + 10}};
    const Hit hit = c.sensed(fmt::format("box-fx:{}:{}", id, chip.slot), r);
    // A chip knows its slot only by name, so the slot is looked up here; if no slot has that name,
    // box_chip is handed a null pointer.
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const auto* s) { return s->name == chip.slot; });
    box_chip(c.d, r, chip.label, it == slots.end() ? nullptr : *it, hit.hovered, c.p);
    tip(hit, fmt::format("{}: click for {}'s chain", chip.label, title));
    if (hit.clicked) {
      keep(c, output, id);
      c.state.chain_request = true;
    }
    x += chip.width + 6;
  }
  if (box.add) {
    const kit::Rect r{{x, by - 13}, {x + box.add_width, by + 13}};
    const Hit hit = c.sensed("box-add:" + id, r);
    kit::button::paint(c.d, r, kit::ButtonKind::Quiet, "+ effect", false, hit.hovered, hit.pressed, c.p);
    tip(hit, fmt::format("Add an effect to {} only", title));
    // Asks for the picker where the chips ask for the chain; the row is kept first here too.
    if (hit.clicked) {
      keep(c, output, id);
      c.state.picker_request = true;
    }
  }
}

// The row's own rename field over its name, while the page renames it there;
// whether it is shown. It comes before the row's own click area, so that a
// click in it stays in the field.
bool rename_field(Ctx& c, kit::Rect rect, bool compact_row, const rename::Target& target) {
  // Three gates in order: the page passed a rename holder, a rename is under way, and it is for
  // this target in this row rather than somewhere else. Each test guards the dereference in the
  // next one.
  if (!c.around.renaming || !*c.around.renaming || !(*c.around.renaming)->is(target, kRowRename)) return false;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  // In a tall row the field covers only the upper half, where the name stands, and is never
  // narrower than 40 points: for a row from 0 to 120 the right end would be 24, so 92 is used and
  // the field spans 52 to 92. A compact row centres it, and from 0 to 300 it spans 34 to 226.
  const kit::Rect field = compact_row ? kit::Rect{{x0 + 34, cy - 9}, {x1 - 74, cy + 9}}
                                      : kit::Rect{{x0 + 52, cy - 19}, {std::max(x0 + 92, x1 - 96), cy - 1}};
  // An op comes back only on the frame that ends the edit with a change to send; the field still
  // counts as shown for that frame, so the caller sees editing as true.
  if (auto op = rename::field(field, *c.around.renaming, target, kRowRename, Type::Strong, c.p)) {
    c.frame.pending.push_back(std::move(*op));
    c.state.row_renamed = true;
  }
  return true;
}

// Draws one input row and returns the point its wires start from, or nothing when no wire may
// start here. The smaller controls (chips, button, rename field) are sensed before the row's own
// area, so a click on them is theirs; keep that order when adding a control. Changes are only
// queued as ops or left as requests in asked and state, so the row drawn this frame still shows
// the old values.
std::optional<kit::Point> input_row(Ctx& c, kit::Rect rect, const view::ChannelRow& row) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  // Rows that belong to an app are indented. Moving the rectangle itself, before x0 is read,
  // carries the hit area, the tooltips and the layout along; the right edge, where the wire
  // starts, stays in line with the other rows.
  if (row.app) rect.min.x += 18;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  const bool compact_row = rect.height() <= 28;
  const bool selected = c.around.selected_input == row.id;
  const reading::ChannelLive* entry = c.entry(row.key);
  Lines lines = input_lines(row, entry);
  // A source the view could not read still names its row.
  if (lines.title.empty()) lines.title = row.id;
  const bool audio = inputs::audio(row);
  const chain::ChainPoint point{row.id, std::nullopt, std::nullopt};
  std::optional<chain::Summary> summary;
  // An empty chain is reset to no summary, so further down a set summary means at least one
  // effect.
  if (audio) {
    summary = chain::Summary::of(view, point);
    if (summary->count == 0) summary.reset();
  }
  std::string status = lines.status;
  bool trouble = lines.trouble;
  // The row's own trouble outranks anything the chain has to say. Otherwise the chain's words
  // replace the status, but they count as trouble only when an effect is missing.
  if (!trouble && summary)
    if (const auto words = summary->words()) {
      status = *words;
      trouble = !summary->missing.empty();
    }
  // A note overrides both of the above, but only while the row it names is the selected one.
  if (selected && c.state.input_note && c.state.input_note->first == row.id) {
    status = c.state.input_note->second;
    trouble = true;
  }
  // A row in trouble cut short keeps its whole reason in its tooltip.
  const std::string row_tip = trouble ? fmt::format("{}\n{}", row.source, status) : row.source;
  const auto icon = input_icon(row);
  const auto live = input_live(row, entry);
  const bool meter = audio && !row.replay && !row.disabled && !row.unplugged;
  // Muting zeroes the level and peak but leaves meter true, so the meter keeps its place in the
  // row instead of making the layout jump.
  const float level = meter && entry && !row.muted ? entry->meter.first : 0;
  const float peak = meter && entry && !row.muted ? entry->meter.second : 0;
  const bool clip = meter && entry && entry->clipped && !row.muted;
  // At most one question is asked per row: the camera test comes second and wins if both hold. App
  // rows ask neither.
  std::optional<guide::Ask> ask;
  if (audio && row.heard_nothing && !row.app) ask = guide::Ask::system_audio_recording;
  if (camera_asks(row) && !row.app) ask = guide::Ask::camera;
  std::optional<std::string_view> button;
  // Stop outranks the guide. The click handling further down tests replay and ask in the same
  // order, so the label and its action agree; change both together.
  if (row.replay) button = "Stop";
  else if (ask) button = "Show me how";
  // The small roll is offered only for a healthy MIDI row without video, and the pointer stays
  // null when nothing is found for the row's key.
  const midi::History* history =
      icon == kind::Kind::Midi && !trouble && !row.video ? c.frame.live.histories.find(row.key) : nullptr;
  const bool right_side = button || meter || history;
  // Taken straight from the mouse position because the row is painted before its own area is
  // sensed, so no Hit exists yet.
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  const bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);

  std::optional<kit::Rect> button_rect;
  // A reason the effects box cuts short, shown whole while the row is hovered.
  std::optional<std::string> whole;
  if (compact_row) {
    // The chip is set against the right end, 10 points in, and the body is told to keep the chip's
    // width plus 8 free so its text does not run under it.
    float chip_w = 0;
    if (summary) chip_w = chain::chip_size(*summary).x;
    Compact body{lines.title, status, button, meter, level, peak, trouble, selected, live, icon};
    button_rect = compact(c.d, rect, body, clip, hovered, summary ? chip_w + 8 : 0, pressed, p, c.frame.tips, row_tip);
    if (summary) {
      const kit::Rect chip{{x1 - 10 - chip_w, cy - 10}, {x1 - 10, cy + 10}};
      const Hit hit = c.sensed("fx-chip:input:" + row.id, chip);
      chain::paint_chip(c.d, *summary, hit.hovered, p, x1 - 10, cy);
      tip(hit, chain::chip_tip(*summary));
      chip_clicked(c, hit, point, false, row.id);
    }
  } else {
    // Room for the name, held between 56 and 120 points: a name measuring 90 reserves 98, one of
    // 30 reserves 56 and one of 200 reserves 120.
    const float nw = std::min(std::max(kit::typeface::width(Type::Strong, lines.title) + 8, 56.0F), 120.0F);
    BoxFx box;
    if (audio) {
      // Adding an effect is offered only while the row can be heard as an ordinary input; chips
      // for effects already there do not depend on this.
      const bool add = !row.apart && !row.replay && !inputs::app_gone(row) && !row.heard_nothing && !row.disabled &&
                       !row.unplugged && !camera_asks(row);
      // What remains for effects once the fixed gaps, the right-hand piece and the name are taken
      // off: a row 400 wide with a meter and a 98 wide name leaves 400 - 64 - 84 - 98 = 154.
      const float available = rect.width() - 10 - 30 - 24 - (right_side ? 84 : 0) - nw;
      box = BoxFx::plan(view, point, add, available);
    }
    const Cut cut = cut_in_row(rect, lines.title, status, right_side);
    std::string shown_status = status;
    bool tipped = false;
    // These rows have their status fitted here, so the full text goes in as the tooltip and tipped
    // stops a second one being added for the same rectangle. With x0 = 0, x1 = 400, no button and
    // a 60 wide box, r is 318 and the text gets 266 points; it is never asked to fit less than 8.
    if (row.disabled || row.unplugged) {
      float r = x1 - 12;
      if (button) r -= kit::typeface::width(Type::Body, *button) + 20 + 10;
      else if (meter) r -= 74 + 10;
      if (box.width > 0) r -= box.width + 10;
      const std::string fitted = kit::paint::fit_away(status, std::max(r - (x0 + 52), 8.0F));
      if (fitted != status) {
        c.frame.tips.entries.emplace_back(rect, status);
        shown_status = fitted;
        tipped = true;
      }
    }
    if (!tipped && (cut.title || cut.status)) c.frame.tips.entries.emplace_back(rect, row_tip);
    kit::row::RowContent content;
    content.name = lines.title;
    content.detail = shown_status;
    content.button = button;
    // Left unset when there is no meter, which differs from a silent meter at zero.
    if (meter) content.level = std::pair{level, peak};
    content.problem = trouble;
    content.live = live;
    content.kind = icon;
    const std::string net = row.net ? view::net_line(*row.net) : std::string();
    if (!net.empty()) content.tag = net;
    // The painter keeps box.width free at the right and reports where that area ends, so the
    // effects box has to be placed from layout.right rather than from the row's edge.
    const auto layout = kit::row::paint_keeping(c.d, rect, content, clip, hovered, selected, box.width, p);
    button_rect = layout.button;
    // The status runs from x0 + 52 to 10 points before the effects box: with layout.right at 388,
    // a 60 wide box and x0 = 0 that is 266 points. A trouble text wider than this is remembered
    // and shown after the row has been sensed.
    const float room = layout.right - box.width - 10 - (x0 + 52);
    if (trouble && !tipped && kit::typeface::width(Type::Small, status) > room) whole = row_tip;
    effects_box(c, box, layout.right - box.width + 6, layout.centre_y, point, false, row.id, lines.title);
    if (history)
      roll::mini(c.d, {{x1 - 86, rect.min.y + 9}, {x1 - 12, rect.max.y - 9}},
                 {c.frame.now, *history, roll::clock_of(view.link)}, c.around.roll_colour, p);
    // The measured reading falls back to a dash when no residual is known. A mesh row shows the
    // reading alone, the others put their set offset in front of it.
    if (c.around.details) {
      const std::string reading = entry && entry->has_residual ? reading::words(entry->residual_ms) : "\u2014";
      const std::string delay = row.mesh ? reading : fmt::format("{} ms \u00B7 {}", row.offset_ms, reading);
      kit::typeface::text(c.d, {2, 1}, Type::Mono, delay, {x1 - 12, rect.max.y - 9}, p.ink_muted);
    }
  }
  // Sensed before the row, so pressing the button does not also select the row.
  if (button_rect) {
    if (row.replay) {
      const Hit hit = c.sensed(fmt::format("stop:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::ReplayStop{*row.replay});
    } else if (ask) {
      const Hit hit = c.sensed(fmt::format("guide:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::OpenGuide{*ask});
    }
  }
  // Comes after the row's content, so that it is dimmed, and before the rename field, so that the
  // field is not.
  if (row.disabled || row.unplugged) dim_box(c.d, rect, p);

  // Empty when the row cannot be renamed; the same value then drives the field, the menu entry and
  // the double click.
  const auto renaming = input_renaming(row);
  const bool editing = renaming && rename_field(c, rect, compact_row, renaming->first);
  const Hit hit = c.sensed("input:" + row.id, rect);
  if (whole && hovered) kit::whole_tip(*whole);
  c.state.places.push_back({"input-row:" + std::to_string(row.key.value), rect});
  // Only inputs that pass every test here are handed on as draggable, together with their
  // rectangle and the pointer.
  const bool movable = !row.app && !row.mesh && !row.replay && !row.missing && !row.not_removable &&
                       icon != kind::Kind::Midi && icon != kind::Kind::Gamepad;
  if (movable) c.asked.movable.push_back({row.id, rect, hit.drag_started, pointer(), 0});

  // The row's menu, and what its pick asks for.
  Menu menu_state;
  // The menu's optional fields are filled only where the action applies to this row: mute for
  // audio, enabling for plain local inputs, deletion for removable ones.
  if (inputs::audio(row)) menu_state.muted = row.muted;
  if (row.id.starts_with("local·") && !row.missing && !row.replay && !row.mesh && !row.app)
    menu_state.enabled = !row.disabled;
  menu_state.rename = renaming.has_value();
  menu_state.reset = row.resettable;
  if (!row.not_removable) menu_state.deletes = row.source;
  if (hit.secondary && !selected) c.state.menu_open = true;
  // Called on every frame, not only on the secondary click, because an open menu may return its
  // pick many frames later.
  switch (menu("input-menu:" + row.id, menu_state, hit.secondary)) {
    case Picked::mute: {
      op::UpdateInput flip;
      flip.input = row.id;
      flip.mute = !row.muted;
      c.frame.pending.emplace_back(std::move(flip));
      break;
    }
    // The last value is the wanted state, so passing disabled flips it: a disabled row is sent
    // true. Inputs fill the first field and outputs the second.
    case Picked::enabled: c.frame.pending.emplace_back(op::SetEnabled{row.id, std::nullopt, row.disabled}); break;
    case Picked::rename: c.asked.rename = renaming; break;
    case Picked::reset: c.frame.pending.emplace_back(op::ResetInput{row.id}); break;
    // Unlike the other picks, removal is not queued; the op waits in pending_deletion with the
    // label.
    case Picked::remove: c.state.pending_deletion = column::Deleting{row.source, op::RemoveInput{row.id}}; break;
    case Picked::nothing: break;
  }
  // The rename branch comes first and excludes the toggle, so the click that completes a double
  // click does not also flip the selection. A click that ended a drag toggles nothing.
  if (hit.double_clicked && renaming && !editing) {
    c.asked.keep_input = row.id;
    c.asked.rename = renaming;
  } else if (hit.clicked && !hit.dragged) {
    c.asked.toggle_input = row.id;
  }

  // Video rows, rows set apart and rows whose app is gone start a wire only when a video slot
  // names them; all other rows always return an anchor.
  const bool slotted = std::any_of(c.routes.video_slots.begin(), c.routes.video_slots.end(),
                                   [&](const auto& s) { return std::get<0>(s) == row.id; });
  if ((row.video || row.apart || inputs::app_gone(row)) && !slotted) return std::nullopt;
  const kit::Point anchor{x1, cy};
  // Muted wins over the kind of signal, so a muted control input is drawn in the muted ink, not
  // gold.
  const kit::Rgba ink = row.muted ? p.ink_muted : inputs::control(row) ? p.gold : p.accent;
  if (row.video) {
    diamond(c.d, ink, false, p, anchor);
  } else {
    c.d->AddCircleFilled(vec(anchor), 3.5F, colour(p.ground));
    c.d->AddCircle(vec(anchor), 3.5F, colour(ink), 0, 1.4F);
  }
  return anchor;
}

// Each kind has its case, Master too, although outputs_column drops those rows before drawing; the
// return after the switch covers a value outside the enum.
kind::Kind output_icon(outputs::OutputKind k) {
  using K = outputs::OutputKind;
  switch (k) {
    case K::Osc:
    case K::OscAndAudio: return kind::Kind::Osc;
    case K::NetworkAudio:
    case K::Peer: return kind::Kind::Network;
    case K::LocalOut:
    case K::Device: return kind::Kind::Speakers;
    case K::Midi: return kind::Kind::Lights;
    case K::Video: return kind::Kind::Screen;
    case K::Master: return kind::Kind::Mix;
  }
  return kind::Kind::Speakers;
}

// The tests run from strongest to weakest: a problem gives 3, or 1 if the row is also away; muted
// or away gives 1. Only then does the destination's state count: "ok" gives 0, "idle" 1 and any
// other text 2. A row without a destination gives 2 for a local output and 0 otherwise.
std::uint8_t output_live(const outputs::OutputRow& row, bool muted) {
  if (row.problem) return row.away ? 1 : 3;
  if (muted || row.away) return 1;
  if (!row.dest) return row.kind == outputs::OutputKind::LocalOut ? 2 : 0;
  return row.dest->state == "ok" ? 0 : row.dest->state == "idle" ? 1 : 2;
}

// The counterpart of input_row for outputs, with the same sensing order. Its anchor is on the left
// edge, where wires arrive, and it always returns one.
kit::Point output_row(Ctx& c, kit::Rect rect, const outputs::OutputRow& row) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  const bool compact_row = rect.height() <= 28;
  const std::string& name = row.name;
  const bool selected = c.around.selected_output == name;
  // No value means the row has no mute at all: the button is left out and no room is reserved,
  // while muted reads false.
  const std::optional<bool> mute = outputs::mute(row);
  const bool muted = mute.value_or(false);
  const bool noted = selected && c.state.output_note && c.state.output_note->first == name;
  const bool trouble = row.problem.has_value() || noted;
  // First match wins: the note on the selected row, then the problem, then the detail, prefixed
  // when muted. A muted output with a problem therefore shows the problem.
  const std::string status = noted         ? c.state.output_note->second
                             : row.problem ? *row.problem
                             : muted       ? fmt::format("Muted \u00B7 {}", row.detail)
                                           : row.detail;
  const auto live = output_live(row, muted);
  const auto icon = output_icon(row.kind);
  // The mute button is 20 wide and the other 6 are the gap to whatever stands on its left.
  const float reserve = mute ? 26 : 0;
  const auto points = outputs::chain_points(row);
  const std::optional<chain::ChainPoint> point = points ? std::optional(points->first) : std::nullopt;
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  const bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);

  // Where the mute button ends. The tall layout replaces it with the painter's own right edge, so
  // the button code below works for both.
  float right = x1 - 10;
  if (compact_row) {
    std::optional<chain::Summary> summary;
    if (point) {
      summary = chain::Summary::of(view, *point);
      if (summary->count == 0) summary.reset();
    }
    const float chip_w = summary ? chain::chip_size(*summary).x : 0;
    Compact body{name, status, std::nullopt, false, 0, 0, trouble, selected, live, icon};
    compact(c.d, rect, body, false, hovered, reserve + (summary ? chip_w + 8 : 0), pressed, p, c.frame.tips, name);
    c.frame.tips.entries.emplace_back(rect, status);
    if (summary) {
      // The chip ends left of the mute button: with x1 = 300 and a mute, right is 290 and the chip
      // ends at 264.
      const float end = right - reserve;
      const Hit hit = c.sensed("fx-chip:output:" + name, {{end - chip_w, cy - 10}, {end, cy + 10}});
      chain::paint_chip(c.d, *summary, hit.hovered, p, end, cy);
      tip(hit, chain::chip_tip(*summary));
      chip_clicked(c, hit, *point, true, name);
    }
  } else {
    // A name and a status that are both too wide get separate tooltips, on the upper and the lower
    // half of the row.
    const float avail = rect.width() - 64;
    if (kit::typeface::width(Type::Strong, name) > avail)
      c.frame.tips.entries.emplace_back(kit::Rect{rect.min, {x1, cy}}, name);
    if (kit::typeface::width(Type::Small, status) > avail)
      c.frame.tips.entries.emplace_back(kit::Rect{{x0, cy}, rect.max}, status);
    const float nw = std::min(std::max(kit::typeface::width(Type::Strong, name) + 8, 56.0F), 120.0F);
    BoxFx box;
    if (point) {
      const bool add = !row.away && !(row.dest && row.dest->missing);
      box = BoxFx::plan(view, *point, add, rect.width() - 10 - 30 - 24 - reserve - nw);
    }
    std::string shown = status;
    if (row.away) {
      // The gap of 10 is added only when something stands at the right: a mute alone keeps 36
      // points, nothing at all keeps 0.
      const float kept = box.width + reserve > 0 ? box.width + reserve + 10 : 0;
      const std::string fitted = kit::paint::fit_away(status, std::max((x1 - 12 - kept) - (x0 + 52), 8.0F));
      if (fitted != status) {
        c.frame.tips.entries.emplace_back(rect, status);
        shown = fitted;
      }
    }
    kit::row::RowContent content;
    content.name = name;
    content.detail = shown;
    content.problem = trouble;
    content.live = live;
    content.kind = icon;
    const auto layout = kit::row::paint_keeping(c.d, rect, content, false, hovered, selected, reserve + box.width, p);
    right = layout.right;
    if (point) effects_box(c, box, right - reserve - box.width + 6, cy, *point, true, name, name);
    if (c.around.details) {
      std::uint32_t ms = 0;
      // With no entry for this output the line reads +0 ms; if several match, the last one counts.
      for (const auto& delay : view.compensation)
        if (delay.output == name) ms = delay.latency_ms;
      kit::typeface::text(c.d, {2, 1}, Type::Mono, fmt::format("+{} ms", ms), {x1 - 12, rect.max.y - 9}, p.ink_muted);
    }
  }
  if (row.away || muted) dim_box(c.d, rect, p);

  // Drawn after the dimming, so the button stays bright on a muted row, and sensed before the row,
  // so its click does not select. The block reads row.dest without a test and so relies on
  // outputs::mute giving a value only for rows with a destination.
  if (mute) {
    const kit::Rect r{{right - 20, cy - 10}, {right, cy + 10}};
    const Hit m = c.sensed("out-mute:" + name, r);
    kit::button::paint(c.d, r, kit::ButtonKind::Mute, "M", muted, m.hovered, m.pressed, p);
    const auto& out = row.dest->output;
    if (!out || !out->live_mute)
      tip(m, muted ? "Muted: it plays silence, its device kept open" : "Mute it: silence, its device kept open");
    else
      tip(m, muted ? "Muted by a controller: click to hear it" : "Heard by a controller's say: click to mute it");
    if (m.clicked) {
      op::DestEdit edit;
      // A destination with no output settings yet is sent true; otherwise the state shown is
      // flipped.
      edit.mute = !out ? true : !muted;
      c.frame.pending.emplace_back(op::UpdateDestination{row.dest->name, std::move(edit)});
    }
  }

  const auto renaming = output_renaming(row);
  const bool editing = renaming && rename_field(c, rect, compact_row, renaming->first);
  const Hit hit = c.sensed("output:" + name, rect);
  if (row.dest && !row.dest->missing && !row.dest->announced)
    c.asked.movable.push_back({name, rect, hit.drag_started, pointer(), 1});
  else if (!row.dest && row.video)
    c.asked.movable.push_back({name, rect, hit.drag_started, pointer(), 2});
  Menu menu_state;
  // Read the other way round: enabling is offered for a destination that is neither announced nor
  // missing, and for a row without a destination if it has video.
  if (!((row.dest && (row.dest->announced || row.dest->missing)) || (!row.dest && !row.video)))
    menu_state.enabled = row.away != outputs::Away::disabled;
  menu_state.rename = renaming.has_value();
  // Holds either a removal with its label and op, or a refusal with its reason; the menu gets
  // whichever applies.
  const auto deletion = outputs::deletion(row);
  if (const auto* removal = std::get_if<outputs::Removal>(&deletion)) menu_state.deletes = removal->label;
  if (const auto* refusal = std::get_if<outputs::Refusal>(&deletion)) menu_state.refused = refusal->text;
  if (hit.secondary && !selected) c.state.menu_open = true;
  switch (menu("output-menu:" + name, menu_state, hit.secondary)) {
    case Picked::enabled:
      c.frame.pending.emplace_back(op::SetEnabled{std::nullopt, name, row.away == outputs::Away::disabled});
      break;
    case Picked::rename: c.asked.rename = renaming; break;
    case Picked::remove:
      if (const auto* removal = std::get_if<outputs::Removal>(&deletion))
        c.state.pending_deletion = column::Deleting{removal->label, removal->op};
      break;
    default: break;
  }
  if (hit.double_clicked && renaming && !editing) {
    c.asked.keep_output = name;
    c.asked.rename = renaming;
  } else if (hit.clicked && !hit.dragged) {
    // The device list is asked for only by the click that selects a local output without a
    // destination, not by the one that deselects it.
    if (!row.dest && row.kind == outputs::OutputKind::LocalOut && !selected)
      c.frame.pending.emplace_back(op::ListOutputDevices{});
    c.asked.toggle_output = name;
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui's values are those of the button press, not of the release that counted as the click.
    // They are kept with the rename target so a later frame can still compare against them.
    if (renaming && !editing)
      c.state.row_click = MixState::RowClick{name, *renaming, {io.MouseClickedPos[0].x, io.MouseClickedPos[0].y},
                                             io.MouseClickedTime[0]};
  }

  const kit::Point anchor{x0, cy};
  const bool signals = row.kind == outputs::OutputKind::Midi || (row.dest && row.dest->send == zelmor_api::state::Sends::osc);
  // A problem outranks muting here, so a muted output in trouble keeps the danger ink.
  const kit::Rgba ink = row.problem ? p.danger : muted ? p.ink_muted : signals ? p.gold : p.accent;
  if (row.kind == outputs::OutputKind::Video) {
    diamond(c.d, ink, false, p, anchor);
  } else {
    c.d->AddCircleFilled(vec(anchor), 3.5F, colour(p.ground));
    c.d->AddCircle(vec(anchor), 3.5F, colour(ink), 0, 1.4F);
  }
  return anchor;
}

// A side column's rows, paged by the wheel and its "more" line; `draw`
// draws row `i` in its rectangle.
template <typename Draw>
void paged(Ctx& c, Pager& pager, std::size_t n, float x0, float x1, const Columns& cols, std::string_view more_key,
           Draw draw) {
  // The 30 points taken off leave room for the 24 high "more" line: rows from 100 to 500 have 370
  // to share.
  const float available = cols.rows_bottom - cols.rows_top - 30;
  const Paging page = paging(n, available, cols.row_height);
  const kit::Rect column{{x0, cols.rows_top}, {x1, cols.rows_bottom}};
  if (ImGui::IsMouseHoveringRect(vec(column.min), vec(column.max)))
    pager.wheel(ImGui::GetIO().MouseWheel * kWheelPoints, n, page.shown);
  // Must follow the wheel and precede the loop: it brings the first row back into range after
  // scrolling, and also when the list has become shorter since the last frame.
  pager.limit(n, page.shown);
  float y = cols.rows_top;
  // The last page may be short: with 7 rows, 5 to a page and first at 4, rows 4, 5 and 6 are
  // drawn.
  for (std::size_t i = pager.first; i < std::min(n, pager.first + page.shown); ++i) {
    draw(i, kit::Rect{{x0, y}, {x1, y + page.row_height}});
    y += page.row_height + page.spacing;
  }
  const std::string more = pager.more(n, page.shown);
  if (!more.empty()) {
    const kit::Rect line_rect{{x0, y}, {x1, y + 24}};
    kit::typeface::text(c.d, {0, 1}, Type::Small, more, {x0 + 10, line_rect.centre().y}, c.p.ink_muted);
    // Handled after the rows are drawn, so the page turns on the next frame.
    if (c.sensed(std::string(more_key), line_rect).clicked) pager.more_clicked(n, page.shown);
  }
}

}  // namespace

// Only rows on the current page are drawn, so only they leave an anchor for the wires or a name
// among the troubled.
void outputs_column(Ctx& c, const Columns& cols) {
  std::vector<outputs::OutputRow> rows = outputs::rows(c.frame.view);
  std::erase_if(rows, [](const auto& r) { return r.kind == outputs::OutputKind::Master; });
  paged(c, c.state.outputs, rows.size(), cols.outputs[0], cols.outputs[1], cols, "outputs-more",
        [&](std::size_t i, kit::Rect rect) {
          c.outputs.emplace_back(rows[i].name, output_row(c, rect, rows[i]));
          if (rows[i].problem) c.troubled.push_back(rows[i].name);
        });
}
void inputs_column(Ctx& c, const Columns& cols) {
  const auto& rows = c.around.rows;
  const float x0 = cols.inputs[0], x1 = cols.inputs[1];
  const std::size_t n = rows.size();
  if (n == 0) {
    // Puts the pager back to its start, so a list that fills again later does not open part way
    // down.
    c.state.inputs = {};
    c.state.inputs_shown_end = 0;
    // The page's first-run tiles stand here.
    return;
  }
  std::size_t end = 0;
  paged(c, c.state.inputs, n, x0, x1, cols, "inputs-more", [&](std::size_t i, kit::Rect rect) {
    const view::ChannelRow& row = *rows[i];
    if (const auto anchor = input_row(c, rect, row)) {
      // Video is tested first, so a video row is 2 even if it would also count as control; control
      // is 1 and the rest 0.
      const std::uint8_t kind = row.video ? 2 : inputs::control(row) ? 1 : 0;
      c.sources.push_back({row.id, *anchor, kind, row.muted, inputs::failing(row)});
    }
    // One past the last row drawn, counted over the whole list and not the page: after drawing
    // rows 4 to 6 it is 7. Rows without an anchor count too.
    end = i + 1;
  });
  c.state.inputs_shown_end = end;
}

}  // namespace zelmor::gui::mix::tab_parts
