/*
 * Runs the tuner page once per frame: it works out what the page can offer, reads the keys, draws
 * the header and the current tab, then puts the add sheet and the tips on top. What is chosen
 * lives in one optional name per kind, with the inspector's focus kept beside them, and a new
 * selection goes through select, which clears the others first. Drawing code reports what was
 * asked for; the page answers by changing its own state or by queuing ops in frame.pending or
 * add_request. Keys are read before the tab draws, and a drag is followed after it, once this
 * frame's rows are known.
 */
#include "ovanti-zelmor/gui/main_page/page/page.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/mixes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/main_page/page/ink.hpp"
#include "ovanti-zelmor/gui/widgets/ndi/ndi.hpp"
#include "ovanti-zelmor/gui/main_page/page/set_aside.hpp"

namespace zelmor::gui::page {

namespace {

using kit::Type;
namespace video = zelmor_api::video;

// Indexed by the value of Tab, so the order here has to match that enum. The count of seven is
// repeated in keys and in header, which have to change along with it when a tab is added.
constexpr std::array<std::string_view, 7> kLabels{"Mix", "Align", "Control", "Vibes", "Video", "Messages", "Shaders"};
// The keyboard's codes as the window layer hands them to the toolkit.
constexpr int kKeyOne = 49, kKeyC = 67, kKeyD = 68, kKeyV = 86, kEscape = 256, kDelete = 261, kBackspace = 259;

// The false turns off key repeat, so a key held down counts once and cannot toggle or delete again
// and again.
bool pressed(int key) { return ImGui::IsKeyPressed(key, false); }

}  // namespace

std::string_view label(Tab tab) { return kLabels[static_cast<std::size_t>(tab)]; }

// Carries selections across a rename, so that a renamed item stays chosen instead of being lost
// under its old name. The lists before and after go to rename::follow as pairs, one pair per kind.
void TunerPage::follow(const rename::Names& before, const rename::Names& after) {
  if (before == after) return;
  // Copies of the old names, taken before anything moves: the focus step at the end compares
  // against them.
  const auto was_input = selected_input, was_output = selected_output, was_video_mix = selected_video_mix,
             was_mix = selected_mix;
  const auto move = [](std::optional<std::string>& name, const std::vector<std::string>& b,
                       const std::vector<std::string>& a) {
    if (name) rename::follow(*name, b, a);
  };
  move(selected_input, before.channels, after.channels);
  // An output's selection moves only when output_renamed names that same output. Any change in the
  // list of outputs then uses the mark up, so it cannot steer a later, unrelated change.
  if (selected_output && output_renamed == selected_output) move(selected_output, before.outputs, after.outputs);
  if (before.outputs != after.outputs) output_renamed.reset();
  move(selected_video_mix, before.video_mixes, after.video_mixes);
  move(video.chosen, before.video_outputs, after.video_outputs);
  move(selected_mix, before.mixes, after.mixes);
  using K = Inspector::Kind;
  // Holds references to the selections, so the loop sees the names after the moves. The focus
  // follows only if it was on that kind and that old name; a focus on something else stays where
  // it is.
  const std::array<std::tuple<K, const std::optional<std::string>&, const std::optional<std::string>&>, 4> kinds{{
      {K::input, was_input, selected_input},
      {K::output, was_output, selected_output},
      {K::video_mix, was_video_mix, selected_video_mix},
      {K::mix, was_mix, selected_mix},
  }};
  for (const auto& [kind, was, now] : kinds)
    if (was && now && inspector.focus.kind == kind && inspector.focus.name == *was) inspector.focus.name = *now;
}

// Disarms the inspector and every effects bar, and tells whether any of them was learning. The
// loop has no early exit, because each bar must be cleared even after one has been found.
bool TunerPage::stop_learns() {
  bool learning = std::exchange(inspector.held, false);
  for (auto& bar : effects.bars) {
    learning = learning || bar.armed || bar.waiting;
    bar.armed = bar.waiting = false;
  }
  return learning;
}

// Lets go in stages: a running learn takes the first call and leaves the selection alone, and the
// next call clears it. With the add sheet open the learn still stops, since stop_learns is
// evaluated first, but the selection stays.
void TunerPage::escape() {
  if (stop_learns() || sheet) return;
  selected_input.reset();
  selected_key.reset();
  selected_output.reset();
  selected_video_mix.reset();
  selected_mix.reset();
  mix.selected_missing_mix.reset();
  inspector.focus = {};
}

// Turns the selection into a deletion holding either an op to run or the reason it is refused.
// Input, video mix and output are tried in that order, and a name no longer in the view falls
// through to the next. An open takes list yields nothing, so Delete does not reach the row behind
// it.
std::optional<Deletion> TunerPage::chosen(const view::View& view) const {
  if (takes.open) return std::nullopt;
  if (selected_input) {
    const auto row = std::find_if(view.channels.begin(), view.channels.end(),
                                  [&](const view::ChannelRow& r) { return r.id == *selected_input; });
    if (row != view.channels.end()) {
      if (row->not_removable) return Deletion{row->id, std::nullopt, row->not_removable};
      return Deletion{row->id, op::Op{op::RemoveInput{row->id}}, std::nullopt};
    }
  }
  if (selected_video_mix &&
      std::any_of(view.video_mixes.begin(), view.video_mixes.end(), [&](const auto& m) { return m.name == *selected_video_mix; }))
    return Deletion{*selected_video_mix, op::Op{op::RemoveVideoMix{*selected_video_mix}}, std::nullopt};
  if (selected_output) {
    const auto dest = std::find_if(view.dests.begin(), view.dests.end(),
                                   [&](const view::DestRow& d) { return d.name == *selected_output; });
    if (dest != view.dests.end()) {
      if (dest->not_removable) return Deletion{dest->name, std::nullopt, dest->not_removable};
      return Deletion{dest->name, op::Op{op::RemoveDestination{dest->name}}, std::nullopt};
    }
    if (std::any_of(view.video_outputs.begin(), view.video_outputs.end(),
                    [&](const auto& o) { return o.name == *selected_output; }))
      return Deletion{*selected_output, op::Op{op::RemoveVideoOutput{*selected_output}}, std::nullopt};
    // Rows that are neither a destination nor a video output can still explain why they stay. Only
    // a refusal is passed on from here; a row without one gives no deletion.
    for (const auto& row : outputs::rows(view))
      if (row.name == *selected_output) {
        const auto deletion = outputs::deletion(row);
        if (const auto* refusal = std::get_if<outputs::Refusal>(&deletion))
          return Deletion{row.name, std::nullopt, refusal->text};
      }
  }
  return std::nullopt;
}

// The name seeds the edit field, and spot says where the field is drawn: 1 is the inspector's
// header, mix::kRowRename the row in the mix.
void TunerPage::start_rename(rename::Target target, std::string name, std::uint8_t spot) {
  inspector.renaming = rename::Renaming::start(std::move(target), spot, std::move(name));
}

// Clears every selection and sets the focus alone; the caller stores its own selected name
// afterwards, since anything stored earlier would be wiped. The name is read last, after the
// resets, so it must not refer to one of the selections being cleared.
void TunerPage::select(Inspector::Kind kind, const std::string& name) {
  mix.menu_open = false;
  mix.selected_missing_mix.reset();
  selected_input.reset();
  selected_key.reset();
  selected_output.reset();
  selected_video_mix.reset();
  selected_mix.reset();
  takes.open = false;
  inspector.focus = {kind, name};
}

// Works as a toggle: a second call for the same row releases it. Callers that want the input kept
// must therefore check selected_input first.
void TunerPage::select_input(const view::ChannelRow& row, std::vector<op::Op>* pending) {
  mix.menu_open = false;
  // The Align tab follows the input even when a second click lets it go.
  if (selected_input == row.id) {
    selected_input.reset();
    takes.open = false;
    if (inspector.focus.kind == Inspector::Kind::input) inspector.focus = {};
    selected_key = row.key;
    return;
  }
  // select also clears selected_key, so both the id and the key are set after it.
  select(Inspector::Kind::input, row.id);
  selected_input = row.id;
  selected_key = row.key;
  // The list of video sources is asked for only when a video input is newly chosen and the caller
  // passed a queue; the Align and Control tabs pass none.
  if (row.video && pending) pending->emplace_back(op::ListVideoSources{});
}

// Toggles like select_input. The focus is dropped only if it is on an output, so releasing one
// does not close an inspector that shows something else.
void TunerPage::select_output(const std::string& name) {
  mix.menu_open = false;
  if (selected_output == name) {
    selected_output.reset();
    if (inspector.focus.kind == Inspector::Kind::output) inspector.focus = {};
    takes.open = false;
    return;
  }
  select(Inspector::Kind::output, name);
  selected_output = name;
}

// Clearing selected_mix first keeps select_audio_mix from seeing the same name and toggling the
// new mix off. The rename then opens in the inspector's header.
void TunerPage::made_mix(const std::string& name) {
  selected_mix.reset();
  select_audio_mix(name);
  start_rename(rename::target::Mix{name}, name, 1);
}

// Without a kind this is a toggle for its side: asking for inputs while the inputs sheet is open
// closes it, while asking for outputs swaps the sheet. With a kind given, a fresh sheet opens in
// either case. Ops that the sheet needs for its lists join the caller's queue.
void TunerPage::open_add(add::Side side, std::optional<add::AddKind> kind, std::vector<op::Op>& ops) {
  if (!kind && sheet && sheet->side == side) {
    sheet.reset();
    replacing.reset();
    return;
  }
  auto [opened, lists_asked] = add::AddSheet::open(side, kind);
  opened.lists = add_lists();
  sheet = std::move(opened);
  for (auto& op : lists_asked) ops.push_back(std::move(op));
}

void TunerPage::open_add_into(const std::string& mix, std::vector<op::Op>& ops) {
  open_add(add::Side::inputs, std::nullopt, ops);
  // open_add may just have closed an inputs sheet that was already open, so there may be no sheet
  // to aim at the mix.
  if (sheet) sheet->into_mix = mix;
}

// Closes the sheet and selects what was added. A replay or a mesh has no selection of its own
// here, so the current one is left as it is.
void TunerPage::added(const add::Focus& focus) {
  sheet.reset();
  replacing.reset();
  using F = add::Focus::Kind;
  switch (focus.kind) {
    case F::Input:
      select(Inspector::Kind::input, focus.name);
      selected_input = focus.name;
      break;
    case F::Output:
      select(Inspector::Kind::output, focus.name);
      selected_output = focus.name;
      break;
    case F::VideoMix:
      select(Inspector::Kind::video_mix, focus.name);
      selected_video_mix = focus.name;
      break;
    case F::Replay:
    case F::Mesh: break;
  }
}

// Gathers the page's lists into the shape the sheet wants. open_add fills a new sheet with it, and
// add_sheet calls it again each frame so that an open sheet works from the current lists.
add::Lists TunerPage::add_lists() const {
  add::Lists out;
  out.apps = lists.apps.apps;
  out.devices = lists.input_devices;
  out.midi_inputs = lists.midi_inputs.ports;
  out.pads = lists.pads.pads;
  out.video = lists.video_sources;
  out.outputs = lists.output_devices;
  out.midi_outputs = lists.midi_outputs.ports;
  out.ndi = lists.ndi;
  return out;
}


// Reads the keyboard without acting on it. Removal and the Ctrl letters are reported even while
// text is being typed, so the users of those fields have to check text_focus themselves.
Keys keys() {
  Keys k;
  const ImGuiIO& io = ImGui::GetIO();
  // Ctrl with 1 to 7 gives tab 1 to 7, and 0 means no tab key. The loop stops at the first hit, so
  // with 2 and 5 pressed in one frame, 2 wins.
  if (io.KeyCtrl)
    for (int i = 0; i < 7 && k.tab == 0; ++i)
      if (pressed(kKeyOne + i)) k.tab = i + 1;
  // Escape and Delete count only without modifiers, which leaves combinations such as Ctrl+Delete
  // without effect here.
  const bool plain = !io.KeyCtrl && !io.KeyAlt && !io.KeyShift && !io.KeySuper;
  k.escape = plain && pressed(kEscape);
  k.text_focus = io.WantTextInput;
  k.details = io.KeyCtrl && pressed(kKeyD);
  k.copy = io.KeyCtrl && !io.KeyAlt && pressed(kKeyC);
  k.paste = io.KeyCtrl && !io.KeyAlt && pressed(kKeyV);
  k.remove = plain && (pressed(kDelete) || pressed(kBackspace));
  return k;
}

// Shifts the key's count from one to the enum's count from zero: Ctrl+3 gives keys.tab 3, so Tab
// value 2, labelled Control. A tab that is not on offer yields nothing and the page stays where it
// was.
std::optional<Tab> tab_key(const Keys& keys, const Shown& shown, bool messages) {
  if (keys.tab == 0) return std::nullopt;
  const auto tab = static_cast<Tab>(keys.tab - 1);
  if (!shown.offers(tab, messages)) return std::nullopt;
  return tab;
}

void TunerPage::ui(const frame::Frame& frame) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const auto& view = frame.view;
  // The page keeps its least size; a smaller window clips it.
  const float w = std::isnan(frame.rect.width()) ? 1008 : std::max(frame.rect.width(), 1008.0f);
  const float h = std::isnan(frame.rect.height()) ? 504 : std::max(frame.rect.height(), 504.0f);
  const kit::Rect page{frame.rect.min, {frame.rect.min.x + w, frame.rect.min.y + h}};
  kit::paint::field(painter, page, palette.ground_raised, palette.ground);
  kit::marks::record("page", page);

