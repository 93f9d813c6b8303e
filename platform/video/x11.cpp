// Screens through an X server. Every call opens a connection of its own and
// closes it again, and every stream runs on its own connection, so no
// connection is ever shared between threads.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "ovanti-base/thread_name.hpp"
#include "platform/video/cameras.hpp"
#include "platform/video/screens.hpp"

namespace ovanti_platform::video {
namespace {

// Xlib's own handler ends the process on any error, and a window can close
// between listing it and asking for its properties: errors are kept for the
// caller to look at instead.
thread_local int last_error = 0;
// The handler is one for the whole process, but the code it keeps is per thread: Xlib runs it on
// the thread that reads the error off its connection. Callers zero last_error before a request and
// look at it once the server has answered.
int keep_error(::Display*, XErrorEvent* event) {
  last_error = event->error_code;
  return 0;
}
// Xlib ends the process when a connection breaks (the server went away)
// unless the handlers return: the connection is then marked dead and the
// stream that used it stops.
thread_local bool broken = false;
// Returning is not enough by itself: Xlib then calls the connection's exit handler, whose default
// ends the process, so Connection sets keep_io_exit as well.
int keep_io_error(::Display*) {
  broken = true;
  return 0;
}
void keep_io_exit(::Display*, void*) {
  broken = true;
}
// Both handlers are process-wide, so they also replace what other Xlib code in the process had
// set. call_once lets several threads make connections at the same time.
void install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XSetErrorHandler(keep_error);
    XSetIOErrorHandler(keep_io_error);
  });
}

// Nanoseconds on the monotonic clock: 5 s and 250 ns give 5'000'000'250.
std::uint64_t mono_now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::uint64_t(ts.tv_sec) * 1'000'000'000u + std::uint64_t(ts.tv_nsec);
}

// Owns one connection from open to close; a copy would close it twice. dpy stays null when no
// server answers, so callers test the object before they use root() or atom().
struct Connection {
  ::Display* dpy = nullptr;
  explicit Connection(const std::optional<std::string>& name) {
    install_handler();
    dpy = XOpenDisplay(name ? name->c_str() : nullptr);
    if (dpy) XSetIOErrorExitHandler(dpy, keep_io_exit, nullptr);
  }
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return dpy != nullptr; }
  ::Window root() const { return DefaultRootWindow(dpy); }
  // False has the server make an atom for a name it does not know yet, so there is a value to
  // compare with even when no window uses it.
  Atom atom(const char* name) const { return XInternAtom(dpy, name, False); }
};

