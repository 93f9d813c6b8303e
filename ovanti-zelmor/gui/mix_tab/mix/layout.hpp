// The Mix tab's geometry as plain numbers: the three columns, the paging of
// a side column, the wheel, the Main card's strips and its limiter mark.
// Free of any toolkit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::mix {

struct Columns {
  float gap = 0;
  float side = 0;
  float middle = 0;
  // Left and right edges of each column.
  float inputs[2]{};
  float mixes[2]{};
  float outputs[2]{};
  float rows_top = 0;
  float rows_bottom = 0;
  float row_height = 52;
};
// The columns of a tab drawn in `tab` whose content ends at `right` (the
// side panel's left edge, or the tab's right edge).
Columns columns(kit::Rect tab, float right);

// How a side column of `n` rows shows them in `available` points.
struct Paging {
  bool compact = false;
  float row_height = 52;
  float spacing = 6;
  std::size_t shown = 0;
};
Paging paging(std::size_t n, float available, float row_height);

// A side column's place in its rows, kept from frame to frame.
struct Pager {
  std::size_t first = 0;
  float scroll = 0;
  // The wheel's distance over the column: a step of one row per 40 points,
  // the rest kept; then `first` is limited to the last page.
  void wheel(float delta, std::size_t n, std::size_t shown);
  void limit(std::size_t n, std::size_t shown);
  // The "more" line's words, or none when every row is shown.
  std::string more(std::size_t n, std::size_t shown) const;
  // A click on the "more" line: the next page, or back to the top.
  void more_clicked(std::size_t n, std::size_t shown);
  bool operator==(const Pager&) const = default;
};

// Where a channel strip puts its parts, between the card's edges `x0` and
// `x1`, with `db_width` kept for the gain's dB words. A wide card gives the
// fixed places. On a narrow one the name is cut first, down to 40; then the
// dB words go (the fader's tooltip shows the gain); then the buttons move
// toward the card's right edge, 8 inside it at the most; only then is the
// name cut further. The fader never runs under the buttons and never gets
// shorter than its least width.
struct Strip {
  float name_width = 0;  // the name's column; its click area from x0 + 10
  float name_room = 0;   // how wide the name's text may be
  float name_x = 0;
  float fader_x0 = 0;
  float fader_x1 = 0;
  float db_right = 0;
  bool db_shown = true;
  float mute_x = 0;
  float solo_x = 0;  // Main's strips only
};
// One of Main's strips: fader, dB words, mute and solo.
Strip strip(float x0, float x1, float db_width);
// One of a user mix's strips: fader, dB words and mute.
Strip mix_strip(float x0, float x1, float db_width);

// Main card's height for its channels, before the rows' bottom cuts it.
float main_height(bool folded, std::size_t channels);
// The limiter's mark under a meter `meter_width` wide; 0 below 0.1 dB.
float limiter_width(float reduction_db, float meter_width);
// Mixes fold: 0 folded, 1 unfolded, 2 by the width the tab has.
bool folded(std::uint8_t unfold_setting, float width);

}  // namespace zelmor::gui::mix
