/*
 * Draws one frame of the mix tab, with inputs on the left, mixes in the middle and outputs on the
 * right, and returns what the user asked for. tab() builds a Ctx that the column functions share:
 * they paint, sense the mouse, queue edits in frame.pending and leave wire anchors in sources,
 * targets, mixes and outputs. Once the columns are done, tab() matches those anchors by name into
 * state.wires and paints the wires beneath. Requests about selection travel in Asked, while
 * paging, dragged gains and the toast live in MixState because they must outlast the frame.
 */
#include "ovanti-zelmor/gui/mix/tab.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/chain/chain.hpp"
#include "ovanti-zelmor/gui/column/column.hpp"
#include "ovanti-zelmor/gui/inputs/inputs.hpp"
#include "ovanti-zelmor/gui/kit/icons.hpp"
#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/paint.hpp"
#include "ovanti-zelmor/gui/kit/widgets.hpp"
#include "ovanti-zelmor/gui/kit/rename_field.hpp"
#include "ovanti-zelmor/gui/mix/ink.hpp"
#include "ovanti-zelmor/gui/mix/menu.hpp"
#include "ovanti-zelmor/gui/mix/mixes.hpp"
#include "ovanti-zelmor/gui/outputs/rows.hpp"
#include "ovanti-zelmor/gui/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix/shapes.hpp"
#include "ovanti-zelmor/gui/mix/words.hpp"
#include "ovanti-zelmor/gui/roll/roll.hpp"
#include "ovanti-zelmor/gui/video_cards/cards.hpp"
#include "ovanti-zelmor/gui/view/words.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::gui::mix {

namespace {

using kit::Type;
namespace video = zelmor_api::video;

// One wheel notch of the toolkit is one row step.
constexpr float kWheelPoints = 40;

// The end of a wire at an input row. inputs_column sets kind to 2 for a video row, 1 for a control
// row and 0 for the rest; tab() uses it both to choose the targets the row may join and to paint
// the wire.
struct Source {
  std::string id;
  kit::Point at;
  std::uint8_t kind = 0;
  bool muted = false;
  bool failing = false;
};

// What one frame draws with, shared by the parts below.
struct Ctx {
  // Ctx holds references, among them to tab()'s own locals for asked, the palette and the routes,
  // so it must not outlive that call.
  MixState& state;
  const frame::Frame& frame;
  const Around& around;
  Asked& asked;
  ImDrawList* d;
  const kit::Palette& p;
  const Routes& routes;
  // Holds just the rows drawn on the current page, so an input scrolled out of view has no wire
  // this frame.
  std::vector<Source> sources;
  // Every wire target: the channel it takes and where.
  std::vector<std::pair<std::string, kit::Point>> targets;
  // Each output row's anchor by name, and each mix's right-hand source.
  std::vector<std::pair<std::string, kit::Point>> outputs;
  // The control block is entered here with a line break before its name, which keeps it apart from
  // a mix plainly named control.
  std::vector<std::pair<std::string, kit::Point>> mixes;

