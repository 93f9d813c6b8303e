// The Vibes tab: every vibe the machine can switch to, the show's set list
// that a controller's arrows step through, and renaming and deleting vibes.
// Everything it does reaches the hub as edits on the frame's list.
//
// The Vibes tab (`gui/show/tabs`, `zelmor::gui::tabs`): `VibesTab` keeps the
// rename, the delete ask ("delete-vibe"), the held set-list row and the error
// line the application object copies from `Lines::vibe`; `vibes` draws the set
// list (`shown_set`: the layer's `set` with only the vibes the library has)
// and the other vibes (`vibe_choices`: a click's `LayerSwitch` on the next
// bar, or `LayerCancel`), and pushes `SetList` for ticks and drags
// (`working_order`), `Rename` and `VibeDelete`. `VibesTab::escape` lets go of
// whatever the tab holds. The Shaders tab (`gui/video/shaders_tab`,
// `zelmor::gui::shaders_tab`): `ShadersTab` holds one `Buffer` per look
// (`SlotKey`), follows looks across renames (`follow`) and is what `send.cpp`
// asks for the text to check (`source`) and hands the `check_shader` answer
// (`checked`); the tick calls `look` while the tab shows. A `Buffer` keeps the
// file's text as edited and as on disk; a change on disk replaces clean text
// and waits as `theirs` beside edits; only a checked text is written, to "." +
// name + ".zelmor-edit" beside the file and renamed over it. `editable` keeps
// standard and installed shaders read-only. The code editor draws `tinted`
// (the `spans` of a small tokenizer, coloured per line) over ImGui's
// multi-line field, whose own text is transparent; the field is as large as
// the text so that only the scroll area around both scrolls.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/rename/renaming.hpp"

namespace zelmor::gui::tabs {

// One vibe as a row offers it: `op` is what a click sends.
struct Choice {
  std::string name;
  std::optional<std::string> problem;
  std::optional<op::Op> op;
  bool current = false;
  bool pending = false;
  bool operator==(const Choice&) const = default;
};
// The vibe layer's documents, the running one first when the library lacks
// it.
std::vector<Choice> vibe_choices(const view::View& view);

// The set list as shown: the layer's set, only the vibes the library has.
std::vector<std::string> shown_set(const view::View& view);

// Where a held set-list row is while dragged: the list in its new order
// and the row's top, kept between the first and the last row's places.
struct Working {
  std::vector<std::string> order;
  float top = 0;
  bool operator==(const Working&) const = default;
};
inline constexpr float kRowPitch = 52;
Working working_order(std::vector<std::string> shown, const std::string& held, float pointer_y, float grab,
                      float first_top);

struct VibesTab {
  std::optional<rename::Renaming> renaming;
  // The vibe whose deletion is being asked about.
  std::optional<std::string> deleting;
  std::optional<std::string> held;
  // From the row's top to the pointer when the drag began.
  float grab = 0;
  // Set by the application object when a set list, a deletion or a rename
  // of a vibe failed.
  std::optional<std::string> error;
  std::optional<kit::Rect> question;
  // What this frame drew, by vibe.
  std::vector<std::pair<std::string, kit::Rect>> rows, ticks, renames, deletes;

  // Lets go of the rename, the question and the held row; whether any was
  // there to let go of.
  bool escape();
};

// Where a row stands: in the set list with its index, or not.
struct Place {
  std::optional<std::size_t> index;
};

// The tab's body in `frame.rect`.
void vibes(VibesTab& tab, const frame::Frame& frame);

// One row; whether the drag of this row ended on this frame.
bool vibe_row(VibesTab& tab, const frame::Frame& frame, const Choice& choice, kit::Rect rect, Place place,
              float indent, bool tick, bool dragged, const std::vector<std::string>& set);

}  // namespace zelmor::gui::tabs
