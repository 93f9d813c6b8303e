// The learn and compare bar of a slot whose editor is open: what it keeps,
// the pure steps learning rests on (which control moved, the rows a learned
// mapping writes, which controls drive a slot's parameters and their words)
// and the per-frame upkeep that pushes its edits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/control/mapping.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::gui::plugins {

using zelmor_api::control::ControllerInfo;
using zelmor_api::control::MappingRow;
using zelmor_api::plugins::PluginSlot;
using Controllers = std::vector<ControllerInfo>;

namespace bar {

// (controller, control, its reading when the wait began).
struct Seen {
  std::string controller;
  std::string control;
  std::optional<float> value;
  bool operator==(const Seen&) const = default;
};
using Snapshot = std::vector<Seen>;
Snapshot snapshot(std::span<const ControllerInfo> controllers);

struct Moved {
  std::string controller;
  std::string control;
  MappingRow row;
  bool operator==(const Moved&) const = default;
};
// The first control of a connected controller that moved since `before`,
// with the row that makes it drive `action`.
std::optional<Moved> moved(const Snapshot& before, std::span<const ControllerInfo> controllers,
                           std::string_view action);
// `rows` without the row on the new row's control, then the new row.
std::vector<MappingRow> learned_rows(std::span<const MappingRow> rows, const MappingRow& row);

struct Mapped {
  std::string controller;
  std::uint32_t param = 0;
  std::string control;
  bool operator==(const Mapped&) const = default;
};
// Every control that drives a parameter of `slot`, on any controller.
std::vector<Mapped> mapped(std::string_view slot, std::span<const ControllerInfo> controllers);
// "plugin/{slot}/{id}"
std::string action(std::string_view slot, std::uint32_t param);

std::string controller_word(const ControllerInfo& controller);
// "LCXL K13", "Midi Fighter Twister Encoder 10", …
std::string control_word(const ControllerInfo& controller, std::string_view control);

}  // namespace bar

struct PluginBar {
  // The slot's touch as last seen: not yet seen, none, or some.
  enum class Seen : std::uint8_t { not_yet, none, some };

  std::optional<std::uint64_t> polled_at;
  Seen touch_seen = Seen::not_yet;
  std::uint64_t touch_count = 0;
  std::string slot;
  bar::Snapshot snapshot;
  std::optional<std::pair<std::string, std::string>> learned;
  std::optional<std::vector<std::pair<std::uint32_t, double>>> stored;
  bool on_b = false;
  bool waiting = false;
  std::uint32_t touched_param = 0;
  bool armed = false;

  explicit PluginBar(std::string name) : slot(std::move(name)) {}

  void update(const PluginSlot& s, const Controllers& controllers, std::uint64_t now, std::vector<op::Op>& ops);
  // A new touch in the plug-in's own editor starts a wait while armed.
  void editor_touch(const PluginSlot& s, const Controllers& controllers);
  // Starts (or restarts) the wait on `param` with a fresh snapshot.
  void wait_on(std::uint32_t param, const Controllers& controllers);
  std::optional<op::Op> watch(const Controllers& controllers);
  // The A/B compare: the edits that bring back the other setting, as one
  // gesture, or none.
  std::vector<op::Op> switch_side(const PluginSlot& s);
  bool operator==(const PluginBar&) const = default;
};

}  // namespace zelmor::gui::plugins