  // For rectangles that are only shown or that another widget senses itself, such as a fader;
  // areas tested for the mouse here go through sensed(). The key is recorded first because the
  // push moves it away.
  void place(std::string key, kit::Rect rect) {
    kit::marks::record(key, rect);
    state.places.push_back({std::move(key), rect});
  }
  Hit sensed(std::string key, kit::Rect rect) {
    const Hit h = sense(key, rect);
    state.places.push_back({std::move(key), rect});
    return h;
  }
  // A linear search that gives null when no reading carries the key; the rows then draw a level of
  // zero.
  const reading::ChannelLive* entry(ChannelKey key) const {
    for (const auto& r : frame.readings)
      if (r.key == key) return &r;
    return nullptr;
  }
};

void tip(const Hit& hit, std::string_view text) {
  // The text is passed as an argument, so a percent sign in a mix's name prints as it is, and the
  // precision bounds a view that need not end in a zero byte.
  if (hit.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(text.size()), text.data());
}

// input_row asks this twice: once to offer the guide button, and once to withhold "+ effect" while
// the permission is outstanding.
bool camera_asks(const view::ChannelRow& row) {
  return row.video && row.video->source_kind == video::VideoSourceKind::camera &&
         row.video->state == video::VideoState::needs_permission;
}

// Selects the row (an input's, or an output's) unless it already is.
void keep(Ctx& c, bool output, const std::string& id) { (output ? c.asked.keep_output : c.asked.keep_input) = id; }

// A click on an fx chip: with Alt the chain's bypass, else the row's chain.
void chip_clicked(Ctx& c, const Hit& hit, const chain::ChainPoint& point, bool output, const std::string& id) {
  if (!hit.clicked) return;
  if (hit.alt) {
    for (auto& op : chain::bypass_all(c.frame.view, point)) c.frame.pending.push_back(std::move(op));
    // Returning here leaves the selection and chain_request as they were, so a bypass doesn't move
    // the user to another row.
    return;
  }
  keep(c, output, id);
  c.state.chain_request = true;
}

// A row's effects box laid out from `x`, centred on `by`: the summary chip
// or a chip per slot, then "+ effect".
void effects_box(Ctx& c, const BoxFx& box, float x, float by, const chain::ChainPoint& point, bool output,
                 const std::string& id, std::string_view title) {
  const std::string side = output ? "output" : "input";
  if (box.summary) {
    const float w = chain::chip_size(*box.summary).x;
    const Hit hit = c.sensed(fmt::format("fx-chip:{}:{}", side, id), {{x, by - 10}, {x + w, by + 10}});
    chain::paint_chip(c.d, *box.summary, hit.hovered, c.p, x + w, by);
    tip(hit, chain::chip_tip(*box.summary));
    chip_clicked(c, hit, point, output, id);
    // x moves past each piece and a gap of 6, so the order of the three parts in this function is
    // their order on screen.
    x += w + 6;
  }
  const auto slots = chain::slots_at(c.frame.view, point);
  for (const auto& chip : box.chips) {
    const kit::Rect r{{x, by - 10}, {x + chip.width, by + 10}};
    const Hit hit = c.sensed(fmt::format("box-fx:{}:{}", id, chip.slot), r);
    // A planned chip knows its slot by name alone, so the slot itself is looked up again; box_chip
    // gets null when no slot has that name.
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
    if (hit.clicked) {
      keep(c, output, id);
      // The request itself carries no row: which chain it concerns is told by the selection that
      // keep() has just asked for.
      c.state.picker_request = true;
    }
  }
}

// The row's own rename field over its name, while the page renames it there;
// whether it is shown. It comes before the row's own click area, so that a
// click in it stays in the field.
bool rename_field(Ctx& c, kit::Rect rect, bool compact_row, const rename::Target& target) {
  // Three tests in this order: the pointer, the value behind it, and whether that value is for
  // this target at this place. Swapping them would read through an empty one.
  if (!c.around.renaming || !*c.around.renaming || !(*c.around.renaming)->is(target, kRowRename)) return false;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  // In a tall row the field covers the upper half, where the name stands, and is at least 40
  // points wide: below a row width of 188, x0 + 92 wins over x1 - 96.
  const kit::Rect field = compact_row ? kit::Rect{{x0 + 34, cy - 9}, {x1 - 74, cy + 9}}
                                      : kit::Rect{{x0 + 52, cy - 19}, {std::max(x0 + 92, x1 - 96), cy - 1}};
  if (auto op = rename::field(field, *c.around.renaming, target, kRowRename, Type::Strong, c.p)) {
    c.frame.pending.push_back(std::move(*op));
    c.state.row_renamed = true;
  }
  // True even when no edit came back, since the field was drawn; the caller uses this to keep a
  // double click from starting the rename again.
  return true;
}

kit::Point pointer() { return {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}; }

// Paints one input row, senses it, and returns the point its wires start from, or nothing for a
// row without wires. The chip, the button and the rename field are sensed before the row's whole
// rectangle, so new click areas inside the row belong before that call as well.
std::optional<kit::Point> input_row(Ctx& c, kit::Rect rect, const view::ChannelRow& row) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  // rect is a copy, so indenting an app's row narrows its painting and its click area together
  // without moving the rows below. The wire anchor on the right edge stays in line with the other
  // rows.
  if (row.app) rect.min.x += 18;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  // paging() gives compact rows a height of 28 and columns() gives full rows 52 or 54, so the
  // height alone tells which drawing applies.
  const bool compact_row = rect.height() <= 28;
  const bool selected = c.around.selected_input == row.id;
  const reading::ChannelLive* entry = c.entry(row.key);
  Lines lines = input_lines(row, entry);
  // A source the view could not read still names its row.
  if (lines.title.empty()) lines.title = row.id;
  const bool audio = inputs::audio(row);
  const chain::ChainPoint point{row.id, std::nullopt, std::nullopt};
  std::optional<chain::Summary> summary;
  if (audio) {
    summary = chain::Summary::of(view, point);
    // A chain without effects is treated as no chain, so from here on a present summary means that
    // there is a chip to draw.
    if (summary->count == 0) summary.reset();
  }
  std::string status = lines.status;
  bool trouble = lines.trouble;
  // Trouble with the source itself outranks what the chain has to say. The chain's words replace
  // the status otherwise, and count as trouble only if an effect is missing.
  if (!trouble && summary)
    if (const auto words = summary->words()) {
      status = *words;
      trouble = !summary->missing.empty();
    }
  const auto icon = input_icon(row);
  const auto live = input_live(row, entry);
  // meter decides whether the row sets space aside for a meter, level and peak what it shows. A
  // muted row therefore keeps its meter but shows zero, and its clip mark is off.
  const bool meter = audio && !row.replay && !row.disabled && !row.unplugged;
  const float level = meter && entry && !row.muted ? entry->meter.first : 0;
  const float peak = meter && entry && !row.muted ? entry->meter.second : 0;
  const bool clip = meter && entry && entry->clipped && !row.muted;
  std::optional<guide::Ask> ask;
  if (audio && row.heard_nothing && !row.app) ask = guide::Ask::system_audio_recording;
  // Tested second, so the camera's guide replaces the audio one if both conditions hold.
  if (camera_asks(row) && !row.app) ask = guide::Ask::camera;
  std::optional<std::string_view> button;
  // Stop wins over the guide even when ask is set. The click handling further down tests replay
  // first as well, and the two must agree or the button would do something other than its label
  // says.
  if (row.replay) button = "Stop";
  else if (ask) button = "Show me how";
  // The little roll is for MIDI rows without trouble or video. The pointer may be null, and that
  // also decides below whether the right side is occupied.
  const midi::History* history =
      icon == kind::Kind::Midi && !trouble && !row.video ? c.frame.live.histories.find(row.key) : nullptr;
  const bool right_side = button || meter || history;
  // A plain rectangle test for the row's look, needed because the row is painted before its click
  // area is sensed. Clicks are taken from sensed() instead.
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  const bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);

  std::optional<kit::Rect> button_rect;
  if (compact_row) {
    float chip_w = 0;
    if (summary) chip_w = chain::chip_size(*summary).x;
    Compact body{lines.title, status, button, meter, level, peak, trouble, selected, live, icon};
    // The chip's width plus 8 is handed over as space to keep, because the chip is painted
    // afterwards at the row's right end.
    button_rect = compact(c.d, rect, body, clip, hovered, summary ? chip_w + 8 : 0, pressed, p, c.frame.tips, row.source);
    if (summary) {
      const kit::Rect chip{{x1 - 10 - chip_w, cy - 10}, {x1 - 10, cy + 10}};
      const Hit hit = c.sensed("fx-chip:input:" + row.id, chip);
      chain::paint_chip(c.d, *summary, hit.hovered, p, x1 - 10, cy);
      tip(hit, chain::chip_tip(*summary));
      chip_clicked(c, hit, point, false, row.id);
    }
  } else {
    // The name gets its 56 to 120 points before the effects get any. In a row 316 wide with a
    // meter and a name of 80, the effects have 316 - 10 - 30 - 24 - 84 - 88 = 80 points.
    const float nw = std::min(std::max(kit::typeface::width(Type::Strong, lines.title) + 8, 56.0F), 120.0F);
    BoxFx box;
    if (audio) {
      // This decides about the "+ effect" button alone. The box is planned for every row with
      // audio, so effects already on a replay or an unplugged source can still show.
      const bool add = !row.apart && !row.replay && !inputs::app_gone(row) && !row.heard_nothing && !row.disabled &&
                       !row.unplugged && !camera_asks(row);
      const float available = rect.width() - 10 - 30 - 24 - (right_side ? 84 : 0) - nw;
      box = BoxFx::plan(view, point, add, available);
    }
    const Cut cut = cut_in_row(rect, lines.title, status, right_side);
    std::string shown_status = status;
    bool tipped = false;
    if (row.disabled || row.unplugged) {
      float r = x1 - 12;
      if (button) r -= kit::typeface::width(Type::Body, *button) + 20 + 10;
      else if (meter) r -= 74 + 10;
      if (box.width > 0) r -= box.width + 10;
      // The status gets the room from the text's left edge at x0 + 52 to whatever stands on the
      // right, with 8 points as the floor for very narrow rows.
      const std::string fitted = kit::paint::fit_away(status, std::max(r - (x0 + 52), 8.0F));
      if (fitted != status) {
        c.frame.tips.entries.emplace_back(rect, status);
        shown_status = fitted;
        tipped = true;
      }
    }
    // A shortened status has already registered a tooltip over this same rectangle, so the
    // source's name is added only when it has not.
    if (!tipped && (cut.title || cut.status)) c.frame.tips.entries.emplace_back(rect, row.source);
    kit::row::RowContent content;
    content.name = lines.title;
    content.detail = shown_status;
    content.button = button;
    if (meter) content.level = std::pair{level, peak};
    content.problem = trouble;
    content.live = live;
    content.kind = icon;
    const std::string net = row.net ? view::net_line(*row.net) : std::string();
    if (!net.empty()) content.tag = net;
    const auto layout = kit::row::paint_keeping(c.d, rect, content, clip, hovered, selected, box.width, p);
    button_rect = layout.button;
    // paint_keeping left box.width free at the right and reports where its content ends, so the
    // effects start that far back from layout.right, plus a gap of 6.
    effects_box(c, box, layout.right - box.width + 6, layout.centre_y, point, false, row.id, lines.title);
    if (history)
      roll::mini(c.d, {{x1 - 86, rect.min.y + 9}, {x1 - 12, rect.max.y - 9}},
                 {c.frame.now, *history, roll::clock_of(view.link)}, c.around.roll_colour, p);
    if (c.around.details) {
      const std::string reading = entry && entry->has_residual ? reading::words(entry->residual_ms) : "\u2014";
      // A mesh row shows its reading alone. Other rows put the set offset in front, and a dash
      // stands for the reading until a residual has been measured.
      const std::string delay = row.mesh ? reading : fmt::format("{} ms \u00B7 {}", row.offset_ms, reading);
      kit::typeface::text(c.d, {2, 1}, Type::Mono, delay, {x1 - 12, rect.max.y - 9}, p.ink_muted);
    }
  }
  // The row's painter drew the button and returned where; here that place becomes clickable.
  // Without a rectangle there is nothing to click, whatever button was asked for.
  if (button_rect) {
    if (row.replay) {
      const Hit hit = c.sensed(fmt::format("stop:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::ReplayStop{*row.replay});
    } else if (ask) {
      const Hit hit = c.sensed(fmt::format("guide:{}", row.key.value), *button_rect);
      if (hit.clicked) c.frame.pending.emplace_back(op::OpenGuide{*ask});
    }
  }
  // Painted after the row's contents so that it lies over them, and before the rename field and
  // the wire anchor, which stay at full strength.
  if (row.disabled || row.unplugged) dim_box(c.d, rect, p);

  const auto renaming = input_renaming(row);
  const bool editing = renaming && rename_field(c, rect, compact_row, renaming->first);
  const Hit hit = c.sensed("input:" + row.id, rect);
  // The same rectangle under a second name, built from the numeric key instead of the id.
  c.state.places.push_back({"input-row:" + std::to_string(row.key.value), rect});
  const bool movable = !row.app && !row.mesh && !row.replay && !row.missing && !row.not_removable &&
                       icon != kind::Kind::Midi && icon != kind::Kind::Gamepad;
  // The last number says what is being dragged: 0 an input, 1 an output with a destination, 2 a
  // video output without one, 3 a user mix, 4 a video mix. Each is listed every frame, whether a
  // drag starts or not.
  if (movable) c.asked.movable.push_back({row.id, rect, hit.drag_started, pointer(), 0});

  // The row's menu, and what its pick asks for.
  Menu menu_state;
  // From here to the switch, each menu field is filled only where its action applies to this row,
  // so muted stays empty for a row without audio.
  if (inputs::audio(row)) menu_state.muted = row.muted;
  if (row.id.starts_with("local·") && !row.missing && !row.replay && !row.mesh && !row.app)
    menu_state.enabled = !row.disabled;
  menu_state.rename = renaming.has_value();
  menu_state.reset = row.resettable;
  if (!row.not_removable) menu_state.deletes = row.source;
  if (hit.secondary && !selected) c.state.menu_open = true;
  // Called every frame and not just on the secondary click, which is passed in; a pick is acted on
  // in the frame that returns it.
  switch (menu("input-menu:" + row.id, menu_state, hit.secondary)) {
    case Picked::mute: {
      op::UpdateInput flip;
      flip.input = row.id;
      // Despite the variable's name, the edit carries the wanted state: a muted row sends false.
      flip.mute = !row.muted;
      c.frame.pending.emplace_back(std::move(flip));
      break;
    }
    // row.disabled serves as the new enabled value: a disabled row sends true and is switched on,
    // an enabled one sends false.
    case Picked::enabled: c.frame.pending.emplace_back(op::SetEnabled{row.id, std::nullopt, row.disabled}); break;
    case Picked::rename: c.asked.rename = renaming; break;
    case Picked::reset: c.frame.pending.emplace_back(op::ResetInput{row.id}); break;
    // Nothing is queued yet. tab() takes pending_deletion up after all columns are drawn, sends
    // its operation and raises the toast with Undo.
    case Picked::remove: c.state.pending_deletion = column::Deleting{row.source, op::RemoveInput{row.id}}; break;
    case Picked::nothing: break;
  }
  // A double click selects the row outright instead of toggling it, because its first click has
  // already toggled. Testing it first also keeps the second click from reaching the toggle below,
  // and a click that became a drag toggles nothing.
  if (hit.double_clicked && renaming && !editing) {
    c.asked.keep_input = row.id;
    c.asked.rename = renaming;
  } else if (hit.clicked && !hit.drag_started) {
    c.asked.toggle_input = row.id;
  }

  // A row that a video slot names by id keeps its anchor even where the next test would leave it
  // without one.
  const bool slotted = std::any_of(c.routes.video_slots.begin(), c.routes.video_slots.end(),
                                   [&](const auto& s) { return std::get<0>(s) == row.id; });
  // Returning here skips both the painted anchor and the source entry, so inputs_column records
  // nothing and tab() draws no wire from this row.
  if ((row.video || row.apart || inputs::app_gone(row)) && !slotted) return std::nullopt;
  const kit::Point anchor{x1, cy};
  const kit::Rgba ink = row.muted ? p.ink_muted : inputs::control(row) ? p.gold : p.accent;
  if (row.video) {
    diamond(c.d, ink, false, p, anchor);
  } else {
    // The wire beneath runs to the anchor's centre; this fill in the ground colour hides its end,
    // so the ring drawn next looks hollow.
    c.d->AddCircleFilled(vec(anchor), 3.5F, colour(p.ground));
    c.d->AddCircle(vec(anchor), 3.5F, colour(ink), 0, 1.4F);
  }
  return anchor;
}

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
  // Covers a value that no case names, for which the function would otherwise end without
  // returning anything.
  return kind::Kind::Speakers;
}