  // Finds the reading furthest from zero in either direction; on a tie the later one wins, so 3,
  // -8, 8 picks the last. most_off changes only when that channel is in the view, and otherwise
  // keeps its earlier value.
  const reading::ChannelLive* off = nullptr;
  for (const auto& r : frame.readings)
    if (r.has_residual && (off == nullptr || std::abs(r.residual_ms) >= std::abs(off->residual_ms))) off = &r;
  if (off != nullptr &&
      std::any_of(view.channels.begin(), view.channels.end(), [&](const auto& c) { return c.key == off->key; }))
    most_off = off->key;

  // Must come before the keys, because tab_key asks shown which tabs are on offer.
  shown.see(view, frame.readings, tab);

  // Escape closes an open menu alone, before the page reads its keys.
  if (kit::layers::escape_closes_menu()) mix.menu_open = false;
  const Keys k = keys();
  // The tab changes before projector is worked out, so a tab key pressed in full screen already
  // draws the other tab in this frame.
  if (const auto chosen_tab = tab_key(k, shown, view.messages_tab)) tab = *chosen_tab;
  // Escape in the projector view leaves full screen and nothing else.
  const bool projector = tab == Tab::video && full_screen;
  if (projector && k.escape && k.tab == 0 && !k.text_focus) leave_full_screen = true;
  // One press closes one thing: the first branch that applies takes it, and the selection comes
  // last. Text focus is not tested here, so Escape can end a rename whose field still has the
  // keyboard. The test of leave_full_screen keeps a press that leaves the projector from also
  // closing something else.
  if (k.escape && k.tab == 0 && !leave_full_screen) {
    if (inspector.renaming) {
      inspector.renaming.reset();
    } else if (head.tempo) {
      head.tempo.reset();
    } else if (vibes.escape()) {
      // The Vibes tab dropped its rename, question or drag.
    } else if (mix.pending_remove_mix) {
      mix.pending_remove_mix.reset();
    } else if (tab == Tab::align && align.strip_only) {
      align.strip_only = false;
    } else if (effects.picker_open) {
      effects.picker_open = false;
    } else if (inspecting.shaders.drive) {
      // The drive editor floats over the page: Escape closes it alone.
      inspecting.shaders.drive.reset();
    } else if (!covered) {
      escape();
      takes.open = false;
    }
  }
  if (k.details && !k.text_focus) details = !details;
  // Emptied before drawing and shown at the very end, so that tips lie over whatever the tab and
  // the sheet have painted.
  tips.entries.clear();

