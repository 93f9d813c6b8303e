// The inspector's block for one chain of CLAP and VST3 plug-ins (an input's,
// Main's or an output's): a card per slot with its grip, bypass dot, name
// and status, editor, retry and remove buttons, its folded-out parameters
// and, while its editor is open, the learn and compare bar; "+ Add plugin"
// with the picker; the chain's delay. What it keeps lives on the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/bar.hpp"
#include "ovanti-zelmor/gui/side_panel/plugins/picker.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"

namespace zelmor::gui::plugins {

using zelmor_api::plugins::ChainPoint;

struct Effects {
  Picker picker;
  std::vector<PluginBar> bars;
  std::optional<std::string> expanded;
  std::optional<std::string> dragging;
  std::uint32_t drop_index = 0;
  bool picker_open = false;
  // One-shot asks from elsewhere in the window: open the picker, bring the
  // block into view.
  bool open_request = false;
  bool scroll_request = false;
  // Its picker is open or a parameter is being learned: the fold it sits
  // in stays open.
  bool busy() const;
};

// What the page lends the block besides the frame: its state, the last
// scan's catalogue and failures, and the controllers the hub last listed.
struct Host {
  Effects& effects;
  const std::vector<PluginInfo>& plugins;
  const std::vector<std::string>& failures;
  const Controllers& controllers;
};

// What heads one chain and whom its delay holds back.
struct Chain {
  std::string_view title;
  std::optional<std::string_view> note;
  ChainPoint point;
  std::string_view others;
};

// The chain at `chain.point` of the view's slots, in processing order.
std::vector<const PluginSlot*> chain_at(const std::vector<PluginSlot>& slots, const ChainPoint& point);
// The milliseconds the running slots of the chain add.
std::uint32_t delay_ms(const std::vector<const PluginSlot*>& chain);
// The grip's target position while dragged, `pitch` points a row.
std::uint32_t drop_at(float pointer_y, float list_top, std::size_t slots);

// Draws the block at the cursor of the current area and pushes its edits
// onto `frame.pending`.
void show(const Host& host, const frame::Frame& frame, const Chain& chain);

enum class Choice : std::uint8_t { open, closed, chosen };
struct PickerChoice {
  Choice choice = Choice::open;
  std::optional<PluginInfo> plugin;
};
// The picker as a modal over the screen, for one frame.
PickerChoice modal(Picker& picker, const std::vector<PluginInfo>& catalogue, const std::vector<std::string>& failures,
                   const kit::Palette& palette, std::vector<op::Op>& ops);

// Draws the bar in `strip` and pushes its edits.
void show_bar(PluginBar& bar, const PluginSlot& slot, const Controllers& controllers, kit::Rect strip,
              const kit::Palette& palette, std::vector<op::Op>& ops);

}  // namespace zelmor::gui::plugins
