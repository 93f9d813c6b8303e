// A look on a video mix's chain: its shader, amount, parameter settings and
// image binds, what drives each parameter, and the functions on them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api-drives/drives.hpp"

namespace zelmor_api::shaders {

// An amount whose magnitude is below this counts as 0: the look is off.
inline constexpr float OFF_BELOW = 1.0f / 256.0f;

// One parameter's setting on a look.
struct ShaderParam {
  std::string name;
  std::optional<float> value;
  ParamSource source;
  std::optional<std::array<float, 2>> range;
  std::optional<std::uint32_t> smooth_ms;
  std::optional<float> live;

  // Holds nothing of its own: no value, driven by `fixed`, no level shaping
  // (`live` is playing state and does not count).
  bool is_default() const { return !value && source.is_fixed() && !range && !smooth_ms; }
  bool operator==(const ShaderParam&) const = default;
};
OVANTI_DESCRIBED(ShaderParam)

// One look in a chain: a shader and its amount.
struct ShaderSlot {
  std::string name;
  std::string file;
  std::vector<ShaderParam> params;
  float amount = 1.0f;
  std::map<std::string, std::string> bind;
  std::optional<float> live_amount;

  // How many settings are driven by the level of exactly this audio mix.
  std::size_t levels_of(std::string_view mix) const;
  // Every drive on that mix's level becomes a drive on no mix, as when the
  // mix is removed.
  void silence_levels(std::string_view mix);
  bool operator==(const ShaderSlot&) const = default;
};
OVANTI_DESCRIBED(ShaderSlot)

// One of a look's image inputs and what it reads.
struct ImageReads {
  std::string name;
  std::string reads;
  bool operator==(const ImageReads&) const = default;
};
OVANTI_DESCRIBED(ImageReads)

// A pass, timed.
struct PassTime {
  float ms = 0;
  bool gpu = false;
  bool operator==(const PassTime&) const = default;
};
OVANTI_DESCRIBED(PassTime)

// The amount when it is finite and in 0..=1, else the refusal.
std::expected<float, std::string> check_amount(float amount);

// The last component of a path, after its last "/" or "\".
std::string_view file_name(std::string_view path);

// The note on a look's card naming the settings its shader does not declare;
// none when there are none.
std::optional<std::string> unknown_words(std::string_view path, const std::vector<ShaderParam>& unknown);

}  // namespace zelmor_api::shaders
