// The output latency table under the Align tab's lanes: a foldable head
// line, then every audio output in its bus with what its device reports,
// how long it waits and when it is heard, an offset by ear and a Ping.
#pragma once

#include <optional>
#include <string>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/timing/latency/model.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::latency {

// The tab's column edges the table lines up with.
struct Columns {
  float name_x = 0;
  float lane_x = 0;
  float lane_end = 0;
};

// The three heights the table takes from the tab's layout.
struct Heights {
  float head = 22;
  float group = 20;
  float row = 34;
  static Heights compact() { return {18, 15, 20}; }
};

// Draws the table into `rect` (its left edge the name column's, its right
// the lanes'); every edit goes onto the frame's list. `note` is said of the
// outputs that are not lined up, when a room group exists; `none` is said
// when no output has a row.
void output_latencies(Table& table, const frame::Frame& frame, kit::Rect rect, Columns columns, const Groups& groups,
                      const std::optional<std::string>& note, std::string_view none, Heights heights);

}  // namespace zelmor::gui::latency
