// The five layers, and which document of each a take ran.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::layers {

enum class Layer : std::uint8_t { inputs, outputs, routing, vibe, mappings };
OVANTI_DESCRIBED(Layer)

// The layer whose word the text is, exactly; none for any other text.
std::optional<Layer> parse_layer(std::string_view text);
// A layer as messages name it: its word.
std::string_view word(Layer layer);

// Which document of each layer ran when a take started; empty: not recorded.
struct TakeLayers {
  std::string inputs;
  std::string outputs;
  std::string routing;
  std::string vibe;
  std::string mappings;

  // Replaces one layer's entry; an empty text leaves it unrecorded.
  void set(Layer layer, std::string_view name);
  bool operator==(const TakeLayers&) const = default;
};
OVANTI_DESCRIBED(TakeLayers)

// One layer switch that landed while a take recorded, on the take's clock.
struct TakeSwitch {
  std::uint64_t t_us = 0;
  Layer layer = Layer::vibe;
  std::string name;
  bool operator==(const TakeSwitch&) const = default;
};
OVANTI_DESCRIBED(TakeSwitch)

}  // namespace zelmor_api::layers
