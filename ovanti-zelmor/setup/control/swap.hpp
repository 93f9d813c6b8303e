// The video mixes as live swaps see them: each mix's looks with their saved
// amounts, its input slots with their saved channels, and the action paths
// controllers may drive. The plane builds one into every sync state; the
// router's live engine takes the latest.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelmor::vibes {
struct VibeLook;
}
namespace zelmor_api::shaders {
struct VideoMix;
}

namespace zelmor::control::swap {

struct SetupMix {
  std::string name;
  // Look name and saved amount, in chain order.
  std::vector<std::pair<std::string, float>> looks;
  // Slot name and saved channel.
  std::vector<std::pair<std::string, std::string>> inputs;
  // `video/<mix>/<look>`, then `video/<mix>/<look>/<param>` for each of the
  // look's parameters a controller drives, look by look.
  std::vector<std::string> actions;
  bool operator==(const SetupMix&) const = default;
};

struct VideoSetup {
  std::vector<SetupMix> mixes;
  // The video channels an input slot may be switched to.
  std::vector<std::string> channels;
  bool operator==(const VideoSetup&) const = default;

  // Each mix with its own input slots and, as its chain, the looks of
  // `looks` that sit on it (none when the vibe puts none there).
  static VideoSetup of(const std::vector<zelmor_api::shaders::VideoMix>& mixes,
                       const std::vector<vibes::VibeLook>& looks, std::vector<std::string> channels);
  // The saved amount of the look a `video/<mix>/<look>` path names.
  std::optional<float> look_of(std::string_view path) const;
};

}  // namespace zelmor::control::swap
