/*
 * Drives the shell's Main on a headless display, with Recorder standing in as the application
 * object, and checks waking, timers, repaints, drops, window operations and off-screen stills. The
 * loop tests run it on the test's own thread through run_until_stopped, after queueing a job or
 * starting a thread that ends it with stop(), a close request or a quit. What the shell did is
 * then read from Recorder's counters and lists. The time bounds are measured on the real steady
 * clock, so a heavily loaded machine can exceed them.
 */
#include <imgui.h>
#include <png.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovanti-zelmor/gui/shell/shell.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests' windows never reach a desktop's tray: no session bus, set
// before any thread starts.
const bool no_session_bus = [] {
  // The last argument overwrites an address the desktop has already set. With nothing to connect
  // to, the status item doesn't start, and so a close request quits the loop.
  return ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelmor-gui-shell-tests", 1) == 0;
}();

// An application object that draws given lines and records what the shell
// asks of it.
struct Recorder final : App {
  std::vector<std::string> lines{"channel osc/a", "destination td"};
  std::vector<AppOp> ops;
  std::atomic<int> frames{0};
  std::atomic<int> ticks{0};
  std::vector<std::filesystem::path> drops;
  std::vector<bool> seen;
  void set_display_hooks(DisplayHooks) override {}
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override {
    ++frames;
    draw(still(now));
    // No value means no further frame is wanted, which the sleeping-window test relies on when it
    // counts frames.
    return std::nullopt;
  }
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t) override {
    ++ticks;
    return std::nullopt;
  }
  void follow_seen(bool visible) override { seen.push_back(visible); }
  // Hands the list out once and leaves it empty, so a later poll by the loop doesn't repeat a hide
  // or a quit.
  std::vector<AppOp> app_ops() override { return std::exchange(ops, {}); }
  Still still(std::uint64_t now) const override {
    Still s;
    // The decoded PNG is checked against this same 320 by 120.
    s.width = 320;
    s.height = 120;
    s.now = now;
    s.lines = lines;
    return s;
  }
  // Shared by ui() and the stills, so both show the same content. Draw-list coordinates are
  // absolute, which puts the block over pixels 0 to 39 across and 0 to 19 down.
  void draw(const Still& still) const override {
    // A block of white at the top left: the pixels a decoded still must show.
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(0, 0), ImVec2(40, 20), IM_COL32(255, 255, 255, 255));
    for (const auto& line : still.lines) ImGui::TextUnformatted(line.c_str());
  }
  void dropped(std::vector<std::filesystem::path> paths) override {
    drops.insert(drops.end(), paths.begin(), paths.end());
  }
};

struct Headless {
  // Borrowed, like `app`: both objects are moved into `main`, so the two pointers hold only as
  // long as it does.
  window::Headless* display = nullptr;
  std::unique_ptr<Main> main;
  Recorder* app = nullptr;
  std::shared_ptr<Stills> stills = std::make_shared<Stills>();

  Headless() {
    auto opened_display = window::open_headless();
    EXPECT_TRUE(opened_display) << opened_display.error().to_string();
    display = opened_display->get();
    auto opened = (*opened_display)->open(main_spec());
    EXPECT_TRUE(opened) << opened.error().to_string();
    auto recorder = std::make_unique<Recorder>();
    app = recorder.get();
    Hooks hooks;
    // The shell's clock stands still at 1, while the tests measure time with Clock.
    hooks.clock = [] { return std::uint64_t{1}; };
    hooks.stills = stills;
    main = std::make_unique<Main>(Opened{std::move(*opened_display), std::move(*opened)}, std::move(recorder),
                                  std::move(hooks));
  }
};

// Runs the loop until a posted job stops it; how long that took.
template <class F>
Clock::duration run_until_stopped(Headless& h, F&& before) {
  const auto started = Clock::now();
  // Runs ahead of the loop, so what it posts is waiting when run() starts. It must arrange for the
  // loop to end, or run() never returns.
  before();
  h.main->run();
  return Clock::now() - started;
}

TEST(Loop, APostFromAnotherThreadWakesTheSleepingLoop) {
  Headless h;
  std::thread other;
  Clock::time_point posted;
  Clock::time_point ran;
  run_until_stopped(h, [&] {
    other = std::thread([&] {
      // Long enough for the loop to have drawn its first frame and gone to sleep before the post.
      std::this_thread::sleep_for(300ms);
      posted = Clock::now();
      main_loop::post([&] {
        ran = Clock::now();
        h.main->stop();
      });
    });
  });
  // The join also makes the other thread's write to `posted` visible before it is compared.
  other.join();
  // Far inside the 0.1 s the loop would otherwise sleep.
  EXPECT_LT(ran - posted, 50ms);
  EXPECT_GE(h.app->frames.load(), 1);
}

TEST(Loop, TimedJobsRunOnTimeWhileTheWindowSleepsAndTheTickRuns) {
  Headless h;
  Clock::time_point due;
  Clock::time_point ran;
  const int frames_before = h.app->frames.load();
  run_until_stopped(h, [&] {
    due = Clock::now() + 700ms;
    main_loop::post_after(700ms, [&] {
      ran = Clock::now();
      h.main->stop();
    });
  });
  EXPECT_GE(ran, due);
  // The bound is shorter than one 0.1 s sleep, so the loop has to wake for the job itself.
  EXPECT_LT(ran - due, 60ms);
  // Nothing asked for frames: the window drew once on showing, and slept.
  EXPECT_LE(h.app->frames.load() - frames_before, 2);
  EXPECT_GE(h.app->ticks.load(), 2);
}

