/*
 * Turns a kind into its text through a table indexed by the enum's value.
 */
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"

#include <array>

namespace zelmor::gui::kind {

std::string_view name(Kind kind) {
  // Same order as the enum, which the index relies on.
  static constexpr std::array<std::string_view, 20> kNames{
      "Interface", "Mic", "App", "Network", "Replay", "Camera", "Screen", "Midi", "Osc", "Gamepad",
      "Speakers", "Phones", "Mix", "Control", "Lights", "Player", "Inputs", "Outputs", "Routing", "Vibe"};
  const auto at = static_cast<std::size_t>(kind);
  // A value past the table reads as "Interface".
  return at < kNames.size() ? kNames[at] : "Interface";
}

}  // namespace zelmor::gui::kind