  thumbs.refresh(frame.now, presenter);
  const frame::Frame whole = frame.in(page);
  if (projector) {
    // No header is drawn in this view, so the tab rectangles from an earlier frame are dropped.
    head.rects.tabs.clear();
    video_tab::projector(video, thumbs, whole);
    inspecting.shaders.unless_shown(frame.pending);
    return;
  }
  header(whole);
  // These rows belong to the Mix tab, which rebuilds them itself; other tabs must not keep places
  // that are no longer on screen.
  if (tab != Tab::mix) movable.clear();
  const frame::Frame body = frame.in(whole.body());
  kit::marks::record(fmt::format("body:{}", label(tab)), body.rect);
  switch (tab) {
    case Tab::mix:
      // With a side panel the mix ends at the panel's left edge. Both parts still receive the full
      // body rectangle beside their own.
      if (const auto side = place_panel(view, body.rect)) {
        mix_tab(body.in({body.rect.min, {side->min.x, body.rect.max.y}}), body.rect);
        side_panel(body.in(*side), body.rect);
      } else {
        mix_tab(body, body.rect);
      }
      break;
    case Tab::align: align_tab(body); break;
    case Tab::messages: gui::messages::tab(messages, body, body.rect); break;
    case Tab::vibes:
      vibes.error = errors.vibe;
      gui::tabs::vibes(vibes, body);
      break;
    case Tab::shaders:
      shaders.error = errors.look;
      shaders_tab::body(shaders, body);
      break;
    case Tab::control: control_body(body); break;
    case Tab::video: video_tab::body(video, thumbs, body); break;
    default: lines_tab(body); break;
  }
  // Drawn after the body and over the whole page. A sheet opened by a click in the tab is thus
  // shown in the same frame.
  if (sheet) add_sheet(whole);
  inspecting.shaders.unless_shown(frame.pending);
  // The mesh's records are read while the sheet shows its rows.
  add_on_mesh = sheet && sheet->kind == add::AddKind::Mesh;
  tips.show();
}