// A property as a list of 32-bit items (format 32 items come as longs).
std::vector<unsigned long> longs(const Connection& c, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Reads at most 65536 items, as the length counts 32-bit units. A missing property, one of
  // another type and a closed window all leave the list empty.
  if (XGetWindowProperty(c.dpy, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.assign(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// None when the window has no such property, so that the caller can try another; one that is there
// but empty gives an empty string.
std::optional<std::string> text_property(const Connection& c, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<std::string> out;
  if (XGetWindowProperty(c.dpy, w, property, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 8 && actual != None)
    out.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

std::vector<Display> displays_of(const Connection& c) {
  std::vector<Display> out;
  const ::Window root = c.root();
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(c.dpy, &event_base, &error_base)) {
    // The Current call returns the arrangement the server already holds, without having it probe
    // the outputs again, which can be slow.
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(c.dpy, root)) {
      for (int i = 0; i < res->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(c.dpy, res, res->outputs[i]);
        if (!output) continue;
        // A connected output without a CRTC is switched off and shows no part of the root window.
        if (output->connection == RR_Connected && output->crtc) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(c.dpy, res, output->crtc)) {
            if (crtc->width > 0 && crtc->height > 0) {
              Display d;
              // The output's id becomes the display's id: main_of compares it with the primary
              // output, and a stream's source() with its filter.
              d.id = static_cast<std::uint32_t>(res->outputs[i]);
              d.name.assign(output->name, static_cast<std::size_t>(output->nameLen));
              d.bounds = {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
              d.pixel_width = crtc->width;
              d.pixel_height = crtc->height;
              out.push_back(std::move(d));
            }
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
      XRRFreeScreenResources(res);
    }
  }
  // Also reached when RandR is there but no output is lit, so the list has at least one entry,
  // here with the root window's id.
  if (out.empty()) {
    // A server without RandR is one display, the whole root window.
    const int screen = DefaultScreen(c.dpy);
    const auto w = static_cast<std::uint32_t>(DisplayWidth(c.dpy, screen));
    const auto h = static_cast<std::uint32_t>(DisplayHeight(c.dpy, screen));
    out.push_back({static_cast<std::uint32_t>(root), {}, {0, 0, double(w), double(h)}, w, h, 1});
  }
  return out;
}

// The first display stands in when no primary output is set, when the primary one is not in the
// list or when there is no RandR.
std::uint32_t main_of(const Connection& c, const std::vector<Display>& displays) {
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(c.dpy, &event_base, &error_base)) {
    const RROutput primary = XRRGetOutputPrimary(c.dpy, c.root());
    for (const Display& d : displays)
      if (d.id == primary) return d.id;
  }
  return displays.empty() ? 0 : displays.front().id;
}

// The window's rectangle on the root window; none when it is gone.
std::optional<std::pair<Rect, bool>> placed(const Connection& c, ::Window w) {
  // Both requests below wait for the server's reply, so an error about a closed window has reached
  // last_error by the time it is tested.
  last_error = 0;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.dpy, w, &a) || last_error) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = None;
  // The attributes place a window relative to its parent, often the window manager's frame. A
  // client at (4, 30) in a frame at (100, 200) has to come out as (104, 230), so its corner is
  // translated to the root.
  if (!XTranslateCoordinates(c.dpy, w, c.root(), 0, 0, &x, &y, &child) || last_error) return std::nullopt;
  return std::pair{Rect{double(x), double(y), double(a.width), double(a.height)}, a.map_state == IsViewable};
}

struct Client {
  Window window;
  std::string cls;
};

std::vector<Client> clients_of(const Connection& c) {
  const ::Window root = c.root();
  std::vector<unsigned long> ids = longs(c, root, c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
  if (ids.empty()) ids = longs(c, root, c.atom("_NET_CLIENT_LIST"), XA_WINDOW);
  // Bottom to top in the window manager's list; front to back here.
  std::reverse(ids.begin(), ids.end());
  const Atom pid_atom = c.atom("_NET_WM_PID"), name_atom = c.atom("_NET_WM_NAME"),
             utf8 = c.atom("UTF8_STRING"), type_atom = c.atom("_NET_WM_WINDOW_TYPE"),
             normal = c.atom("_NET_WM_WINDOW_TYPE_NORMAL"), dialog = c.atom("_NET_WM_WINDOW_TYPE_DIALOG"),
             state_atom = c.atom("_NET_WM_STATE"), hidden = c.atom("_NET_WM_STATE_HIDDEN");
  std::vector<Client> out;
  for (unsigned long id : ids) {
    if (id > 0xffffffffu) continue;
    const auto w = static_cast<::Window>(id);
    auto where = placed(c, w);
    // The window closed after the list was read: it is left out and the others go on.
    if (!where) continue;
    Client client;
    client.window.id = static_cast<std::uint32_t>(id);
    client.window.bounds = where->first;
    const std::vector<unsigned long> state = longs(c, w, state_atom, XA_ATOM);
    // Some window managers keep a minimised window mapped, so being viewable is not enough and the
    // hidden state is looked up too.
    client.window.on_screen = where->second && std::find(state.begin(), state.end(), hidden) == state.end();
    // The client writes this property itself; a value that does not fit a signed 32-bit pid is
    // ignored and the field keeps its default.
    if (auto pid = longs(c, w, pid_atom, XA_CARDINAL); !pid.empty() && pid[0] <= 0x7fffffffu)
      client.window.pid = static_cast<std::int32_t>(pid[0]);
    client.window.title = text_property(c, w, name_atom, utf8);
    if (!client.window.title) client.window.title = text_property(c, w, XA_WM_NAME, XA_STRING);
    const std::vector<unsigned long> types = longs(c, w, type_atom, XA_ATOM);
    // A window that states no type counts as ordinary. The others, such as docks, get layer 1,
    // which apps() does not take as the sign of a regular app.
    const bool ordinary = types.empty() || std::any_of(types.begin(), types.end(), [&](unsigned long t) {
                            return t == normal || t == dialog;
                          });
    client.window.layer = ordinary ? 0 : 1;
    XClassHint hint{};
    // Xlib allocates both strings, so both are freed although only the class is kept. Without the
    // hint the class stays empty and apps() passes the window over.
    if (XGetClassHint(c.dpy, w, &hint)) {
      if (hint.res_class) client.cls = hint.res_class;
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    client.window.owner = client.cls;
    out.push_back(std::move(client));
  }
  return out;
}

// Captures a rectangle of the root window, through shared memory where the
// server offers it.
class Grabber {
 public:
  explicit Grabber(const Connection& c) : c_(c) {
    int major = 0, minor = 0;
    Bool pixmaps = False;
    // A server may offer the extension and still be unable to reach this machine's memory, as a
    // remote one is; make() finds that out when it attaches.
    shm_ = XShmQueryVersion(c_.dpy, &major, &minor, &pixmaps) == True;
  }
  ~Grabber() { release(); }
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;

  // The image of the rectangle (already clipped to the root), or none.
  XImage* grab(int x, int y, unsigned w, unsigned h) {
    // The image handed out last time ends here: it belongs to the grabber, and the caller must be
    // done with it before asking for the next.
    if (plain_) {
      XDestroyImage(plain_);
      plain_ = nullptr;
    }
    if (shm_) {
      // A segment fits one size, so it is kept from frame to frame and made again only when the
      // rectangle's size changes.
      if (!image_ || unsigned(image_->width) != w || unsigned(image_->height) != h) {
        release();
        // One failure turns shared memory off for the rest of this grabber's life, and the call
        // goes on to XGetImage.
        if (!make(w, h)) shm_ = false;
      }
      if (shm_) {
        last_error = 0;
        // A failed grab costs one frame: shared memory stays on and the next call tries again.
        if (XShmGetImage(c_.dpy, c_.root(), image_, x, y, AllPlanes) && !last_error) return image_;
        return nullptr;
      }
    }
    last_error = 0;
    plain_ = XGetImage(c_.dpy, c_.root(), x, y, w, h, AllPlanes, ZPixmap);
    return last_error ? nullptr : plain_;
  }

 private:
  bool make(unsigned w, unsigned h) {
    const int screen = DefaultScreen(c_.dpy);
    image_ = XShmCreateImage(c_.dpy, DefaultVisual(c_.dpy, screen), unsigned(DefaultDepth(c_.dpy, screen)),
                             ZPixmap, nullptr, &info_, w, h);
    if (!image_) return false;
    // Sized by the image's own line length, which includes any padding at the end of a row.
    info_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (info_.shmid < 0) return release(), false;
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Marked for removal at once: it goes when both sides have let it go.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    // shmat fails with -1, not null. Null is put back so that release() does not try to unmap that
    // address.
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = image_->data = nullptr;
      return release(), false;
    }
    info_.readOnly = False;
    last_error = 0;
    // The segment is already marked for removal, but Linux still lets the server attach while this
    // process holds it.
    if (!XShmAttach(c_.dpy, &info_)) return release(), false;
    // XShmAttach only queues its request. The sync waits until the server has handled it, so a
    // refusal shows in last_error here and not during a later grab.
    XSync(c_.dpy, False);
    if (last_error) return release(), false;
    attached_ = true;
    return true;
  }
  // Also cleans up after a make() that stopped halfway, so each step first checks that its part
  // exists. The server detaches, and the sync waits for it, before the memory is unmapped here.
  void release() {
    if (attached_) {
      XShmDetach(c_.dpy, &info_);
      XSync(c_.dpy, False);
      attached_ = false;
    }
    if (info_.shmaddr) shmdt(info_.shmaddr);
    info_.shmaddr = nullptr;
    if (image_) {
      // The pixels were in the segment just unmapped, so the image must not go on pointing at
      // them.
      image_->data = nullptr;
      XDestroyImage(image_);
      image_ = nullptr;
    }
    if (plain_) {
      XDestroyImage(plain_);
      plain_ = nullptr;
    }
  }

  // Only a reference: the connection must outlive the grabber, whose destructor still talks to the
  // server. run() declares them in that order.
  const Connection& c_;
  bool shm_ = false;
  bool attached_ = false;
  XShmSegmentInfo info_{};
  XImage* image_ = nullptr;
  XImage* plain_ = nullptr;
};

class X11Stream final : public Stream {
 public:
  X11Stream(std::optional<std::string> name, Filter filter, StreamConfig config,
            std::shared_ptr<StreamSink> sink)
      : name_(std::move(name)), filter_(std::move(filter)), config_(config), sink_(std::move(sink)) {
    // Started in the body, once every member is ready, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
  }
  // done_ is set under the lock so that the wake-up can't fall between run()'s test and its sleep.
  // After the join the sink gets no more calls. A sink must not destroy the stream from inside a
  // call, as the thread would then join itself.
  ~X11Stream() override {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Only stores the filter, which run() copies at its next frame. An id that does not exist is
  // therefore not refused here; it ends the stream through the sink.
  std::expected<void, std::string> update_filter(const Filter& filter) override {
    std::lock_guard lock(mutex_);
    filter_ = filter;
    return {};
  }
  std::expected<void, std::string> update_config(const StreamConfig& config) override {
    std::lock_guard lock(mutex_);
    config_ = config;
    return {};
  }

 private:
  // The rectangle the filter shows now, or the stop when its source went.
  std::expected<std::optional<Rect>, StreamError> source(const Connection& c, const Filter& filter) {
    if (filter.kind == Filter::Kind::window) {
      auto where = placed(c, static_cast<::Window>(filter.id));
      if (!where) return std::unexpected(StreamError{kNoSource, "the window closed"});
      // A window hidden for now does not end the stream: the empty rectangle makes run() skip this
      // frame and ask again at the next.
      if (!where->second) return std::optional<Rect>{};
      return std::optional<Rect>{where->first};
    }
    const auto now = std::chrono::steady_clock::now();
    // Listing the displays takes several round trips, so the list is kept for a second and a
    // change may be noticed that much late. Only the stream's thread touches displays_ and
    // looked_, so they need no lock.
    if (displays_.empty() || now - looked_ > std::chrono::seconds(1)) {
      displays_ = displays_of(c);
      looked_ = now;
    }
    for (const Display& d : displays_)
      if (d.id == filter.id) return std::optional<Rect>{d.bounds};
    return std::unexpected(StreamError{kNoDisplayList, "the display is not there"});
  }

  void run() {
    ovanti_base::threads::set_name("zelmor.video.screen");
    Connection c(name_);
    if (!c) {
      sink_->stopped({kNoDisplayList, "no X server"});
      return;
    }
    Grabber grabber(c);
    Buffers pool(6, true);
    const int screen = DefaultScreen(c.dpy);
    const int root_w = DisplayWidth(c.dpy, screen), root_h = DisplayHeight(c.dpy, screen);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      Filter filter;
      StreamConfig config;
      {
        std::unique_lock lock(mutex_);
        // The first deadline has already passed, so the first frame is taken without delay. The
        // wait is also the way out: it returns true once the destructor sets done_, and the sink
        // is not told, as the owner ended the stream.
        if (wake_.wait_until(lock, next, [&] { return done_; })) return;
        // Copied so that the grab and the sink's call run without the lock, and an update does not
        // have to wait for them.
        filter = filter_;
        config = config_;
      }
      // A rate that is not finite becomes 60 and the rest are held to 1 to 240: 0 gives one frame
      // a second, 60 a period of 16'666'666 ns.
      const double rate = std::clamp(std::isfinite(config.rate) ? config.rate : 60.0, 1.0, 240.0);
      next += std::chrono::nanoseconds(std::int64_t(1e9 / rate));
      const auto now = std::chrono::steady_clock::now();
      // Frames missed during a slow turn are dropped; otherwise the loop would run without a pause
      // until it had caught up.
      if (next < now) next = now;
      if (broken) {
        sink_->stopped({kNoDisplayList, "the X server went away"});
        return;
      }
      auto rect = source(c, filter);
      if (!rect) {
        sink_->stopped(std::move(rect.error()));
        return;
      }
      if (!*rect) continue;
      // The server refuses a rectangle that reaches outside the root, so it is clipped. At x -50
      // and width 400 on a root 1920 wide, x0 is 0 and x1 is 350; a window wholly off the left
      // edge gets 0 for both and is skipped.
      const int x0 = std::clamp(int(std::lround((*rect)->x)), 0, root_w);
      const int y0 = std::clamp(int(std::lround((*rect)->y)), 0, root_h);
      const int x1 = std::clamp(int(std::lround((*rect)->x + (*rect)->width)), 0, root_w);
      const int y1 = std::clamp(int(std::lround((*rect)->y + (*rect)->height)), 0, root_h);
      if (x1 <= x0 || y1 <= y0) continue;
      // Taken before the grab, so that the stamp leaves out the time spent copying and scaling.
      const std::uint64_t time = mono_now();
      XImage* image = grabber.grab(x0, y0, unsigned(x1 - x0), unsigned(y1 - y0));
      // The check at the top of the next turn reports the broken connection and ends the stream.
      if (broken) continue;
      if (!image || image->bits_per_pixel != 32) continue;
      // A size of 0 becomes 1, since scale() divides by both.
      const std::uint32_t w = std::max<std::uint32_t>(config.width, 1),
                          h = std::max<std::uint32_t>(config.height, 1);
      const std::size_t stride = std::size_t{w} * 4;
      auto buffer = pool.take(stride * h);
      if (!buffer) continue;
      scale(*image, *buffer, w, h);
      sink_->output({std::move(buffer), stride, w, h, time});
    }
  }

  // Nearest-neighbour into w×h, rows copied whole when the sizes agree.
  static void scale(const XImage& image, std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h) {
    const auto iw = std::uint32_t(image.width), ih = std::uint32_t(image.height);
    const auto* src = reinterpret_cast<const std::uint8_t*>(image.data);
    const std::size_t src_stride = std::size_t(image.bytes_per_line);
    if (iw == w && ih == h) {
      for (std::uint32_t y = 0; y < h; ++y)
        std::memcpy(out.data() + std::size_t{y} * w * 4, src + y * src_stride, std::size_t{w} * 4);
      return;
    }
    std::vector<std::uint32_t> columns(w);
    // The source column of each output column, worked out once for all rows: 8 columns into 4 take
    // 0, 2, 4 and 6, and 2 into 4 take 0, 0, 1 and 1. The product is 64-bit so that it can't
    // overflow.
    for (std::uint32_t x = 0; x < w; ++x) columns[x] = std::uint32_t(std::uint64_t{x} * iw / w);
    for (std::uint32_t y = 0; y < h; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(src + std::size_t(std::uint64_t{y} * ih / h) * src_stride);
      auto* dst = reinterpret_cast<std::uint32_t*>(out.data() + std::size_t{y} * w * 4);
      for (std::uint32_t x = 0; x < w; ++x) dst[x] = row[columns[x]];
    }
  }

  std::optional<std::string> name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  Filter filter_;
  StreamConfig config_;
  std::shared_ptr<StreamSink> sink_;
  std::vector<Display> displays_;
  std::chrono::steady_clock::time_point looked_{};
  std::thread thread_;
};

class X11Screens final : public ScreenSystem {
 public:
  explicit X11Screens(std::optional<std::string> name) : name_(std::move(name)) {}

  std::vector<Display> displays() override {
    Connection c(name_);
    if (!c) return {};
    return displays_of(c);
  }
  std::uint32_t main_display() override {
    Connection c(name_);
    if (!c) return 0;
    return main_of(c, displays_of(c));
  }
  std::vector<Window> windows(Windows which) override {
    Connection c(name_);
    if (!c) return {};
    std::vector<Window> out;
    for (Client& client : clients_of(c))
      if (which == Windows::all || client.window.on_screen) out.push_back(std::move(client.window));
    return out;
  }
  std::vector<App> apps() override {
    Connection c(name_);
    if (!c) return {};
    std::vector<App> out;
    for (const Client& client : clients_of(c)) {
      if (client.cls.empty()) continue;
      // Windows of one class make one app. They come front to back, so the pid is that of the
      // frontmost window; a later window on layer 0 still makes the app regular.
      auto same = std::find_if(out.begin(), out.end(), [&](const App& a) { return a.bundle == client.cls; });
      if (same == out.end()) {
        out.push_back({client.cls, client.cls, client.window.pid, client.window.layer == 0});
      } else if (client.window.layer == 0) {
        same->regular = true;
      }
    }
    return out;
  }
  std::vector<std::int32_t> pids_of(std::string_view bundle) override {
    Connection c(name_);
    if (!c) return {};
    std::vector<std::int32_t> out;
    for (const Client& client : clients_of(c))
      if (client.cls == bundle && client.window.pid > 0 &&
          std::find(out.begin(), out.end(), client.window.pid) == out.end())
        out.push_back(client.window.pid);
    return out;
  }
  std::int32_t own_pid() override { return static_cast<std::int32_t>(getpid()); }
  bool granted() override { return true; }
  bool ask() override { return true; }
  // Counted as seen: each call that finds the arrangement changed since the
  // last call adds one.
  std::uint64_t display_changes() override {
    // Asked before the lock is taken, so the mutex is not held while the server answers. The first
    // call only records the arrangement, and one that changes and changes back between two calls
    // is not counted.
    std::vector<Display> now = displays();
    std::lock_guard lock(mutex_);
    if (seen_ && now != last_) ++changes_;
    last_ = std::move(now);
    seen_ = true;
    return changes_;
  }
  std::optional<std::string> unavailable() override {
    Connection c(name_);
    if (c) return std::nullopt;
    const char* env = std::getenv("DISPLAY");
    // The same choice XOpenDisplay makes: the given name, else DISPLAY.
    const std::string at = name_ ? *name_ : (env ? env : "");
    if (at.empty()) return "no X server (DISPLAY is not set; Wayland's screen sharing is not supported)";
    return "no X server answers at " + at;
  }
  std::expected<std::unique_ptr<Stream>, StreamError> open(const Filter& filter, const StreamConfig& config,
                                                           std::shared_ptr<StreamSink> sink) override {
    {
      // A trial connection, closed again before the stream opens its own, so that a missing server
      // is an error here. One that goes away after this is reported to the sink by run().
      Connection c(name_);
      if (!c) return std::unexpected(StreamError{kNoDisplayList, "no X server"});
    }
    try {
      // Starting the thread throws std::system_error when the system has none to give.
      return std::make_unique<X11Stream>(name_, filter, config, std::move(sink));
    } catch (const std::system_error& e) {
      return std::unexpected(StreamError{0, e.what()});
    }
  }

 private:
  std::optional<std::string> name_;
  std::mutex mutex_;
  bool seen_ = false;
  std::vector<Display> last_;
  std::uint64_t changes_ = 0;
};

}  // namespace

// No connection is made here, so this succeeds without a server; unavailable() tells whether one
// answers.
std::shared_ptr<ScreenSystem> x11_screens(std::optional<std::string> display) {
  return std::make_shared<X11Screens>(std::move(display));
}

}  // namespace ovanti_platform::video
