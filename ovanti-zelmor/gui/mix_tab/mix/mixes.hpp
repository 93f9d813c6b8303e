// What the Mix page and the inspector say of an audio mix, and the mixes a
// vibe or a mapping set names that this machine lacks. Free of any toolkit.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/mix_tab/outputs/rows.hpp"
#include "ovanti-zelmor/gui/model/rename/target.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"

namespace zelmor::gui::mix {

// "1 channel", "3 channels · live".
std::string detail(const view::MixRow& mix);

// What uses a mix, each list in the view's order.
struct Users {
  std::vector<std::string> outputs;
  std::vector<std::string> video_mixes;
  std::vector<std::string> plugins;
  std::size_t level_drives = 0;
  bool any() const { return !outputs.empty() || !video_mixes.empty() || !plugins.empty() || level_drives > 0; }
  bool operator==(const Users&) const = default;
};
Users users(const view::View& view, std::string_view mix);

// The question asked before a mix in use goes, and its details.
std::pair<std::string, std::string> remove_question(std::string_view mix, const Users& users);

// "a", "a and b", "a, b and c"; at least one name.
std::string and_list(std::span<const std::string> names);

// A mix name a vibe's looks or a mapping set's actions use that is not here.
struct MissingMix {
  std::string name;
  // The vibe's looks wait for a video mix of this name.
  bool shaders = false;
  // The mappings name it as a video mix, as an audio mix.
  bool video = false;
  bool audio = false;
  // The mixes it can be rebound to: video mixes first, then audio mixes.
  std::vector<std::string> choices(const view::View& view) const;
  // "missing: mappings name this audio mix", …
  std::string_view waits() const;
  bool operator==(const MissingMix&) const = default;
};
// The vibe's names first, then the mappings' new ones, each once.
std::vector<MissingMix> missing_mixes(const view::View& view);

// "Mix {}" with the first number no audio mix has.
std::string free_mix_name(const view::View& view);

// The user's own mixes: the view's, leaving out main and replays.
std::vector<const view::MixRow*> user_mixes(const view::View& view);

// What renaming a row edits and the name it starts from; none when the row
// offers no renaming.
using Renamed = std::optional<std::pair<rename::Target, std::string>>;
Renamed input_renaming(const view::ChannelRow& row);
Renamed output_renaming(const outputs::OutputRow& row);

}  // namespace zelmor::gui::mix
