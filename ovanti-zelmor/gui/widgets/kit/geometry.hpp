// The kit's plain values: points, rectangles and premultiplied colours, so
// that its headers stay free of the toolkit's.
#pragma once

#include <algorithm>
#include <cstdint>

namespace zelmor::gui::kit {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  Point min;
  Point max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Point centre() const { return {(min.x + max.x) / 2, (min.y + max.y) / 2}; }
  bool empty() const { return !(max.x > min.x && max.y > min.y); }
  Rect grown(float dx, float dy) const { return {{min.x - dx, min.y - dy}, {max.x + dx, max.y + dy}}; }
  Rect clipped(const Rect& to) const {
    return {{std::max(min.x, to.min.x), std::max(min.y, to.min.y)}, {std::min(max.x, to.max.x), std::min(max.y, to.max.y)}};
  }
  bool operator==(const Rect&) const = default;
};

// 8-bit RGBA, alpha premultiplied.
struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
  bool operator==(const Rgba&) const = default;
};

constexpr Rgba rgb(std::uint32_t rgba) {
  return {static_cast<std::uint8_t>(rgba >> 24), static_cast<std::uint8_t>(rgba >> 16),
          static_cast<std::uint8_t>(rgba >> 8), static_cast<std::uint8_t>(rgba)};
}

// Each premultiplied channel and alpha scaled by `factor`.
Rgba faded(Rgba colour, float factor);

// A pair of alignments: 0 left or top, 1 centre, 2 right or bottom.
struct Anchor {
  std::uint8_t h = 0;
  std::uint8_t v = 0;
};

// The anchors the pages place text by.
namespace anchor {
inline constexpr Anchor top_left{0, 0};
inline constexpr Anchor left_mid{0, 1};
inline constexpr Anchor centre{1, 1};
inline constexpr Anchor right_mid{2, 1};
}  // namespace anchor

// The top-left corner of a `w` × `h` box placed by `anchor` at `at`; any
// horizontal value but 0 and 1 is right, any vertical one but 0 and 2 centre.
Point anchored(Anchor anchor, Point at, float w, float h);

}  // namespace zelmor::gui::kit
