/*
 * Turns a stored display choice into a place in the list of connected displays, and a place back
 * into the text to store. `resolve` tries the text as a number and then as a name; `display_value`
 * writes a name only when it is unique, so twins are kept by number.
 */
#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"

#include <algorithm>
#include <charconv>

#include "ovanti-base/text.hpp"

namespace zelmor::gui::video_window {

namespace {
constexpr std::string_view kMain = "the main display";
}

std::expected<std::pair<std::size_t, std::string>, std::string> resolve(const std::optional<std::string>& choice,
                                                                        const std::vector<std::string>& displays) {
  if (!choice) return std::pair{std::size_t{0}, displays.empty() ? std::string(kMain) : displays.front()};
  const std::string_view text = ovanti_base::text::trim_white_space(*choice);
  // `from_chars` accepts no plus sign, so one is dropped first: "+9" reads as 9.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The whole text must be a number that fits; "2nd" or an overflowing value goes on to the name
  // search.
  if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size()) {
    if (index < displays.size()) return std::pair{index, displays[index]};
    // Index 0 gets here only when the list is empty.
    if (index == 0) return std::pair{std::size_t{0}, std::string(kMain)};
    return std::unexpected("display " + std::to_string(index) + " isn't connected");
  }
  // The match is exact, and the first of several equal names wins.
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i] == text) return std::pair{i, displays[i]};
  return std::unexpected(std::string(text) + " isn't connected");
}

std::optional<std::string> display_value(std::size_t index, const std::vector<std::string>& displays) {
  if (index >= displays.size()) return std::nullopt;
  // The count includes the display itself, so 1 means unique: in HDMI, HDMI, DP, place 1 gives "1"
  // and place 2 gives "DP".
  const auto same = std::count(displays.begin(), displays.end(), displays[index]);
  if (same == 1) return displays[index];
  return std::to_string(index);
}

}  // namespace zelmor::gui::video_window
