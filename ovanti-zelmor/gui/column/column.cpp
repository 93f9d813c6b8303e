/*
 * Turns a frame's drag flags and optional edit into a bracketed run of edits appended to the
 * caller's list.
 */
#include "ovanti-zelmor/gui/column/column.hpp"

#include <fmt/format.h>

namespace zelmor::gui::column {

std::string Label::text() const {
  // The form is known only at run time. A form with one `{}` leaves the second part unused, which
  // fmt accepts.
  return fmt::format(fmt::runtime(form), parts[0], parts[1]);
}

void gestured(Drag drag, const Label& label, std::optional<op::Op> edit, std::vector<op::Op>& ops) {
  if (drag.started) ops.emplace_back(op::GestureBegin{label.text()});
  if (edit) ops.push_back(std::move(*edit));
  if (drag.stopped) ops.emplace_back(op::GestureEnd{true});
}

}  // namespace zelmor::gui::column
