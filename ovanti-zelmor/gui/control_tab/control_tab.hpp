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

#include "ovanti-zelmor/gui/add/add.hpp"
#include "ovanti-zelmor/gui/frame/frame.hpp"
#include "ovanti-zelmor/gui/kind/kind.hpp"
#include "ovanti-zelmor/gui/kit/geometry.hpp"
#include "ovanti-zelmor/gui/op/op.hpp"
#include "ovanti-zelmor/gui/view/view.hpp"
#include "zelmor-api/control/controllers.hpp"
#include "zelmor-api/state/midi.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::gui::control_tab {

using zelmor_api::control::ControllerInfo;
using zelmor_api::control::ControllerMapping;
using zelmor_api::control::MappingRow;
using Marks = std::vector<std::pair<std::string, kit::Rect>>;

namespace mapping {
// The name a controller's model is shown by.
std::string model_name(std::string_view model);
// One line of the mapping editor: a control and what it drives.
struct Line {
  std::string name;
  bool moving = false;
  std::vector<std::string> targets;
};
std::vector<Line> sections(const ControllerInfo& controller, std::span<const MappingRow> rows);
// The action names the editor offers.
struct Names {
  std::vector<std::string> actions;
  static Names make(std::span<const zelmor_api::control::ActionInfo> actions, const view::View& view);
};
}  // namespace mapping

// The mapping editor's state.
struct MappingUi {
  std::optional<std::string> chosen;
  // The controller whose mapping is loaded, and its row count.
  std::optional<std::string> loaded;
  std::size_t loaded_rows = 0;
  bool requested = false;
  std::uint64_t requested_at = 0;
  bool actions_requested = false;
  std::uint64_t actions_at = 0;
  std::optional<std::string> focus;
  std::size_t target = 0;
  bool follow = false;
  Marks marks;
  std::string folder;
  std::optional<std::string> folder_override;

  void show(const std::string& name);
  // Takes in the mapping the hub answered.
  void loaded_mapping(const std::optional<ControllerMapping>& mapping);
  // The loaded mapping's rows when they are this controller's.
  std::span<const MappingRow> rows(const ControllerInfo& controller,
                                   const std::optional<ControllerMapping>& mapping) const;
};

// What the tab was handed of the hub's answers.
struct Heard {
  std::span<const ControllerInfo> controllers;
  const std::optional<ControllerMapping>& mapping;
  const zelmor_api::state::MidiInputs& midi_inputs;
  const zelmor_api::state::PadList& pads;
  std::span<const zelmor_api::control::ActionInfo> actions;
  // Why the last list failed; shown on the tab's line.
  const std::optional<std::string>& problem;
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

// The kit kind of an input row: Midi, Gamepad or another.
kind::Kind input_icon(const view::ChannelRow& row);
// The words under a controller: its problem, its mapping count, or unplugged.
struct Status {
  std::string words;
  bool problem = false;
};
Status status(const ControllerInfo& controller, const MappingUi& mapping);
// The controller to show: the chosen one, else the first.
const ControllerInfo* chosen(std::span<const ControllerInfo> controllers, const MappingUi& mapping);

// The lists asked for on their timers, and the chosen controller's mapping.
void poll(Control& c, std::span<const ControllerInfo> controllers, std::uint64_t now, std::vector<op::Op>& pending);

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