// The first test that holds decides the row's live code. An away row with a problem therefore
// gives 1 and not 3, and a muted output gives 1 whatever state its destination reports.
std::uint8_t output_live(const outputs::OutputRow& row, bool muted) {
  if (row.problem) return row.away ? 1 : 3;
  if (muted || row.away) return 1;
  if (!row.dest) return row.kind == outputs::OutputKind::LocalOut ? 2 : 0;
  return row.dest->state == "ok" ? 0 : row.dest->state == "idle" ? 1 : 2;
}

// The counterpart of input_row on the other side: the anchor is on the left edge and comes back
// for every row. The mute button, chips and rename field are sensed before the row itself here
// too.
kit::Point output_row(Ctx& c, kit::Rect rect, const outputs::OutputRow& row) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = rect.min.x, x1 = rect.max.x, cy = rect.centre().y;
  const bool compact_row = rect.height() <= 28;
  const std::string& name = row.name;
  const bool selected = c.around.selected_output == name;
  // Empty for an output that cannot be muted. The button, the 26 points kept for it and the muted
  // look all hang on this value.
  const std::optional<bool> mute = outputs::mute(row);
  const bool muted = mute.value_or(false);
  const std::string status = row.problem ? *row.problem : muted ? fmt::format("Muted \u00B7 {}", row.detail) : row.detail;
  const auto live = output_live(row, muted);
  const auto icon = output_icon(row.kind);
  const float reserve = mute ? 26 : 0;
  const auto points = outputs::chain_points(row);
  // Effects are shown for the first of the row's chain points; without any, neither chips nor "+
  // effect" appear.
  const std::optional<chain::ChainPoint> point = points ? std::optional(points->first) : std::nullopt;
  const bool hovered = ImGui::IsMouseHoveringRect(vec(rect.min), vec(rect.max));
  const bool pressed = hovered && ImGui::IsMouseDown(ImGuiMouseButton_Left);

  // The right edge that the mute button is set against. A compact row keeps this value, a full one
  // replaces it with the edge its painter reports.
  float right = x1 - 10;
  if (compact_row) {
    std::optional<chain::Summary> summary;
    if (point) {
      summary = chain::Summary::of(view, *point);
      if (summary->count == 0) summary.reset();
    }
    const float chip_w = summary ? chain::chip_size(*summary).x : 0;
    Compact body{name, status, std::nullopt, false, 0, 0, row.problem.has_value(), selected, live, icon};
    compact(c.d, rect, body, false, hovered, reserve + (summary ? chip_w + 8 : 0), pressed, p, c.frame.tips, name);
    c.frame.tips.entries.emplace_back(rect, status);
    if (summary) {
      // The chip ends 26 points before the mute button's right edge. As the button is 20 wide, 6
      // points remain between them.
      const float end = right - reserve;
      const Hit hit = c.sensed("fx-chip:output:" + name, {{end - chip_w, cy - 10}, {end, cy + 10}});
      chain::paint_chip(c.d, *summary, hit.hovered, p, end, cy);
      tip(hit, chain::chip_tip(*summary));
      chip_clicked(c, hit, *point, true, name);
    }
  } else {
    // Name and status are measured separately, and each gets a tooltip over its own half of the
    // row if it is wider than this.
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
      // The extra 10 is a gap that is needed only when something stands there: a box of 90 with a
      // mute keeps 126, a row with neither keeps 0.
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
    content.problem = row.problem.has_value();
    content.live = live;
    content.kind = icon;
    const auto layout = kit::row::paint_keeping(c.d, rect, content, false, hovered, selected, reserve + box.width, p);
    right = layout.right;
    // Counted from the right: first the mute button's reserve, then the box. The same two widths
    // were handed to paint_keeping, so both sums must change together.
    if (point) effects_box(c, box, right - reserve - box.width + 6, cy, *point, true, name, name);
    if (c.around.details) {
      // Stays 0 when the view has no compensation entry for this output, and the row then reads
      // "+0 ms".
      std::uint32_t ms = 0;
      for (const auto& delay : view.compensation)
        if (delay.output == name) ms = delay.latency_ms;
      kit::typeface::text(c.d, {2, 1}, Type::Mono, fmt::format("+{} ms", ms), {x1 - 12, rect.max.y - 9}, p.ink_muted);
    }
  }
  // Dimmed before the mute button is painted, so the button that can end the silence stays at full
  // strength.
  if (row.away || muted) dim_box(c.d, rect, p);

  if (mute) {
    const kit::Rect r{{right - 20, cy - 10}, {right, cy + 10}};
    const Hit m = c.sensed("out-mute:" + name, r);
    kit::button::paint(c.d, r, kit::ButtonKind::Mute, "M", muted, m.hovered, m.pressed, p);
    // This block reads row.dest without testing it, so it counts on a row that has a mute having a
    // destination too.
    const auto& out = row.dest->output;
    if (!out || !out->live_mute)
      tip(m, muted ? "Muted: it plays silence, its device kept open" : "Mute it: silence, its device kept open");
    else
      tip(m, muted ? "Muted by a controller: click to hear it" : "Heard by a controller's say: click to mute it");
    if (m.clicked) {
      op::DestEdit edit;
      // With no output settings to read the current state from, a click asks for mute; otherwise
      // it asks for the opposite of what the button shows.
      edit.mute = !out ? true : !muted;
      c.frame.pending.emplace_back(op::UpdateDestination{row.dest->name, std::move(edit)});
    }
  }

  const auto renaming = output_renaming(row);
  const bool editing = renaming && rename_field(c, rect, compact_row, renaming->first);
  const Hit hit = c.sensed("output:" + name, rect);
  // An output with a destination can be dragged unless that destination is missing or announced.
  // One without can be dragged only if it is a video output, and it carries a different number so
  // the two are told apart.
  if (row.dest && !row.dest->missing && !row.dest->announced)
    c.asked.movable.push_back({name, rect, hit.drag_started, pointer(), 1});
  else if (!row.dest && row.video)
    c.asked.movable.push_back({name, rect, hit.drag_started, pointer(), 2});
  Menu menu_state;
  // Read from the inside out: the entry is withheld for destinations that are announced or missing
  // and for rows with neither destination nor video. An output that is away for some reason other
  // than being disabled still counts as enabled.
  if (!((row.dest && (row.dest->announced || row.dest->missing)) || (!row.dest && !row.video)))
    menu_state.enabled = row.away != outputs::Away::disabled;
  menu_state.rename = renaming.has_value();
  const auto deletion = outputs::deletion(row);
  // deletion() holds one answer at a time, so the menu gets either the label to delete or the text
  // that says why not, never both.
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
  } else if (hit.clicked && !hit.drag_started) {
    // The device list is requested only by the click that selects the local output; the click that
    // closes it again sends no request.
    if (!row.dest && row.kind == outputs::OutputKind::LocalOut && !selected)
      c.frame.pending.emplace_back(op::ListOutputDevices{});
    c.asked.toggle_output = name;
  }

  const kit::Point anchor{x0, cy};
  const bool signals = row.kind == outputs::OutputKind::Midi || (row.dest && row.dest->send == zelmor_api::state::Sends::osc);
  // The first match wins, so a problem shows in the danger colour even on a muted output, and a
  // muted control output is grey and not gold.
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
  // 30 points at the bottom are held back for the "more" line, which is itself 24 high.
  const float available = cols.rows_bottom - cols.rows_top - 30;
  // With 570 points and rows of 52, nine fit. Twelve rows therefore turn compact, where 17 fit,
  // and all are shown; with twenty rows one place goes to the "more" line, so 16 are drawn and it
  // says "+4 more below".
  const Paging page = paging(n, available, cols.row_height);
  const kit::Rect column{{x0, cols.rows_top}, {x1, cols.rows_bottom}};
  // The wheel counts only while the pointer is over this column, so the inputs and the outputs
  // scroll independently.
  if (ImGui::IsMouseHoveringRect(vec(column.min), vec(column.max)))
    pager.wheel(ImGui::GetIO().MouseWheel * kWheelPoints, n, page.shown);
  // Repeated outside the wheel test because rows may have gone or the window may have grown since
  // the last frame; without it, first could lie past the last full page.
  pager.limit(n, page.shown);
  float y = cols.rows_top;
  for (std::size_t i = pager.first; i < std::min(n, pager.first + page.shown); ++i) {
    draw(i, kit::Rect{{x0, y}, {x1, y + page.row_height}});
    y += page.row_height + page.spacing;
  }
  const std::string more = pager.more(n, page.shown);
  if (!more.empty()) {
    const kit::Rect line_rect{{x0, y}, {x1, y + 24}};
    kit::typeface::text(c.d, {0, 1}, Type::Small, more, {x0 + 10, line_rect.centre().y}, c.p.ink_muted);
    // Takes effect in the next frame, as this frame's rows are already drawn. With 20 rows and 16
    // shown, the click sets first to 16 and limit() then brings it back to 4; the next click
    // returns to the top.
    if (c.sensed(std::string(more_key), line_rect).clicked) pager.more_clicked(n, page.shown);
  }
}

