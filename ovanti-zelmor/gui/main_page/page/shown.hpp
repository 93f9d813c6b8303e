// What the page has seen so far, which decides what it offers: the optional
// tabs, the Mix tab's blocks, the OSC inputs it lists. Everything here only
// ever switches on, so nothing offered vanishes under the player's hand.
// Also the first step of dragging a row to a new place.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/main_page/frame/frame.hpp"
#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::page {

using frame::Tab;

// An OSC input of this machine that is not a take's replay: the only rows
// the Mix tab may keep hidden.
bool osc_input_row(const view::ChannelRow& row);

struct Shown {
  // The OSC inputs there at the first frame; absent before it.
  std::optional<std::set<std::string>> initial;
  std::set<std::string> revealed;
  std::set<zelmor_api::layers::Layer> layers;
  bool controls = false;
  bool vibes = false;
  bool video = false;
  bool shaders = false;
  bool align = false;
  bool takes = false;
  bool link = false;

  void see(const view::View& view, std::span<const reading::ChannelLive> readings, Tab tab);
  // The Mix tab lists the row.
  bool row(const view::ChannelRow& row) const;
  // The tab may be chosen now; `messages` is the window's setting.
  bool offers(Tab tab, bool messages) const;
  bool operator==(const Shown&) const = default;
};

// A row that may be dragged this frame, in its list.
struct Movable {
  std::string key;
  kit::Rect rect;
  // 0 inputs, 1 destinations, 2 video outputs, 3 audio mixes, 4 video mixes.
  std::uint8_t column = 0;
  bool operator==(const Movable&) const = default;
};

// The row being dragged.
struct RowDrag {
  std::string key;
  std::optional<std::string> before;
  // The grab point less the row's top-left corner.
  kit::Point grab;
  kit::Rect rect;
  std::uint8_t column = 0;
  // Kept by the list following the drag.
  float moved = 0;
  kit::Rect shown;
  bool operator==(const RowDrag&) const = default;
};

// What the toolkit said of a row this frame.
struct Held {
  bool drag_started = false;
  std::optional<kit::Point> pointer;
};

// Records the row's rect and starts a drag of it when one began on it and
// none is under way.
void hold_row(std::vector<Movable>& movable, std::optional<RowDrag>& drag, const Held& held, std::uint8_t column,
              std::string_view key, kit::Rect rect);

}  // namespace zelmor::gui::page