void TunerPage::header(const frame::Frame& frame) {
  std::vector<Tab> offered;
  for (int i = 0; i < 7; ++i)
    if (shown.offers(static_cast<Tab>(i), frame.view.messages_tab)) offered.push_back(static_cast<Tab>(i));
  kit::Rect bar = frame.rect;
  bar.max.y = bar.min.y + 48;
  gui::header::bar(head, frame.in(bar), tab, offered, settings_asked, &video);
}

// Goes from keys to drawing to answers: deletion and clipboard keys first, then mix::tab, then
// each request it returned, and last the drag. Most requests change the selection for the next
// drawing, because this frame's rows are already painted.
void TunerPage::mix_tab(const frame::Frame& frame, kit::Rect whole) {
  const kit::Palette palette = kit::Palette::installed();
  const auto& view = frame.view;
  const Keys k = keys();
  if (k.escape) drag.reset();
  movable.clear();
  // Pointers into the view's own rows, valid for this frame only and not to be stored on the page.
  std::vector<const view::ChannelRow*> rows;
  for (const auto& row : view.channels)
    if (shown.row(row)) rows.push_back(&row);
  // Delete goes before the tab draws, which carries a deletion out at its end.
  if (k.remove && !k.text_focus && !mix.menu_open && !sheet && !covered) {
    // The order decides what Delete means: a selected audio mix first, then a missing mix that
    // shaders wait for, then whatever chosen finds.
    const auto missing = mix::missing_mixes(view);
    const auto waiting = std::find_if(missing.begin(), missing.end(), [&](const auto& m) {
      return m.name == mix.selected_missing_mix && m.shaders;
    });
    if (selected_mix) {
      remove_mix(view, *selected_mix, frame.pending);
    } else if (waiting != missing.end()) {
      // The vibe's shaders that wait for the missing mix go, as its "Remove" does.
      mix.pending_deletion = column::Deleting{waiting->name, op::RemoveVideoMix{waiting->name}};
    } else if (auto deletion = chosen(view); deletion && deletion->op) {
      mix.pending_deletion = column::Deleting{deletion->text, *deletion->op};
    } else if (deletion && deletion->refusal) {
      // Said on the row that stays, not where a deletion's undo would be.
      (selected_input ? mix.input_note : mix.output_note) = std::pair{deletion->text, *deletion->refusal};
    }
  }
  // A focused video mix's stack goes to the clipboard and comes back from it.
  if (selected_video_mix && !k.text_focus && !mix.menu_open && !sheet && !covered) {
    if (k.copy)
      frame.pending.emplace_back(op::StackCopy{*selected_video_mix});
    else if (k.paste && view.clipboard && view.clipboard->stack)
      frame.pending.emplace_back(op::StackPaste{*selected_video_mix});
  }
  // Side 0 stands for inputs and 1 for outputs, the same coding that asked.add uses on the way
  // back.
  mix::Around around{rows, selected_input, selected_output == "main",
                     sheet ? std::optional<std::uint8_t>(sheet->side == add::Side::inputs ? 0 : 1) : std::nullopt,
                     details, mix_levels};
  around.selected_output = selected_output;
  around.selected_mix = selected_mix;
  around.show_control = shown.controls;
  // Passed by address so that a row and the inspector work on the same rename.
  around.renaming = &inspector.renaming;
  around.video_mix = selected_video_mix;
  around.roll_colour = inspecting.roll_colour;
  around.covered = whole;
  // An input's inspector shows the main line itself.
  const bool lent = selected_input && !selected_mix && !selected_output;
  if (!lent && !(inspector.renaming && inspector.renaming->why)) around.status = errors.status;
  const mix::Asked asked = mix::tab(mix, frame, around);
  first_run_states(frame, rows.empty());
  for (const auto& m : asked.movable) {
    movable.push_back({m.key, {}, m.column});
    hold_row(movable, drag, {m.drag_started, m.pointer}, m.column, m.key, m.rect);
  }
  // Looks an id up in the current view. An empty id or one whose row is gone gives null, and the
  // request is then ignored.
  const auto row_of = [&](const std::optional<std::string>& id) -> const view::ChannelRow* {
    if (!id) return nullptr;
    const auto it = std::find_if(view.channels.begin(), view.channels.end(), [&](const auto& r) { return r.id == *id; });
    return it == view.channels.end() ? nullptr : &*it;
  };
  if (asked.deleted) {
    // A missing mix's row just selected clears the others and stays.
    std::optional<std::string> missing = std::move(mix.selected_missing_mix);
    // Called ahead of escape on purpose: escape returns early when it stops a learn itself, and
    // the deleted row would then stay selected.
    stop_learns();
    escape();
    mix.selected_missing_mix = std::move(missing);
    mix.menu_open = false;
  }
  if (const auto* row = row_of(asked.toggle_input)) select_input(*row, &frame.pending);
  // The keep requests compare before they select, because select_input and select_output are
  // toggles: keeping an input that is already chosen would otherwise let it go. The main output
  // and the other outputs below follow the same rule.
  if (const auto* row = row_of(asked.keep_input); row && selected_input != row->id) select_input(*row, &frame.pending);
  if (asked.toggle_main || (asked.keep_main && selected_output != "main")) select_output("main");
  if (asked.toggle_output) select_output(*asked.toggle_output);
  if (asked.keep_output && selected_output != asked.keep_output) select_output(*asked.keep_output);
  if (asked.toggle_mix) select_audio_mix(*asked.toggle_mix);
  // Skipped for a video mix, whose rename is started further down in the inspector's header
  // instead of on the row.
  if (asked.rename && !asked.keep_video_mix) start_rename(asked.rename->first, asked.rename->second, mix::kRowRename);
  if (asked.add_into) open_add_into(*asked.add_into, frame.pending);
  if (asked.open_mappings) tab = Tab::control;
  if (asked.add) open_add(*asked.add == 0 ? add::Side::inputs : add::Side::outputs, std::nullopt, frame.pending);
  if (asked.toggle_details) details = !details;
  // A video mix card focuses its mix, or lets it go when it is focused.
  const auto focus_video = [&](const std::string& name, bool toggle) {
    if (selected_video_mix == name) {
      if (toggle) {
        selected_video_mix.reset();
        inspector.focus = {};
      }
      return;
    }
    select(Inspector::Kind::video_mix, name);
    selected_video_mix = name;
  };
  if (asked.video.toggle) focus_video(*asked.video.toggle, true);
  if (asked.video.keep) focus_video(*asked.video.keep, false);
  if (asked.video.made) focus_video(*asked.video.made, true);
  if (asked.keep_video_mix) {
    focus_video(*asked.keep_video_mix, false);
    // In the inspector's header, where a video mix's name is edited.
    if (asked.rename) start_rename(asked.rename->first, asked.rename->second, 1);
  }

  if (drag) follow_drag(frame, palette);

  // The takes entry sits at the foot of the inputs column; its list opens in the side panel.
  if (shown.takes) takes_entry(frame, frame.rect.min.x + 20, 240, frame.rect.max.y);
}

