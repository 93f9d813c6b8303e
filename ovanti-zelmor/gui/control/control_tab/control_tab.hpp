// The Control tab: the controllers the hub knows with their live dots and
// mapping counts, the MIDI ports and game pads that could be added, the
// MIDI and pad inputs, and the chosen controller's mapping beside them. It
// asks for its lists by pushing edits; the answers come back through the
// application object.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/control/mapping/ui.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/sheets/add/add.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/state/midi.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::gui::control_tab {

using zelmor_api::control::ControllerInfo;
using zelmor_api::control::ControllerMapping;
using zelmor_api::control::MappingRow;
using Marks = std::vector<std::pair<std::string, kit::Rect>>;

using mapping::MappingUi;

// What the tab was handed of the hub's answers.
struct Heard {
  std::span<const ControllerInfo> controllers;
  const std::optional<ControllerMapping>& mapping;
  const zelmor_api::state::MidiInputs& midi_inputs;
  const zelmor_api::state::PadList& pads;
  const zelmor_api::control::ActionList& actions;
  // Why the last list failed; shown on the tab's line.
  const std::optional<std::string>& problem;
  // Why the hub refused the last mapping edit.
  const std::optional<std::string>& refusal;
};

// A MIDI port or a game pad that could be added.
enum class AddKind : std::uint8_t { controller, midi_controller, gamepad };
struct Candidate {
  std::string key;
  std::string name;
  AddKind kind = AddKind::midi_controller;
  kind::Kind icon = kind::Kind::Midi;
  // The name the hub keeps it by: what adding it reads back.
  std::string id;
};
std::vector<Candidate> candidates(const zelmor_api::state::MidiInputs& midi, const zelmor_api::state::PadList& pads);


// The Control tab's own state.
struct Control {
  MappingUi mapping;
  std::optional<std::uint64_t> controllers_asked;
  Marks controller_rows;
  Marks input_rows;
  kit::Rect add_controller_rect;
};

// The words under a controller: its problem, its mapping count, or unplugged.
struct Status {
  std::string words;
  bool problem = false;
};
Status status(const ControllerInfo& controller, const std::optional<ControllerMapping>& mapping);
// The controller to show: the chosen one, else the first.
const ControllerInfo* chosen(std::span<const ControllerInfo> controllers, const MappingUi& mapping);

// The lists asked for on their timers, and the shown controller's mapping
// until it came and then every second.
void poll(Control& c, std::span<const ControllerInfo> controllers, const std::optional<ControllerMapping>& mapping,
          std::uint64_t now, std::vector<op::Op>& pending);

// What a click on the tab asks of the page.
struct Clicked {
  // The input to select on the Mix tab.
  std::optional<std::string> input;
  bool open_add = false;
  std::optional<gui::add::AddRequest> add;
};
// Draws the tab's body into `f.rect`; a click that leads to the Mix tab
// sets `tab`.
Clicked body(Control& c, const frame::Frame& f, const Heard& heard, frame::Tab& tab);

}  // namespace zelmor::gui::control_tab
