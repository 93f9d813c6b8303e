// The window's shell: the main window, its loop on the main thread, the
// status item and the stills. The loop sleeps until the earliest of a
// requested repaint, the main loop's next timed job and 0.1 s; input, a post
// from any thread and the status item's bus end the sleep. Each turn runs
// the main thread's posted and dispatched jobs, so a frame never starves
// them. The application object draws the frames; the shell carries out
// what it asks of the window (`AppOp`) after each frame.
//
// No toolkit or windowing header is included here.
//
// The window's shell (`gui/desktop/shell`, `zelmor::gui::shell`): `run` and `Main`
// drive the main window on the main thread. `open_x11` opens the display and
// the hidden window before the hub starts (no display or no OpenGL 3.3 is
// "can't open a window: …", and no hub is left running). The loop sleeps in
// the window layer's `wait` until the earliest of a repaint request,
// `main_loop::next_due` and 0.1 s; X events, the status item's bus descriptor
// and the main loop's `dispatch::set_wake` (every job or timer handed to the
// run loop, from any thread) end the sleep, and each turn runs
// `main_loop::run_posted` and `main_loop::dispatch::service`, so posted and
// timed jobs keep their times while the window sleeps. A frame is drawn only
// when asked: input (and one frame after it, for the toolkit to settle), a
// refresh, the monitors changing, showing the window, a repaint request; a
// hidden window draws none. `Main::tick` runs every 0.25 s as a timed job
// (skipped while a frame waits on the hub inside `block_on`) and polls the
// application object; `Main::app_ops` carries out `ShowWindow`, `HideWindow`,
// `Quit` and `ShowInFinder` (the file manager's `ShowItems` on the session
// bus, else the desktop's opener of the folder, spawned without a shell;
// both given the percent-encoded file address). Dear ImGui
// 1.86 (Debian's `libimgui.a`: its GLFW and OpenGL 3 back ends, the FreeType
// builder) draws on the main thread only, its one global current context
// switched between the window's and the still renderer's (`toolkit`); every
// context is dressed alike when it is made (the dark theme, then the kit's
// `install` of its fonts and palette), and each drawn frame of the window ends
// the kit's marks (`kit::marks::end_frame`). The status item (`status`) is a
// StatusNotifierItem with a `com.canonical.dbusmenu` menu written over sd-bus.
// Its menu is the application object's model (`App::menu`, `gui/desktop/menu`): the
// items are built in the order of `Menu::flat`, a row's id its position there
// plus one (0 the root, a separator that follows a row the row's id plus
// 2^24), and the `menu_entries` copied in that order find the row an `Event`
// names; a row's `op` goes through `App::choose` and then `Main::app_ops`, a
// row without one is a disabled item. The tick takes the model again after its
// poll and `AboutToShow` after `App::menu_opening`; a model that differs bumps
// the layout's revision and signals `LayoutUpdated`. `ZelmorUi::menu` gives
// `menu::menu` the view, the output devices the Settings state listed, the
// last failed choice's message (`menu_error`, cleared by the next choice that
// works) and the channels' live summaries: the frame's while the window is
// seen, else the tick's `levels` (a channel they do not name is left out). An
// `App` as made shows "Show zelmor" and "Quit zelmor" and carries out no
// choice. Without a session bus or a `org.kde.StatusNotifierWatcher` the log
// says so once and a close request quits, and a bus that goes away leaves the
// window without its item, said once. Stills (`still`): the window publishes a
// `Still` after each frame into the `Stills` cell; any thread asks the cell
// for a PNG, which the still renderer (its own context and font atlas, a
// `Canvas`, libpng) draws as a posted job between frames: a copy of the page,
// with the Settings card and the Routing sheet drawn from copies over it while
// they are open. `still::hook` (`still_hook`) is the plane's screenshot hook:
// called on the plane thread with the `Exec` itself as the API (without the
// store's lock), it reads `get_state`, asks the cell to draw the latest still
// with the state's lines, waits at most 5 s for the main thread ("the window
// did not draw its screenshot within 5 s") and answers the `Screenshot` with
// the PNG in base64 and written under the temporary folder. `Front` is how
// other threads reach the window: the plane's `show_window` maps and raises
// it, `open_link` hands a link to the application object, each posted to the
// main thread and dropped once the window has gone. The window's end of the
// live rings is open while the window is seen; the application object drains
// them. `alert` is a small window of the same layer and toolkit (title,
// message, OK; Return, Escape or a close dismiss it); without a display it
// only logs. `lines` gives the page's lines straight from a state, which the
// screenshot hook draws.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/gui/desktop/menu/menu.hpp"
#include "ovanti-zelmor/gui/desktop/shell/damage.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still.hpp"
#include "platform/window/window.hpp"
#include "video/gpu.hpp"
#include "zelmor-api-rings/rings.hpp"

