// A video mix as clients see it: its named inputs, each fed by a video
// channel, the running vibe's looks on it and the swaps playing on it, with
// the checks that keep its one namespace of inputs and looks.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/looks.hpp"

namespace zelmor_api::shaders {

// What kind of thing a mix mixes; each kind has its own names.
enum class MixKind : std::uint8_t { audio, video, control };
OVANTI_DESCRIBED(MixKind)

// One input of a video mix: its name in the chain and the channel feeding it.
struct VideoSlot {
  std::string name;
  std::string channel;
  bool operator==(const VideoSlot&) const = default;
};
OVANTI_DESCRIBED(VideoSlot)

// A shader swap on a video mix: solo, one of its list on at a time.
struct ShaderSwap {
  std::vector<std::string> list;
  std::optional<std::string> running;
  bool operator==(const ShaderSwap&) const = default;
};
OVANTI_DESCRIBED(ShaderSwap)

// An input named after its channel, or a name and a channel.
struct NamedInput {
  std::string name;
  std::string channel;
  bool operator==(const NamedInput&) const = default;
};
OVANTI_DESCRIBED(NamedInput)

struct VideoInputSpec : std::variant<std::string, NamedInput> {
  using variant::variant;
  bool operator==(const VideoInputSpec&) const = default;
};
OVANTI_DESCRIBED(VideoInputSpec)

struct VideoMix {
  std::string name;
  std::vector<VideoSlot> inputs;
  std::vector<ShaderSlot> shaders;
  std::vector<ShaderSwap> swaps;
  std::optional<std::string> audio;

  // The look, or the input, of exactly this name.
  const ShaderSlot* slot(std::string_view look) const;
  ShaderSlot* slot(std::string_view look);
  const VideoSlot* input(std::string_view name) const;

  // Replaces one look's binds when every value names an input or an earlier
  // look; else the first refusal (keys in byte order), the mix unchanged. An
  // entry naming nothing ("") is dropped: that input binds by name.
  std::optional<std::string> set_bind(std::string_view look, const std::map<std::string, std::string>& bind);
  bool operator==(const VideoMix&) const = default;
};
OVANTI_DESCRIBED(VideoMix)


}  // namespace zelmor_api::shaders
