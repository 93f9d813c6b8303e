// The Mix tab: the Inputs, Audio mixes and Outputs columns side by side,
// each input a row that says what it is and how it is, the Main card with a
// strip per channel it hears, and the wires between them on a layer of
// their own beneath the columns. Its edits go onto the frame's list; what it
// asks of the page (selections, the add sheet) it hands back.
//
// The Mix tab (`gui/mix_tab/mix`, `zelmor::gui::mix`, Ctrl+1): `mix::tab` draws the
// three columns into the rect the page gives it (`columns`: gap, sides and
// middle from the width; `paging`: full rows while they fit, else 28-point
// compact rows paged by the "inputs-more" line and the wheel, one row per 40
// points, the rest kept in `Pager`), the input rows (`input_lines`,
// `input_icon`, `input_live`, the kit's row or `compact`, the effects box of
// `BoxFx::plan`, the delay words under Details, "Stop" and "Show me how"), and
// the Main card (its meter and limiter mark, fx chip, fold chevron and a strip
// per channel of `routes`' `main_inputs`: fader, dB, "M", "S"). Wires from
// each input's anchor to its Main dot are collected into `MixState` and
// painted on the draw list's lower channel, beneath the columns. Every named
// control is marked under its id ("fader:{key}", "mute:{key}", "fx-chip:main",
// "mix-plus:inputs", …) and kept in `MixState::places`. The tab calls no page
// function: what it wants of the page comes back as `Asked`. Its edits:
// `SetGain` (each drag one gesture "gain {id}" through `gui/mix_tab/column`'s
// `gestured`), `UpdateInput` with only `mute`, `SetSolo`, `ReplayStop`,
// `OpenGuide`, and `gui/mix_tab/chain`'s `bypass_all` (one gesture "bypass the chain"
// over the active slots, or "turn the chain on"), whose `Summary` also gives
// the chain's words and fx chip. `gui/model/inputs` holds the toolkit-free words
// every page shares: `failing`, `control`, `audio` and `suggested_name`.
//
// The tab also draws the Outputs column (one `output_row` per row but the
// master: the kit's row or `compact`, the effects box, "M" sending
// `UpdateDestination` with only `mute`, "out-mute:{name}"), the user mixes'
// cards under Main ("user-mix:{name}", a fader "mix-fader:{mix}:{channel}"
// whose drag is one gesture "gain {} in {}", "mix-mute:…", "user-mix-add:…"),
// "+ Mix" (`AddMix` with `free_mix_name`; the app's `made_mix` selects the new
// mix and starts its rename), the Control block ("control-block", "mappings":
// the Controllers tab), a placeholder `video_cards` where the video mixes'
// cards go, and the dashed rows of missing mixes ("make-mix",
// "remove-missing-mix", "rebind-mix" with a menu of choices sending `Rebind`).
// Rows register in `Asked::movable` with their column (0 inputs, 1
// destinations, 2 video outputs, 3 audio mixes); the page's `follow_drag`
// draws the held row's ghost and drop bar (`mix::held_row`) and on release
// sends `Reorder` where `column::landing` puts it (kinds input, output,
// audio_mix, video_mix; nothing when it lands in its own place). A deletion (a
// row menu's Delete, the Delete key on the selection, the inspector's removal)
// waits in `MixState::pending_deletion` until the tab's end, goes out, and
// leaves a `column::Toast` ("Deleted {} ·" and "column-undo") for five
// seconds; the app fills its `expect` with the history's `at` that `send` read
// after the deletion, so the toast's `Undo{expect}` refuses once someone else
// edited, and that refusal, a refused deletion or rename, and the refusals of
// "audio out" and Main show as a note in the toast's place.
// `TunerPage::remove_mix` removes a mix nobody uses at once, else keeps it in
// `pending_remove_mix` for the question "{} is in use. Remove it?"
// ("remove-mix:yes"), which the tab asks each frame while the mix still has
// users. A row's own rename field (place `kRowRename`) edits inputs,
// destinations and video outputs; a refused rename opens it again with what
// was typed.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/layout.hpp"
#include "ovanti-zelmor/gui/mix_tab/video_cards/cards.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "zelmor-api/state/levels.hpp"

struct ImDrawList;