namespace zelmor::gui::webhooks {
class Service;
}

struct ImGuiContext;

namespace zelmor::gui::shell {

namespace window = ovanti_platform::window;

// What the application object asks of the shell after a frame.
struct ShowWindow {
  bool operator==(const ShowWindow&) const = default;
};
struct HideWindow {
  bool operator==(const HideWindow&) const = default;
};
struct Quit {
  bool operator==(const Quit&) const = default;
};
// Shows the file or folder in the file manager.
struct ShowInFinder {
  std::filesystem::path path;
  bool operator==(const ShowInFinder&) const = default;
};
// Puts the text on the clipboard.
struct Copy {
  std::string text;
  bool operator==(const Copy&) const = default;
};
using AppOp = std::variant<ShowWindow, HideWindow, Quit, ShowInFinder, Copy>;

// The display hooks the shell hands the application object.
struct DisplayHooks {
  std::function<std::vector<std::string>()> names;
  std::function<std::vector<window::Frame>()> frames;
  std::function<std::uint64_t()> changes;
  // Another window (a video output's), opened on the main thread; the main
  // window's context stays current.
  std::function<ovanti_base::Result<std::unique_ptr<window::Window>>(const window::Spec&)> open;
  // The main window's full-screen state.
  std::function<bool()> full_screen;
  std::function<void(bool)> set_full_screen;
};

// What the window has of the video engine: the engine's device, which the
// window shares (none without an adapter), the hand-over of it to the
// engine once the window is up, and where the video windows report.
struct VideoHooks {
  std::optional<zelmor_video::gpu::Gpu> gpu;
  std::function<void()> share;
  std::function<void(const std::string&, std::optional<std::shared_ptr<const std::function<std::string()>>>)> report;
  std::function<void(const std::vector<std::string>&)> retain;
};

// The application object as the shell drives it, on the main thread only.
class App {
 public:
  virtual ~App() = default;
  // Given once, before the first frame.
  virtual void set_display_hooks(DisplayHooks hooks) = 0;
  // Draws one frame into the toolkit's current frame; `now` is the process
  // clock in microseconds. Answers the delay of the next frame it wants.
  virtual std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) = 0;
  // The 0.25 s tick: polls the hub; answers a repaint delay when the window
  // should draw again.
  virtual std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t now) = 0;
  // The window's visibility changed (shown and not iconified).
  virtual void follow_seen(bool visible) = 0;
  // The ops queued for the shell since the last call.
  virtual std::vector<AppOp> app_ops() = 0;
  // Whether the frame just drawn at `now` publishes its still.
  virtual bool still_due(std::uint64_t now) {
    (void)now;
    return true;
  }
  // The still of what the frame drew, for the off-screen renderer.
  virtual Still still(std::uint64_t now) const = 0;
  // Draws a still into the toolkit's current frame (the window's or the
  // off-screen renderer's).
  virtual void draw(const Still& still) const = 0;
  // Given once, before the first frame: asks the loop for a frame from any
  // thread without blocking (the live rings wake the window with it).
  virtual void set_repainter(std::function<void()> repaint) { (void)repaint; }
  // Files dropped on the window, in drop order.
  virtual void dropped(std::vector<std::filesystem::path> paths) { (void)paths; }
  // The status item's menu as it stands at `now`; as made, show and quit.
  virtual menu::Menu menu(std::uint64_t now);
  // Just before the status menu opens.
  virtual void menu_opening() {}
  // A row of the status menu was chosen: its edit, carried out as the
  // window's own; as made, none is.
  virtual std::expected<void, ovanti_api::ApiError> choose(op::Op op);
  // A link the hub was asked to open in this window.
  virtual void open_link(std::string link);
  // Given once at creation, each only when its file has a place: the window
  // file's page settings, the first-run check and what to reopen after a
  // restart.
  virtual void keep_window_settings_at(const std::filesystem::path& path) { (void)path; }
  virtual void first_run_at(const std::filesystem::path& path) { (void)path; }
  virtual void resume_at(const std::filesystem::path& path) { (void)path; }
  // The file of the plug-ins chosen last, read once now.
  virtual void plugins_at(const std::filesystem::path& path) { (void)path; }
  // Given once at creation: opens the program again once this process has
  // ended; answers why it could not.
  virtual void set_restart_hook(std::function<std::expected<void, std::string>()> hook) { (void)hook; }
};

