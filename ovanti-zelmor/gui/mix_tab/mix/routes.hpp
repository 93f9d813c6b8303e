// Where the Mix tab's wires run: which inputs play into Main, which carry
// signals, which outputs play which mix, which channels feed which video mix
// slots and which video outputs show which video mix. Rebuilt from the view
// by each reader, every frame. Free of any toolkit.
#pragma once

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::mix {

struct Routes {
  std::vector<std::string> main_inputs;
  // Taps in Main that keep their apps apart: each app that plays is a
  // channel of its own in `main_inputs`, the tap itself none.
  std::vector<std::string> main_split_taps;
  std::vector<std::string> control_inputs;
  std::vector<std::string> main_outputs;
  // (user mix, output)
  std::vector<std::pair<std::string, std::string>> mix_outputs;
  std::vector<std::string> control_outputs;
  // (channel, video mix, slot)
  std::vector<std::tuple<std::string, std::string, std::string>> video_slots;
  // (video mix, video output)
  std::vector<std::pair<std::string, std::string>> video_outputs;
  bool operator==(const Routes&) const = default;
};

Routes routes(const view::View& view);

// An audio mix other than `main` and `replays` that the view has.
bool user_mix(const view::View& view, std::string_view name);

}  // namespace zelmor::gui::mix
