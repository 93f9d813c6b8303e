/*
 * Builds the function that answers a screenshot request: it puts lines made from the hub's current
 * state into a copy of the window's latest still, has the main thread draw it, and saves the PNG.
 * The calling thread parks until the picture comes or the bound runs out, so it can't be the main
 * thread, which does the drawing. Failures to read the state, to draw or to write come back as an
 * ApiError.
 */
#include "ovanti-zelmor/gui/desktop/shell/still_hook.hpp"

#include <unistd.h>

#include <cmath>
#include <fstream>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/desktop/shell/lines.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "ovanti-zelmor/shell/web/websocket.hpp"

namespace zelmor::gui::still {

namespace {

using ovanti_api::ApiError;

// Beside its place, then renamed in: a reader never sees half a picture.
ovanti_base::Result<std::filesystem::path> write_png(const std::filesystem::path& folder, std::uint64_t now,
                                                     const shell::Png& png) {
  const auto path = folder / fmt::format("zelmor-screenshot-{}-{}.png", ::getpid(), now);
  const auto partial = std::filesystem::path(path.string() + ".partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Flushed here so that a failed write shows before the rename; the block's end then closes the
    // file.
    if (!out.flush()) return ovanti_base::fail(fmt::format("can't write {}", partial.string()));
  }
  std::error_code ec;
  std::filesystem::rename(partial, path, ec);
  if (ec) return ovanti_base::fail(fmt::format("can't write {}: {}", path.string(), ec.message()));
  return path;
}

}  // namespace

Hook hook(std::shared_ptr<shell::Stills> stills, std::function<std::uint64_t()> clock,
          std::chrono::milliseconds bound, std::filesystem::path folder) {
  return [stills = std::move(stills), clock = std::move(clock), bound,
          folder = std::move(folder)](zelmor_api::ZelmorApi& api)
             -> std::expected<zelmor_api::screenshot::Screenshot, ApiError> {
    auto state = main_loop::block_on(api.get_state({}));
    if (!state) return std::unexpected(state.error());
    auto still = stills->latest();
    if (!still) return std::unexpected(ApiError::failed("the window has drawn nothing yet"));
    still->lines = shell::page_lines(*state);
    if (clock) still->now = clock();

    auto answer = stills->request(*still);
    const auto self = main_loop::current_thread();
    const main_loop::Waker waker(self);
    // The bound starts once the state is read and the request posted.
    const auto until = std::chrono::steady_clock::now() + bound;
    // Three layers: the outer is empty until an answer comes, the middle when the reply was
    // dropped unsent, and the inner holds the PNG or the drawing's error.
    std::optional<std::optional<ovanti_base::Result<shell::Png>>> drawn;
    while (!(drawn = answer.poll(waker))) {
      // Worked out anew each turn, so a wake without an answer doesn't lengthen the wait.
      const auto left = until - std::chrono::steady_clock::now();
      // A bound of 100 ms reads as 0.1 s in the message.
      if (left <= std::chrono::nanoseconds(0))
        return std::unexpected(ApiError::failed(
            fmt::format("the window did not draw its screenshot within {} s", bound.count() / 1000.0)));
      self->park_for(left);
    }
    if (!*drawn) return std::unexpected(ApiError::failed("the window closed before it drew its screenshot"));
    if (!**drawn) return std::unexpected(ApiError::failed((**drawn).error().to_string()));
    const shell::Png& png = ***drawn;

    std::error_code ec;
    const auto where = folder.empty() ? std::filesystem::temp_directory_path(ec) : folder;
    // The still's time goes into the file's name, so a second picture from this process at the
    // same `now` replaces the first.
    auto written = write_png(where, still->now, png);
    if (!written) return std::unexpected(ApiError::failed(written.error().to_string()));

    zelmor_api::screenshot::Screenshot shot;
    shot.width = static_cast<std::uint32_t>(std::lround(still->width));
    shot.height = static_cast<std::uint32_t>(std::lround(still->height));
    shot.window_open = stills->open();
    shot.png_path = written->string();
    shot.png_base64 = web::base64(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    return shot;
  };
}

}  // namespace zelmor::gui::still
