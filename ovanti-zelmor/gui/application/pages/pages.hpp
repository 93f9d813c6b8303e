// What the pages keep of the edits' answers and results, which the
// application object writes and the pages read: the error lines, the selection, the lists the pages ask
// for and the answers the settings and the add sheet are handed. The edits
// write here; nothing here draws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/fetch/fetch.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/video/shaders_tab/tab.hpp"
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::pages {

namespace za = zelmor_api;
// A text shown under the control an edit came from; empty when all is well.
using Line = std::optional<std::string>;
template <typename T>
using Outcome = fetch::Outcome<T>;
using shaders_tab::ShadersTab;

// The main page's error lines; `status` repeats the one of the selection.
struct Lines {
  Line main, output, mix, vibe, look, takes, status;
  bool operator==(const Lines&) const = default;
};

// An edit the page waits to see carried out.
struct PendingOp {
  std::string label;
  op::Op op;
  bool confirmed = false;
  // The hub's history position once confirmed.
  std::uint64_t at = 0;
};

// The lists the pages ask for that the state does not carry.
struct Lists {
  za::state::AppList apps;
  za::state::MidiInputs midi_inputs;
  za::state::PadList pads;
  za::video::VideoSources video_sources;
  za::state::MidiOutputs midi_outputs;
  std::vector<za::monitor::OutputDevice> output_devices;
  // The state's input devices, as the window last read them.
  std::vector<za::state::InputDevice> input_devices;
  std::optional<za::video::NdiRuntime> ndi;
  std::vector<za::control::ControllerInfo> controllers;
  za::control::ActionList actions;
  std::optional<za::control::ControllerMapping> mapping;
  Line mapping_error;
  // Why the Control tab's last list failed; the last answers stay.
  Line control_error;
  std::vector<za::plugins::PluginInfo> plugins;
  std::vector<std::string> scan_failures;
  std::optional<za::state::FilterPreview> preview;
};

// The settings pages.
using Settings = settings::Settings;

// The routing sheet.
struct Routing {
  bool open = false;
  Line error;
};

}  // namespace zelmor::gui::pages
