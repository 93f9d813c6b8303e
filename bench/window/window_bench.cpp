// The window shell's costs: how soon a job posted from another thread runs
// on the sleeping main loop; how much processor a shown window with nothing
// moving takes over 10 s (utime and stime of the process, on a private
// Xvfb); a 1224 × 612 still drawn off screen and written as PNG on
// llvmpipe; and, on a private Xvfb, `app` from its start to the first
// picture in its window and a second `app`'s round trip to the first.
// Reported, never asserted. Run them in a private network namespace.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still_hook.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "platform/video/tests/xserver.hpp"

// Last: Xlib's macros (Bool, None, Status) would rename the project's own
// words in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace shell = zelmor::gui::shell;
namespace window = ovanti_platform::window;
namespace main_loop = zelmor::main_loop;
using Clock = std::chrono::steady_clock;

// Twelve lines of a page, drawn as the least window draws them.
struct Page final : shell::App {
  void set_display_hooks(shell::DisplayHooks) override {}
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override {
    draw(still(now));
    return std::nullopt;
  }
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t) override { return std::nullopt; }
  void follow_seen(bool) override {}
  std::vector<shell::AppOp> app_ops() override { return {}; }
  shell::Still still(std::uint64_t now) const override {
    shell::Still s;
    s.width = 1224;
    s.height = 612;
    s.now = now;
    for (int i = 0; i < 12; ++i) s.lines.push_back("channel local·input " + std::to_string(i));
    return s;
  }
  void draw(const shell::Still& still) const override {
    for (const auto& line : still.lines) ImGui::TextUnformatted(line.c_str());
  }
};

std::unique_ptr<shell::Main> headless_main() {
  auto display = window::open_headless();
  if (!display) return nullptr;
  auto opened = (*display)->open(shell::main_spec());
  if (!opened) return nullptr;
  shell::Hooks hooks;
  hooks.clock = [] { return std::uint64_t{0}; };
  return std::make_unique<shell::Main>(shell::Opened{std::move(*display), std::move(*opened)},
                                       std::make_unique<Page>(), std::move(hooks));
}

void WakeFromAnotherThread(benchmark::State& state) {
  auto main = headless_main();
  if (!main) return state.SkipWithError("no headless OpenGL");
  constexpr int kPosts = 200;
  std::vector<double> waits;
  for (auto _ : state) {
    waits.clear();
    std::thread poster([&] {
      // Past the window's first frames.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int i = 0; i < kPosts; ++i) {
        // Long enough for the loop to fall asleep again between posts.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        const auto posted = Clock::now();
        main_loop::post([&, posted, last = i + 1 == kPosts] {
          waits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - posted).count());
          if (last) main->stop();
        });
      }
    });
    main->run();
    poster.join();
  }
  std::sort(waits.begin(), waits.end());
  state.counters["median_us"] = waits[waits.size() / 2];
  state.counters["p99_us"] = waits[waits.size() * 99 / 100];
}
BENCHMARK(WakeFromAnotherThread)->Iterations(1)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void IdleShownWindow(benchmark::State& state) {
  ovanti_platform::video::testing::XServer x;
  if (std::string why = x.start(1280, 720); !why.empty()) return state.SkipWithError(why.c_str());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bench-window", 1);
  auto opened = shell::open_x11();
  if (!opened) return state.SkipWithError(opened.error().to_string().c_str());
  shell::Hooks hooks;
  hooks.clock = [] { return std::uint64_t{0}; };
  shell::Main main(std::move(*opened), std::make_unique<Page>(), std::move(hooks));
  double used = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // A second to settle (the first frames, the window manager's moves), then 10 s still.
    double from = 0;
    main_loop::post_after(std::chrono::seconds(1), [&] {
      from = cpu_seconds();
      frames = main.frames();
    });
    main_loop::post_after(std::chrono::seconds(11), [&] {
      used = cpu_seconds() - from;
      frames = main.frames() - frames;
      main.stop();
    });
    main.run();
  }
  state.counters["cpu_percent"] = used / 10.0 * 100.0;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(IdleShownWindow)->Iterations(1)->Unit(benchmark::kSecond);

void StillToPng(benchmark::State& state) {
  auto display = window::open_headless();
  if (!display) return state.SkipWithError("no headless OpenGL");
  auto opened = (*display)->open({"still", "ovanti-zelmor", {16, 16}, {}, false});
  if (!opened) return state.SkipWithError("no window");
  shell::StillRenderer renderer;
  Page page;
  const shell::Still still = page.still(0);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pixels = renderer.render(page, still);
    auto png = shell::encode_png(*pixels, 1224, 612);
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(StillToPng)->Unit(benchmark::kMillisecond);

// The hub's API as a screenshot reads it: twelve channels.
struct TwelveChannels final : zelmor_api::ZelmorApiUnsupported {
  ovanti_api::ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams) override {
    zelmor_api::state::HubState state;
    auto& input = state.inputs.emplace_back();
    for (int i = 0; i < 12; ++i) input.channels.emplace_back().id = "local·input " + std::to_string(i);
    return ovanti_api::ApiFuture<zelmor_api::state::HubState>::ready(std::move(state));
  }
};

