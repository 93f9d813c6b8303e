// What changed on screen from one frame to the next, for a framebuffer that
// keeps its picture between frames: each frame's triangles are hashed into
// tiles of `kTile` pixels (their place, texture, colours, clip and order),
// the tiles whose hash differs from the last frame's are merged into
// rectangles, and the frame's draw lists are cut down to the triangles
// those rectangles need, each clipped to its rectangle. Redrawing only the
// parts is what makes a frame cheap on a software rasteriser, where every
// pixel blended costs the CPU.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/window/window.hpp"

struct ImDrawData;

namespace zelmor::gui::shell {

// A rectangle of framebuffer pixels, from the top left.
using Part = ovanti_platform::window::Area;

class Damage {
 public:
  static constexpr int kTile = 32;

  Damage();
  ~Damage();
  Damage(const Damage&) = delete;
  Damage& operator=(const Damage&) = delete;

  // The next frame is drawn whole: what the framebuffer shows was lost or
  // a texture changed under the same name (the font atlas rebuilt).
  void invalidate();
  // Compares `frame`, drawn into `width` × `height` pixels, with the last
  // frame compared: the parts that differ, disjoint; the whole framebuffer
  // when it can't tell (the first frame, a new size or scale, after
  // `invalidate`); none when nothing changed.
  std::span<const Part> compare(const ImDrawData& frame, int width, int height);
  // Whether the parts `compare` gave are the whole framebuffer.
  bool whole() const;
  // `frame` cut to the parts of the last `compare` (not whole): its lists'
  // vertices lent to the cut until `give_back`.
  ImDrawData& cut(ImDrawData& frame);
  void give_back(ImDrawData& frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zelmor::gui::shell
