// What every part of the main page is handed for one frame: where it draws,
// what it shows, what was heard, the frame's clock and the list its edits go
// onto. The page never calls the hub: its parts push edits, and the
// application object carries them out after the frame, in order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::frame {

// The main page's tabs, in their order; the number is the tab's index.
enum class Tab : std::uint8_t { mix, align, control, vibes, video, messages, shaders };

struct Frame {
  // Where this part draws, in points.
  kit::Rect rect;
  const view::View& view;
  // One entry per channel row of the view, in the view's order.
  std::span<const reading::ChannelLive> readings;
  const reading::Readings& live;
  // The frame's clock, µs, as the application object counts it.
  std::uint64_t now = 0;
  std::vector<op::Op>& pending;
  // The page's tooltips, shown over everything at the frame's end.
  kit::Tips& tips;

  // The same frame, drawing into `area`.
  Frame in(kit::Rect area) const {
    Frame f = *this;
    f.rect = area;
    return f;
  }
  // The rect below the header bar, whose height is `header` points.
  kit::Rect body(float header = 48) const;
};

}  // namespace zelmor::gui::frame
