/*
 * Keeps the window's latest still, its open flag and its renderer behind one mutex, and answers
 * requests for a picture from any thread. A request becomes a job posted to the main thread, which
 * reads the renderer and the still under the lock and draws with the lock released. The reply then
 * carries the PNG or the reason there is none. Encoding stands apart and touches none of that
 * state.
 */
#include "ovanti-zelmor/gui/desktop/shell/still.hpp"

#include <png.h>

#include <fmt/format.h>

namespace zelmor::gui::shell {

void Stills::publish(Still still) {
  std::lock_guard lock(state_->mutex);
  state_->still = std::move(still);
}

std::optional<Still> Stills::latest() const {
  std::lock_guard lock(state_->mutex);
  return state_->still;
}

void Stills::set_renderer(Render render) {
  std::lock_guard lock(state_->mutex);
  // Held by shared_ptr so that a job keeps the renderer alive while it draws unlocked, even if
  // another is set meanwhile. An empty function becomes null, which the job answers with an error.
  state_->render = render ? std::make_shared<Render>(std::move(render)) : nullptr;
}

namespace {
using Answered = main_loop::Reply<ovanti_base::Result<Png>>;
}  // namespace

void Stills::set_open(bool open) {
  std::lock_guard lock(state_->mutex);
  state_->open = open;
}

bool Stills::open() const {
  std::lock_guard lock(state_->mutex);
  return state_->open;
}

main_loop::Answer<ovanti_base::Result<Png>> Stills::request(std::optional<Still> asked) {
  auto [reply, answer] = main_loop::reply_slot<ovanti_base::Result<Png>>();
  struct Job {
    std::shared_ptr<State> state;
    Answered reply;
    std::optional<Still> asked;
    void operator()() {
      std::shared_ptr<Render> render;
      // A copy, since a retry passes `asked` on: a request without a still of its own takes the
      // latest one anew each time.
      std::optional<Still> still = asked;
      {
        std::lock_guard lock(state->mutex);
        render = state->render;
        if (!still) still = state->still;
      }
      if (!render) return reply.send(ovanti_base::fail("the window is not open"));
      if (!still) return reply.send(ovanti_base::fail("the window has drawn nothing yet"));
      auto drawn = (*render)(*still);
      // Inside a frame (a frame's wait on the hub runs posted jobs): after it.
      if (!drawn) return main_loop::post_after(std::chrono::milliseconds(1), Job{state, std::move(reply), std::move(asked)});
      reply.send(std::move(*drawn));
    }
  };
  main_loop::post(Job{state_, std::move(reply), std::move(asked)});
  return std::move(answer);
}

ovanti_base::Result<Png> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
  // The sides are widened before they are multiplied, so large ones don't overflow int; 2 × 3
  // pixels need 24 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return ovanti_base::fail(fmt::format("a picture of {} × {} needs {} bytes, not {}", width, height,
                                         static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 4,
                                         rgba.size()));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only measures. The row stride of 0 means rows packed without gaps, as
  // the size check above requires.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr) == 0)
    return ovanti_base::fail(fmt::format("the PNG can't be written: {}", image.message));
  Png out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr) == 0)
    return ovanti_base::fail(fmt::format("the PNG can't be written: {}", image.message));
  out.resize(size);
  return out;
}

}  // namespace zelmor::gui::shell