class Main;

// What other threads ask of the window, carried out on the main thread;
// dropped once the window has gone.
class Front : public std::enable_shared_from_this<Front> {
 public:
  // Maps the window, also when hidden, and raises it.
  void show();
  void open_link(std::string link);

 private:
  friend class Main;
  // Touched on the main thread only.
  Main* main_ = nullptr;
};

// What `run` is handed besides the window and the application object.
struct Hooks {
  // The process clock in microseconds.
  std::function<std::uint64_t()> clock;
  // Run once on the way out of a quit (takes the hub down).
  std::move_only_function<void()> quit;
  // Where the window publishes its stills and the renderer takes requests.
  std::shared_ptr<Stills> stills;
  // Where other threads reach the window.
  std::shared_ptr<Front> front;
  // The window's end of the live rings: open while the window is seen (the
  // application object drains them).
  std::shared_ptr<zelmor_api::ring::Rings> rings;
  VideoHooks video;
  // The running webhooks, which the Settings page's webhooks section calls
  // directly; none when the hub runs without them.
  std::shared_ptr<webhooks::Service> webhooks;
};

// The window before the hub starts: a display that failed to open leaves no
// hub behind.
struct Opened {
  std::unique_ptr<window::Display> display;
  std::unique_ptr<window::Window> window;
};

// The main window's spec: "zelmor", class "ovanti-zelmor", 1224 × 612 at
// launch, 1008 × 504 at least; opened hidden, shown by `run`.
window::Spec main_spec();

// The X display and the main window; "can't open a window: …".
ovanti_base::Result<Opened> open_x11();

// How the loop ended.
enum class Ended { quit, closed };

class StatusItem;
class StillRenderer;

// The shell's state on the main thread.
class Main {
 public:
  Main(Opened opened, std::unique_ptr<App> app, Hooks hooks);
  ~Main();
  Main(const Main&) = delete;
  Main& operator=(const Main&) = delete;

  // Runs until the app quits.
  Ended run();
  // Ends the loop after the current turn (any thread through `post`).
  void stop() { stopping_ = true; }

  // The main run loop's timer tick, every 0.25 s.
  void tick();
  // Carries out the ops the application object queued.
  void app_ops();

  // Maps and raises the window.
  void show();
  void open_link(std::string link) { app_->open_link(std::move(link)); }

  window::Display& display() { return *display_; }
  window::Window& window() { return *window_; }
  bool visible() const;
  // The frames drawn so far.
  std::uint64_t frames() const { return frames_; }

 private:
  void frame(std::uint64_t now);
  void arm_tick();
  void hide();
  void close_requested();
  void follow();
  void serve_stills();
  // Keeps the window's inner size, once a frame was drawn.
  void keep_size();
  std::uint64_t now() const;

  std::unique_ptr<window::Display> display_;
  std::unique_ptr<window::Window> window_;
  std::unique_ptr<App> app_;
  Hooks hooks_;
  ImGuiContext* context_ = nullptr;
  std::unique_ptr<StatusItem> item_;
  std::unique_ptr<StillRenderer> stills_;
  // What the window's framebuffer holds, when it keeps it between frames.
  Damage damage_;
  bool stopping_ = false;
  bool quitting_ = false;
  bool seen_ = false;
  bool busy_ = false;
  bool draw_ = true;
  int settle_frames_ = 0;
  std::uint64_t frames_ = 0;
  std::vector<window::Input> input_;
  std::uint64_t monitors_seen_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs the window on the main thread until the app quits; calls the quit
// hook on the way out. Without a status item a close request quits (the app
// is never left without a way back); with one it hides the window.
ovanti_base::Result<void> run(Opened opened, std::unique_ptr<App> app, Hooks hooks);

// A small window with the title, the message and an OK button, returning
// when it is dismissed (OK, Return, Escape or a close request); without a
// display it only logs.
void alert(std::string_view title, std::string_view message);

// Starts "/bin/sh" with a fixed script that waits until the process `pid`
// has ended and then runs `program` with `args`; both reach the script as
// its arguments, never as its text. Answers the spawn's failure.
std::expected<void, std::string> relaunch_after(int pid, const std::filesystem::path& program,
                                                const std::vector<std::string>& args);
// This process, its program (/proc/self/exe) and its arguments, again.
std::expected<void, std::string> relaunch();

// The file manager's ShowItems on the session bus, else the desktop's
// opener of the folder's file address (started without a shell); the error
// when neither could start.
ovanti_base::Result<void> show_in_file_manager(const std::filesystem::path& path);

}  // namespace zelmor::gui::shell
