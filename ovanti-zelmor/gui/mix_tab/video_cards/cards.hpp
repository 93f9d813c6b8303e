// The video mixes in the Mix tab's Audio mixes column: a card each with the
// slots that take its video channels, its looks as chips and its render
// time, and "+ Video mix" that makes the next one. The cards hand back
// where their wires end and begin, and what was clicked; the tab draws the
// wires and the page changes the selection.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::video_cards {

// Where the cards go in the column.
struct Around {
  float x0 = 0;
  float x1 = 0;
  // The lower of the Main card and what follows it.
  float below = 0;
  float rows_bottom = 0;
  // The column shows input rows, and one of them is a picture.
  bool input_rows = false;
  bool show_video = false;
  bool folded = false;
  std::optional<std::string> focused;
};

struct Drawn {
  // (channel id, where its wire ends) for each slot, "{mix}:{slot}" named.
  std::vector<std::pair<std::string, kit::Point>> targets;
  // (video mix, where its wires to outputs begin).
  std::vector<std::pair<std::string, kit::Point>> sources;
  // A card or a look clicked: focus that mix, or let it go when it is focused.
  std::optional<std::string> toggle;
  // A look clicked: focus that mix unless it is.
  std::optional<std::string> keep;
  // Each card's place, and whether a drag started on it this frame: the
  // page holds a dragged card to reorder the video mixes.
  struct Held {
    std::string mix;
    kit::Rect rect;
    bool drag_started = false;
  };
  std::vector<Held> held;
  // "+ Video mix" made this mix.
  std::optional<std::string> made;
  // The lowest of what was drawn: the column's next block goes below it.
  float bottom = 0;
  // The "Video mixes" header was drawn, so "+ Video mix" goes under the
  // column's last item (`add_button`).
  bool header = false;
};

// The card's height at `top` with `after` cards below it: unfolded only
// when it and 60 points for each of them fit above `rows_bottom`.
float fitted_height(bool folded, std::size_t slots, float top, std::size_t after, float rows_bottom);

Drawn cards(const frame::Frame& frame, const Around& around);
// "+ Video mix", 10 below `last` (the bottom of the column's last item, the
// missing mixes' rows included), when the header was drawn and it fits.
void add_button(const frame::Frame& frame, const Around& around, float last, Drawn& drawn);

}  // namespace zelmor::gui::video_cards