// Draws the held row under the pointer and, once the button is up, queues the move. A drag stays
// within its column, since only rows of that column are candidates.
void TunerPage::follow_drag(const frame::Frame& frame, const kit::Palette& palette) {
  std::vector<column::Candidate> candidates;
  for (const auto& m : movable)
    if (m.column == drag->column && m.rect.height() > 0) candidates.push_back({m.key, m.rect.min.y, m.rect.max.y});
  // column::landing and the bar below work by position, so the rows are put in order from top to
  // bottom; those without height were left out above.
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.top < b.top; });
  const ImVec2 at = ImGui::GetIO().MousePos;
  // Worked out before the button is tested, so that the frame of the release uses the pointer's
  // final position.
  const auto landing = column::landing(candidates, drag->key, at.y);
  if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    using K = zelmor_api::state::RowKind;
    // Column 0 holds inputs, 1 and 2 outputs, 3 audio mixes, and any other column video mixes.
    const K kind = drag->column == 0 ? K::input : drag->column <= 2 ? K::output : drag->column == 3 ? K::audio_mix
                                                                                                     : K::video_mix;
    if (landing.moves) frame.pending.emplace_back(op::Reorder{kind, drag->key, landing.before});
    drag.reset();
    return;
  }
  const auto own = std::find_if(movable.begin(), movable.end(),
                                [&](const auto& m) { return m.column == drag->column && m.key == drag->key; });
  // Falls back on the rectangle stored in the drag when the row has no place with height in this
  // frame, so the ghost keeps its size.
  const kit::Rect rect = own != movable.end() && own->rect.height() > 0 ? own->rect : drag->rect;
  // The bar sits 4 above the row it would land before, or 4 below the last. With rows at 100 to
  // 140 and 148 to 188, landing at 1 puts it at 144 and landing at 2 at 192.
  std::optional<float> bar;
  if (!candidates.empty())
    bar = landing.at < candidates.size() ? candidates[landing.at].top - 4 : candidates.back().bottom + 4;
  // Subtracting the grab offset keeps the pointer on the spot where the row was taken: pointer
  // (300, 210) with grab (10, 12) puts the corner at (290, 198).
  const kit::Point ghost{at.x - drag->grab.x, at.y - drag->grab.y};
  mix::held_row(ImGui::GetForegroundDrawList(), rect, {ghost, {ghost.x + rect.width(), ghost.y + rect.height()}},
                drag->key, bar, palette);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

