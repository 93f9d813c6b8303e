// An off-screen picture that the current GL context draws into: a
// framebuffer with one RGBA colour buffer, read back as rows top first.
#pragma once

#include <cstdint>
#include <vector>

#include "ovanti-base/error.hpp"
#include "platform/window/window.hpp"

namespace ovanti_platform::window {

class Canvas {
 public:
  // Made in the context current on the calling thread, which must stay
  // current whenever the canvas is used or dropped.
  static ovanti_base::Result<Canvas> make(Size size);
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  ~Canvas();

  Size size() const { return size_; }
  unsigned framebuffer() const { return framebuffer_; }
  // RGBA, 8 bits a channel, width × height × 4 bytes, the top row first.
  std::vector<std::uint8_t> read() const;
  // Reads `area` into `picture`, a whole read of this canvas.
  void read(Area area, std::vector<std::uint8_t>& picture) const;

 private:
  Canvas() = default;
  Size size_;
  unsigned framebuffer_ = 0;
  unsigned colour_ = 0;
};

}  // namespace ovanti_platform::window
