/*
 * Turns a control's frame into ops, a deletion or a note into a timed toast, and a pointer height
 * into a place in a list. Nothing is kept between calls: a drag spans several calls of gestured,
 * so the caller must report its start and its stop once each for the begin and the end to pair up.
 */
#include "ovanti-zelmor/gui/mix_tab/column/column.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelmor::gui::column {

std::string Label::text() const {
  // The form is known only at run time, so fmt checks it here and throws on a malformed one. Both
  // parts are passed each time; a form with one placeholder ignores the second.
  return fmt::format(fmt::runtime(form), parts[0], parts[1]);
}

void gestured(Drag drag, const Label& label, std::optional<op::Op> edit, std::vector<op::Op>& ops) {
  if (drag.started) ops.emplace_back(op::GestureBegin{label.text()});
  if (edit) ops.push_back(std::move(*edit));
  if (drag.stopped) ops.emplace_back(op::GestureEnd{true});
}

Toast Toast::deleted(Deleting d, std::uint64_t now) {
  Toast t;
  t.label = std::move(d.label);
  t.op = std::move(d.op);
  t.deadline = now + kToastUs;
  return t;
}

Toast Toast::noted(std::string note, std::uint64_t now) {
  Toast t;
  t.note = std::move(note);
  t.deadline = now + kToastUs;
  return t;
}

Landing landing(const std::vector<Candidate>& rows, std::string_view held, float pointer_y) {
  Landing out;
  out.at = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if ((rows[i].top + rows[i].bottom) / 2 > pointer_y) {
      out.at = i;
      out.before = rows[i].key;
      break;
    }
  const auto own = std::find_if(rows.begin(), rows.end(), [&](const Candidate& c) { return c.key == held; });
  // A held key that is not in the list still gets its place, but moves stays false.
  if (own == rows.end()) return out;
  const auto index = static_cast<std::size_t>(own - rows.begin());
  // Before itself or before the row that already follows it: no move.
  out.moves = out.at != index && out.at != index + 1;
  return out;
}

}  // namespace zelmor::gui::column