// A toggle as well. The note about mixes is cleared only when another mix is chosen, not when the
// current one is released.
void TunerPage::select_audio_mix(const std::string& name) {
  mix.menu_open = false;
  if (selected_mix == name) {
    selected_mix.reset();
    if (inspector.focus.kind == Inspector::Kind::mix) inspector.focus = {};
    return;
  }
  select(Inspector::Kind::mix, name);
  selected_mix = name;
  mix.mix_note.reset();
}

// A mix that something still uses is not removed at once: its name is parked in
// pending_remove_mix, which Escape can drop. An unused mix goes straight to the queue.
void TunerPage::remove_mix(const view::View& view, const std::string& name, std::vector<op::Op>& ops) {
  if (mix::users(view, name).any()) {
    mix.pending_remove_mix = name;
    return;
  }
  ops.emplace_back(op::RemoveMix{name});
}

// Puts starter cards in empty columns and opens the add sheet for a card that was clicked. If both
// columns report a click, the outputs' answer replaces the inputs'.
void TunerPage::first_run_states(const frame::Frame& frame, bool no_input_rows) {
  const auto& view = frame.view;
  gui::first_run::begin(first_run);
  const mix::Columns cols = mix::columns(frame.rect, frame.rect.max.x);
  std::optional<gui::first_run::Open> opened;
  if (no_input_rows) opened = gui::first_run::inputs(first_run, frame, cols.inputs[0], cols.inputs[1], cols.rows_top);
  if (view.dests.empty() && view.video_outputs.empty()) {
    // The card goes under the rows the column still draws (the audio out
    // row), so that it neither hides them nor takes their clicks.
    float top = cols.rows_top;
    for (const auto& place : mix.places)
      if (place.key.starts_with("output:") && !place.rect.empty()) top = std::max(top, place.rect.max.y + 12);
    // top now lies 12 below the lowest output row: a row ending at 200 under a rows_top of 120
    // moves the card to 212.
    if (auto o = gui::first_run::outputs(first_run, frame, lists.output_devices, cols.outputs[0], cols.outputs[1],
                                         top, cols.rows_bottom))
      opened = o;
  }
  if (first_run.ndi_at && lists.ndi && lists.ndi->state == "missing")
    ndi::notice("first-run-ndi", *lists.ndi, std::nullopt, first_run.ndi_at->first, first_run.ndi_at->second,
                kit::Palette::installed(), frame.pending);
  if (!opened) return;
  selected_input.reset();
  selected_output.reset();
  selected_video_mix.reset();
  open_add(opened->side, opened->kind, frame.pending);
}

