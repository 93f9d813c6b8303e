// The takes list: the take being recorded and the recorded ones, newest
// first, each replayed beside or in place of the live channels.
#pragma once

#include <cstdint>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/show/takes/rows.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::page {

// The rows in their order at `now` (µs on the view's clock): the recording
// first, then the takes newest first.
std::vector<takes::Row> rows(const view::View& view, std::uint64_t now);

struct TakesList {
  bool open = false;
  // 0 beside the live channels, 1 in place of those of the same name.
  std::uint8_t route = 0;

  // Draws the list from (x0, y) to (x1, y_max) and pushes its replays.
  void list(const view::View& view, std::uint64_t now, float x0, float x1, float y, float y_max, kit::Tips& tips,
            std::vector<op::Op>& pending);
  bool operator==(const TakesList&) const = default;
};

}  // namespace zelmor::gui::page
