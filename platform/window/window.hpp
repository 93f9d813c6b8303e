// Our window layer: top-level windows with an OpenGL 3.3 core context, their
// input, the monitors, the clipboard and the wait of the main thread's loop.
// Two systems: headless (tests inject input; OpenGL from Mesa's surfaceless
// EGL, drawing into a framebuffer of its own) and GLFW on X11.
//
// Everything here runs on the main thread except `Display::wake` and
// `Display::repaint_after`, which any thread may call. No windowing or GL
// header is included here: the rest of the program sees only these types.
//
// Top-level windows (title, X class, size and minimum, show, hide, raise,
// iconify, full screen, full screen on a monitor by its place, close requests,
// dropped files in drop order, input in GLFW's codes, a refresh when the
// system lost the picture; a context made current or let go on any thread, its
// GL functions and swap interval there, for windows presented off the main
// thread), the monitors (names, frames, a change counter), the clipboard, the
// main thread's `wait` on the system's connection, an eventfd that `wake` (any
// thread) writes and the caller's descriptors, and repaint-after requests
// whose earliest wins. Two systems: GLFW 3.3 on X11 with an OpenGL 3.3 core
// context, and `Headless` (Mesa's surfaceless EGL, drawing into a `Canvas`, an
// off-screen framebuffer read back top row first) whose input, drops, close
// requests and monitors tests inject. No GL or GLFW header leaves it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"

namespace ovanti_platform::window {

using Clock = std::chrono::steady_clock;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle on the desktop, in screen units.
struct Frame {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Frame&) const = default;
};

struct Monitor {
  std::string name;
  Frame frame;
  bool operator==(const Monitor&) const = default;
};

// What a window is opened with.
struct Spec {
  std::string title;
  // The X class (`WM_CLASS`) the window manager and the tests know it by.
  std::string class_name = "ovanti-zelmor";
  Size size;
  Size minimum;
  // Shown at once, or opened hidden and shown later.
  bool shown = true;
};

// Input, in the units and codes of GLFW (keys, buttons, modifier bits),
// which the headless system uses too.
struct Key {
  int key = 0;
  int scancode = 0;
  bool down = false;
  int mods = 0;
  bool operator==(const Key&) const = default;
};
struct Char {
  char32_t code = 0;
  bool operator==(const Char&) const = default;
};
struct Pointer {
  double x = 0;
  double y = 0;
  bool operator==(const Pointer&) const = default;
};
struct Button {
  int button = 0;
  bool down = false;
  int mods = 0;
  bool operator==(const Button&) const = default;
};
struct Scroll {
  double dx = 0;
  double dy = 0;
  bool operator==(const Scroll&) const = default;
};
struct Focus {
  bool focused = false;
  bool operator==(const Focus&) const = default;
};
using Input = std::variant<Key, Char, Pointer, Button, Scroll, Focus>;

// A rectangle of a window's framebuffer, in pixels from its top left.
using Area = Frame;

class Window {
 public:
  virtual ~Window() = default;
  // The inner size in screen units, and in pixels of the framebuffer.
  virtual Size size() const = 0;
  virtual Size pixels() const = 0;
  virtual void set_title(std::string_view title) = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  // Brings the window in front and gives it the focus.
  virtual void raise() = 0;
  virtual bool shown() const = 0;
  virtual void iconify() = 0;
  virtual void restore() = 0;
  virtual bool iconified() const = 0;
  // Full screen on the monitor the window is on, and back to its frame.
  virtual void set_full_screen(bool on) = 0;
  virtual bool full_screen() const = 0;
  // Whether the user asked to close the window since the last call. The
  // window stays open: what a close means is the caller's.
  virtual bool take_close_request() = 0;
  // Files dropped on the window since the last call, in drop order.
  virtual std::vector<std::filesystem::path> take_drops() = 0;
  // Input since the last call, in order.
  virtual std::vector<Input> take_input() = 0;
  // Whether the system lost what the window showed (uncovered, mapped
  // again, resized) and asks for it to be drawn again.
  virtual bool take_refresh() = 0;
  // Makes the window's context current on the calling (main) thread.
  virtual void make_current() = 0;
  // The GL framebuffer a frame is drawn into (0: the window's own).
  virtual unsigned framebuffer() const = 0;
  // Puts the drawn frame on screen.
  virtual void present() = 0;
  // Whether the framebuffer keeps what was drawn after a present, so that
  // a frame may draw only what changed and present only `parts` of it.
  virtual bool keeps_pixels() const { return false; }
  virtual void present(std::span<const Area> parts) {
    (void)parts;
    present();
  }
  // The GLFW window when the system is GLFW (for the toolkit's back end).
  virtual void* glfw_window() { return nullptr; }