void TunerPage::align_tab(const frame::Frame& frame) {
  align.ui.mix = align_mix;
  // Remembered so that a change made while the tab draws can be told apart from a key that was
  // already chosen. A new key that matches no channel stays set without selecting an input.
  const std::optional<ChannelKey> before = selected_key;
  gui::align::align_tab(align, frame, {selected_key, most_off, lists.output_devices});
  if (selected_key == before) return;
  // A lane chosen on the tab is the page's selection.
  const auto row = std::find_if(frame.view.channels.begin(), frame.view.channels.end(),
                                [&](const auto& c) { return selected_key && c.key == *selected_key; });
  if (row != frame.view.channels.end()) select_input(*row);
}

// Hands the tab what the page has heard from controllers and MIDI, then acts on the clicks it
// returns. An input id that is no longer in the view is ignored.
void TunerPage::control_body(const frame::Frame& frame) {
  const gui::control_tab::Heard heard{lists.controllers, lists.mapping, lists.midi_inputs, lists.pads,
                                      lists.actions,     lists.control_error, lists.mapping_error};
  auto clicked = gui::control_tab::body(control, frame, heard, tab);
  if (clicked.input) {
    const auto row = std::find_if(frame.view.channels.begin(), frame.view.channels.end(),
                                  [&](const auto& c) { return c.id == *clicked.input; });
    if (row != frame.view.channels.end()) select_input(*row);
  }
  if (clicked.open_add) open_add(add::Side::inputs, add::AddKind::MidiIn, frame.pending);
  // A one-click add replaces the add still waiting, whose edits go unsent.
  if (clicked.add) add_request = std::move(clicked.add);
}

