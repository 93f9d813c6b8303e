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

std::string_view word(Layer layer) {
  return kWords[static_cast<std::size_t>(layer)];
}

void TakeLayers::set(Layer layer, std::string_view name) {
  std::string* entry = nullptr;
  switch (layer) {
    case Layer::inputs:
      entry = &inputs;
      break;
    case Layer::outputs:
      entry = &outputs;
      break;
    case Layer::routing:
      entry = &routing;
      break;
    case Layer::vibe:
      entry = &vibe;
      break;
    case Layer::mappings:
      entry = &mappings;
      break;
  }
  entry->assign(name);
}

}  // namespace zelmor_api::layers

// The descriptions from which JSON, TOML and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::layers {
using namespace ovanti_serial::declare;

constexpr auto describe(type<Layer>) {
  return enumeration<Layer>(
      "Layer", "One of the five layers (`layer` in every `layer_*` call).",
      value(Layer::inputs, "inputs", "What comes in: devices, app taps, cameras, controllers, peers."),
      value(Layer::outputs, "outputs", "Where it goes: speakers, NDI, windows, destinations."),
      value(Layer::routing, "routing",
            "What goes from which input to which mix and output, every audio\nchain on the way."),
      value(Layer::vibe, "vibe", "The looks, what it offers controllers, its tempo."),
      value(Layer::mappings, "mappings", "Which controller drives what."));
}
OVANTI_DEFINE(Layer)

constexpr auto describe(type<TakeLayers>) {
  return record<TakeLayers>(
      "TakeLayers",
      "Which document of each layer ran when a take started (`take.toml`'s\n`[layers]`, `TakeInfo.layers`): "
      "their files "
      "are in the take's\ndirectory, as they were live then (`inputs.toml`, `outputs.toml`,\n`routing.toml`, "
      "`vibe.toml`, `mappings/<controller>.toml`).",
      field("inputs", &TakeLayers::inputs, "").defaulted().omit_if_empty(),
      field("outputs", &TakeLayers::outputs, "").defaulted().omit_if_empty(),
      field("routing", &TakeLayers::routing, "").defaulted().omit_if_empty(),
      field("vibe", &TakeLayers::vibe, "").defaulted().omit_if_empty(),
      field("mappings", &TakeLayers::mappings, "").defaulted().omit_if_empty());
}
OVANTI_DEFINE(TakeLayers)

constexpr auto describe(type<TakeSwitch>) {
  return record<TakeSwitch>(
      "TakeSwitch",
      "A layer switch that landed while a take recorded (`take.toml`'s\n`[[switch]]`, `TakeInfo.switches`), "
      "on the "
      "take's clock.",
      field("t_us", &TakeSwitch::t_us, "When it landed, µs since the take's start.").defaulted(),
      field("layer", &TakeSwitch::layer, "").defaulted(),
      field("name", &TakeSwitch::name, "The document that ran from then on.").defaulted());
}
OVANTI_DEFINE(TakeSwitch)

}  // namespace zelmor_api::layers
