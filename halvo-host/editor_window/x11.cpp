// The X11 editor window. Xlib's macros stay in this one unit.
// Ours first: Xlib's macros would break its declarations.
#include "halvo-host/editor_window/editor_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace halvo_host::editor_window::x11 {

using host::HostError;

namespace {

class Window final : public EditorWindow {
 public:
  Window(::Display* display, ::Window window, Atom protocols, Atom delete_window, Atom wm_state, Time opened)
      : display_(display),
        window_(window),
        protocols_(protocols),
        delete_window_(delete_window),
        wm_state_(wm_state),
        opened_(opened) {}
  ~Window() override {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
  }

  host::WindowHandle content() const override {
    return {host::WindowHandle::Kind::X11, static_cast<std::uintptr_t>(window_)};
  }

  bool visible() override {
    pump();
    // A window manager maps the window a moment after it was asked to:
    // until then it counts as shown.
    if (!seen_mapped_) return !closed_;
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window_, &a) == 0) return false;
    return a.map_state == IsViewable;
  }

  bool minimised() override {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window_, wm_state_, 0, 2, False, wm_state_, &type, &format, &count, &after,
                           &data) != Success)
      return false;
    const bool iconic = data != nullptr && format == 32 && count >= 1 &&
                        reinterpret_cast<const long*>(data)[0] == IconicState;
    if (data != nullptr) XFree(data);
    return iconic;
  }

  void fit_to_plugin_view() override {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display_, window_, &root, &parent, &children, &n) == 0) return;
    const ::Window view = n > 0 ? children[n - 1] : 0;
    if (children != nullptr) XFree(children);
    if (view == 0) return;
    int x = 0;
    int y = 0;
    unsigned int w = 0;
    unsigned int h = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    if (XGetGeometry(display_, view, &root, &x, &y, &w, &h, &border, &depth) == 0) return;
    if (w < 1 || h < 1) return;
    if (x != 0 || y != 0) XMoveWindow(display_, view, 0, 0);
    const host::Size now = content_size();
    if (now.width != w || now.height != h) XResizeWindow(display_, window_, w, h);
    XFlush(display_);
  }

  host::Size content_size() override {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display_, window_, &a) == 0) return {};
    return {static_cast<std::uint32_t>(std::max(a.width, 0)), static_cast<std::uint32_t>(std::max(a.height, 0))};
  }

  void pump() override {
    while (XPending(display_) > 0) {
      XEvent e{};
      XNextEvent(display_, &e);
      if (e.type == MapNotify && e.xmap.window == window_) {
        if (!std::exchange(seen_mapped_, true)) activate();
      } else if (e.type == ClientMessage && e.xclient.window == window_ &&
                 static_cast<Atom>(e.xclient.message_type) == protocols_ &&
                 static_cast<Atom>(e.xclient.data.l[0]) == delete_window_) {
        // Closing hides the window; the editor lets it go.
        closed_ = true;
        XUnmapWindow(display_, window_);
        XFlush(display_);
      }
    }
  }

 private:
  // An editor opens because its user asked for it: once the window manager
  // has mapped it, it is brought to the front and given the focus, as a
  // pager's request (a window manager that prevents focus stealing would
  // otherwise put it behind the host's own window, where it paints unseen).
  void activate() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window_;
    e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager: the user's own request
    e.xclient.data.l[1] = static_cast<long>(opened_);
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(display_, window_);
    XFlush(display_);
  }

  ::Display* display_;
  ::Window window_;
  Atom protocols_;
  Atom delete_window_;
  Atom wm_state_;
  Time opened_;
  bool seen_mapped_ = false;
  bool closed_ = false;
};

}  // namespace

host::Result<void> reachable() {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(HostError::load("editor window: can't open the X display"));
  XCloseDisplay(display);
  return {};
}

namespace {

// A property of 32-bit items as longs, as Xlib hands them.
std::vector<long> longs(::Display* display, ::Window window, Atom property, Atom type) {
  Atom got = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &got, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32)
    out.assign(reinterpret_cast<const long*>(data), reinterpret_cast<const long*>(data) + count);
  if (data != nullptr) XFree(data);
  return out;
}

// The host's own top-level window: the first window the window manager
// lists that this process made (by `_NET_WM_PID`), if any.
::Window host_window(::Display* display) {
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const auto listed = longs(display, DefaultRootWindow(display), XInternAtom(display, "_NET_CLIENT_LIST", False),
                            XA_WINDOW);
  for (const long w : listed) {
    const auto pid = longs(display, static_cast<::Window>(w), pid_atom, XA_CARDINAL);
    if (!pid.empty() && pid[0] == static_cast<long>(::getpid())) return static_cast<::Window>(w);
  }
  return 0;
}

}  // namespace

host::Result<std::unique_ptr<EditorWindow>> open(std::string_view title, std::uint32_t width,
                                                 std::uint32_t height) {
  ::Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::unexpected(HostError::load("editor window: can't open the X display"));
  const int screen = DefaultScreen(display);
  const unsigned int w = std::max(width, kLeastWidth);
  const unsigned int h = std::max(height, kLeastHeight);
  const ::Window window = XCreateSimpleWindow(display, RootWindow(display, screen), kOrigin, kOrigin, w, h, 0,
                                              BlackPixel(display, screen), BlackPixel(display, screen));
  if (window == 0) {
    XCloseDisplay(display);
    return std::unexpected(HostError::load("editor window: the X server made no window"));
  }
  const std::string name(title);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, bytes,
                  static_cast<int>(name.size()));
  XChangeProperty(display, window, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, static_cast<int>(name.size()));
  XSizeHints hints{};
  hints.flags = PPosition | USPosition;
  hints.x = kOrigin;
  hints.y = kOrigin;
  XSetWMNormalHints(display, window, &hints);
  XClassHint klass{};
  std::string res_name = "halvo";
  std::string res_class = "Halvo";
  klass.res_name = res_name.data();
  klass.res_class = res_class.data();
  XSetClassHint(display, window, &klass);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, window, &delete_window, 1);
  // A tool window of the host's: the window manager keeps it above the
  // host's window, and lets it have the focus the host's window had.
  if (const ::Window host = host_window(display); host != 0) XSetTransientForHint(display, window, host);
  XSelectInput(display, window, StructureNotifyMask | PropertyChangeMask);
  // The window's user time is now, read off the server by a property
  // change: a window manager that prevents focus stealing then sees it as
  // newer than anything the user did in the host's window, and puts it in
  // front.
  const Atom user_time = XInternAtom(display, "_NET_WM_USER_TIME", False);
  XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeAppend, nullptr, 0);
  XEvent changed{};
  XWindowEvent(display, window, PropertyChangeMask, &changed);
  const long now = static_cast<long>(changed.xproperty.time);
  XChangeProperty(display, window, user_time, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&now), 1);
  XMapRaised(display, window);
  XFlush(display);
  return std::make_unique<Window>(display, window, protocols, delete_window,
                                  XInternAtom(display, "WM_STATE", False), static_cast<Time>(now));
}

}  // namespace halvo_host::editor_window::x11
