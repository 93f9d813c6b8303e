// One drag of a continuous control is one entry of the hub's history: the
// edits of every frame go out at once, bracketed by a gesture whose label
// names what was dragged.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/op/op.hpp"

namespace zelmor::gui::column {

// What the control did this frame.
struct Drag {
  bool started = false;
  bool stopped = false;
};

// The gesture's label: a form such as "gain {}" or "gain {} in {}" and its
// parts, formed only on the frame the drag starts.
struct Label {
  std::string_view form;
  std::array<std::string_view, 2> parts{};
  std::string text() const;
};

// Appends `GestureBegin` when the drag started, the frame's edit when there
// is one, and `GestureEnd` (kept) when it stopped, in that order. An edit
// without a drag goes alone.
void gestured(Drag drag, const Label& label, std::optional<op::Op> edit, std::vector<op::Op>& ops);

}  // namespace zelmor::gui::column
