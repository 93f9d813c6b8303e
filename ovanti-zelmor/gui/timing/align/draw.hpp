// The Align tab's drawing pieces, on the toolkit's current window.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/gui/timing/align/align.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/wave.hpp"

struct ImDrawList;

namespace zelmor::gui::align {

// What the pointer did to one sensing rect on this frame.
struct Sensed {
  bool hovered = false;
  bool pressed = false;
  bool held = false;
  bool released = false;
  bool clicked = false;
};
// A sensing rect marked under `id`; without `clicks` it only hovers.
Sensed sense(std::string_view id, kit::Rect rect, bool clicks);

struct Head {
  kit::Rect rect;
  bool clicked = false;
};
// A head button right-aligned at `x`, which moves 9 points left of it.
Head align_head(ImDrawList* painter, float& x, float mid_y, const kit::Palette& palette, std::string_view label,
                bool lit, std::string_view id);

void stepper(Tab& tab, ImDrawList* painter, kit::Rect rect, const ChannelRow& row, bool selected, float shown,
             const kit::Palette& palette, std::vector<op::Op>& pending);
void name_block(ImDrawList* painter, kit::Rect lane, const ChannelRow& row, const std::optional<std::string>& second,
                float right, bool reading_words, bool selected, const kit::Palette& palette, kit::Tips& tips);
void wave_lane(Tab& tab, ImDrawList* painter, const kit::wave::Window& window, const ChannelRow& row,
               const reading::ChannelReading* reading, float top, float bottom, bool selected, bool live);
// The gain that brings the loudest value in view to 0.9, within 1/64–64.
float auto_gain_of(float peak);

struct StripArgs {
  // Left, top and right of the strip; the first lane starts at its bottom.
  kit::Rect rect;
  float lane_left = 0;
  float audio_h = 0;
  float control_h = 0;
  double edge = 0;
  std::vector<const ChannelRow*> audio;
  std::vector<const ChannelRow*> control;
  std::optional<ChannelKey> selected;
  // A lane pressed on this frame.
  std::optional<ChannelKey>& selected_out;
  const kit::Palette& palette;
};
// The beat strip; its bottom y.
float strip(Tab& tab, const frame::Frame& frame, const StripArgs& args);

}  // namespace zelmor::gui::align
