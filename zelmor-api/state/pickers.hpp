// The pickers' answers: apps whose sound can be tapped, audio devices an input
// can capture, game controllers plugged in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// One process that plays (or can play) audio.
struct AppInfo {
  std::string name;
  std::int32_t pid = 0;
  std::optional<std::string> bundle;
  bool playing = false;
  bool this_ = false;
  std::string source;
  bool operator==(const AppInfo&) const = default;
};
OVANTI_DESCRIBED(AppInfo)

// The answer to `list_apps`.
struct AppList {
  std::vector<AppInfo> apps;
  bool operator==(const AppList&) const = default;
};
OVANTI_DESCRIBED(AppList)

// One audio device an input can capture.
struct InputDevice {
  std::string name;
  bool inputs = false;
  bool default_output = false;
  std::uint16_t channels = 0;
  std::string uid;
  bool operator==(const InputDevice&) const = default;
};
OVANTI_DESCRIBED(InputDevice)

// The answer to `list_input_devices`.
struct InputDevices {
  std::vector<InputDevice> devices;
  bool operator==(const InputDevices&) const = default;
};
OVANTI_DESCRIBED(InputDevices)

// One game controller plugged in.
struct PadInfo {
  std::string name;
  std::string controller;
  bool added = false;
  bool open = false;
  bool operator==(const PadInfo&) const = default;
};
OVANTI_DESCRIBED(PadInfo)

// The answer to `list_pads`.
struct PadList {
  std::vector<PadInfo> pads;
  bool operator==(const PadList&) const = default;
};
OVANTI_DESCRIBED(PadList)

}  // namespace zelmor_api::state
