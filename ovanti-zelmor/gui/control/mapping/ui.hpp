// The mapping editor on the Control tab: the chosen controller's head (whose
// mapping plays, where it is saved, back to the default, how encoders send),
// the list of its lines with their live positions, targets and lights, and
// the target panel beside it. Every edit leaves as one `SetControllerMapping`
// carrying the controller's whole new list of rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/control/mapping/model.hpp"
#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"
#include "zelmor-api/control/controllers.hpp"

struct ImDrawList;

namespace zelmor::gui::mapping {

using zelmor_api::control::ControllerMapping;
using Marks = std::vector<std::pair<std::string, kit::Rect>>;

struct MappingUi {
  std::optional<std::uint64_t> mapping_asked;
  std::optional<std::uint64_t> actions_asked;
  std::optional<std::pair<int, float>> range_drag;
  std::string search;
  std::string set_name;
  std::vector<op::Op> queued;
  Marks ids;
  std::optional<std::string> controller;
  std::optional<std::string> selected;
  std::optional<std::string> notice;
  std::optional<std::string> folder;
  // (the action it was opened for, the text typed).
  std::optional<std::pair<std::string, std::string>> address_edit;
  std::size_t target_index = 0;
  OneByOne one_by_one;
  float scroll = 0;
  bool finding = false;
  bool adding = false;
  std::optional<Family> family;
  // The address field had the keyboard in the last frame.
  bool address_active = false;
  // The hub's last refusal already taken into `notice`.
  std::optional<std::string> refusal_seen;

  void show(const std::string& name);
  // The rows shown for `c`: its fetched mapping's, else stand-ins made from
  // its live controls.
  Rows rows(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping) const;
  // Whether `mapping` is the shown controller's, so edits can be offered.
  static bool owned(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping);
  // Takes in a refusal of the hub that was not seen yet.
  void heard(const std::optional<std::string>& refusal);
};

// The controller list and the action list asked for on their timers.
void poll_controllers(MappingUi& m, std::optional<std::uint64_t>& controllers_asked,
                      std::span<const ControllerInfo> controllers, std::uint64_t now, std::vector<op::Op>& pending);

// The whole editor of one controller: the list in `list`, the panel in
// `panel` when there is a selected line.
struct Editor {
  const ControllerInfo& controller;
  const std::optional<ControllerMapping>& mapping;
  const std::vector<Section>& sections;
  const Names& names;
  const Rows& rows;
};
void mapping_list(MappingUi& m, const frame::Frame& f, kit::Rect area, const Editor& e);
void target_panel(MappingUi& m, const frame::Frame& f, kit::Rect panel, const Editor& e, const Line& line);

// The line the panel edits: the selected one, else the first; none without
// lines.
const Line* focused(const std::vector<Section>& sections, const std::optional<std::string>& selected);
// While finding, the first line with a moving control.
const Line* moving_line(const std::vector<Section>& sections, const ControllerInfo& controller);

// Whether the model's default plays: the fetched mapping says so when it
// is this controller's, else the controller's own record.
bool plays_default(const ControllerInfo& c, const std::optional<ControllerMapping>& mapping);
// The head's note: whose mapping plays and where it is saved.
std::string head_note(const MappingUi& m, const ControllerInfo& c, const std::optional<ControllerMapping>& mapping);

void chip(ImDrawList* p, kit::Rect rect, const std::vector<std::string>& words, std::optional<kit::Rgba> outline,
          float right_inset);
float chip_w(const std::vector<std::string>& words, bool with_mark);

}  // namespace zelmor::gui::mapping
