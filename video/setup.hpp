// What the engine renders, described whole by one plain value: the sources
// it reads and the mixes it renders, each mix with its input slots, its
// chain of looks, the audio it hears, the sizes its readers ask for and the
// frame pool its pictures go to. The video side builds a new one whenever
// anything that feeds it changes and hands it over whole; the engine never
// changes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "video-in/ring.hpp"
#include "video/audio_in.hpp"
#include "zelmor-api-drives/drives.hpp"

namespace zelmor_video::engine {

using zelmor_video_in::ring::FrameRing;

// One picture source the mixes read; slots name it by `name`.
struct SourceSetup {
  std::string name;
  FrameRing ring;
  bool operator==(const SourceSetup&) const = default;
};

// A reader that wants the picture at exactly this size.
struct Exact {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Exact&) const = default;
};
// A reader that wants the picture to fit within this size.
struct Fit {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Fit&) const = default;
};
using SizeRule = std::variant<Exact, Fit>;

// What a mix without any source renders at: 1920×1080 for an output that
// shows its picture; the window's previews alone get a preview's size, so
// that a software GPU is not kept busy with full frames nobody sees whole,
// and a source added later shows within a second instead of waiting behind
// them.
inline constexpr std::pair<std::uint32_t, std::uint32_t> FULL_SIZE{1920, 1080};
inline constexpr std::pair<std::uint32_t, std::uint32_t> PREVIEW_SIZE{640, 360};

// One input slot of a mix; slots and looks share one namespace in a mix.
struct SlotSetup {
  std::string name;
  std::string source;
  bool operator==(const SlotSetup&) const = default;
};

// What drives a parameter, as the look says it: controller, OSC and level
// are live drives (their values arrive through `live::Live`); beat, bar and
// the aligned two follow the beat clock.
namespace drive = zelmor_api::shaders::param_source;
using Drive = zelmor_api::shaders::ParamSource;

// One parameter setting of a look.
struct ParamSetup {
  Drive drive;
  std::string name;
  // On the parameter's range; none: the shader header's default.
  std::optional<float> value;
  // Level smoothing; none: not smoothed.
  std::optional<std::uint32_t> smooth_ms;
  // The level span: the first puts the parameter at the bottom of its
  // range, the second at the top; none: not rescaled.
  std::optional<std::pair<float, float>> range;
  bool operator==(const ParamSetup&) const = default;
};

// One look of a mix's chain.
struct NodeSetup {
  std::string name;
  // Already resolved against the shader folder; compared as a path.
  std::filesystem::path path;
  std::vector<ParamSetup> params;
  // Which slot or earlier look each image input of the shader reads.
  std::map<std::string, std::string> binds;
  float amount = 1.0f;
  bool operator==(const NodeSetup&) const = default;
};

// One video mix.
struct OutputSetup {
  std::string name;
  std::vector<SlotSetup> slots;
  // One per reader that asks for a size.
  std::vector<SizeRule> sizes;
  // First look first.
  std::vector<NodeSetup> nodes;
  // None: the program audio (the empty audio name).
  std::optional<audio::AudioSetup> audio;
  FrameRing ring;
  // Renders only while its frame pool has a listener.
  bool lazy = false;
  // No output that shows a picture reads it, only the window's previews:
  // without any source it renders at `PREVIEW_SIZE`, not at `FULL_SIZE`.
  bool previewed = false;
  // The audio mix the mix hears: the program's is the empty name.
  const std::string& audio_name() const;
};

struct Setup {
  std::vector<SourceSetup> sources;
  std::vector<OutputSetup> outputs;
};

// One setting of a look carried on its own, between setups: the mix's and
// the look's places in the setup handed last, and the parameter's place
// among the look's settings (none: the look's amount). The places are
// resolved once, where the edit is made; the engine puts the value where
// it stands, with nothing built again.
struct ValueEdit {
  std::size_t output = 0;
  std::size_t node = 0;
  std::optional<std::size_t> param;
  // A parameter's value on its range (none: the header's default), or the
  // amount (none changes nothing).
  std::optional<float> value;

  // Puts the value in `setup`'s place for it; false when it names no
  // such setting.
  bool into(std::vector<OutputSetup>& outputs) const;
  bool into(NodeSetup& node) const;
  bool operator==(const ValueEdit&) const = default;
};

inline bool ValueEdit::into(NodeSetup& look) const {
  if (!param) {
    if (!value) return false;
    look.amount = *value;
    return true;
  }
  if (*param >= look.params.size()) return false;
  look.params[*param].value = value;
  return true;
}

inline bool ValueEdit::into(std::vector<OutputSetup>& outputs) const {
  if (output >= outputs.size() || node >= outputs[output].nodes.size()) return false;
  return into(outputs[output].nodes[node]);
}

inline const std::string& OutputSetup::audio_name() const {
  static const std::string program;
  return audio ? audio->name : program;
}

}  // namespace zelmor_video::engine
