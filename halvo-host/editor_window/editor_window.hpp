// The host's own window for a plug-in's editor: a top-level window titled
// "Halvo — Plugin" whose content the plug-in's view is embedded in. The
// user's close button hides it (the window is kept until the editor lets it
// go), which the instance's upkeep sees as the editor closed. Windows are
// made on the main thread only: on X11 (each on its own display
// connection), or in a table of windows the tests drive (`headless`).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvo-host/host.hpp"

namespace halvo_host::editor_window {

inline constexpr const char* kTitle = "Halvo — Plugin";
inline constexpr std::uint32_t kLeastWidth = 200;
inline constexpr std::uint32_t kLeastHeight = 120;
inline constexpr int kOrigin = 140;

class EditorWindow {
 public:
  virtual ~EditorWindow() = default;
  // The parent the plug-in's view is given.
  virtual host::WindowHandle content() const = 0;
  virtual bool visible() = 0;
  virtual bool minimised() = 0;
  // Follows the plug-in's view (the content's last child): moved to the
  // corner, and the content sized to it.
  virtual void fit_to_plugin_view() = 0;
  virtual host::Size content_size() = 0;
  // Handles what the window system said (a close request hides the window).
  virtual void pump() = 0;
};

// An editor's upkeep of its window: false once the user closed it; one still
// shown or minimised follows the plug-in's view.
bool keep(EditorWindow& window);

enum class Kind : std::uint8_t { x11, headless };
// Which kind `open` makes, for the whole process (X11 unless told).
void use(Kind kind);
Kind in_use();

// Opens and shows a window with content of at least 200 × 120 at (140, 140).
host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height);

// Whether `open` can reach its window system: asked before a plug-in makes
// its GUI, since some plug-ins fault making one with no display to draw on.
host::Status reachable();

namespace x11 {
host::Status reachable();
host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height);
}  // namespace x11

// Windows that exist only in a table: the tests play the user and the
// plug-in's view.
namespace headless {
struct Shown {
  std::uintptr_t id = 0;
  std::string title;
  host::Size size;
  std::optional<host::Size> child;  // the view a plug-in put in it
  bool visible = true;
  bool minimised = false;
};
host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height);
// The windows open now, in the order they were opened.
std::vector<Shown> windows();
// The user closes it with its close button; false when no such window.
bool close(std::uintptr_t id);
bool minimise(std::uintptr_t id, bool minimised);
// A plug-in's view appears in it at this size (or changes size).
bool set_child(std::uintptr_t id, host::Size size);
}  // namespace headless

// Whether the calling thread is the process's main thread.
bool on_main_thread();

}  // namespace halvo_host::editor_window
