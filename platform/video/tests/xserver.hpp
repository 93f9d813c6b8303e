// A private X server for tests: Xvfb on a display number of its own choosing,
// with openbox as window manager, and windows this process makes, names,
// moves, hides and closes. Header-only so that other modules' tests can use
// it too.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ovanti_platform::video::testing {

inline bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string all(path);
  std::size_t start = 0;
  while (start <= all.size()) {
    const std::size_t end = all.find(':', start);
    const std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Runs a program with arguments and waits for it; its exit status.
inline int run(std::vector<std::string> args, const std::string& display) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class XServer {
 public:
  // Why no server could start, or empty once it runs.
  std::string start(int width = 1280, int height = 720) {
    if (!on_path("Xvfb")) return "Xvfb is not installed";
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string number;
    // Xvfb's own choice of number (-displayfd alone) is not enough while
    // servers start and end side by side: a number whose server is still
    // ending looks free to the next, and the ending one then takes the next
    // one's socket. So each server runs on a number claimed with a lock that
    // is held until it has ended, in the folder the end-to-end tests' own
    // servers claim theirs in.
    const std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                               "/zelmor-e2e-displays";
    mkdir(folder.c_str(), 0777);
    const int first = int(getpid() % 800);
    for (int n = 0; n < 800 && number.empty(); ++n) {
      const int candidate = 200 + (first + n) % 800;
      if (access(("/tmp/.X" + std::to_string(candidate) + "-lock").c_str(), F_OK) == 0) continue;
      const int claim =
          open((folder + "/" + std::to_string(candidate) + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
      if (claim < 0) continue;
      if (flock(claim, LOCK_EX | LOCK_NB) != 0) {
        ::close(claim);
        continue;
      }
      int fds[2];
      if (pipe(fds) != 0) {
        ::close(claim);
        return "no pipe";
      }
      const std::string display = ":" + std::to_string(candidate);
      server_ = fork();
      if (server_ == 0) {
        ::close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
      }
      ::close(fds[1]);
      char c = 0;
      while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
      ::close(fds[0]);
      if (number.empty()) {
        // A server from outside the tests holds the number.
        waitpid(server_, nullptr, 0);
        server_ = -1;
        ::close(claim);
        continue;
      }
      claim_ = claim;
    }
    if (number.empty()) return "Xvfb did not start";
    display_ = ":" + number;
    if (on_path("openbox")) {
      wm_ = fork();
      if (wm_ == 0) {
        setenv("DISPLAY", display_.c_str(), 1);
        execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
        _exit(127);
      }
      // The window manager is up once a window mapped now shows in its list.
      for (int i = 0; i < 100 && !managed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::Display* d = XOpenDisplay(display_.c_str());
      if (d) {
        for (int tries = 0; tries < 5 && !probe(d); ++tries) {
        }
        XCloseDisplay(d);
      }
    }
    return {};
  }
  ~XServer() { stop(); }
  void stop() {
    for (pid_t* p : {&wm_, &server_}) {
      if (*p > 0) {
        kill(*p, SIGTERM);
        waitpid(*p, nullptr, 0);
        *p = -1;
      }
    }
    if (claim_ >= 0) {
      ::close(claim_);
      claim_ = -1;
    }
  }
  const std::string& display() const { return display_; }
  // Maps a window and waits up to 2 s for the manager to list it.
  static bool probe(::Display* d) {
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(d, w);
    XSync(d, False);
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
    bool seen = false;
    for (int i = 0; i < 40 && !seen; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1024, False, XA_WINDOW, &type, &format, &n,
                             &after, &data) == Success &&
          data) {
        const auto* ids = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long k = 0; k < n; ++k) seen = seen || ids[k] == w;
      }
      if (data) XFree(data);
      if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XDestroyWindow(d, w);
    XSync(d, False);
    return seen;
  }
  bool managed() const {
    ::Display* d = XOpenDisplay(display_.c_str());
    if (!d) return false;
    // Openbox publishes its client list last of all it sets up.
    const Atom list = XInternAtom(d, "_NET_CLIENT_LIST_STACKING", True);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ok = list != None &&
                    XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 1, False, XA_WINDOW, &type, &format,
                                       &n, &after, &data) == Success &&
                    type == XA_WINDOW;
    if (data) XFree(data);
    XCloseDisplay(d);
    return ok;
  }

 private:
  pid_t server_ = -1;
  pid_t wm_ = -1;
  int claim_ = -1;
  std::string display_;
};

// Windows of one client connection.
class Windows {
 public:
  explicit Windows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
  ~Windows() {
    if (d_) XCloseDisplay(d_);
  }
  explicit operator bool() const { return d_ != nullptr; }
  // A mapped window of the class, titled, owned by `pid`, filled with `rgb`.
  ::Window make(const std::string& cls, const std::string& title, int x, int y, int w, int h, long pid,
                unsigned long rgb = 0x336699) {
    const ::Window win =
        XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, unsigned(w), unsigned(h), 0, 0, rgb);
    XClassHint hint{const_cast<char*>(cls.c_str()), const_cast<char*>(cls.c_str())};
    XSetClassHint(d_, win, &hint);
    name(win, title);
    XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSizeHints size{};
    size.flags = USPosition | PPosition;
    size.x = x;
    size.y = y;
    XSetWMNormalHints(d_, win, &size);
    XMapWindow(d_, win);
    XSync(d_, False);
    return win;
  }
  void name(::Window win, const std::string& title) {
    XChangeProperty(d_, win, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XSync(d_, False);
  }
  void close(::Window win) {
    XDestroyWindow(d_, win);
    XSync(d_, False);
  }
  ::Display* get() const { return d_; }

 private:
  ::Display* d_;
};

// Waits up to twenty seconds for `done`: a machine loaded several times over
// its cores is slow to start the window manager, map and frame a window.
template <typename F>
bool soon(F done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace ovanti_platform::video::testing
