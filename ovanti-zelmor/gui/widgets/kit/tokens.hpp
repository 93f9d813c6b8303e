// The kit's one palette (a dark theme) and how it dresses the toolkit.
#pragma once

#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

namespace zelmor::gui::kit {

struct Palette {
  Rgba mist = rgb(0xBBDCDEFF);
  Rgba sand = rgb(0xD9C190FF);
  Rgba coral = rgb(0xF67656FF);
  Rgba bone = rgb(0xE1D9D0FF);
  Rgba ground = rgb(0x010C11FF);
  Rgba ground_raised = rgb(0x041115FF);
  Rgba faint = rgb(0x071216FF);
  Rgba surface = rgb(0x0F1C20FF);
  Rgba wash = rgb(0x0E0E0E0E);
  Rgba control_fill = rgb(0x1A2528FF);
  Rgba hairline = rgb(0x273336FF);
  Rgba groove = rgb(0x151F24FF);
  Rgba ink_bright = rgb(0xFDFBF8FF);
  Rgba ink = rgb(0xE1D9D0FF);
  Rgba ink_muted = rgb(0x948A7FFF);
  Rgba accent = rgb(0x92C1C5FF);
  Rgba live_dot = rgb(0xBBDCDEFF);
  Rgba live_halo = rgb(0x25393EFF);
  Rgba sea = rgb(0x678B8FFF);
  Rgba gold = rgb(0xD9C190FF);
  Rgba olive = rgb(0x6A6551FF);
  Rgba olive_deep = rgb(0x64604CFF);
  Rgba tag_fill = rgb(0x242B27FF);
  Rgba rec_fill = rgb(0xF67656FF);
  Rgba straw = rgb(0xD9C190FF);
  Rgba danger = rgb(0xDE4E4BFF);
  Rgba danger_line = rgb(0x522729FF);
  Rgba danger_bg = rgb(0x432022FF);
  Rgba warn = rgb(0xEBA941FF);
  Rgba solo_fill = rgb(0xEBA941FF);
  Rgba idle_ring = rgb(0x948A7FFF);
  Rgba hairline_strong = rgb(0x2A3539FF);

  // Dresses the current toolkit context in the palette and keeps a copy of
  // it there, replacing any kept before.
  void install() const;
  // The palette kept in the current context, else the built-in one.
  static Palette installed();
  bool operator==(const Palette&) const = default;
};

// The hover tint: each stored byte 10 more, saturating.
Rgba hovered(Rgba colour);
// `accent` at 35 % of its alpha, premultiplied: the selection's fill.
Rgba selection_fill(Rgba accent);

}  // namespace zelmor::gui::kit