  // A video output's window: full screen on the monitor at `monitor` (in
  // the order of `Display::monitors`); a place past the list changes nothing.
  virtual void set_full_screen_on(std::size_t monitor) { (void)monitor; }
  // Any thread: makes the window's context current on the calling thread
  // (`make_current`), lets it go there (the context is then free for
  // another thread), and finds a GL function while it is current.
  virtual void release_current() {}
  virtual void* gl_proc(const char* name) {
    (void)name;
    return nullptr;
  }
  // Any thread, context current: presents at each refresh (1) or at once (0).
  virtual void set_swap_interval(int interval) { (void)interval; }
};

class Display {
 public:
  virtual ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  // "glfw" or "headless".
  virtual std::string_view kind() const = 0;
  // Opens a window with a current OpenGL 3.3 core context; "can't open a
  // window: …" when it cannot.
  virtual ovanti_base::Result<std::unique_ptr<Window>> open(const Spec& spec) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  // Counts the changes of the monitors' set or arrangement.
  virtual std::uint64_t monitor_changes() const = 0;
  virtual std::string clipboard() = 0;
  virtual void set_clipboard(std::string_view text) = 0;
  // Handles what the system has for the windows, waiting at most `timeout`
  // for it, for `wake` or for one of `also` (descriptors to read) to be
  // ready.
  void wait(std::chrono::nanoseconds timeout, std::span<const int> also = {});
  // Any thread: ends the current wait, or the next one at once.
  void wake();

  // Any thread: asks for a frame after `delay`; the earliest request wins
  // and wakes the wait when it is earlier than what was asked before.
  void repaint_after(std::chrono::nanoseconds delay);
  // When the earliest request asked for its frame, if any.
  std::optional<Clock::time_point> repaint_due() const;
  // The frame asked for is being drawn: requests start afresh.
  void clear_repaint();

 protected:
  Display();
  // Handles the system's events at hand without waiting; whether any is left
  // queued inside the process (then the wait returns at once).
  virtual bool pump() = 0;
  // The system's connection to wait on, or -1.
  virtual int connection() const = 0;

 private:
  int wake_fd_ = -1;
  mutable std::mutex repaint_mutex_;
  std::optional<Clock::time_point> repaint_;
};

// The X11 display through GLFW ($DISPLAY); "can't open a window: no X
// display (…)" without one. One per process.
ovanti_base::Result<std::unique_ptr<Display>> open_x11();

// The headless system and what tests do to it.
class Headless : public Display {
 public:
  // Input for the window opened last, as if a user gave it.
  virtual void inject(Input input) = 0;
  virtual void request_close() = 0;
  virtual void drop(std::vector<std::filesystem::path> paths) = 0;
  virtual void set_monitors(std::vector<Monitor> monitors) = 0;
  // The last frame presented, RGBA rows top first.
  virtual std::vector<std::uint8_t> presented() const = 0;
};

// OpenGL from Mesa's surfaceless EGL platform; "can't open a window: no
// OpenGL 3.3 (…)" when there is none.
ovanti_base::Result<std::unique_ptr<Headless>> open_headless();

}  // namespace ovanti_platform::window
