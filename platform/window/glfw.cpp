// The X11 system through GLFW 3.3: windows with an OpenGL 3.3 core context,
// their X class set for the window manager, and the X connection that the
// main thread's wait polls.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

#include <cstdlib>
#include <deque>

#include <fmt/format.h>

#include "platform/window/window.hpp"

namespace ovanti_platform::window {

namespace {

// GLFW reports errors through one callback; the last one is kept for the
// failure that follows it.
std::mutex last_error_mutex;
std::string last_error;

// GLFW may free the description once the callback returns, so the text is copied; a null one
// becomes an empty string. The callback runs on whichever thread caused the error, hence the
// mutex. A newer error replaces an older one.
void keep_error(int /*code*/, const char* description) {
  std::lock_guard lock(last_error_mutex);
  last_error = description != nullptr ? description : "";
}

// Reads and empties the text in one step under the lock, so a message is reported once and can't
// attach itself to a later, unrelated failure. An empty result means nothing was recorded since
// the last take.
std::string take_error() {
  std::lock_guard lock(last_error_mutex);
  return std::exchange(last_error, {});
}

// Lives outside the display because GLFW's monitor callback carries no user pointer. It never goes
// back to zero, so compare two readings instead of relying on the value itself.
std::atomic<std::uint64_t> monitor_count{0};
void count_monitor_change(GLFWmonitor* /*monitor*/, int /*event*/) { monitor_count.fetch_add(1); }

// The mailbox between GLFW's callbacks, which fill it while events are processed, and the window's
// take methods, which empty one field each. It has no lock, so filling and taking belong on the
// same thread.
struct Events {
  bool close = false;
  bool refresh = false;
  std::vector<std::filesystem::path> drops;
  std::vector<Input> input;
};

Events& events_of(GLFWwindow* window) { return *static_cast<Events*>(glfwGetWindowUserPointer(window)); }

class GlfwWindow final : public Window {
 public:
  // The window's context must already be current here, as the extension query and the function
  // lookup both need one. Events lives on the heap so that the address handed to GLFW stays valid
  // for as long as the window does.
  GlfwWindow(GLFWwindow* window, std::unique_ptr<Events> events) : window_(window), events_(std::move(events)) {
    // Set before any callback is registered, since each of them reaches its state by dereferencing
    // this pointer unchecked.
    glfwSetWindowUserPointer(window_, events_.get());
    // Copying parts of the back buffer to the window keeps the back buffer
    // as drawn (a swap may not): a frame then redraws only what changed.
    // Mesa's drivers over X offer it; with its context current.
    if (glfwGetWindowAttrib(window_, GLFW_CONTEXT_CREATION_API) == GLFW_NATIVE_CONTEXT_API &&
        glfwExtensionSupported("GLX_MESA_copy_sub_buffer") == GLFW_TRUE)
      copy_parts_ = reinterpret_cast<CopyParts>(glfwGetProcAddress("glXCopySubBufferMESA"));
    glfwSetWindowCloseCallback(window_, [](GLFWwindow* w) {
      // A close is a request: the shell decides (hide, or quit).
      glfwSetWindowShouldClose(w, GLFW_FALSE);
      // Stays set until it is taken, so several close clicks in between count as one request.
      events_of(w).close = true;
    });
    glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { events_of(w).refresh = true; });
    // The path strings belong to GLFW and last only for the callback, so each is copied. Appending
    // keeps the files of an earlier drop that nobody has taken yet.
    glfwSetDropCallback(window_, [](GLFWwindow* w, int count, const char** paths) {
      for (int i = 0; i < count; ++i) events_of(w).drops.emplace_back(paths[i]);
    });
    // A held key's repeats also arrive as down, because only a release counts as up. Keys,
    // characters, pointer moves and the rest share one queue, which preserves their order relative
    // to each other.
    glfwSetKeyCallback(window_, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
      events_of(w).input.emplace_back(Key{key, scancode, action != GLFW_RELEASE, mods});
    });
    glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned code) {
      events_of(w).input.emplace_back(Char{static_cast<char32_t>(code)});
    });
    glfwSetCursorPosCallback(window_,
                             [](GLFWwindow* w, double x, double y) { events_of(w).input.emplace_back(Pointer{x, y}); });
    glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int button, int action, int mods) {
      events_of(w).input.emplace_back(Button{button, action == GLFW_PRESS, mods});
    });
    glfwSetScrollCallback(window_,
                          [](GLFWwindow* w, double dx, double dy) { events_of(w).input.emplace_back(Scroll{dx, dy}); });
    glfwSetWindowFocusCallback(window_,
                               [](GLFWwindow* w, int focused) { events_of(w).input.emplace_back(Focus{focused != 0}); });
  }
  // The body runs before the members are destroyed, so the mailbox outlives the GLFW window that
  // points to it.
  ~GlfwWindow() override { glfwDestroyWindow(window_); }

  Size size() const override {
    Size s;
    glfwGetWindowSize(window_, &s.width, &s.height);
    return s;
  }
  Size pixels() const override {
    Size s;
    glfwGetFramebufferSize(window_, &s.width, &s.height);
    return s;
  }
  // A string_view need not end in a zero byte, so a copy supplies the C string.
  void set_title(std::string_view title) override { glfwSetWindowTitle(window_, std::string(title).c_str()); }
  void show() override { glfwShowWindow(window_); }
  void hide() override { glfwHideWindow(window_); }
  // Shows and restores first, because GLFW expects a window to be visible and not iconified when
  // it is given the focus.
  void raise() override {
    glfwShowWindow(window_);
    if (iconified()) glfwRestoreWindow(window_);
    glfwFocusWindow(window_);
  }
  bool shown() const override { return glfwGetWindowAttrib(window_, GLFW_VISIBLE) != 0; }
  void iconify() override { glfwIconifyWindow(window_); }
  void restore() override { glfwRestoreWindow(window_); }
  bool iconified() const override { return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) != 0; }
  void set_full_screen(bool on) override {
    // Without this return, a second call with true would save the monitor-sized frame over the
    // desktop frame that leaving full screen goes back to.
    if (on == full_screen()) return;
    if (!on) {
      glfwSetWindowMonitor(window_, nullptr, kept_.x, kept_.y, kept_.width, kept_.height, GLFW_DONT_CARE);
      return;
    }
    glfwGetWindowPos(window_, &kept_.x, &kept_.y);
    glfwGetWindowSize(window_, &kept_.width, &kept_.height);
    GLFWmonitor* monitor = monitor_under();
    if (monitor == nullptr) return;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
  }
  // Asks GLFW instead of keeping a flag, so the answer holds whichever of the two full-screen
  // methods made the change.
  bool full_screen() const override { return glfwGetWindowMonitor(window_) != nullptr; }
  bool take_close_request() override { return std::exchange(events_->close, false); }
  std::vector<std::filesystem::path> take_drops() override { return std::exchange(events_->drops, {}); }
  std::vector<Input> take_input() override { return std::exchange(events_->input, {}); }
  bool take_refresh() override { return std::exchange(events_->refresh, false); }
  void make_current() override { glfwMakeContextCurrent(window_); }
  unsigned framebuffer() const override { return 0; }
  void present() override { glfwSwapBuffers(window_); }
  bool keeps_pixels() const override { return copy_parts_ != nullptr; }
  void present(std::span<const Area> parts) override {
    const Size p = pixels();
    // presented_ starts at 0x0, so the first frame of a real size goes through the swap, as does
    // the first one after each resize.
    if (copy_parts_ == nullptr || p != presented_) {
      // The drawable takes a new size at a swap, which may leave the back
      // buffer undefined: the next frame is drawn whole, as after an expose.
      glfwSwapBuffers(window_);
      // Asked for only when parts can be copied: the next frames would otherwise build on a back
      // buffer whose content the swap left undefined.
      if (copy_parts_ != nullptr) events_->refresh = true;
      presented_ = p;
      return;
    }
    // Areas count y from the top, GLX from the bottom. In a framebuffer 600 high, a part at y 10
    // with height 50 is copied from 600 - 10 - 50 = 540. An empty list copies nothing.
    for (const Area& a : parts)
      copy_parts_(glfwGetX11Display(), glfwGetGLXWindow(window_), a.x, p.height - a.y - a.height, a.width, a.height);
  }
  void* glfw_window() override { return window_; }
  void set_full_screen_on(std::size_t place) override {
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    // Also covers a count of zero, before the array is indexed.
    if (place >= static_cast<std::size_t>(count)) return;
    GLFWmonitor* monitor = monitors[place];
    if (glfwGetWindowMonitor(window_) == monitor) return;
    // Only a windowed frame is saved. Moving from one monitor straight to another therefore still
    // returns to the original desktop frame later.
    if (glfwGetWindowMonitor(window_) == nullptr) {
      glfwGetWindowPos(window_, &kept_.x, &kept_.y);
      glfwGetWindowSize(window_, &kept_.width, &kept_.height);
    }
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode != nullptr) glfwSetWindowMonitor(window_, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
  }
  void release_current() override {
    // Lets go only of this window's own context; another window's context that is current on the
    // calling thread stays so.
    if (glfwGetCurrentContext() == window_) glfwMakeContextCurrent(nullptr);
  }
  void* gl_proc(const char* name) override { return reinterpret_cast<void*>(glfwGetProcAddress(name)); }
  // GLFW applies the interval to the context current on the calling thread, not to a window, so
  // this window's context has to be current there.
  void set_swap_interval(int interval) override { glfwSwapInterval(interval); }

 private:
  using CopyParts = void (*)(::Display*, GLXDrawable, int, int, int, int);
  // Null when partial copies are unavailable; keeps_pixels and the partial present both decide by
  // it.
  CopyParts copy_parts_ = nullptr;
  Size presented_;

  // The monitor holding the window's centre, else the primary one.
  GLFWmonitor* monitor_under() const {
    int x = 0;
    int y = 0;
    glfwGetWindowPos(window_, &x, &y);
    const Size s = size();
    // A window at x 1800 and 400 wide has its centre at 2000, so with two 1920-wide monitors side
    // by side it belongs to the right one, though it begins on the left.
    const int cx = x + s.width / 2;
    const int cy = y + s.height / 2;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
      int mx = 0;
      int my = 0;
      glfwGetMonitorPos(monitors[i], &mx, &my);
      const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
      // The far edges are excluded, so a centre exactly on the border of two adjacent monitors
      // matches just one of them.
      if (mode != nullptr && cx >= mx && cx < mx + mode->width && cy >= my && cy < my + mode->height)
        return monitors[i];
    }
    return glfwGetPrimaryMonitor();
  }
  GLFWwindow* window_;
  std::unique_ptr<Events> events_;
  // The desktop frame to return to when full screen ends.
  Frame kept_;
};

