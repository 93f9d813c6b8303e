// One edit of a layer's document, and what a vibe offers the machine's
// controller mappings by name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/shaders/looks.hpp"

namespace zelmor_api::layers {

// What kind of thing a vibe offers.
enum class OfferKind : std::uint8_t { knob, vibe };
OVANTI_DESCRIBED(OfferKind)

// A knob (`knob/<name>`) or a vibe action (`vibe/<name>`) a vibe offers.
struct VibeOffer {
  std::string name;
  OfferKind kind = OfferKind::knob;
  std::optional<std::string> to;
  bool operator==(const VibeOffer&) const = default;
};
OVANTI_DESCRIBED(VibeOffer)

namespace edit {
struct Tempo {
  std::optional<double> tempo;
  std::optional<double> quantum;
  bool operator==(const Tempo&) const = default;
};
OVANTI_DESCRIBED(Tempo)
struct Offers {
  std::vector<VibeOffer> offers;
  bool operator==(const Offers&) const = default;
};
OVANTI_DESCRIBED(Offers)
struct AddShader {
  std::string mix;
  std::string file;
  std::optional<std::string> slot;
  std::optional<std::uint32_t> index;
  bool operator==(const AddShader&) const = default;
};
OVANTI_DESCRIBED(AddShader)
struct RemoveShader {
  std::string mix;
  std::string slot;
  bool operator==(const RemoveShader&) const = default;
};
OVANTI_DESCRIBED(RemoveShader)
struct MoveShader {
  std::string mix;
  std::string slot;
  std::uint32_t index = 0;
  bool operator==(const MoveShader&) const = default;
};
OVANTI_DESCRIBED(MoveShader)
struct ShaderParam {
  std::string mix;
  std::string slot;
  std::string param;
  std::optional<float> value;
  bool operator==(const ShaderParam&) const = default;
};
OVANTI_DESCRIBED(ShaderParam)
struct ShaderParamSource {
  std::string mix;
  std::string slot;
  std::string param;
  shaders::ParamSource source;
  bool operator==(const ShaderParamSource&) const = default;
};
OVANTI_DESCRIBED(ShaderParamSource)
struct ShaderParamLevel {
  std::string mix;
  std::string slot;
  std::string param;
  std::optional<std::array<float, 2>> range;
  std::optional<std::uint32_t> smooth_ms;
  bool operator==(const ShaderParamLevel&) const = default;
};
OVANTI_DESCRIBED(ShaderParamLevel)
struct ShaderAmount {
  std::string mix;
  std::string slot;
  float amount = 0;
  bool operator==(const ShaderAmount&) const = default;
};
OVANTI_DESCRIBED(ShaderAmount)
struct ShaderBind {
  std::string mix;
  std::string slot;
  std::map<std::string, std::string> bind;
  bool operator==(const ShaderBind&) const = default;
};
OVANTI_DESCRIBED(ShaderBind)
}  // namespace edit

// One edit of a layer's document (`layer_edit`); every one today is the vibe's.
struct LayerEdit : std::variant<edit::Tempo, edit::Offers, edit::AddShader, edit::RemoveShader,
                                edit::MoveShader, edit::ShaderParam, edit::ShaderParamSource,
                                edit::ShaderParamLevel, edit::ShaderAmount, edit::ShaderBind> {
  using variant::variant;
  bool operator==(const LayerEdit&) const = default;
};
OVANTI_DESCRIBED(LayerEdit)

}  // namespace zelmor_api::layers
