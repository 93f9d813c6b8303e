// The block an empty Mix tab shows in its Inputs column: four tiles, each
// opening the add sheet on one kind, and a link to the other kinds. It keeps
// nothing and sends nothing; the page opens the sheet for what was clicked.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/sheets/add/list.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::add::tiles {

// The kinds of the four tiles, in drawing order.
inline constexpr std::array<AddKind, 4> kTiles{AddKind::AudioDevice, AddKind::AppSound, AddKind::MidiIn,
                                               AddKind::Video};

// A tile's kind, or "More kinds".
struct Clicked {
  std::optional<AddKind> tile;
  bool more = false;
  // The kind the sheet opens on: "More kinds" opens another machine's audio.
  AddKind opens() const { return more ? AddKind::NetworkIn : tile.value_or(AddKind::AudioDevice); }
};

// A rect that takes clicks under `id` and marks itself for the tests: a
// click is a release over it.
struct Sensed {
  bool clicked = false;
  bool hovered = false;
};
Sensed sense(const std::string& id, kit::Rect rect);

// The tiles' width in a block `width` wide: two columns 10 apart.
float tile_width(float width);

// The height of the first-run block at `width`.
float first_run_height(float width);
// Draws the block at the cursor of the current area, `width` wide; what was
// clicked this frame. Where each tile lies goes onto `places`.
std::optional<Clicked> first_run(float width, std::vector<std::pair<AddKind, kit::Rect>>* places = nullptr);

}  // namespace zelmor::gui::add::tiles