namespace zelmor::gui::mix {

using zelmor_api::frames::ChannelKey;

// A named control drawn this frame and where.
struct Place {
  std::string key;
  kit::Rect rect;
  bool operator==(const Place&) const = default;
};

// One wire collected this frame.
struct Wire {
  std::string from;
  std::string to;
  kit::Point a;
  kit::Point b;
  // 0 audio, 1 control, 2 video.
  std::uint8_t kind = 0;
  bool failing = false;
  // Its source is muted: drawn dashed in the muted ink.
  bool muted = false;
  bool operator==(const Wire&) const = default;
};

// What the tab keeps from frame to frame in the page.
struct MixState {
  std::vector<Place> places;
  std::vector<Wire> wires;
  Pager inputs;
  Pager outputs;
  // Index after the last input row shown, which the Align tab reads.
  std::size_t inputs_shown_end = 0;
  // 0 mixes folded, 1 unfolded, 2 by the width.
  std::uint8_t unfold_setting = 2;
  bool folded = false;
  // The Main fader being dragged: its channel and the gain it shows.
  std::optional<std::pair<ChannelKey, float>> live_gain;
  // The side panel is asked to show the chain, or to open the plug-in
  // picker; set here, cleared by the panel once it did.
  bool chain_request = false;
  bool picker_request = false;
  // The user-mix fader being dragged: its mix, channel and the gain it shows.
  std::optional<std::tuple<std::string, std::string, float>> live_mix_gain;
  // A deletion asked for this frame, carried out at its end; then its toast.
  std::optional<column::Deleting> pending_deletion;
  std::optional<column::Toast> toast;
  // The toast's Undo went out: its refusal takes the toast's place.
  bool undo_sent = false;
  // A row's own rename field sent its rename: a refusal opens the field again.
  bool row_renamed = false;
  // A user mix whose removal waits for the question's answer.
  std::optional<std::string> pending_remove_mix;
  bool asking = false;
  std::optional<std::string> selected_missing_mix;
  std::optional<std::string> mix_note;
  // Why the selected input (by its id) or output (by its name) could not be
  // deleted: drawn on its row, in place of its status, until the selection
  // moves.
  std::optional<std::pair<std::string, std::string>> input_note;
  std::optional<std::pair<std::string, std::string>> output_note;
  // A row's context menu opened on a row not selected; Delete then does nothing.
  bool menu_open = false;
  // The output row or video mix card a click last selected or let go: the
  // press's place and time, and the rename. That click opens or closes the
  // side panel, which moves the columns, and the second press of a double
  // click lands where the row was: it still renames the row.
  struct RowClick {
    std::string name;
    std::pair<rename::Target, std::string> renaming;
    kit::Point at;
    double time = 0;
    // A card has no field of its own: its mix is renamed in the inspector's
    // header.
    bool video_mix = false;
    bool operator==(const RowClick&) const = default;
  };
  std::optional<RowClick> row_click;
  bool operator==(const MixState&) const = default;
};

// What the page hands the tab for a frame.
struct Around {
  // The input rows the page lists, in the view's order.
  std::span<const view::ChannelRow* const> rows;
  std::optional<std::string> selected_input;
  // The outputs panel is on Main.
  bool main_focused = false;
  // The side the add sheet is open on, if it is.
  std::optional<std::uint8_t> add_side;
  bool details = false;
  std::span<const zelmor_api::state::MixLevel> levels;
  // The video mix the outputs panel is on.
  std::optional<std::string> video_mix;
  std::optional<std::string> selected_output;
  std::optional<std::string> selected_mix;
  // The routes carry control signals: the Control block shows.
  bool show_control = false;
  // The page's one inline rename, which a row's field edits.
  std::optional<rename::Renaming>* renaming = nullptr;
  // The MIDI rolls' colour rule.
  std::uint8_t roll_colour = 0;
  // The page's status line: why the last edit made on the tab failed, when
  // no inspector shows it.
  std::optional<std::string> status;
  // The tab with its side panel, which the remove question dims: the frame
  // the tab draws in stops short of the panel.
  std::optional<kit::Rect> covered;
};

// A row that may be dragged to a new place, and whether a drag began on it.
struct Movable {
  std::string key;
  kit::Rect rect;
  bool drag_started = false;
  std::optional<kit::Point> pointer;
  // 0 inputs, 1 destinations, 2 video outputs, 3 audio mixes, 4 video mixes.
  std::uint8_t column = 0;
};

// What the frame asks of the page.
struct Asked {
  // Select the input, or let it go when it is the selected one.
  std::optional<std::string> toggle_input;
  // Select the input unless it already is.
  std::optional<std::string> keep_input;
  // Focus the outputs panel on Main, or let it go when it is there.
  bool toggle_main = false;
  // Focus it on Main unless it already is.
  bool keep_main = false;
  // A column's "+" was pressed: 0 Inputs, 1 Outputs.
  std::optional<std::uint8_t> add;
  bool toggle_details = false;
  std::vector<Movable> movable;
  // What the video mix cards drew and were asked.
  video_cards::Drawn video;
  // Select the output, or let it go; select it unless it already is.
  std::optional<std::string> toggle_output;
  std::optional<std::string> keep_output;
  // Focus the video mix unless it already is, and rename it in the
  // inspector's header.
  std::optional<std::string> keep_video_mix;
  // Select the user mix, or let it go.
  std::optional<std::string> toggle_mix;
  // Start renaming a row in its own field.
  std::optional<std::pair<rename::Target, std::string>> rename;
  // Open the add sheet for an input meant for this mix only.
  std::optional<std::string> add_into;
  bool open_mappings = false;
  // A deletion went out: every selection goes.
  bool deleted = false;
};

// The place of a Mix tab row's own rename field.
inline constexpr std::uint8_t kRowRename = 2;

// A held row: its own place veiled, a ghost of it under the pointer named
// `label`, and the bar where it would land.
void held_row(ImDrawList* painter, kit::Rect own, kit::Rect ghost, std::string_view label, std::optional<float> bar_y,
              const kit::Palette& palette);

// One frame of the tab in `frame.rect`.
Asked tab(MixState& state, const frame::Frame& frame, const Around& around);

}  // namespace zelmor::gui::mix
