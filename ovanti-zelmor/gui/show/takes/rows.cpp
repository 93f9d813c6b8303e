/*
 * Turns the recorder's takes into rows ready to show, with their label and length as text.
 */
#include "ovanti-zelmor/gui/show/takes/rows.hpp"

#include <fmt/format.h>

#include "ovanti-zelmor/gui/model/view/words.hpp"

namespace zelmor::gui::takes {

std::string length_text(std::uint64_t duration_ms) {
  // 3,725,999 ms gives "62:05": minutes don't carry into hours.
  return fmt::format("{}:{:02}", duration_ms / 60'000, duration_ms / 1'000 % 60);
}

std::string label_of(const zelmor_api::state::TakeInfo& take) {
  return take.custom_name ? *take.custom_name : view::short_take(take.name);
}

void recorded_rows(const std::vector<zelmor_api::state::TakeInfo>& takes, std::optional<std::string_view> recording,
                   std::vector<Row>& rows) {
  // Going backwards gives the newest first because the list runs from oldest to newest.
  for (auto it = takes.rbegin(); it != takes.rend(); ++it) {
    if (recording && it->name == *recording) continue;
    rows.push_back(Row{label_of(*it), length_text(it->duration_ms), it->name, false, it->signals_only});
  }
}

}  // namespace zelmor::gui::takes
