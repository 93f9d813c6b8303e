// The video outputs' own windows: one per output whose window is on, full
// screen on the display it names (a projector). The main thread opens,
// places and closes them; each is presented on a thread of its own with its
// own context, which reads the output's newest picture back at the window's
// size, draws it with its aspect kept and reports each refresh to the ring,
// so that the engine paces to that display. Each window says how it fares
// through the reports the hub lays on the output's status row.
//
// The video outputs' windows (`gui/video/output_windows`, `VideoWindows`, owned by
// the application object): `show`, at every frame and, while the main window
// is hidden, every tick, opens one window of class "ovanti-zelmor" (title
// "zelmor · {output}") per output that is on with its window on, full screen
// on the display `resolve` names (the window layer's monitors, read by
// `read_displays` at most once a second while needed and at once when they
// change); a display that is not connected opens nothing, and a window whose
// output went or was switched off closes. Each is presented on its own
// "ovanti-zelmor video window" thread with its own context: at each refresh it
// reports the `Vsync` estimate to the output's ring (`FrameRing::refresh`, so
// the engine paces to that display), takes `for_refresh`'s frame, reads a new
// one back at the window's size (`thumbs::read_picture`) and blits it with its
// aspect kept. Its `Presenting` words are the output's report
// (`WindowReports`, which `list_shaders` lays on the output's row) and the
// page's `presenting`; Escape, Ctrl+W or a close there take the window off
// (`output::window_op` off).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/application/op/op.hpp"
#include "ovanti-zelmor/gui/model/view/view.hpp"
#include "ovanti-zelmor/gui/video/video_window/present.hpp"
#include "platform/window/window.hpp"
#include "video/gpu.hpp"
#include "zelmor-api-rings/wall.hpp"

namespace zelmor::gui::output_windows {

namespace window = ovanti_platform::window;
using video_window::Presenting;

// What the windows need of the shell and the hub.
struct Hooks {
  // Opens a window on the main thread.
  std::function<ovanti_base::Result<std::unique_ptr<window::Window>>(const window::Spec&)> open;
  // The output's report under its name, or none to take it off; the names
  // of the windows open (the others stop reporting).
  std::function<void(const std::string&, std::optional<std::shared_ptr<const std::function<std::string()>>>)> report;
  std::function<void(const std::vector<std::string>&)> retain;
};

// Where each window goes: the outputs that are on with their window on, each
// at the place of the connected display it names; an output whose display
// is not connected has none (its window opens once the display is back).
std::map<std::string, std::size_t> placed(const view::View& view);

class VideoWindows {
 public:
  VideoWindows();
  ~VideoWindows();
  VideoWindows(const VideoWindows&) = delete;
  VideoWindows& operator=(const VideoWindows&) = delete;

  // Opens the windows the view's outputs ask for on the connected displays,
  // follows their displays and rings, closes the others; answers the edits
  // their keys asked (Escape or Ctrl+W there takes the window off).
  std::vector<op::Op> show(const view::View& view, const zelmor_api::video::Wall& wall,
                           const std::optional<zelmor_video::gpu::Gpu>& gpu, Hooks& hooks);
  // The open windows with what each reports, by output name.
  std::vector<std::pair<std::string, Presenting>> presenting() const;
  bool empty() const { return open_.empty(); }

  struct Open;

 private:
  std::map<std::string, std::unique_ptr<Open>> open_;
  // Windows that could not open, by the place they were to open at: asked
  // again only once the place changed.
  std::map<std::string, std::size_t> refused_;
  bool reported_ = false;
};

}  // namespace zelmor::gui::output_windows
