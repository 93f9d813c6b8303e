// Stills: copies of what the window shows, which the off-screen renderer
// draws into a PNG on the main thread, apart from the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::shell {

// What the window showed at `now`, besides the hub's state: enough to draw
// the page again off screen.
struct Still {
  // The content size in points.
  float width = 1008;
  float height = 504;
  std::uint64_t now = 0;
  bool shown = true;
  // The page as the least window draws it: its lines, top first.
  std::vector<std::string> lines;
  // Whether it shows the live readings: the still made as the window goes
  // away shows none, since nothing reads them until it is back.
  bool readings = true;
  bool operator==(const Still&) const = default;
};

using Png = std::vector<std::uint8_t>;

// The cell the window publishes its stills in, and through which any thread
// asks for a picture of the latest one.
class Stills {
 public:
  // Draws a still on the main thread; none while a frame is being drawn
  // (the request then waits for the frame's end).
  using Render = std::function<std::optional<ovanti_base::Result<Png>>(const Still&)>;

  // Replaces the still kept.
  void publish(Still still);
  std::optional<Still> latest() const;
  // Any thread: the PNG of the latest still (or of `still`), drawn on the
  // main thread (inside a frame too); an error when there is no still yet or no
  // window.
  main_loop::Answer<ovanti_base::Result<Png>> request(std::optional<Still> still = std::nullopt);
  // Whether the window is shown now (the main thread keeps it).
  void set_open(bool open);
  bool open() const;
  // The main thread's renderer; none once the window has gone.
  void set_renderer(Render render);

 private:
  struct State {
    std::mutex mutex;
    std::optional<Still> still;
    std::shared_ptr<Render> render;
    bool open = false;
  };
  // Shared with the requests still queued on the main thread.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// RGBA rows top first, 8 bits a channel, as a PNG file's bytes.
ovanti_base::Result<Png> encode_png(const std::vector<std::uint8_t>& rgba, int width, int height);

}  // namespace zelmor::gui::shell
