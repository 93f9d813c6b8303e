// The control plane's edited documents as one value, `Doc`, and the
// reversible operations on it, `DocOp`, on which undo, redo and the history
// tree rest. A `Doc` holds every part an edit can change in the form in which
// that part is saved; the store captures one before and after each edit, and
// `diff` (diff.hpp) turns the two into operations.
//
// Operations carry whole elements and positions, never references into a
// document, so each one inverts and applies on its own. Plug-in states are
// immutable and shared between documents and operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/inputs/channel.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/control/mapping.hpp"
#include "zelmor-api/history/history.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/shaders/outputs.hpp"

namespace zelmor::documents {

using config::DestConfig;
using inputs::InputChannel;
using routing::MixSlots;
using zelmor_api::history::Author;
using zelmor_api::plugins::ChainPoint;
using zelmor_api::plugins::PluginInfo;
using zelmor_api::shaders::VideoOutput;

// One channel's linear gain into `main`. A NaN gain equals nothing.
struct Gain {
  std::string channel;
  float gain = 1.0F;
  bool operator==(const Gain&) const = default;
};

// What restores a plug-in instance: its saved bytes and the values they were
// taken at (none when the bytes came from the slot's kept state).
struct PluginState {
  std::string bytes;
  std::vector<std::pair<std::uint32_t, double>> values;
  bool operator==(const PluginState&) const = default;
};
using SharedState = std::shared_ptr<const PluginState>;

// One plug-in slot as the document holds it. Equality leaves out `texts`,
// `settled_ids` and `state`: a plug-in that reports other texts or other
// state bytes for the same values is the same slot.
struct PluginItem {
  std::string name;
  ChainPoint point;
  PluginInfo info;
  std::vector<std::pair<std::uint32_t, double>> values;
  std::vector<std::pair<std::uint32_t, std::optional<std::string>>> texts;
  std::vector<std::uint32_t> settled_ids;
  SharedState state;
  bool bypass = false;
  bool operator==(const PluginItem& other) const;
};

// How a replayed audio channel plays: beside the live channel of its name,
// or in its place.
enum class Route : std::uint8_t { mix, swap };

// One channel of a replay hub: the take, the channel's settings (its key
// held as none), its linear gain into `main` and its route (none for a
// channel that is not audio).
struct Replayed {
  std::string take;
  InputChannel channel;
  float gain = 1.0F;
  std::optional<Route> route;
  bool operator==(const Replayed&) const = default;
};

// The saved mapping of one controller input.
struct Saved {
  std::string input;
  std::string model;
  std::vector<zelmor_api::control::MappingRow> rows;
  bool operator==(const Saved&) const = default;
};

// The looks of one video mix.
struct MixLooks {
  std::string mix;
  std::vector<vibes::VibeLook> looks;
  bool operator==(const MixLooks&) const = default;
};

// The settings restored only as a whole.
struct Settings {
  std::map<std::string, bool> follow_music;
  std::optional<std::vector<std::string>> input_filter;
  std::optional<std::vector<inputs::Rewrite>> input_rewrite;
  std::map<std::string, float> replays_gains;
  mixes::Crossings crossings;
  vibes::Vibe vibe;
  std::string vibe_text;
  routing::Routing routing;
  std::string routing_text;
  std::set<std::string> removed_dests;
  config::FoldersConfig folders;
  std::vector<std::string> set_vibes;
  std::vector<config::ControllerSetting> controllers;
  std::optional<std::uint32_t> sample_rate;
  std::uint32_t signal_delay_ms = 0;
  std::uint32_t td_round_trip_ms = 0;
  bool operator==(const Settings&) const = default;
};

// One edit of a keyed list. `at` is a position in the list as the
// operations before this one left it.
template <class T>
struct Edit {
  struct Insert {
    std::size_t at = 0;
    T item;
    bool operator==(const Insert&) const = default;
  };
  struct Remove {
    std::size_t at = 0;
    T item;
    bool operator==(const Remove&) const = default;
  };
  struct Change {
    std::size_t at = 0;
    T old;
    T next;
    bool operator==(const Change&) const = default;
  };
  std::variant<Insert, Remove, Change> edit;

