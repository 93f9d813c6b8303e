// Each layer's running document as clients see it, and the answers of the
// layer operations: libraries, loads, saves and switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/layers/takes.hpp"

namespace zelmor_api::layers {

enum class LayerOrigin : std::uint8_t { file, shipped };
OVANTI_DESCRIBED(LayerOrigin)

// A name a layer's document uses that does not resolve here.
struct MissingName {
  std::string kind;
  std::string name;
  bool operator==(const MissingName&) const = default;
};
OVANTI_DESCRIBED(MissingName)

// A document open beside the running one.
struct OpenDoc {
  std::string name;
  bool dirty = false;
  bool autosave = false;
  bool locked = false;
  bool operator==(const OpenDoc&) const = default;
};
OVANTI_DESCRIBED(OpenDoc)

// A switch armed for a beat or a bar, or waiting for its document.
struct PendingSwitch {
  std::string name;
  std::uint64_t at_us = 0;
  std::optional<double> at_beat;
  bool preparing = false;
  bool operator==(const PendingSwitch&) const = default;
};
OVANTI_DESCRIBED(PendingSwitch)

// One layer's running document, as state.
struct LayerState {
  std::string current;
  LayerOrigin origin = LayerOrigin::shipped;
  bool autosave = false;
  bool locked = false;
  bool dirty = false;
  std::vector<MissingName> missing;
  std::optional<PendingSwitch> pending;
  std::optional<std::string> failed;
  std::vector<OpenDoc> open;
  std::vector<std::string> set;
  bool operator==(const LayerState&) const = default;
};
OVANTI_DESCRIBED(LayerState)

// Every layer's running document.
struct Layers {
  LayerState routing;
  LayerState vibe;
  LayerState mappings;
  LayerState inputs;
  LayerState outputs;

  const LayerState& of(Layer layer) const;
  bool operator==(const Layers&) const = default;
};
OVANTI_DESCRIBED(Layers)

// When a switch takes effect.
enum class SwitchAt : std::uint8_t { now, next_beat, next_bar };
OVANTI_DESCRIBED(SwitchAt)

// What an inputs or outputs switch does to one input or output.
enum class LayerChangeKind : std::uint8_t { unchanged, changed, reopened, opened, closed };
OVANTI_DESCRIBED(LayerChangeKind)

struct LayerChange {
  std::string kind;
  std::string name;
  LayerChangeKind change = LayerChangeKind::unchanged;
  std::optional<std::string> from;
  std::optional<std::string> to;
  std::string what;
  bool operator==(const LayerChange&) const = default;
};
OVANTI_DESCRIBED(LayerChange)

struct LayerSwitch {
  std::string name;
  std::uint64_t at_us = 0;
  std::optional<double> at_beat;
  bool now = false;
  std::optional<std::string> reason;
  bool preparing = false;
  std::vector<LayerChange> changes;
  std::vector<std::string> skipped;
  bool operator==(const LayerSwitch&) const = default;
};
OVANTI_DESCRIBED(LayerSwitch)

// One layer document on disk.
struct LayerInfo {
  std::string name;
  std::uint32_t format = 0;
  bool locked = false;
  bool program = false;
  bool open = false;
  bool dirty = false;
  std::uint64_t modified_unix_ms = 0;
  std::optional<std::string> error;
  bool operator==(const LayerInfo&) const = default;
};
OVANTI_DESCRIBED(LayerInfo)

struct LayerList {
  Layer layer = Layer::vibe;
  std::optional<std::string> dir;
  std::string current;
  std::vector<LayerInfo> files;
  bool operator==(const LayerList&) const = default;
};
OVANTI_DESCRIBED(LayerList)

struct LayerLists {
  std::vector<LayerList> layers;
  bool operator==(const LayerLists&) const = default;
};
OVANTI_DESCRIBED(LayerLists)

struct LayerSaved {
  std::string name;
  std::string path;
  bool operator==(const LayerSaved&) const = default;
};
OVANTI_DESCRIBED(LayerSaved)

struct LayerReport {
  std::string name;
  std::uint32_t format = 0;
  std::vector<MissingName> missing;
  std::vector<std::string> warnings;
  bool read_only = false;
  std::vector<LayerChange> changes;
  bool operator==(const LayerReport&) const = default;
};
OVANTI_DESCRIBED(LayerReport)

}  // namespace zelmor_api::layers
