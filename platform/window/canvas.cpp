/*
 * Draws off screen through a GL framebuffer backed by one renderbuffer, and copies the pixels back
 * to memory. make() creates both objects and hands them over only when GL calls the framebuffer
 * complete; from then on the Canvas owns them, and a move leaves zeros behind so that they are
 * deleted once. Both reads turn GL's bottom-up rows into top-first ones. They leave the read
 * framebuffer binding at 0, not at what it was before.
 */
#include "platform/window/canvas.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace ovanti_platform::window {

ovanti_base::Result<Canvas> Canvas::make(Size size) {
  // Refused before any GL object exists, so there is nothing to undo.
  if (size.width <= 0 || size.height <= 0 || size.width > 16384 || size.height > 16384)
    return ovanti_base::fail(fmt::format("a picture of {} × {} can't be drawn", size.width, size.height));
  Canvas canvas;
  canvas.size_ = size;
  glGenFramebuffers(1, &canvas.framebuffer_);
  glGenRenderbuffers(1, &canvas.colour_);
  glBindRenderbuffer(GL_RENDERBUFFER, canvas.colour_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.width, size.height);
  glBindFramebuffer(GL_FRAMEBUFFER, canvas.framebuffer_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, canvas.colour_);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // On failure the local canvas goes out of scope and its destructor deletes both objects.
  if (status != GL_FRAMEBUFFER_COMPLETE)
    return ovanti_base::fail(fmt::format("the off-screen picture is incomplete (GL status {:#x})", status));
  return canvas;
}

Canvas::Canvas(Canvas&& other) noexcept
    : size_(other.size_),
      framebuffer_(std::exchange(other.framebuffer_, 0)),
      colour_(std::exchange(other.colour_, 0)) {}

Canvas& Canvas::operator=(Canvas&& other) noexcept {
  if (this != &other) {
    this->~Canvas();
    size_ = other.size_;
    framebuffer_ = std::exchange(other.framebuffer_, 0);
    colour_ = std::exchange(other.colour_, 0);
  }
  return *this;
}

Canvas::~Canvas() {
  if (framebuffer_ != 0) glDeleteFramebuffers(1, &framebuffer_);
  if (colour_ != 0) glDeleteRenderbuffers(1, &colour_);
  framebuffer_ = colour_ = 0;
}

std::vector<std::uint8_t> Canvas::read() const {
  const auto w = static_cast<std::size_t>(size_.width);
  const auto h = static_cast<std::size_t>(size_.height);
  std::vector<std::uint8_t> pixels(w * h * 4);
  if (pixels.empty()) return pixels;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // Rows are packed without padding, whatever alignment other code in the context had set.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, size_.width, size_.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // GL's rows start at the bottom.
  std::vector<std::uint8_t> row(w * 4);
  // Rows are swapped in pairs from the outside in: with 5 rows, 0 with 4 and 1 with 3, while row 2
  // stays.
  for (std::size_t y = 0; y < h / 2; ++y) {
    std::uint8_t* top = pixels.data() + y * w * 4;
    std::uint8_t* bottom = pixels.data() + (h - 1 - y) * w * 4;
    std::copy(top, top + w * 4, row.data());
    std::copy(bottom, bottom + w * 4, top);
    std::copy(row.data(), row.data() + w * 4, bottom);
  }
  return pixels;
}

void Canvas::read(Area area, std::vector<std::uint8_t>& picture) const {
  const auto w = static_cast<std::size_t>(size_.width);
  // An area past the right or bottom edge is cut: at x 90 and width 20 on a canvas 100 wide, 10
  // columns remain. With nothing left, or a picture of another size, the call returns and the
  // picture is unchanged.
  area.width = std::min(area.width, size_.width - area.x);
  area.height = std::min(area.height, size_.height - area.y);
  if (picture.size() != w * static_cast<std::size_t>(size_.height) * 4 || area.x < 0 || area.y < 0 ||
      area.width <= 0 || area.height <= 0)
    return;
  const auto aw = static_cast<std::size_t>(area.width);
  std::vector<std::uint8_t> rows(aw * static_cast<std::size_t>(area.height) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // GL counts y from the bottom: for y 10 and height 20 on a canvas 100 high, reading starts at
  // 70.
  glReadPixels(area.x, size_.height - area.y - area.height, area.width, area.height, GL_RGBA, GL_UNSIGNED_BYTE,
               rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // GL's rows start at the bottom.
  for (int r = 0; r < area.height; ++r) {
    const std::uint8_t* from = rows.data() + static_cast<std::size_t>(area.height - 1 - r) * aw * 4;
    std::copy(from, from + aw * 4,
              picture.data() + (static_cast<std::size_t>(area.y + r) * w + static_cast<std::size_t>(area.x)) * 4);
  }
}

}  // namespace ovanti_platform::window
