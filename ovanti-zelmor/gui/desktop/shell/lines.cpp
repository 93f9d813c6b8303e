/*
 * Flattens a hub state into text lines in two passes, channels and then destinations, changing
 * nothing but the list it returns.
 */
#include "ovanti-zelmor/gui/desktop/shell/lines.hpp"

#include <fmt/format.h>

namespace zelmor::gui::shell {

std::vector<std::string> page_lines(const zelmor_api::state::HubState& state) {
  std::vector<std::string> lines;
  // An input without channels leaves no line of its own.
  for (const auto& input : state.inputs)
    for (const auto& channel : input.channels) lines.push_back(fmt::format("channel {}", channel.id));
  for (const auto& dest : state.destinations) lines.push_back(fmt::format("destination {}", dest.name));
  return lines;
}

}  // namespace zelmor::gui::shell