TEST(Loop, TheEarliestRepaintRequestDrawsTheNextFrame) {
  Headless h;
  Clock::time_point asked;
  int frames_then = 0;
  run_until_stopped(h, [&] {
    main_loop::post_after(200ms, [&] {
      frames_then = h.app->frames.load();
      asked = Clock::now();
      // The longer request comes first, so the shorter one has to replace it. The stop at 150 ms
      // lies between the two: the frame due at 50 ms is counted and the one due at 2 s is not.
      h.display->repaint_after(2s);
      h.display->repaint_after(50ms);
      main_loop::post_after(150ms, [&] { h.main->stop(); });
    });
  });
  EXPECT_EQ(h.app->frames.load(), frames_then + 1);
}

TEST(Loop, DroppedFilesReachTheAppInOrderAndACloseWithoutAnItemQuits) {
  Headless h;
  run_until_stopped(h, [&] {
    h.display->drop({"/tmp/one.wav", "/tmp/two.wav"});
    h.display->drop({"/tmp/three.mov"});
    main_loop::post_after(100ms, [&] { h.display->request_close(); });
  });
  EXPECT_EQ(h.app->drops, (std::vector<std::filesystem::path>{"/tmp/one.wav", "/tmp/two.wav", "/tmp/three.mov"}));
  // Only the first showing is reported; quitting by a close adds no false.
  EXPECT_EQ(h.app->seen, (std::vector<bool>{true}));
}

TEST(Loop, AppOpsHideShowAndQuit) {
  Headless h;
  bool hidden = true;
  bool shown_again = false;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      // The operations are run by direct calls, so the window's state can be read between them.
      h.app->ops = {HideWindow{}};
      h.main->app_ops();
      hidden = !h.main->window().shown();
      h.app->ops = {ShowWindow{}};
      h.main->app_ops();
      shown_again = h.main->window().shown();
      h.app->ops = {Quit{}};
      h.main->app_ops();
    });
  });
  EXPECT_TRUE(hidden);
  EXPECT_TRUE(shown_again);
  // True for the first showing, then one entry each for the hide and the show; the quit adds none.
  EXPECT_EQ(h.app->seen, (std::vector<bool>{true, false, true}));
}

// The PNG's pixels, RGBA rows top first.
std::vector<std::uint8_t> decode(const Png& png, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  // The format is set between the two reads: libpng converts to it, and PNG_IMAGE_SIZE computes
  // the buffer from it. The stride of 0 below means tightly packed rows.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0);
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

TEST(Stills, AStillRendersOffScreenAndDecodesToThePagesPixels) {
  Headless h;
  // Asked before the window drew: said so.
  std::optional<ovanti_base::Result<Png>> early;
  std::optional<ovanti_base::Result<Png>> png;
  std::thread asker;
  run_until_stopped(h, [&] {
    // The asking needs its own thread, because block_on waits for an answer that the loop on the
    // main thread has to produce.
    asker = std::thread([&] {
      std::this_thread::sleep_for(100ms);
      auto answer = h.stills->request();
      png = *main_loop::block_on(std::move(answer));
      main_loop::post([&] { h.main->stop(); });
    });
  });
  asker.join();
  ASSERT_TRUE(png && *png) << (png ? png->error().to_string() : "no answer");
  int width = 0;
  int height = 0;
  const auto pixels = decode(**png, width, height);
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 120);
  auto at = [&](int x, int y) {
    // Four bytes a pixel, row after row: at a width of 320, pixel (5, 5) starts at byte (5 * 320 +
    // 5) * 4 = 6420.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::vector<std::uint8_t>(pixels.begin() + i, pixels.begin() + i + 4);
  };
  EXPECT_EQ(at(5, 5), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_NE(at(300, 110), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // The text drew something light below the block.
  int light = 0;
  // Starts at row 20, just under the white block, so the block's own pixels don't count as text.
  for (int y = 20; y < height; ++y)
    for (int x = 0; x < width; ++x) light += at(x, y)[0] > 128 ? 1 : 0;
  EXPECT_GT(light, 50);
  // The window drew into its own framebuffer meanwhile, apart from the still.
  EXPECT_EQ(h.display->presented().size(), 1224u * 612 * 4);
}

TEST(Stills, AStillAskedOfNoWindowIsRefused) {
  Stills stills;
  std::thread asker([&] {
    auto refused = *main_loop::block_on(stills.request());
    EXPECT_FALSE(refused);
  });
  // The request runs on the main thread, which is this one.
  while (!main_loop::run_posted()) std::this_thread::sleep_for(1ms);
  asker.join();
  // Three bytes are one short of a single RGBA pixel, so encoding has to fail.
  EXPECT_FALSE(encode_png({1, 2, 3}, 1, 1));
}

}  // namespace
}  // namespace zelmor::gui::shell
