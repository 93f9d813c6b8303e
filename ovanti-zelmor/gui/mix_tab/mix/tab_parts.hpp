// What the Mix tab's parts share while one frame draws: the frame's
// context (its state, the view, what it asks of the page, the wires'
// sources and targets) and the columns and cards each part draws into it.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/gui/mix_tab/mix/ink.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/layout.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/routes.hpp"
#include "ovanti-zelmor/gui/mix_tab/mix/tab.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"

namespace zelmor::gui::mix::tab_parts {

using kit::Type;

struct Source {
  std::string id;
  kit::Point at;
  std::uint8_t kind = 0;
  bool muted = false;
  bool failing = false;
};

// What one frame draws with, shared by the parts below.
struct Ctx {
  MixState& state;
  const frame::Frame& frame;
  const Around& around;
  Asked& asked;
  ImDrawList* d;
  const kit::Palette& p;
  const Routes& routes;
  std::vector<Source> sources;
  // Every wire target: the channel it takes and where.
  std::vector<std::pair<std::string, kit::Point>> targets;
  // Each output row's anchor by name, and each mix's right-hand source.
  std::vector<std::pair<std::string, kit::Point>> outputs;
  // The output rows in trouble: the wires into them are drawn failing.
  std::vector<std::string> troubled;
  std::vector<std::pair<std::string, kit::Point>> mixes;

  void place(std::string key, kit::Rect rect) {
    kit::marks::record(key, rect);
    state.places.push_back({std::move(key), rect});
  }
  Hit sensed(std::string key, kit::Rect rect) {
    const Hit h = sense(key, rect);
    state.places.push_back({std::move(key), rect});
    return h;
  }
  const reading::ChannelLive* entry(ChannelKey key) const {
    for (const auto& r : frame.readings)
      if (r.key == key) return &r;
    return nullptr;
  }
};

inline void tip(const Hit& hit, std::string_view text) {
  if (hit.hovered) kit::whole_tip(text);
}

inline kit::Point pointer() { return {ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y}; }

// The Inputs and Outputs columns: their rows, paged, each row's source or
// target collected for the wires.
void inputs_column(Ctx& c, const Columns& cols);
void outputs_column(Ctx& c, const Columns& cols);

// The Audio mixes column, top down; each returns the bottom of what it drew.
float main_card(Ctx& c, const Columns& cols, std::size_t input_rows);
float user_mix_cards(Ctx& c, const Columns& cols, float top);
float add_mix(Ctx& c, const Columns& cols, float below);
float control_block(Ctx& c, const Columns& cols, float below);
float video_cards(Ctx& c, const Columns& cols, float below);
float missing_rows(Ctx& c, const Columns& cols, float below);
float add_video_mix(Ctx& c, const Columns& cols, float below);
// The hint under folded mixes, when it fits; the rectangle it took.
kit::Rect fold_hint(Ctx& c, const Columns& cols, float y);

}  // namespace zelmor::gui::mix::tab_parts