void outputs_column(Ctx& c, const Columns& cols) {
  std::vector<outputs::OutputRow> rows = outputs::rows(c.frame.view);
  // Removed before paging, so that the row count, the page and the "more" line all agree.
  std::erase_if(rows, [](const auto& r) { return r.kind == outputs::OutputKind::Master; });
  // Anchors are stored for drawn rows alone. An output outside the page has none, and tab() leaves
  // its wires out.
  paged(c, c.state.outputs, rows.size(), cols.outputs[0], cols.outputs[1], cols, "outputs-more",
        [&](std::size_t i, kit::Rect rect) { c.outputs.emplace_back(rows[i].name, output_row(c, rect, rows[i])); });
}

// The user's own mixes below Main, each a card with a fader and a mute per
// channel; the bottom of the last one drawn.
float user_mix_cards(Ctx& c, const Columns& cols, float top) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  float y = top;
  for (const view::MixRow* mix : user_mixes(view)) {
    const float card_top = y + 8;
    // Once fewer than 28 points remain, this mix and those after it get no card, no targets and no
    // entry in c.mixes, hence no wires either.
    if (card_top > cols.rows_bottom - 28) break;
    // Unfolded, three channels make 44 + 6 + 120 = 170 points; the card is then cut where the
    // column ends.
    const float full = c.state.folded ? 44 : 44 + 6 + 40 * static_cast<float>(mix->gains.size());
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
    const Hit plus = c.sensed("user-mix-add:" + mix->name, plus_rect);
    kit::button::paint(c.d, plus_rect, kit::ButtonKind::Quiet, "+", false, plus.hovered, plus.pressed, p);
    tip(plus, fmt::format("Add an input to {} only", mix->name));
    if (plus.clicked) c.asked.add_into = mix->name;
    float head_right = plus_rect.min.x - 4;
    if (mix->timing == zelmor_api::monitor::MixTiming::live) {
      const float bw = 0.85F * kit::typeface::width(Type::Figure, "LIVE") + 12;
      const kit::Rect badge{{plus_rect.min.x - 10 - bw, hy - 9}, {plus_rect.min.x - 10, hy + 9}};
      c.d->AddRectFilled(vec(badge.min), vec(badge.max), colour(p.control_fill), 4);
      kit::typeface::text(c.d, {1, 1}, Type::Mono, "LIVE", badge.centre(), p.ink);
    }
    // The header's area stops 4 points before the "+" button. The LIVE badge lies inside it and is
    // only painted, so a click there selects the mix as well.
    const Hit head = c.sensed("user-mix:" + mix->name, {{x0, card_top}, {head_right, card_top + 44}});
    // The rectangle given is the whole card, although a drag has to start on the header; faders
    // further down keep their own drags.
    c.asked.movable.push_back({mix->name, card, head.drag_started, pointer(), 3});
    if (head.clicked && !head.drag_started) c.asked.toggle_mix = mix->name;

    const auto muted_itself = [&](const std::string& id) {
      const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
      return it != view.channels.end() && it->muted;
    };
    bool rows_drawn = false;
    if (!c.state.folded && !mix->gains.empty()) {
      c.d->AddLine(vec({x0, card_top + 44}), vec({x1, card_top + 44}), colour(p.hairline), 1);
      const float n = std::max(60.0F, 0.26F * card.width());
      // In a card 400 wide, n is 104 and the fader's track runs from x0 + 132 to x0 + 296. The
      // inner maximum keeps 20 points of track in a narrow card.
      const float t0 = x0 + 28 + n, t1 = std::max(x0 + n + 58, x1 - 94) - 10;
      float ry = card_top + 44 + 3;
      for (const auto& entry : mix->gains) {
        // Happens when the card was cut at the column's end. Channels left out here get no wire
        // target as long as at least one row was drawn.
        if (ry + 40 > card.max.y) break;
        rows_drawn = true;
        const float cy = ry + 20;
        // Either mute greys the row, the input's own or the one in this mix, while the M button
        // further down shows and changes the mix's own alone.
        const bool off = entry.mute || muted_itself(entry.channel);
        const auto it = std::find_if(view.channels.begin(), view.channels.end(),
                                     [&](const auto& r) { return r.id == entry.channel; });
        // A mix may still hold a channel that the view doesn't list; its id then stands in for the
        // title.
        const std::string title = it != view.channels.end() ? input_lines(*it, nullptr).title : entry.channel;
        const auto shown = kit::typeface::fit(Type::Body, before_dot(title), n - 8);
        kit::typeface::text(c.d, {0, 1}, Type::Body, shown.text, {x0 + 18, cy}, off ? p.ink_muted : p.ink);
        const auto& live = c.state.live_mix_gain;
        // During a drag the fader starts from the dragged value, since entry.gain comes from a
        // view that need not contain the queued edit yet. Without this the knob could jump back
        // while it is held.
        float gain = live && std::get<0>(*live) == mix->name && std::get<1>(*live) == entry.channel ? std::get<2>(*live)
                                                                                                 : entry.gain;
        const std::string key = fmt::format("{}:{}", mix->name, entry.channel);
        // The fader takes its position from ImGui's cursor, so that is set first. It starts 6
        // points before the track and is 12 wider, which leaves the same margin at both ends.
        ImGui::SetCursorScreenPos(vec({t0 - 6, cy - 15}));
        const kit::Response fader = kit::fader::fader("mix-fader:" + key, gain, std::nullopt, t1 - t0 + 12, 0);
        c.place("mix-fader:" + key, fader.rect);
        if (fader.pressed && fader.changed) c.state.live_mix_gain = std::tuple{mix->name, entry.channel, gain};
        // Both names are compared, because every idle fader passes here in each frame and would
        // otherwise clear the gain another one is dragging.
        if (!fader.pressed && live && std::get<0>(*live) == mix->name && std::get<1>(*live) == entry.channel)
          c.state.live_mix_gain.reset();
        std::optional<op::Op> edit;
        if (fader.changed) edit = op::SetMixGain{mix->name, entry.channel, gain};
        // Called in every frame, with or without an edit: the start and the stop of the drag are
        // passed too, so the edits between them can belong to one gesture.
        column::gestured({fader.drag_started, fader.drag_stopped}, {"gain {} in {}", {entry.channel, mix->name}},
                         std::move(edit), c.frame.pending);
        kit::typeface::text(c.d, {2, 1}, Type::Mono, kit::fader::db_words(gain), {x1 - 46, cy}, p.ink);
        const kit::Rect mute{{x1 - 36, cy - 10}, {x1 - 16, cy + 10}};
        const Hit m = c.sensed("mix-mute:" + key, mute);
        kit::button::paint(c.d, mute, kit::ButtonKind::Mute, "M", entry.mute, m.hovered, m.pressed, p);
        tip(m, entry.mute ? fmt::format("Muted in {}: click to hear it there", mix->name)
                          : fmt::format("Mute it in {} alone", mix->name));
        if (m.clicked) c.frame.pending.emplace_back(op::SetMixMute{mix->name, entry.channel, !entry.mute});
        c.d->AddCircleFilled(vec({x0, cy}), 4, colour(off ? p.ink_muted : p.accent));
        // The key is the channel's id, a line break and the mix's name; tab() splits it at the
        // first line break.
        c.targets.emplace_back(entry.channel + "\n" + mix->name, kit::Point{x0, cy});
        ry += 40;
      }
    }
    c.d->AddCircleFilled(vec({x0, hy}), 4, colour(p.accent));
    // In a folded card, or one too short for any row, the channels share one target at the header,
    // so their wires still arrive.
    if (!rows_drawn)
      for (const auto& entry : mix->gains) c.targets.emplace_back(entry.channel + "\n" + mix->name, kit::Point{x0, hy});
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
  if (hit.clicked) c.frame.pending.emplace_back(op::AddMix{free_mix_name(c.frame.view)});
  // The note stands on the button's own line and is held to the width left over up to the column's
  // edge.
  if (c.state.mix_note && !c.around.selected_mix)
    line(c.d, Type::Small, *c.state.mix_note, c.p.danger, r.max.x + 10, r.centre().y, cols.mixes[1] - r.max.x - 10);
  return r.max.y;
}

