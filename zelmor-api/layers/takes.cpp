#include "zelmor-api/layers/takes.hpp"

#include <array>

namespace zelmor_api::layers {
namespace {
constexpr std::array<std::string_view, 5> kWords{"inputs", "outputs", "routing", "vibe", "mappings"};
}

std::optional<Layer> parse_layer(std::string_view text) {
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == text) return static_cast<Layer>(i);
  return std::nullopt;
}

std::string_view word(Layer layer) { return kWords[static_cast<std::size_t>(layer)]; }

void TakeLayers::set(Layer layer, std::string_view name) {
  std::string* entry = nullptr;
  switch (layer) {
    case Layer::inputs: entry = &inputs; break;
    case Layer::outputs: entry = &outputs; break;
    case Layer::routing: entry = &routing; break;
    case Layer::vibe: entry = &vibe; break;
    case Layer::mappings: entry = &mappings; break;
  }
  entry->assign(name);
}

}  // namespace zelmor_api::layers
