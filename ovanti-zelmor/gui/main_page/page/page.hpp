// The window's main page: which tab is shown, what is selected, renamed or
// dragged, what every tab and sheet keeps from frame to frame, and the frame
// that draws it all in order. The page never calls the hub: its parts push
// edits onto the frame's list, which the application object carries out
// after the frame. The page is copied whole for the stills.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/sheets/add/sheet.hpp"
#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/control/control_tab/control_tab.hpp"
#include "ovanti-zelmor/gui/onboarding/first_run/first_run.hpp"
#include "ovanti-zelmor/gui/main_page/header/header.hpp"
#include "ovanti-zelmor/gui/control/messages/messages.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/tab.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/words.hpp"
#include "ovanti-zelmor/gui/show/tabs/vibes.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/video/video_tab/video_tab.hpp"
#include "ovanti-zelmor/gui/video/video_window/present.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/application/pages/pages.hpp"
#include "ovanti-zelmor/gui/main_page/page/shown.hpp"
#include "ovanti-zelmor/gui/main_page/page/takes.hpp"
#include "ovanti-zelmor/gui/model/rename/names.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::page {

using frame::Tab;
using zelmor_api::frames::ChannelKey;

// "Mix", "Align", …: the tab's label in the tab strip.
std::string_view label(Tab tab);

// The side panel's state as far as the page uses it: what it shows, the
// page's one inline rename, the plug-in chain's learns.
struct Inspector {
  enum class Kind : std::uint8_t { none, input, output, video_mix, mix };
  struct Focus {
    Kind kind = Kind::none;
    std::string name;
    bool operator==(const Focus&) const = default;
  };
  Focus focus;
  std::optional<rename::Renaming> renaming;
  bool held = false;
  bool operator==(const Inspector&) const = default;
};

// What the Delete gesture would remove, with its edit; a refusal has none.
struct Deletion {
  std::string text;
  std::optional<op::Op> op;
  std::optional<std::string> refusal;
};

struct TunerPage {
  Tab tab = Tab::mix;
  // Set by the application object while a page covers this one.
  bool covered = false;
  // The gear asked for the Settings page; the application object clears it.
  bool settings_asked = false;
  std::optional<ChannelKey> most_off;
  kit::Tips tips;
  Inspector inspector;
  Shown shown;
  TakesList takes;
  std::vector<Movable> movable;
  std::optional<RowDrag> drag;
  bool details = false;
  // The input whose source the open add sheet replaces.
  std::optional<std::string> replacing;
  // The routing sheet asked for, on the destination named; the application
  // object opens it after the frame.
  std::optional<std::optional<std::string>> routing_asked;

  bool add_on_mesh = false;
  std::optional<std::uint64_t> last_message;
  bool dragging = false;
  std::vector<zelmor_api::state::MixLevel> mix_levels;
  // The edits the page made this frame, sent after it in order.
  std::vector<op::Op> ops;
  pages::Lines errors;
  std::optional<std::string> selected_input, selected_output, selected_mix, selected_video_mix;
  // What the Outputs panel focuses, its output before its video mix: the
  // one chain whose live values the window follows.
  std::optional<std::string> focused() const {
    return selected_output ? selected_output : selected_video_mix;
  }
  std::optional<ChannelKey> selected_key;
  // The Video tab: its chosen output and what it drew.
  video_tab::VideoTab video;
  // The window's pictures, and what each open video output window reports.
  thumbs::Thumbs thumbs;
  // The page as a presenter of its own picture (the Video tab's), whose
  // ring hears of each frame as a refresh of the window's display.
  thumbs::Presenter presenter;
  std::vector<std::pair<std::string, video_window::Presenting>> presenting;
  // The window is full screen (the application object sets it each frame);
  // on the Video tab the page is then the picture alone.
  bool full_screen = false;
  bool leave_full_screen = false;
  // The open add sheet, and the add waiting to be sent after the frame.
  std::optional<add::AddSheet> sheet;
  std::optional<pages::PendingOp> pending;
  std::optional<add::AddRequest> add_request;
  pages::Lists lists;
  // The Mix tab's first-run states: the tiles and "Where should sound go?".
  gui::first_run::State first_run;
  // The header bar: its rects, the tempo being typed, the layer bar.
  gui::header::HeaderState head;
  // The Control tab.
  control_tab::Control control;
  // The Align tab, with its paused readings and its offset drag.
  gui::align::Tab align;
  // The Messages tab: every OSC message heard while it is open.
  gui::messages::Messages messages;
  // The Vibes tab: the vibe library and the show's set list.
  gui::tabs::VibesTab vibes;
  pages::ShadersTab shaders;
  // The Mix tab: its places, wires, paging, folding and the fader being dragged.
  mix::MixState mix;
  std::optional<float> panel_width;
  // The side panel: its inspector, and `panel_width` when its edge's drag began.
  gui::inspector::Inspector inspecting;
  // Files dropped on the window since the last frame, in drop order.
  std::vector<std::filesystem::path> drops;
  // The inspector's plug-in chain block: its picker, bars, fold and drag.
  plugins::Effects effects;
  std::optional<std::optional<float>> panel_drag;
  std::string align_mix = "main";

