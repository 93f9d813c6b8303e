// The video mix inspector's block of looks: its heading, one card per look,
// the depth model's row, the add row and panel, files dropped on the window,
// the reload hint, the controller learn and the floating drive editor of one
// parameter. It draws once a frame and pushes its edits onto the frame's ops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/shaders/shaders.hpp"

namespace zelmor::gui::inspector::shaders {

// What the block reads besides the view: the controllers as last listed,
// the frame's clock and the files dropped on the window this frame.
struct Context {
  const view::View& view;
  std::span<const zelmor_api::control::ControllerInfo> controllers;
  std::uint64_t now = 0;
  std::span<const std::filesystem::path> drops;
};

struct CardOutcome {
  bool drive_open = false;
  float anchor_y = 0;
  bool held = false;
};

// One look's card at the cursor, the full width of the area.
CardOutcome card(std::string_view mix, std::size_t index, const gui::shaders::Look& look, float chain_top,
                 const gui::shaders::Chain& chain, const Context& ctx, gui::shaders::Shaders& state,
                 const kit::Palette& palette, std::vector<op::Op>& ops);

// The drive editor in `rect`; false when its close button was clicked.
bool drive(kit::Rect rect, std::string_view mix, const zelmor_api::shaders::ShaderStatus& look,
           const zelmor_api::shaders::ShaderParamStatus& param,
           const zelmor_api::shaders::ShaderParam& setting, std::string_view audio,
           std::span<const zelmor_api::control::ControllerInfo> controllers, gui::shaders::Shaders& state,
           const kit::Palette& palette, std::vector<op::Op>& ops, Outcome& outcome);

// The whole block at the cursor.
void show(std::string_view mix, const Context& ctx, gui::shaders::Shaders& state, const kit::Palette& palette,
          std::vector<op::Op>& ops, Outcome& outcome);

}  // namespace zelmor::gui::inspector::shaders
