// What acts across the Mix tab's columns: one drag of a continuous control
// is one entry of the hub's history (the edits of every frame go out at
// once, bracketed by a gesture whose label names what was dragged); a
// deletion goes at once and is offered for undo a while; a row dragged to a
// new place lands before the row under the pointer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"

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

// A deletion the page carries out at the end of its frame.
struct Deleting {
  std::string label;
  op::Op op;
  bool operator==(const Deleting&) const = default;
};

// The line at the foot of the tab after a deletion, with its Undo; or, in
// its place, why a deletion or its undo did not happen.
struct Toast {
  std::string label;
  // The deletion; none for a note.
  std::optional<op::Op> op;
  std::string note;
  // The hub's history entry the deletion made, filled by the state read
  // once it went through: the Undo refuses once the history moved past it.
  std::optional<std::uint64_t> expect;
  // Frame time in microseconds.
  std::uint64_t deadline = 0;
  static Toast deleted(Deleting d, std::uint64_t now);
  static Toast noted(std::string note, std::uint64_t now);
  bool operator==(const Toast&) const = default;
};
inline constexpr std::uint64_t kToastUs = 5'000'000;

// Where a held row would land among the rows of its list (in screen order,
// by their vertical extents): before the first whose centre lies below the
// pointer, else at the end. `moves` is false when that leaves it in place.
struct Landing {
  std::optional<std::string> before;
  // The index of the candidate it lands before; the list's size for the end.
  std::size_t at = 0;
  bool moves = false;
};
struct Candidate {
  std::string key;
  float top = 0;
  float bottom = 0;
};
Landing landing(const std::vector<Candidate>& rows, std::string_view held, float pointer_y);

}  // namespace zelmor::gui::column