  // The output this window renamed, by its name before, until a new view
  // shows the rename: only then does the output's focus follow it. An
  // output renamed by another client is gone for the window, its focus too.
  std::optional<std::string> output_renamed;

  // After each new view: selections follow the renames the hub made.
  void follow(const rename::Names& before, const rename::Names& after);
  // Stops every learn of the inspector's plug-in chain; whether one ran.
  bool stop_learns();
  // The page's last Escape step: a learn stops first, else the selection
  // goes unless the add sheet is open.
  void escape();
  std::optional<Deletion> chosen(const view::View& view) const;
  void start_rename(rename::Target target, std::string name, std::uint8_t spot);
  // Clears every selection and closes the takes list, the panel on `name`.
  void select(Inspector::Kind kind, const std::string& name);
  // Selects the input, or lets it go when it is the selected one; a
  // picture's input asks for the video sources onto `pending`.
  void select_input(const view::ChannelRow& row, std::vector<op::Op>* pending = nullptr);
  // Focuses the outputs panel on `name`, or lets it go when it is there.
  void select_output(const std::string& name);
  // Selects the user mix, or lets it go when it is the selected one.
  void select_audio_mix(const std::string& name);
  // Removes the user mix, asking first when something uses it.
  void remove_mix(const view::View& view, const std::string& name, std::vector<op::Op>& ops);
  // The audio mix just made: selected, its rename started in the panel.
  void made_mix(const std::string& name);
  // Opens the add sheet on `side` (kind: none toggles an open one closed),
  // its list refreshes going onto `ops`.
  void open_add(add::Side side, std::optional<add::AddKind> kind, std::vector<op::Op>& ops);
  // The sheet for a new input meant for `mix`.
  void open_add_into(const std::string& mix, std::vector<op::Op>& ops);
  // The add went through: the sheet closes and what it added is selected.
  void added(const add::Focus& focus);
  // The candidate lists the sheet shows, from the page's.
  add::Lists add_lists() const;

  // One frame of the whole page; its edits go onto `frame.pending`.
  void ui(const frame::Frame& frame);
  // The parts the frame draws, each standing in until its own comes.
  void header(const frame::Frame& frame);
  // `whole` is the tab with its side panel, which `frame` may stop short of.
  void mix_tab(const frame::Frame& frame, kit::Rect whole);
  // A held row follows the pointer and lands where it is let go.
  void follow_drag(const frame::Frame& frame, const kit::Palette& palette);
  // The first-run states where the Mix tab's columns are empty.
  void first_run_states(const frame::Frame& frame, bool no_input_rows);
  void control_body(const frame::Frame& frame);
  void align_tab(const frame::Frame& frame);
  void lines_tab(const frame::Frame& frame);
  void add_sheet(const frame::Frame& frame);
  // The Mix tab's side panel: where it stands in the tab (none while it is
  // closed), then the inspector or the takes list drawn in it, and the
  // takes entry that opens the list.
  std::optional<kit::Rect> place_panel(const view::View& view, kit::Rect tab_rect);
  void side_panel(const frame::Frame& frame, kit::Rect tab_rect);
  void takes_entry(const frame::Frame& frame, float left, float width, float y);

  // The view's channel ids and destination states as plain lines.
  static std::vector<std::string> lines(const view::View& view);
  static void draw_lines(const std::vector<std::string>& lines);
};

// The clock words of the Align tab.
using align::transport;
// The video line of an input row; empty for a row without video.
using mix::video_words;

// The keys one frame of the page reads.
struct Keys {
  // 0 for none, else 1 to 7 with Ctrl.
  int tab = 0;
  bool escape = false;
  bool details = false;
  bool remove = false;
  // Ctrl+C and Ctrl+V.
  bool copy = false;
  bool paste = false;
  bool text_focus = false;
};
Keys keys();
// The tab the keys choose, or none; the first tab key pressed ends the
// search whether or not it is offered.
std::optional<Tab> tab_key(const Keys& keys, const Shown& shown, bool messages);

}  // namespace zelmor::gui::page