class GlfwDisplay final : public Display {
 public:
  // Destroys GLFW's remaining windows as well, so every Window has to be gone before its display.
  ~GlfwDisplay() override { glfwTerminate(); }
  std::string_view kind() const override { return "glfw"; }
  ovanti_base::Result<std::unique_ptr<Window>> open(const Spec& spec) override {
    // Hints persist between window creations, so each open starts again from the defaults.
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, spec.shown ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, spec.class_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, spec.class_name.c_str());
    // Each side is raised on its own: 1200x300 with a minimum of 1008x504 opens at 1200x504. The
    // limits set below come too late for the initial size.
    const int width = std::max(spec.size.width, spec.minimum.width);
    const int height = std::max(spec.size.height, spec.minimum.height);
    GLFWwindow* window = glfwCreateWindow(width, height, spec.title.c_str(), nullptr, nullptr);
    if (window == nullptr) {
      std::string why = take_error();
      return ovanti_base::fail(fmt::format("can't open a window: no OpenGL 3.3 ({})",
                                           why.empty() ? "the window was refused" : why));
    }
    if (spec.minimum.width > 0 && spec.minimum.height > 0)
      glfwSetWindowSizeLimits(window, spec.minimum.width, spec.minimum.height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    // Must precede the GlfwWindow, whose constructor queries the current context.
    glfwMakeContextCurrent(window);
    return std::make_unique<GlfwWindow>(window, std::make_unique<Events>());
  }
  // Keeps GLFW's order, which set_full_screen_on uses for its places. A monitor without a video
  // mode is still listed, with width and height 0, so the places don't shift.
  std::vector<Monitor> monitors() override {
    std::vector<Monitor> out;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
      Monitor m;
      const char* name = glfwGetMonitorName(monitors[i]);
      m.name = name != nullptr ? name : "";
      glfwGetMonitorPos(monitors[i], &m.frame.x, &m.frame.y);
      if (const GLFWvidmode* mode = glfwGetVideoMode(monitors[i])) {
        m.frame.width = mode->width;
        m.frame.height = mode->height;
      }
      out.push_back(std::move(m));
    }
    return out;
  }
  std::uint64_t monitor_changes() const override { return monitor_count.load(); }
  std::string clipboard() override {
    // GLFW owns this string and may replace it at the next clipboard call, so it is returned as a
    // copy. Null, as for a clipboard without text, becomes an empty string.
    const char* text = glfwGetClipboardString(nullptr);
    return text != nullptr ? text : "";
  }
  void set_clipboard(std::string_view text) override { glfwSetClipboardString(nullptr, std::string(text).c_str()); }
  // Events that Xlib has already moved into its own queue no longer make the socket readable.
  // Returning true for them keeps the main thread from sleeping on a connection that looks idle.
  bool pump() override {
    glfwPollEvents();
    // What Xlib read off the connection but GLFW has not handled yet.
    return XPending(glfwGetX11Display()) > 0;
  }
  int connection() const override { return ConnectionNumber(glfwGetX11Display()); }
};

}  // namespace

ovanti_base::Result<std::unique_ptr<Display>> open_x11() {
  // Set before glfwInit, which GLFW permits, so that a failed start leaves its reason for
  // take_error.
  glfwSetErrorCallback(keep_error);
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return ovanti_base::fail("can't open a window: no X display (DISPLAY is not set)");
  // Init hints take effect only when set before glfwInit.
  glfwInitHint(GLFW_JOYSTICK_HAT_BUTTONS, GLFW_FALSE);
  if (glfwInit() != GLFW_TRUE)
    return ovanti_base::fail(fmt::format("can't open a window: no X display ({})", take_error()));
  glfwSetMonitorCallback(count_monitor_change);
  return std::make_unique<GlfwDisplay>();
}

}  // namespace ovanti_platform::window
