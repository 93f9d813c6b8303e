// The kind icons: twenty line pictures stored as SVG, rasterised at the
// exact pixel size they are shown at and kept as textures per context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/widgets/kind/kind.hpp"
#include "ovanti-zelmor/gui/widgets/kit/geometry.hpp"

struct ImDrawList;

namespace zelmor::gui::kit::kind {

using gui::kind::Kind;

// The picture's SVG document: 24 × 24, white strokes, no fill.
std::string_view svg(Kind kind);

struct Image {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top first
};
// The picture `pixels` square; an error says why it could not be made.
ovanti_base::Result<Image> raster(Kind kind, std::uint32_t pixels);

// The icon's pixel size at `size` points: rounded, at least 1.
std::uint32_t pixels(float size, float pixels_per_point);

// Paints the icon centred at `centre`, `size` points square, tinted.
void icon(ImDrawList* painter, Kind kind, Rgba tint, Point centre, float size);

}  // namespace zelmor::gui::kit::kind
