// Which display a video output's window opens on.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelmor::gui::video_window {

// The display a choice names among the connected displays: its index and
// name, or why it cannot be had ("display 2 isn't connected").
std::expected<std::pair<std::size_t, std::string>, std::string> resolve(const std::optional<std::string>& choice,
                                                                        const std::vector<std::string>& displays);

// The display text an output keeps for the display at `index`: its name when
// no other display has that name, else the index in decimal; none past the
// list (the main display needs no name).
std::optional<std::string> display_value(std::size_t index, const std::vector<std::string>& displays);

}  // namespace zelmor::gui::video_window