  static Edit insert(std::size_t at, T item) { return {Insert{at, std::move(item)}}; }
  static Edit remove(std::size_t at, T item) { return {Remove{at, std::move(item)}}; }
  static Edit change(std::size_t at, T old, T next) { return {Change{at, std::move(old), std::move(next)}}; }

  // An insert beyond the end appends; a removal or change beyond it does
  // nothing. The element in place is never compared with the payload.
  void apply(std::vector<T>& list) const;
  Edit invert() const;
  bool operator==(const Edit&) const = default;
};

// A map entry from one optional value to another (replay routes, vibe and
// routing texts); `Tag` keeps the three kinds apart.
template <class V, int Tag>
struct Entry {
  std::string name;
  std::optional<V> old;
  std::optional<V> next;
  void apply(std::map<std::string, V>& map) const;
  Entry invert() const { return {name, next, old}; }
  bool operator==(const Entry&) const = default;
};
using ReplaysOp = Entry<Replayed, 0>;
using VibeTextOp = Entry<std::string, 1>;
using RoutingTextOp = Entry<std::string, 2>;

// The settings from one whole block to another. The blocks are immutable,
// so sharing them between copies of the operation is copying them.
struct SettingsOp {
  std::shared_ptr<const Settings> old;
  std::shared_ptr<const Settings> next;
  bool operator==(const SettingsOp& other) const;
};

// One reversible operation on one part of a `Doc`, its alternatives in the
// order of the parts.
struct DocOp {
  std::variant<Edit<InputChannel>, Edit<Gain>, Edit<DestConfig>, Edit<PluginItem>, ReplaysOp, SettingsOp,
               Edit<Saved>, VibeTextOp, RoutingTextOp, Edit<MixLooks>, Edit<MixSlots>, Edit<VideoOutput>>
      op;

  // The operation that undoes this one; this one stays as it is.
  DocOp invert() const;
  bool operator==(const DocOp&) const = default;
};

// The edited documents, each list in the store's order with unique keys.
struct Doc {
  std::vector<InputChannel> inputs;
  std::vector<Gain> gains;
  std::vector<DestConfig> dests;
  std::vector<PluginItem> plugins;
  std::map<std::string, Replayed> replays;
  Settings settings;
  std::vector<Saved> mappings;
  std::map<std::string, std::string> vibe_texts;
  std::map<std::string, std::string> routing_texts;
  std::vector<MixLooks> looks;
  std::vector<MixSlots> slots;
  std::vector<VideoOutput> video_outputs;

  // Carries out one operation in place; never fails.
  void apply(const DocOp& op);
  bool operator==(const Doc&) const = default;
};

// The names of the documents in force, which every history entry records.
struct Running {
  std::string vibe;
  std::string routing;
  std::string mappings;
  std::string inputs;
  std::string outputs;
};

// The content of one history entry.
struct HubTx {
  std::string label;
  std::string vibe;
  std::string routing;
  std::string mappings;
  std::optional<std::string> inputs;
  std::optional<std::string> outputs;
  std::vector<DocOp> ops;
  bool named_vibe = false;
  bool touches_vibe = false;
  Author author = Author::hub;
};

// What the undo tree keeps: a `HubTx` seen through the tree's interface.
struct Step {
  HubTx tx;
  std::string_view label() const { return tx.label; }
  const std::vector<DocOp>& ops() const { return tx.ops; }
};

// ---- the capture of plug-in slots ----

// What the capture of one slot needs beside the slot's record.
struct SlotCapture {
  // The bytes a slot that is not ready keeps.
  std::optional<std::string> kept_bytes;
  // The slot's current state, shared.
  SharedState current;
  // Whether the parameter's text waits to be asked anew.
  std::function<bool(std::uint32_t id)> text_waiting;
  // A parameter left out of the capture: a meter's reading is no setting to undo.
  std::function<bool(std::uint32_t id)> left_out;
  // With plug-in state asked for and a host: the running instance's state,
  // or nothing when it cannot give one.
  std::function<std::optional<std::string>()> save_state;
};

PluginItem capture_plugin(const zelmor_api::plugins::PluginSlot& slot, const SlotCapture& with);

}  // namespace zelmor::documents
