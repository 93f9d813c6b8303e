// The controllers this machine knows, each control's live state, a
// controller's whole mapping and this machine's setting for each controller;
// and the action catalogue a mapping editor picks from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api/control/mapping.hpp"

namespace zelmor_api::control {

// One control of a controller, live.
struct ControlLive {
  std::string control;
  std::string kind;
  std::optional<float> value;
  std::vector<std::string> actions;
  bool moving = false;
  bool waiting = false;
  std::vector<std::string> deaf;
  bool operator==(const ControlLive&) const = default;
};
OVANTI_DESCRIBED(ControlLive)

// A controller this machine knows: plugged in now, with a mapping saved, or
// an OSC input with a mapping file in the running set.
struct ControllerInfo {
  std::string name;
  std::string model;
  std::vector<std::string> ports;
  bool connected = false;
  std::optional<std::string> problem;
  bool default_ = false;
  std::optional<Encoders> encoders;
  std::vector<ControlLive> controls;
  bool operator==(const ControllerInfo&) const = default;
};
OVANTI_DESCRIBED(ControllerInfo)

// The answer to `list_controllers`.
struct ControllerList {
  std::vector<ControllerInfo> controllers;
  bool operator==(const ControllerList&) const = default;
};
OVANTI_DESCRIBED(ControllerList)

// A controller's whole mapping (`get_controller_mapping`).
struct ControllerMapping {
  std::string controller;
  std::string model;
  bool default_ = false;
  std::vector<MappingRow> rows;
  bool operator==(const ControllerMapping&) const = default;
};
OVANTI_DESCRIBED(ControllerMapping)

// This machine's settings for one controller: one `[[controller]]` table.
struct ControllerSetting {
  std::string name;
  std::optional<Encoders> encoders;
  bool operator==(const ControllerSetting&) const = default;
};
OVANTI_DESCRIBED(ControllerSetting)

// What kind of value an action takes.
enum class ActionKind : std::uint8_t { continuous, switch_, send, layer, swap };
OVANTI_DESCRIBED(ActionKind)

// One action a control can drive.
struct ActionInfo {
  std::string action;
  ActionKind kind = ActionKind::continuous;
  std::string what;
  bool operator==(const ActionInfo&) const = default;
};
OVANTI_DESCRIBED(ActionInfo)

// The answer to `list_actions`.
struct ActionList {
  std::vector<ActionInfo> actions;
  std::vector<std::string> deaf;
  bool operator==(const ActionList&) const = default;
};
OVANTI_DESCRIBED(ActionList)

// "/zelmor/local/knob/<name>": where a vibe knob's value is sent.
std::string knob_address(std::string_view knob);
// "/zelmor/local/surface/<surface>/<control>": one control of a surface.
std::string surface_address(std::string_view surface, std::string_view control);

}  // namespace zelmor_api::control