// A 1224 × 612 screenshot from the plane's call to its answer: the state
// read, the drawing posted to the window's loop, the PNG encoded, written
// and put in base64.
void Screenshot(benchmark::State& state) {
  auto display = window::open_headless();
  if (!display) return state.SkipWithError("no headless OpenGL");
  auto opened = (*display)->open(shell::main_spec());
  if (!opened) return state.SkipWithError("no window");
  shell::Hooks hooks;
  hooks.clock = [] { return std::uint64_t{0}; };
  hooks.stills = std::make_shared<shell::Stills>();
  auto stills = hooks.stills;
  shell::Main main(shell::Opened{std::move(*display), std::move(*opened)}, std::make_unique<Page>(),
                   std::move(hooks));
  auto hook = zelmor::gui::still::hook(stills, nullptr);
  TwelveChannels api;
  std::size_t bytes = 0;
  std::thread plane([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
      auto shot = hook(api);
      if (!shot) {
        state.SkipWithError(shot.error().message.c_str());
        break;
      }
      bytes = shot->png_base64.size();
      std::filesystem::remove(shot->png_path);
    }
    main_loop::post([&] { main.stop(); });
  });
  main.run();
  plane.join();
  state.counters["base64_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

// A free TCP or UDP port of this namespace.
std::uint16_t free_port(int type) {
  const int fd = ::socket(AF_INET, type, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// A user of its own with a configuration on free ports, running the
// program with real devices allowed on one display.
struct AppUser {
  std::filesystem::path root;
  std::string display;

  explicit AppUser(std::string on) : display(std::move(on)) {
    char name[] = "/tmp/bench-window-app-XXXXXX";
    root = ::mkdtemp(name);
    for (const char* folder : {"home", "config/zelmor", "music", "state", "data"})
      std::filesystem::create_directories(root / folder);
    std::ofstream(root / "config/zelmor/zelmor.toml")
        << "[osc]\nlisten_port = " << free_port(SOCK_DGRAM) << "\n\n[console]\nport = " << free_port(SOCK_STREAM)
        << "\n";
  }
  ~AppUser() { std::filesystem::remove_all(root); }

  pid_t spawn() const {
    const pid_t child = ::fork();
    if (child != 0) return child;
    const int log = ::open((root / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::dup2(none, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    std::vector<std::string> vars = {"HOME=" + (root / "home").string(),
                                     "XDG_CONFIG_HOME=" + (root / "config").string(),
                                     "XDG_MUSIC_DIR=" + (root / "music").string(),
                                     "XDG_STATE_HOME=" + (root / "state").string(),
                                     "XDG_DATA_HOME=" + (root / "data").string(),
                                     "DISPLAY=" + display,
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bench-window",
                                     "ZELMOR_REAL_IO=1",
                                     "ZELMOR_LOG=warn",
                                     "NO_COLOR=1",
                                     "PATH=/usr/bin:/bin"};
    std::vector<char*> argv = {const_cast<char*>(ZELMOR_BIN), const_cast<char*>("app"), nullptr};
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    ::execve(ZELMOR_BIN, argv.data(), envp.data());
    ::_exit(127);
  }
};

// The top-level window of class "ovanti-zelmor" under `w`, or none.
::Window find_app_window(::Display* d, ::Window w) {
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint) != 0) {
    const bool ours = hint.res_class != nullptr && std::string_view(hint.res_class) == "ovanti-zelmor";
    XFree(hint.res_name);
    XFree(hint.res_class);
    if (ours) return w;
  }
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n) != 0) {
    for (unsigned i = 0; i < n && found == 0; ++i) found = find_app_window(d, children[i]);
    if (children) XFree(children);
  }
  return found;
}

// Whether the window is viewable and shows a drawing: not one colour all
// over, as it is before its first frame is presented.
bool shows_a_picture(::Display* d, ::Window w) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool drawn = false;
  for (int y = 0; y < a.height && !drawn; y += 3)
    for (int x = 0; x < a.width && !drawn; x += 3) drawn = XGetPixel(image, x, y) != first;
  XDestroyImage(image);
  return drawn;
}

// Waits up to 60 s for the app's first picture; whether it came. A window
// that goes away while it is looked at is only looked for again.
bool until_first_picture(::Display* d) {
  XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (const ::Window w = find_app_window(d, DefaultRootWindow(d)); w != 0 && shows_a_picture(d, w)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void stop_app(pid_t pid) {
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
}

// `app` from its start (a fresh user each time) to the first picture
// presented in its window.
void AppToFirstPicture(benchmark::State& state) {
  ovanti_platform::video::testing::XServer x;
  if (std::string why = x.start(1280, 720); !why.empty()) return state.SkipWithError(why.c_str());
  ::Display* d = XOpenDisplay(x.display().c_str());
  if (d == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) {
    state.PauseTiming();
    AppUser user(x.display());
    state.ResumeTiming();
    const pid_t app = user.spawn();
    const bool shown = until_first_picture(d);
    state.PauseTiming();
    stop_app(app);
    state.ResumeTiming();
    if (!shown) {
      state.SkipWithError("the window showed no picture within 60 s");
      break;
    }
  }
  XCloseDisplay(d);
}
BENCHMARK(AppToFirstPicture)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second `app` of the same user, from its start to its exit once the
// first one's window came forward.
void SecondAppRoundTrip(benchmark::State& state) {
  ovanti_platform::video::testing::XServer x;
  if (std::string why = x.start(1280, 720); !why.empty()) return state.SkipWithError(why.c_str());
  ::Display* d = XOpenDisplay(x.display().c_str());
  if (d == nullptr) return state.SkipWithError("no display");
  AppUser user(x.display());
  const pid_t first = user.spawn();
  if (!until_first_picture(d)) {
    stop_app(first);
    XCloseDisplay(d);
    return state.SkipWithError("the first window showed no picture within 60 s");
  }
  XCloseDisplay(d);
  for (auto _ : state) {
    int status = 0;
    ::waitpid(user.spawn(), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the second app did not exit 0");
      break;
    }
  }
  stop_app(first);
}
BENCHMARK(SecondAppRoundTrip)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