void dashed_rect(ImDrawList* d, kit::Rect r, kit::Rgba ink, float thickness, float dash, float gap) {
  const auto run = [&](kit::Point a, kit::Point b) {
    const float len = std::hypot(b.x - a.x, b.y - a.y);
    // Each side starts its dashes afresh and its last dash is cut at the corner: with a dash of 5
    // and a gap of 4, a side of 20 has dashes at 0 to 5, 9 to 14 and 18 to 20. A side of length
    // zero never enters the loop, so nothing is divided by zero.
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

// The block that stands for the controller mappings; its bottom.
float control_block(Ctx& c, const Columns& cols, float below) {
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  const kit::Rect r{{x0, below + 12}, {x1, below + 12 + cols.row_height}};
  const float cy = r.centre().y;
  c.d->AddRectFilled(vec(r.min), vec(r.max), colour(p.ground), 10);
  dashed_rect(c.d, r, p.hairline, 1, 5, 4);
  c.d->AddRectFilled(vec({x0 + 12, cy - 15}), vec({x0 + 42, cy + 15}), colour(p.wash), 8);
  kit::kind::icon(c.d, kind::Kind::Control, p.ink, {x0 + 27, cy}, 18);
  const kit::Rect title = kit::typeface::text(c.d, {0, 2}, Type::Heading, "Control", {x0 + 54, cy - 8}, p.ink_bright);
  kit::typeface::text(c.d, {0, 0}, Type::Small,
                      fmt::format("{} in \u00B7 {} out \u00B7 passed through", c.routes.control_inputs.size(),
                                  c.routes.control_outputs.size()),
                      {x0 + 54, cy + 8}, p.ink_muted);
  const float bw = kit::button::size(kit::ButtonKind::Filled, "Mappings").x;
  const kit::Rect button{{x1 - 12 - bw, cy - 13}, {x1 - 12, cy + 13}};
  bool clicked = false;
  // The button appears only if it clears the title by 8 points. In a narrower column the whole
  // block still opens the mappings.
  if (title.max.x + 8 <= button.min.x) {
    const Hit b = c.sensed("mappings", button);
    kit::button::paint(c.d, button, kit::ButtonKind::Filled, "Mappings", false, b.hovered, b.pressed, p);
    clicked = b.clicked;
  }
  // sensed() stands on the left so that it runs in every frame; on the right of the || it would be
  // skipped whenever the button was clicked.
  clicked = c.sensed("control-block", r).clicked || clicked;
  if (clicked) c.asked.open_mappings = true;
  c.d->AddCircleFilled(vec({x0, cy}), 4, colour(p.gold));
  c.d->AddCircleFilled(vec({x1, cy}), 4, colour(p.gold));
  // The ending ties these targets to control sources: tab() joins no other kind of input to it.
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
    if (y + 48 > cols.rows_bottom) break;
    const kit::Rect r{{x0, y}, {x1, y + 48}};
    const float cy = r.centre().y;
    const bool selected = c.state.selected_missing_mix == m.name;
    dashed_rect(c.d, r, selected ? p.accent : p.danger_line, selected ? 1.5F : 1.0F, 5, 4);
    c.d->AddRectFilled(vec({x0 + 12, cy - 15}), vec({x0 + 42, cy + 15}), colour(p.wash), 8);
    kit::kind::icon(c.d, kind::Kind::Mix, p.ink, {x0 + 27, cy}, 18);
    // Buttons right to left.
    float right = x1 - 12;
    const float title_end = x0 + 54 + 40;
    const auto button = [&](std::string_view label, kit::ButtonKind k, std::string id, std::string tooltip) {
      const float w = kit::typeface::width(Type::Body, label) + 20;
      // A button that would leave the name less than 40 points is dropped, and the lambda reports
      // no click for it.
      if (right - w < title_end) return false;
      const kit::Rect b{{right - w, cy - 13}, {right, cy + 13}};
      right -= w + 8;
      const Hit h = c.sensed(std::move(id), b);
      kit::button::paint(c.d, b, k, label, false, h.hovered, h.pressed, p);
      tip(h, tooltip);
      // The popup is opened here because the caller drops this button's result. Its id must stay
      // the same as the one given to BeginPopup below.
      if (h.clicked && (m.audio || m.video) && label == "Rebind\u2026") ImGui::OpenPopup(("rebind:" + m.name).c_str());
      return h.clicked;
    };
    // The tests before the && keep a button from being drawn where it doesn't apply. Since each
    // one drawn moves right further left, the order of these calls is their order from the right
    // edge.
    if ((m.shaders || m.video) &&
        button("Make it", kit::ButtonKind::Filled, "make-mix:" + m.name,
               fmt::format("A video mix named {}, no inputs yet: what waits for it runs on it", m.name)))
      c.frame.pending.emplace_back(op::NewVideoMix{m.name, {}, std::nullopt});
    if (m.shaders && button("Remove", kit::ButtonKind::Outline, "remove-missing-mix:" + m.name,
                            fmt::format("Drop the vibe\u2019s shaders waiting for {}", m.name)))
      c.state.pending_deletion = column::Deleting{m.name, op::RemoveVideoMix{m.name}};
    if (m.video || m.audio)
      button("Rebind\u2026", kit::ButtonKind::Outline, "rebind-mix:" + m.name,
             fmt::format("Point the controller mappings that name {} at a mix this machine has", m.name));
    // Asked in every frame for each row; it is true only while that row's popup is open, and
    // EndPopup must be called just in that case.
    if (ImGui::BeginPopup(("rebind:" + m.name).c_str())) {
      for (const auto& choice : m.choices(view)) {
        const bool picked = ImGui::MenuItem(choice.c_str());
        kit::marks::mark("rebind:" + choice, {{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                                              {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}});
        if (picked) c.frame.pending.emplace_back(op::Rebind{m.name, choice});
      }
      ImGui::EndPopup();
    }
    // Written after the buttons, because only now is it known how much width they left up to
    // right.
    line(c.d, Type::Heading, m.name, p.ink, x0 + 54, cy - 8, right - (x0 + 54));
    line(c.d, Type::Small, m.waits(), p.danger, x0 + 54, cy + 9, right - (x0 + 54));
    const Hit row = c.sensed("missing-mix:" + m.name, r);
    if (row.clicked) {
      c.state.selected_missing_mix = selected ? std::nullopt : std::optional(m.name);
      // Raises the same flag that tab() raises after a deletion, although here a missing mix was
      // merely selected.
      if (!selected) c.asked.deleted = true;
    }
    Menu menu_state;
    if (m.shaders) menu_state.deletes = m.name;
    if (menu("missing-menu:" + m.name, menu_state, row.secondary) == Picked::remove)
      c.state.pending_deletion = column::Deleting{m.name, op::RemoveVideoMix{m.name}};
    y += 48 + 12;
  }
  // The selection is kept by name and dropped once no missing mix bears it. The list is fetched
  // anew and not judged by the loop above, which may have stopped early at the column's end.
  if (c.state.selected_missing_mix) {
    const auto rows = missing_mixes(view);
    if (std::none_of(rows.begin(), rows.end(), [&](const auto& m) { return m.name == *c.state.selected_missing_mix; }))
      c.state.selected_missing_mix.reset();
  }
  return y;
}

// The deletion's toast with its Undo, or a note in its place.
void toast(Ctx& c, const Columns& cols) {
  auto& t = c.state.toast;
  if (!t) return;
  // The deadline is checked before anything is drawn, so an expired toast offers no Undo, not even
  // for one last frame.
  if (c.frame.now >= t->deadline) {
    t.reset();
    return;
  }
  const float y = c.frame.rect.max.y - 11;
  const float width = c.frame.rect.width() / 2;
  const float x = cols.inputs[0] + 4;
  // A toast without an operation is just a note, so it has no Undo and stops here.
  if (!t->op) {
    line(c.d, Type::Small, t->note, c.p.danger, x, y, width);
    return;
  }
  const auto fitted = kit::typeface::fit(Type::Small, fmt::format("Deleted {} \u00B7", t->label), width);
  const kit::Rect said = kit::typeface::text(c.d, {0, 1}, Type::Small, fitted.text, {x, y}, c.p.ink);
  if (fitted.cut) c.frame.tips.entries.emplace_back(said, fmt::format("Deleted {} \u00B7", t->label));
  const kit::Rect undo = kit::typeface::text(c.d, {0, 1}, Type::Body, "Undo", {said.max.x + 5, y}, c.p.accent);
  if (c.sensed("column-undo", undo.grown(6, 4)).clicked) {
    // The operation needs t->expect, so it has to be queued before the toast is reset.
    c.frame.pending.emplace_back(op::Undo{t->expect});
    t.reset();
    c.state.undo_sent = true;
  }
}

// The question before a user mix in use goes.
void ask_remove(Ctx& c) {
  auto& name = c.state.pending_remove_mix;
  // Cleared in each frame and set again below only while the question is open, so it never lingers
  // after an answer.
  c.state.asking = false;
  if (!name) return;
  const auto& view = c.frame.view;
  const Users u = users(view, *name);
  // If the mix is gone or nothing uses it any more, the question is dropped. This doesn't remove
  // the mix: only a confirmed answer queues that.
  if (!u.any() || !user_mix(view, *name)) {
    name.reset();
    return;
  }
  const auto [question, details] = mix::remove_question(*name, u);
  const auto answer = kit::ask::ask(c.frame.rect, 10, "remove-mix", question, details, "Remove");
  switch (answer.choice) {
    case kit::ask::Choice::Open: c.state.asking = true; break;
    case kit::ask::Choice::Confirm:
      // The name is copied into the operation before the reset empties it.
      c.frame.pending.emplace_back(op::RemoveMix{*name});
      name.reset();
      break;
    case kit::ask::Choice::Cancel: name.reset(); break;
  }
}

// The video mixes' cards; their bottom. Each card comes from the video
// mixes' own drawing, one call per card, once it is there.
// The video mixes' cards, under what the column drew so far.
float video_cards(Ctx& c, const Columns& cols, float below) {
  const bool pictures =
      std::any_of(c.around.rows.begin(), c.around.rows.end(), [](const auto* r) { return r->video.has_value(); });
  // The result is kept whole in asked, because tab() later reads its targets for the video wires
  // and the loop below its held cards.
  c.asked.video = video_cards::cards(c.frame, {cols.mixes[0], cols.mixes[1], below, cols.rows_bottom,
                                               !c.around.rows.empty(), pictures, c.state.folded, c.around.video_mix});
  for (const auto& held : c.asked.video.held)
    c.asked.movable.push_back({held.mix, held.rect, held.drag_started, pointer(), 4});
  return c.asked.video.bottom;
}

void inputs_column(Ctx& c, const Columns& cols) {
  const auto& rows = c.around.rows;
  const float x0 = cols.inputs[0], x1 = cols.inputs[1];
  const std::size_t n = rows.size();
  if (n == 0) {
    // With no inputs the pager goes back to its initial state, so an old scroll position doesn't
    // hide the first inputs added later.
    c.state.inputs = {};
    c.state.inputs_shown_end = 0;
    // The page's first-run tiles stand here.
    return;
  }
  std::size_t end = 0;
  paged(c, c.state.inputs, n, x0, x1, cols, "inputs-more", [&](std::size_t i, kit::Rect rect) {
    const view::ChannelRow& row = *rows[i];
    if (const auto anchor = input_row(c, rect, row)) {
      // Video is tested first, so a row with a picture is kind 2 whatever else it is.
      const std::uint8_t kind = row.video ? 2 : inputs::control(row) ? 1 : 0;
      c.sources.push_back({row.id, *anchor, kind, row.muted, inputs::failing(row)});
    }
    // Counts every row drawn, including those that gave no anchor, so it ends one past the last
    // visible row.
    end = i + 1;
  });
  c.state.inputs_shown_end = end;
}

void header(Ctx& c, const Columns& cols) {
  const float y = c.frame.rect.min.y + 24;
  const auto title = [&](std::string_view text, float x) {
    kit::typeface::text(c.d, {0, 1}, Type::Caption, text, {x + 4, y}, c.p.ink_muted);
  };
  title("Inputs", cols.inputs[0]);
  // The sides are numbered 0 for inputs and 1 for outputs, both in add_side, which marks the open
  // one, and in asked.add, which reports the click.
  const Plus in = plus(c.d, c.around.add_side == 0, "inputs", {cols.inputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:inputs", in.rect});
  if (in.clicked) c.asked.add = 0;
  title("Audio mixes", cols.mixes[0]);
  title("Outputs", cols.outputs[0]);
  const Plus out = plus(c.d, c.around.add_side == 1, "outputs", {cols.outputs[1] - 12 - 11, y}, c.p);
  c.state.places.push_back({"mix-plus:outputs", out.rect});
  if (out.clicked) c.asked.add = 1;

  // The "Details" switch at the right end of the Audio mixes title.
  const bool on = c.around.details;
  const kit::Rect track{{cols.mixes[1] - 3 - 26, y - 7}, {cols.mixes[1] - 3, y + 7}};
  c.d->AddRectFilled(vec(track.min), vec(track.max), colour(on ? c.p.accent : c.p.control_fill), 7);
  const kit::Point knob{on ? track.max.x - 2 - 5 : track.min.x + 2 + 5, y};
  c.d->AddCircleFilled(vec(knob), 5, colour(on ? c.p.ground : c.p.ink));
  const kit::Rect label = kit::typeface::text(c.d, {2, 1}, Type::Small, "Details", {track.min.x - 8, y}, c.p.ink);
  // The smallest rectangle around both label and track, grown by 4 on each side, so a click on the
  // word works like one on the switch.
  const kit::Rect area = kit::Rect{{std::min(label.min.x, track.min.x), std::min(label.min.y, track.min.y)},
                                   {std::max(label.max.x, track.max.x), std::max(label.max.y, track.max.y)}}
                             .grown(4, 4);
  if (c.sensed("mix-details", area).clicked) c.asked.toggle_details = true;
}

// The Main card at the top of the Audio mixes column; its bottom.
float main_card(Ctx& c, const Columns& cols, std::size_t input_rows) {
  const auto& view = c.frame.view;
  const auto& p = c.p;
  const float x0 = cols.mixes[0], x1 = cols.mixes[1];
  const float top = cols.rows_top;
  std::vector<const view::ChannelRow*> channels;
  for (const auto& id : c.routes.main_inputs) {
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == id; });
    // Ids that the view doesn't list are skipped, so channels can be shorter than the routes' list
    // and its size must be used for heights. The pointers aim into view.channels and serve this
    // frame only.
    if (it != view.channels.end()) channels.push_back(&*it);
  }
  const bool folded = c.state.folded;
  // Two channels unfolded make 52 + 8 + 80 + 38 = 178: header, padding, two rows and the effects
  // row. A column too short for that cuts the card at its bottom.
  const float bottom = std::min(top + main_height(folded, channels.size()), cols.rows_bottom);
  const kit::Rect card{{x0, top}, {x1, bottom}};
  c.d->AddRectFilled(vec(card.min), vec(card.max), colour(p.faint), 10);
  c.d->AddRect(vec(card.min), vec(card.max), colour(c.around.main_focused ? p.accent : p.hairline), 10, 0, 1);
  c.place("main-card", card);
  const kit::Rect head{card.min, {x1, top + 52}};
  const float hy = head.centre().y;
  // The gain being dragged wins for its own row; an input with no main gain set shows 1. The
  // folded bars and the faders both go through here, so they agree.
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
  if (!channels.empty()) {
    // The meter gets what remains between title and chevron once the chip is placed: 100 points at
    // most, and none at all if fewer than 40 are left.
    const float room = (x1 - 40) - (title.max.x + 16) - (summary.count > 0 ? chip_w + 10 : 0);
    meter_w = std::min(100.0F, room);
    if (meter_w < 40) meter_w = 0;
  }
  if (meter_w > 0) {
    const kit::Rect meter{{x1 - 40 - meter_w, hy - 4}, {x1 - 40, hy + 4}};
    float level = 0, peak = 0;
    // The header shows the loudest unmuted channel and not a sum. The peak is taken from that same
    // channel, even if another one peaked higher.
    for (const auto* row : channels) {
      if (row->muted) continue;
      if (const auto* e = c.entry(row->key); e && e->meter.first >= level) {
        level = e->meter.first;
        peak = e->meter.second;
      }
    }
    kit::level::bar_only(c.d, meter, false, p, level, peak);
    const auto lim = std::find_if(c.around.levels.begin(), c.around.levels.end(), [](const auto& m) { return m.mix == "main"; });
    if (lim != c.around.levels.end())
      if (const float w = limiter_width(lim->reduction_db, meter_w); w > 0) {
        // The mark grows leftwards from the meter's right end: on a meter 100 wide, a reduction of
        // 3 dB gives 3 * 100 / 60 = 5 points. Below 0.1 dB there is none.
        c.d->AddRectFilled(vec({meter.max.x - w, hy + 2}), vec({meter.max.x, hy + 4}), colour(p.ink), 1);
        c.place("main-limiter", {{meter.max.x - w, hy + 2}, {meter.max.x, hy + 4}});
      }
  }
  // Folded, the line under the title belongs to the channel bars, so a subtitle is drawn there
  // only when an effect is missing.
  if (problem || !folded) {
    const std::string sub = words ? *words
                            : input_rows > 0 ? "the program \u00B7 every new input joins it"
                                             : "ready \u00B7 inputs join it when you add them";
    const float width = (x1 - 48) - (summary.count > 0 ? chip_w + 12 : 0) - (x0 + 54);
    line(c.d, Type::Small, sub, words && problem ? p.danger : p.ink_muted, x0 + 54, hy + 8, width);
  }
  if (summary.count > 0) {
    // Without a meter the chip moves right into its place beside the chevron.
    const float right = meter_w > 0 ? x1 - 40 - meter_w - 10 : x1 - 40;
    const Hit hit = c.sensed("fx-chip:main", {{right - chip_w, hy - 10}, {right, hy + 10}});
    chain::paint_chip(c.d, summary, hit.hovered, p, right, hy);
    tip(hit, chain::chip_tip(summary));
    if (hit.clicked) {
      // The same rule as chip_clicked, written out because Main is selected through keep_main and
      // not by an id.
      if (hit.alt) {
        for (auto& op : chain::bypass_all(view, point)) c.frame.pending.push_back(std::move(op));
      } else {
        c.asked.keep_main = true;
        c.state.chain_request = true;
      }
    }
  }
  kit::paint::fold_chevron(c.d, !folded, {1.3F, p.ink_muted}, {x1 - 20, hy});
  // Writes 1 or 0 and never 2, so after one click the folding no longer follows the window's
  // width. The card changes in the next frame, since state.folded was settled before drawing
  // began.
  if (c.sensed("main-fold", {{x1 - 32, hy - 12}, {x1 - 8, hy + 12}}).clicked) c.state.unfold_setting = folded ? 1 : 0;

  if (folded) {
    float bx = x0 + 54;
    for (const auto* row : channels) {
      const kit::Rect bar{{bx, hy + 8}, {bx + 18, hy + 11}};
      c.d->AddRectFilled(vec(bar.min), vec(bar.max), colour(p.groove), 1);
      // The bar follows the taper's fraction and not the raw gain: a fraction of 0.5 fills 9 of
      // its 18 points. Bars stand 23 apart, which leaves 5 between them.
      const float fill = 18 * zelmor_api::taper::gain_frac(gain_of(*row));
      if (fill > 0)
        c.d->AddRectFilled(vec(bar.min), vec({bar.min.x + fill, bar.max.y}), colour(row->muted ? p.ink_muted : p.accent), 1);
      bx += 23;
    }
    if (!channels.empty()) {
      c.d->AddCircleFilled(vec({x0, hy}), 4, colour(p.accent));
      // All channels meet at the header's one point while folded, so their wires run together
      // there.
      for (const auto* row : channels) c.targets.emplace_back(row->id, kit::Point{x0, hy});
    }
  } else if (channels.empty()) {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    kit::typeface::text(c.d, {1, 1}, Type::Small, "No channels yet", {(x0 + x1) / 2, (head.max.y + bottom) / 2},
                        p.ink_muted);
  } else {
    c.d->AddLine(vec({x0, head.max.y}), vec({x1, head.max.y}), colour(p.hairline), 1);
    const Strip s = strip(x0, x1);
    float ry = head.max.y + 4;
    for (const auto* row : channels) {
      // Rows stop above the effects row, which keeps the lowest 38 points even in a card cut
      // short. Channels beyond that get neither a strip nor a wire target.
      if (ry + 40 > bottom - 38) break;
      const float cy = ry + 20;
      const std::string key = std::to_string(row->key.value);
      const kit::Rect row_rect{{x0, ry}, {x1, ry + 40}};
      c.place("main-row:" + key, row_rect);
      const kit::Rgba name_colour = row->muted ? p.ink_muted : p.ink;
      const auto name = kit::typeface::fit(Type::Body, before_dot(input_lines(*row, nullptr).title), s.name_width - 8);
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
      // Dropped on release, after which the view's own gain shows again. The key is compared so
      // that the other faders, idle in this same loop, leave the dragged gain alone.
      if (!fader.pressed && c.state.live_gain && c.state.live_gain->first == row->key) c.state.live_gain.reset();
      std::optional<op::Op> edit;
      if (fader.changed) edit = op::SetGain{row->id, gain};
      // Runs without an edit too, because the gesture's end may come in a frame in which the gain
      // didn't change.
      column::gestured({fader.drag_started, fader.drag_stopped}, {"gain {}", {row->id}}, std::move(edit),
                       c.frame.pending);
      kit::typeface::text(c.d, {2, 1}, Type::Mono, kit::fader::db_words(gain), {s.db_right, cy}, p.ink);

      const kit::Rect mute{{s.mute_x, cy - 10}, {s.mute_x + 20, cy + 10}};
      const Hit m = c.sensed("mute:" + key, mute);
      kit::button::paint(c.d, mute, kit::ButtonKind::Mute, "M", row->muted, m.hovered, m.pressed, p);
      const bool driven = row->live_mute_set;
      tip(m, row->muted ? (driven ? "Muted by a controller: click to hear it" : "Muted: click to hear it")
                        : (driven ? "Heard by a controller's say: click to mute it" : "Mute it"));
      if (m.clicked) {
        op::UpdateInput flip;
        flip.input = row->id;
        flip.mute = !row->muted;
        c.frame.pending.emplace_back(std::move(flip));
      }
      const kit::Rect solo{{s.solo_x, cy - 10}, {s.solo_x + 20, cy + 10}};
      const Hit so = c.sensed("solo:" + key, solo);
      kit::button::paint(c.d, solo, kit::ButtonKind::Solo, "S", soloed(*row), so.hovered, so.pressed, p);
      tip(so, "Solo marks this input; for now it doesn't change what anyone hears");
      if (so.clicked) c.frame.pending.emplace_back(op::SetSolo{row->id, !soloed(*row)});

      c.d->AddCircleFilled(vec({x0, cy}), 4, colour(row->muted ? p.ink_muted : p.accent));
      // A bare id without a line break stands for Main; tab() tells these from the user mixes'
      // targets by that.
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
      // The last 80 points are kept for "+ effect", so chips that would reach into them, and those
      // after, are not shown.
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
      c.asked.keep_main = true;
      c.state.picker_request = true;
    }
  }
  if (!c.routes.main_outputs.empty()) c.d->AddCircleFilled(vec({x1, hy}), 4, colour(p.accent));
  // Added even when Main has no outputs. In that case only the dot is left out, and tab() finds no
  // wire to draw from here.
  c.mixes.emplace_back("main", kit::Point{x1, hy});

  // The rest of the header focuses the outputs panel on Main.
  if (c.sensed("main-head", head).clicked) c.asked.toggle_main = true;
  return bottom;
}

void fold_hint(Ctx& c, const Columns& cols, float y) {
  const float width = cols.middle - 8;
  const auto rows = kit::typeface::wrap_words(Type::Small, "The bars under a folded mix are its channels. Click to unfold.",
                                        width, 3);
  const float h = kit::typeface::height(Type::Small);
  // The hint is drawn whole or not at all: if its lines would run past the column's end, none
  // appears.
  if (y + h * static_cast<float>(rows.size()) > cols.rows_bottom) return;
  for (const auto& row : rows) {
    kit::typeface::text(c.d, {0, 0}, Type::Small, row, {cols.mixes[0] + 4, y}, c.p.ink_muted);
    y += h + 2;
  }
}

}  // namespace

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
  // Places and wires describe a single frame and are rebuilt from nothing; without clearing they
  // would grow with every call.
  state.places.clear();
  state.wires.clear();
  Asked asked;
  const Routes r = routes(frame.view);
  Ctx c{state, frame, around, asked, d, palette, r, {}, {}};

  // The wires go on a layer beneath the columns, drawn once they are known.
  d->ChannelsSplit(2);
  // Everything the columns paint goes to channel 1. Channel 0 stays empty until the wires are
  // known, and ends up underneath.
  d->ChannelsSetCurrent(1);
  const Columns cols = columns(frame.rect, frame.rect.max.x);
  // Has to be settled before the columns, since the Main card, the user mixes and the video cards
  // all read it and must agree within one frame.
  state.folded = folded(state.unfold_setting, frame.rect.width());
  header(c, cols);
  inputs_column(c, cols);
  // below is the running bottom of the middle column: each part takes it and returns its own, so
  // the order of these calls is the order down the screen.
  float below = main_card(c, cols, around.rows.size());
  // The cards are the argument and so are drawn before "+ Mix". Without any inputs both are left
  // out, and the next part follows directly on the Main card.
  if (!around.rows.empty()) below = add_mix(c, cols, user_mix_cards(c, cols, below));
  if (around.show_control && (!r.control_inputs.empty() || !r.control_outputs.empty()))
    below = control_block(c, cols, below);
  below = video_cards(c, cols, below);
  below = missing_rows(c, cols, below);
  if (state.folded && !around.rows.empty()) fold_hint(c, cols, below + 16);
  outputs_column(c, cols);

  const auto wired = [&](const std::string& from, const std::string& to, kit::Point a, kit::Point b, std::uint8_t kind,
                         bool failing, bool muted) { state.wires.push_back({from, to, a, b, kind, failing, muted}); };
  for (const auto& source : c.sources) {
    // Video wires end at targets from the video cards, not at those in c.targets, so they have a
    // loop of their own below.
    if (source.kind == 2) continue;
    for (const auto& [id, at] : c.targets) {
      if (source.kind == 0 && id == source.id) wired(source.id, "main", source.at, at, 0, source.failing, source.muted);
      const auto cut = id.find('\n');
      // Skips keys without a line break, which are Main's, and keys whose part before the break is
      // not exactly this source's id.
      if (cut == std::string::npos || id.compare(0, cut, source.id) != 0 || cut != source.id.size()) continue;
      const std::string to = id.substr(cut + 1);
      // Both tests must come out alike: a control source joins only the control block, any other
      // only a mix. For a source "mic" of kind 0, the key with "Stage" after the break gives false
      // and false, so it is wired.
      if ((source.kind == 1) == (to == "control")) wired(source.id, to, source.at, at, source.kind, source.failing, source.muted);
    }
  }
  for (const auto& source : c.sources)
    if (source.kind == 2)
      for (const auto& [id, at] : asked.video.targets)
        if (id == source.id) state.wires.push_back({source.id, "video", source.at, at, 2, source.failing, source.muted});
  // Looks among the outputs drawn in this frame. One that is paged out gives nothing, and the wire
  // to it is skipped rather than drawn to a wrong place.
  const auto anchor = [&](const std::string& name) -> std::optional<kit::Point> {
    for (const auto& [n, at] : c.outputs)
      if (n == name) return at;
    return std::nullopt;
  };
  for (const auto& [mix, at] : c.mixes) {
    const bool control = mix == "\ncontrol";
    // Serves the user mixes, whose names the routes pair with outputs; Main and the control block
    // have lists of their own below.
    for (const auto& [m, out] : r.mix_outputs)
      if (m == mix)
        if (const auto b = anchor(out)) wired(mix, out, at, *b, 0, false, false);
    if (mix == "main")
      for (const auto& out : r.main_outputs)
        if (const auto b = anchor(out)) wired(mix, out, at, *b, 0, false, false);
    // Stored under plain "control" and not the key with the line break, matching the name the
    // input side uses for the same block.
    if (control)
      for (const auto& out : r.control_outputs)
        if (const auto b = anchor(out)) wired("control", out, at, *b, 1, false, false);
  }

  // Drawn last, above everything: the deletion, its toast, the question.
  if (state.pending_deletion) {
    // The operation is copied into the queue first, because the next line moves the whole deletion
    // into the toast.
    frame.pending.push_back(state.pending_deletion->op);
    state.toast = column::Toast::deleted(std::move(*state.pending_deletion), frame.now);
    state.pending_deletion.reset();
    state.selected_missing_mix.reset();
    asked.deleted = true;
  }
  // Follows the deletion so that the toast it raises is seen in this very frame.
  toast(c, cols);
  ask_remove(c);
  d->ChannelsSetCurrent(0);
  kit::marks::record("mix-wires", frame.rect);
  // A copy in which gold is the muted ink. Wires of muted sources are painted with it as kind 1,
  // whatever their own kind, so they all come out alike.
  kit::Palette muted = palette;
  muted.gold = palette.ink_muted;
  for (const auto& w : state.wires) {
    // A failing source keeps its failing look even when muted; only a muted one that works is
    // greyed.
    if (w.muted && !w.failing)
      wire(d, 1, false, muted, w.a, w.b);
    else
      wire(d, w.kind, w.failing, palette, w.a, w.b);
  }
  // Closes the ChannelsSplit above. An early return added between the two would leave ImGui's draw
  // list split, so every path has to come through here.
  d->ChannelsMerge();
  return asked;
}

}  // namespace zelmor::gui::mix
