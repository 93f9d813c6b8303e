// The window shell's costs: how soon a job posted from another thread runs
// on the sleeping main loop; how much processor a shown window with nothing
// moving takes over 10 s (utime and stime of the process, on a private
// Xvfb); and a 1224 × 612 still drawn off screen and written as PNG on
// llvmpipe. Reported, never asserted.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "ovanti-zelmor/gui/shell/shell.hpp"
#include "ovanti-zelmor/gui/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/shell/still_hook.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"
#include "platform/video/tests/xserver.hpp"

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

}  // namespace

BENCHMARK_MAIN();
