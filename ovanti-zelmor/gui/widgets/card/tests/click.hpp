// A click as the toolkit sees it in tests: the pointer over the centre of a
// rectangle for a frame, pressed for one, let go for one.
#pragma once

#include <imgui.h>

#include <vector>

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::card::testing {

// The edits of the three frames `frame(pointer, down)` draws.
template <typename Frame>
auto click(kit::Rect rect, Frame&& frame) {
  const ImVec2 at(rect.centre().x, rect.centre().y);
  auto edits = frame(at, false);
  for (const bool down : {true, false}) {
    auto more = frame(at, down);
    edits.insert(edits.end(), more.begin(), more.end());
  }
  return edits;
}

}  // namespace zelmor::gui::card::testing
