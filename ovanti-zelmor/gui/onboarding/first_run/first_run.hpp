// The Mix tab's first-run states: while nothing comes in, the Inputs column
// offers the first-run tiles; while nothing goes out, the Outputs column asks
// "Where should sound go?" with this computer's output devices, each with a
// "Use" that makes Main play on it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/sheets/add/add.hpp"
#include "zelmor-api/monitor/devices.hpp"

namespace zelmor::gui::first_run {

// What the states keep from frame to frame on the page.
struct State {
  // The list asks go out once per page.
  bool asked_output_devices = false;
  bool asked_ndi_runtime = false;
  // Where the NDI notice goes this frame (its left top and width): under the
  // first state drawn. Emptied by `begin`.
  std::optional<std::pair<kit::Point, float>> ndi_at;
  // Where the tiles and the device rows were drawn this frame.
  std::vector<std::pair<add::AddKind, kit::Rect>> tiles;
  std::vector<std::pair<std::string, kit::Rect>> uses;
};

// The add sheet a state asks to open.
struct Open {
  add::Side side = add::Side::inputs;
  add::AddKind kind = add::AddKind::AudioDevice;
  bool operator==(const Open&) const = default;
};


// How many device rows show, and whether a "more" row follows, when `fit`
// rows have room.
std::pair<std::size_t, bool> shown_rows(std::size_t devices, std::size_t fit);
// The device rows that have room in `height` under a paragraph `paragraph`
// high: at least one.
std::size_t fitting_rows(float height, float paragraph);

// Starts the frame's states.
void begin(State& state);
// The tiles in the Inputs column (x0..x1 from `top`), with the NDI notice's
// place under them while the view has no inputs at all.
std::optional<Open> inputs(State& state, const frame::Frame& frame, float x0, float x1, float top);
// The card in the Outputs column (x0..x1, top..bottom); "Use" pushes its edit
// onto the frame's list.
std::optional<Open> outputs(State& state, const frame::Frame& frame,
                            std::span<const zelmor_api::monitor::OutputDevice> devices, float x0, float x1, float top,
                            float bottom);

}  // namespace zelmor::gui::first_run
