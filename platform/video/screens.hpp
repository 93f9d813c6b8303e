// The machine's screens as the hub sees them: the active displays (number,
// name, bounds in global points, pixel size, scale) and the main one; the
// window list front to back; the running apps; the screen-recording
// permission and asking for it; a count of finished display changes; and
// capture streams whose filter is a display, a window, or a display's
// windows of some apps less some windows, each run at a configuration and
// ended by a stop code.
//
// Two systems stand behind this interface: `SimulatedDesktop` (a desktop a
// test changes) and X11 (`x11_screens`).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovanti_platform::video {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
  // The left and top edges inside, the right and bottom edges outside.
  bool holds(double px, double py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Display {
  std::uint32_t id = 0;
  // Empty when the system has not named it (yet).
  std::string name;
  Rect bounds;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
  // Pixels per point.
  double scale = 1;
  bool operator==(const Display&) const = default;
};

// One entry of the window list.
struct Window {
  std::uint32_t id = 0;
  std::int32_t pid = 0;
  // The owning app's name; empty when unknown.
  std::string owner;
  std::optional<std::string> title;
  // 0 for ordinary windows; panels, docks and menus sit on others.
  std::int64_t layer = 0;
  Rect bounds;
  bool on_screen = false;
  bool operator==(const Window&) const = default;
};

struct App {
  // Empty when the app has none.
  std::string bundle;
  std::string name;
  std::int32_t pid = 0;
  // An app with windows of its own for the user (not an accessory or a
  // background process).
  bool regular = true;
  bool operator==(const App&) const = default;
};

// Which windows a list holds: every window, or only those on screen.
enum class Windows : std::uint8_t { all, on_screen };

// What a stream shows.
struct Filter {
  enum class Kind : std::uint8_t { display, window, apps };
  Kind kind = Kind::display;
  // The display (display, apps) or the window (window).
  std::uint32_t id = 0;
  // Apps: the bundles whose windows show.
  std::vector<std::string> apps;
  std::vector<std::uint32_t> except;
  bool operator==(const Filter&) const = default;
};

struct StreamConfig {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Frames a second at most.
  double rate = 60;
  bool scales_to_fit = false;
  std::uint32_t queue_depth = 5;
  bool cursor = true;
  bool operator==(const StreamConfig&) const = default;
};

// Why a stream stopped or could not start.
enum StopCode : int {
  kDeclined = -3801,
  kNoWindowList = -3813,
  kNoDisplayList = -3814,
  kNoSource = -3815,
  kUserStopped = -3817,
  kSystemStopped = -3821,
};

struct StreamError {
  int code = 0;
  std::string text;
  bool operator==(const StreamError&) const = default;
};

// One picture of a stream: BGRX, four bytes a pixel, in one of the stream's
// buffers, which returns to the stream when every copy of the pointer is
// gone.
struct Picture {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Host nanoseconds of the capture.
  std::uint64_t time = 0;
};

// Where a stream hands its pictures and its stop; called on the stream's
// one serial thread.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void output(Picture picture) = 0;
  virtual void stopped(StreamError error) = 0;
};

// One running capture; dropping it stops it, after which no sink call runs.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, std::string> update_filter(const Filter& filter) = 0;
  virtual std::expected<void, std::string> update_config(const StreamConfig& config) = 0;
};

// Every call may come from any thread at the same time.
class ScreenSystem {
 public:
  virtual ~ScreenSystem() = default;
  // In the system's order of active displays.
  virtual std::vector<Display> displays() = 0;
  virtual std::uint32_t main_display() = 0;
  // Front to back.
  virtual std::vector<Window> windows(Windows which) = 0;
  // Every running app, regular or not.
  virtual std::vector<App> apps() = 0;
  // The processes of every running app with the bundle, any kind.
  virtual std::vector<std::int32_t> pids_of(std::string_view bundle) = 0;
  virtual std::int32_t own_pid() = 0;
  virtual bool granted() = 0;
  // Asks the user; answers whether access is granted.
  virtual bool ask() = 0;
  // The number of display changes finished so far.
  virtual std::uint64_t display_changes() = 0;
  // Why nothing can be listed now ("no X server at :0"); none when it can.
  virtual std::optional<std::string> unavailable() { return std::nullopt; }
  virtual std::expected<std::unique_ptr<Stream>, StreamError> open(const Filter& filter,
                                                                   const StreamConfig& config,
                                                                   std::shared_ptr<StreamSink> sink) = 0;
};

// The X server named by `display` (none: $DISPLAY). Windows come from the
// window manager's stacking list, their process and title from its
// properties, an app's id from the window's class; displays from RandR's
// outputs. The permission is always granted.
std::shared_ptr<ScreenSystem> x11_screens(std::optional<std::string> display = std::nullopt);

}  // namespace ovanti_platform::video