void TunerPage::lines_tab(const frame::Frame& frame) {
  // draw_lines starts at the toolkit's cursor, so the margin of 20 has to be set here.
  ImGui::SetCursorScreenPos(im({frame.rect.min.x + 20, frame.rect.min.y + 20}));
  draw_lines(lines(frame.view));
}

// Needs an open sheet, which ui checks before the call. An Add outcome leaves the sheet open;
// added is what closes it and selects the result.
void TunerPage::add_sheet(const frame::Frame& frame) {
  sheet->lists = add_lists();
  auto outcome = add::sheet::ui(*sheet, frame.rect, frame.view, frame.now, frame.pending);
  switch (outcome.kind) {
    case add::Outcome::Kind::Stay: break;
    case add::Outcome::Kind::Close:
      sheet.reset();
      replacing.reset();
      break;
    case add::Outcome::Kind::Add: {
      if (!replacing) {
        add_request = std::move(outcome.request);
        break;
      }
      // A new source for an input there is: the request's source, if it has one.
      std::optional<std::string> source;
      // The first op that carries a source decides, and the rest of the request is not used.
      for (const auto& op : outcome.request->ops) {
        if (const auto* input = op::get_if<op::AddInput>(&op); input && input->source) source = input->source;
        if (const auto* chans = op::get_if<op::AddInputChannels>(&op)) source = chans->source;
        if (source) break;
      }
      // The sheet stays open with the note, so another source can be picked without starting over.
      if (!source) {
        sheet->note = "that cannot be this input\u2019s source";
        break;
      }
      // Only the source is filled in. The focus names the replaced input, so added will select
      // that same input again.
      add_request = add::AddRequest{{add::Focus::Kind::Input, *replacing},
                                    {op::Op{op::UpdateInput{*replacing, std::nullopt, std::nullopt, std::nullopt, *source}}}};
      break;
    }
  }
}

// Plain text for the view: channels first, then destinations, whose state follows a dot when there
// is one.
std::vector<std::string> TunerPage::lines(const view::View& view) {
  std::vector<std::string> lines;
  for (const auto& row : view.channels) lines.push_back(fmt::format("channel {}", row.id));
  for (const auto& dest : view.dests)
    lines.push_back(dest.state.empty() ? fmt::format("destination {}", dest.name)
                                       : fmt::format("destination {} · {}", dest.name, dest.state));
  return lines;
}

// Paints a title and the lines downward from the cursor, each advancing by its type's height plus
// 8.
void TunerPage::draw_lines(const std::vector<std::string>& lines) {
  const kit::Palette palette = kit::Palette::installed();
  ImDrawList* painter = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  kit::Point at{start.x, start.y};
  const auto put = [&](kit::Type type, std::string_view text, kit::Rgba colour) {
    const auto rect = kit::typeface::text(painter, {}, type, text, at, colour);
    kit::marks::record("line", rect);
    at.y += kit::typeface::height(type) + 8;
  };
  put(kit::Type::Title, "zelmor", palette.ink_bright);
  if (lines.empty()) put(kit::Type::Small, "no channels yet", palette.ink_muted);
  for (const auto& line : lines) put(kit::Type::Strong, line, palette.ink);
  // Painting into the draw list does not move the toolkit's cursor, so an empty item of the same
  // height claims the space that was used.
  ImGui::Dummy(ImVec2(1, at.y - start.y));
}

}  // namespace zelmor::gui::page
