// The Video tab: one video output's live picture, full size, or the one
// sentence that says why there is none, with the permission box when video
// lacks one; and the header's video pickers (which output the tab shows,
// and where that output's window goes).
//
// The Video tab (`gui/video/video_tab`, Ctrl+5): `VideoTab` keeps the chosen output
// (which follows renames), the lists' rows and the rects it drew;
// `live_output`, `message` (the one sentence why there is no picture), `body`
// (black, the live picture by `Thumbs::paint_output` as the page's own
// texture, the message, or the picture's `trouble`, and the guide box whose
// "Show me how" pushes `OpenGuide`) and `projector` (the window full screen on
// the Video tab: the picture alone, the pointer hidden; F11 toggles full
// screen, Escape there leaves it). `pickers` are the header's step 8 in their
// full, short and one-button forms (`picker`, `outputs_list`, `window_list`,
// `window_says`, `window_tip`); a window place picked pushes
// `output::window_op`. `gui/video/output` holds `window_choices` ("Off", the
// displays or "the main display"; −1 off, −2 a display away) and `window_op`
// (the `SetVideoOutput` keeping the NDI name), which the inspector uses too.
// `gui/video/video_window` holds `resolve`, `display_value` (a display's name unless
// another has it, else its place) and `Presenting` (a video window's state,
// `black`'s sentence and the report's few `words`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/video/thumbs/thumbs.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"

struct ImDrawList;

namespace zelmor::gui::video_tab {

using VideoOutput = zelmor_api::shaders::VideoOutput;
using Rows = std::vector<std::pair<std::string, kit::Rect>>;

// The rect that contains no point.
kit::Rect nothing();

struct VideoTab {
  // The output the outputs list chose.
  std::optional<std::string> chosen;
  // This frame's rows of the two lists.
  Rows output_rows;
  Rows window_rows;
  // The header's pickers, the picture, the guide box and its button.
  kit::Rect output_button = nothing();
  kit::Rect window_button = nothing();
  kit::Rect picture = nothing();
  kit::Rect guide_box = nothing();
  kit::Rect guide_button = nothing();
  bool operator==(const VideoTab&) const = default;

  // The output shown: the chosen one while the view has it, else the first.
  const VideoOutput* shown(const view::View& view) const;
  // The shown output's name while it is not disabled.
  std::optional<std::string> live_output(const view::View& view) const;
};

// Why the tab shows no picture, or none when it has one to show.
std::optional<std::string> message(const VideoTab& tab, const view::View& view);

// The label of the output's window choice: the display name as the output
// keeps it while that display is away, else "Off", "the main display" or
// the display's name.
std::string window_says(const VideoOutput& output, const view::View& view);

// The tab's body, black, with the live picture, the message and the guide
// box; "Show me how" pushes `OpenGuide`.
void body(VideoTab& tab, thumbs::Thumbs& thumbs, const frame::Frame& frame);

// The picture alone over the whole page (the window full screen).
void projector(VideoTab& tab, thumbs::Thumbs& thumbs, const frame::Frame& frame);

struct Picker {
  kit::Response response;
  bool open = false;
};
// A dropdown button under the id "header" + `label`; its popup (of the same
// id) opens on a click.
Picker picker(ImDrawList* painter, kit::Rect rect, std::string_view label, float chevron_inset,
              const kit::Palette& palette);

// The lists inside their popups, 236 wide: the output clicked, the edit of
// a window place clicked.
std::optional<std::string> outputs_list(VideoTab& tab, const view::View& view, const kit::Palette& palette);
std::optional<op::Op> window_list(VideoTab& tab, const VideoOutput& output, const view::View& view,
                                  const kit::Palette& palette);

// What the header leaves the pickers: its right edge and the room the
// items right of them need, with the Link group's full and short forms.
struct Room {
  float right = 0;
  float others = 0;
  float link_full = 0;
  float link_short = 0;
};
// The header's pickers from `x` on the line `cy`, in the first of the full,
// short and one-button forms that fits; their right edge, or none when the
// view has no video output. A window place chosen is pushed.
std::optional<float> pickers(VideoTab& tab, const frame::Frame& frame, float x, float cy, Room room);

// The pickers' tooltip words for the output's window.
std::string window_tip(const VideoOutput& output, const view::View& view);

}  // namespace zelmor::gui::video_tab
