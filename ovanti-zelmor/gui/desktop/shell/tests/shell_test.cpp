/*
 * Drives the shell's main loop, its stills, the screenshot hook and a few helpers over a headless
 * window. A loop test queues its work, runs the loop on the test's own thread until a job stops
 * it, hides it or closes the window, and then reads what the recording application object noted.
 * Posted jobs run on that same thread, so their records need no lock. Tests that wait for a
 * picture do so from a second thread, because blocking the loop's thread would keep the drawing
 * from running.
 */
#include <imgui.h>
#include <png.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <csignal>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "ovanti-zelmor/gui/desktop/shell/lines.hpp"
#include "ovanti-zelmor/gui/desktop/shell/shell.hpp"
#include "ovanti-zelmor/gui/desktop/shell/status.hpp"
#include "ovanti-zelmor/gui/desktop/shell/still_hook.hpp"
#include "ovanti-zelmor/gui/desktop/shell/toolkit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/icons.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/wave.hpp"
#include "ovanti-zelmor/gui/widgets/kit/widgets.hpp"
#include "ovanti-zelmor/shell/main_loop/main_loop.hpp"

namespace zelmor::gui::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tests' windows never reach a desktop's tray: no session bus, set
// before any thread starts.
const bool no_session_bus = [] {
  // Run as a namespace-scope initialiser, ahead of the first test. The last argument replaces an
  // address inherited from the desktop, and the path names no socket to connect to.
  return ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelmor-gui-shell-tests", 1) == 0;
}();

// The window's own files go to a home of the tests' own.
const bool own_home = [] {
  // A writable array, not a pointer to a literal: mkdtemp fills in the six X's in place, and
  // `home` points into it.
  char name[] = "/tmp/zelmor-gui-shell-tests-XXXXXX";
  const char* home = mkdtemp(name);
  // With XDG_DATA_HOME gone, the data folder falls back to .local/share under HOME, where the
  // kept-size test expects the setup and resume files.
  return home != nullptr && ::setenv("HOME", home, 1) == 0 && ::unsetenv("XDG_DATA_HOME") == 0;
}();

// An application object that draws given lines and records what the shell
// asks of it.
struct Recorder final : App {
  std::vector<std::string> lines{"channel osc/a", "destination td"};
  std::vector<AppOp> ops;
  // Counts calls of ui() alone; a still drawn through draw() leaves it as it is, so the loop tests
  // count window frames only.
  std::atomic<int> frames{0};
  std::atomic<int> ticks{0};
  std::vector<std::filesystem::path> drops;
  std::vector<bool> seen;
  // The history keys of each frame that had any: (escape, undo, redo).
  std::vector<std::array<bool, 3>> keys;
  // Each frame that saw "2" pressed: (pressed, Ctrl held); (false, true)
  // for a frame that still saw it down.
  std::vector<std::array<bool, 2>> taps;
  // The left button and the pointer's height as the toolkit saw them, at
  // each frame that saw either change.
  std::vector<std::pair<bool, float>> pointer;
  // A page of its own in place of the lines, at its own size.
  std::function<void()> page;
  // The size its stills carry, which is not the window's: the first stills test decodes 320 × 120
  // while the window presents 1224 × 612.
  float width = 320;
  float height = 120;
  void set_display_hooks(DisplayHooks) override {}
  std::optional<std::chrono::nanoseconds> ui(std::uint64_t now) override {
    ++frames;
    if (const HistoryKeys k = history_keys(); k.escape || k.undo || k.redo)
      keys.push_back({k.escape, k.undo, k.redo});
    // The toolkit's own view of "2" (pressed this frame, with Ctrl).
    if (ImGui::IsKeyPressed('2', false)) taps.push_back({true, ImGui::GetIO().KeyCtrl});
    else if (!taps.empty() && ImGui::IsKeyDown('2')) taps.push_back({false, true});
    // The first frame is recorded whatever it holds, so a test that looks for particular changes
    // compares the end of the list.
    if (const std::pair now_at{ImGui::GetIO().MouseDown[0], ImGui::GetIO().MousePos.y};
        pointer.empty() || pointer.back() != now_at)
      pointer.push_back(now_at);
    // The window's frame goes through the same still and draw() that an off-screen picture uses,
    // so both show one page.
    draw(still(now));
    // Asks for no further frame. The tests that count frames rely on this: what is drawn after the
    // first one was caused by input or by a repaint request.
    return std::nullopt;
  }
  std::optional<std::chrono::nanoseconds> poll_at(std::uint64_t) override {
    ++ticks;
    return std::nullopt;
  }
  void follow_seen(bool visible) override { seen.push_back(visible); }
  // Handing the list over leaves it empty, so an op set once is carried out once however often the
  // shell asks.
  std::vector<AppOp> app_ops() override { return std::exchange(ops, {}); }
  Still still(std::uint64_t now) const override {
    Still s;
    s.width = width;
    s.height = height;
    s.now = now;
    s.lines = lines;
    return s;
  }
  void draw(const Still& still) const override {
    if (page) {
      page();
      return;
    }
    // A block of white at the top left: the pixels a decoded still must show.
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(0, 0), ImVec2(40, 20), IM_COL32(255, 255, 255, 255));
    for (const auto& line : still.lines) ImGui::TextUnformatted(line.c_str());
  }
  void dropped(std::vector<std::filesystem::path> paths) override {
    drops.insert(drops.end(), paths.begin(), paths.end());
  }
  // The files handed at creation, in the order they came.
  std::vector<std::filesystem::path> files;
  // The three calls share one list, so it shows their order as well as their paths: the window's
  // settings, then the first run's file, then the resume file.
  void keep_window_settings_at(const std::filesystem::path& path) override { files.push_back(path); }
  void first_run_at(const std::filesystem::path& path) override { files.push_back(path); }
  void resume_at(const std::filesystem::path& path) override { files.push_back(path); }
};

// A Main over a headless display with a Recorder inside. Main owns both; `display` and `app` are
// plain pointers into it, good as long as `main` lives. `stills` is shared with the shell's hooks,
// so a test can read what the window published or ask it for a picture.
struct Headless {
  window::Headless* display = nullptr;
  std::unique_ptr<Main> main;
  Recorder* app = nullptr;
  std::shared_ptr<Stills> stills = std::make_shared<Stills>();

  Headless() {
    auto opened_display = window::open_headless();
    EXPECT_TRUE(opened_display) << opened_display.error().to_string();
    // Taken before the owner is moved into Main: the move passes on ownership and leaves the
    // object where it is. The same holds for `app` below.
    display = opened_display->get();
    auto opened = (*opened_display)->open(main_spec());
    EXPECT_TRUE(opened) << opened.error().to_string();
    auto recorder = std::make_unique<Recorder>();
    app = recorder.get();
    Hooks hooks;
    // The page's clock stands at 1, so no result depends on when a frame was drawn. The tests' own
    // timings use the steady clock instead.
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
  // Runs with the loop not yet started: what it posts waits in the queue until run(). It must
  // arrange for a stop, a quit or a close, or run() doesn't return.
  before();
  h.main->run();
  return Clock::now() - started;
}

// A loaded machine can hold a woken loop past any bound: a try that missed
// it is made again, and the test fails only when every try does.
constexpr int kTries = 5;

TEST(Loop, APostFromAnotherThreadWakesTheSleepingLoop) {
  Clock::duration late{};
  for (int tries = 0; tries < kTries; ++tries) {
    Headless h;
    std::thread other;
    Clock::time_point posted;
    Clock::time_point ran;
    run_until_stopped(h, [&] {
      other = std::thread([&] {
        // Gives the loop time to draw its first frame and fall asleep, so that the post finds it
        // waiting.
        std::this_thread::sleep_for(300ms);
        posted = Clock::now();
        main_loop::post([&] {
          ran = Clock::now();
          h.main->stop();
        });
      });
    });
    // Joined before `posted` is read, which the other thread wrote, and before the locals its
    // closure refers to go away.
    other.join();
    EXPECT_GE(h.app->frames.load(), 1);
    late = ran - posted;
    if (late < 95ms) break;
  }
  // Inside the 0.1 s the loop would otherwise sleep.
  EXPECT_LT(late, 95ms);
}

TEST(Loop, TimedJobsRunOnTimeWhileTheWindowSleepsAndTheTickRuns) {
  Clock::duration late{};
  int ticks = 0;
  for (int tries = 0; tries < kTries; ++tries) {
    Headless h;
    Clock::time_point due;
    Clock::time_point ran;
    const int frames_before = h.app->frames.load();
    run_until_stopped(h, [&] {
      // Taken before the job is handed over, so the timer can't start earlier than this and the
      // job running before `due` is an error on any try, however loaded the machine.
      due = Clock::now() + 700ms;
      main_loop::post_after(700ms, [&] {
        ran = Clock::now();
        h.main->stop();
      });
    });
    EXPECT_GE(ran, due);
    // Nothing asked for frames: the window drew once on showing, and slept.
    EXPECT_LE(h.app->frames.load() - frames_before, 2);
    late = ran - due;
    ticks = h.app->ticks.load();
    // Both must hold for a try to count: a job on time in a loop that ticked only once is tried
    // again.
    if (late < 95ms && ticks >= 2) break;
  }
  EXPECT_LT(late, 95ms);
  EXPECT_GE(ticks, 2);
}

TEST(Loop, TheEarliestRepaintRequestDrawsTheNextFrame) {
  Headless h;
  Clock::time_point asked;
  int frames_then = 0;
  run_until_stopped(h, [&] {
    main_loop::post_after(200ms, [&] {
      frames_then = h.app->frames.load();
      asked = Clock::now();
      // The 50 ms request falls due before the stop at 150 ms, the 2 s one after it. One more
      // frame therefore means the earlier request won; a loop that waited for the later one would
      // add none.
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
    // Both drops are made before the loop runs, so the display has to hold them, and their paths
    // must arrive in the order dropped, across the two calls as well as within one.
    h.display->drop({"/tmp/one.wav", "/tmp/two.wav"});
    h.display->drop({"/tmp/three.mov"});
    main_loop::post_after(100ms, [&] { h.display->request_close(); });
  });
  EXPECT_EQ(h.app->drops, (std::vector<std::filesystem::path>{"/tmp/one.wav", "/tmp/two.wav", "/tmp/three.mov"}));
  // One entry, from the first showing. With no session bus there is no tray item to come back
  // from, so the close ended the loop without hiding the window first, which would have added a
  // false.
  EXPECT_EQ(h.app->seen, (std::vector<bool>{true}));
}

TEST(Loop, HistoryKeysTappedWithinOneFrameReachTheApp) {
  Headless h;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      // Pressed and let go before the frame: Ctrl+Z, then Ctrl+Shift+Z with
      // Escape, then a plain Z.
      h.display->inject(window::Key{90, 0, true, 0x2});
      h.display->inject(window::Key{90, 0, false, 0x2});
      // The 100 ms gaps let a frame take each group by itself; without them the undo and the redo
      // could land in the same frame and be recorded as one row.
      main_loop::post_after(100ms, [&] {
        h.display->inject(window::Key{90, 0, true, 0x3});
        h.display->inject(window::Key{256, 0, true, 0});
        h.display->inject(window::Key{90, 0, false, 0x3});
        h.display->inject(window::Key{256, 0, false, 0});
        main_loop::post_after(100ms, [&] {
          h.display->inject(window::Key{90, 0, true, 0});
          main_loop::post_after(100ms, [&] { h.display->request_close(); });
        });
      });
    });
  });
  // Two rows for three groups: undo alone, then escape and redo together. The plain Z adds none,
  // since Recorder keeps only frames where one of the three was asked for.
  EXPECT_EQ(h.app->keys, (std::vector<std::array<bool, 3>>{{false, true, false}, {true, false, true}}));
}

// Ctrl+2 as xdotool types it: every press and release before a frame.
void tap_ctrl_2(Headless& h) {
  // The digit goes down and up with Ctrl held, and Ctrl's own release comes last, with no
  // modifier. After the four events nothing is down, so a shell that looked only at the final
  // state would miss the tap.
  h.display->inject(window::Key{341, 0, true, 0x2});
  h.display->inject(window::Key{'2', 0, true, 0x2});
  h.display->inject(window::Key{'2', 0, false, 0x2});
  h.display->inject(window::Key{341, 0, false, 0});
}

TEST(Loop, AKeyTappedWithinOneFrameIsPressedForTheToolkitThenLetGo) {
  Headless h;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      tap_ctrl_2(h);
      main_loop::post_after(150ms, [&] {
        // Another key gives the loop a later input to draw for. Had "2" stayed down for the
        // toolkit, that frame would have added {false, true} to `taps`.
        h.display->inject(window::Key{65, 0, true, 0});
        main_loop::post_after(150ms, [&] { h.display->request_close(); });
      });
    });
  });
  // One entry: pressed once, with Ctrl still counted as held although it was let go before the
  // frame was drawn.
  EXPECT_EQ(h.app->taps, (std::vector<std::array<bool, 2>>{{true, true}}));
}

TEST(Loop, ADragThatCameWithinOneFrameReachesTheToolkitInOrder) {
  Headless h;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      // Pressed, moved down in steps and let go while a frame was drawn.
      h.display->inject(window::Pointer{20, 10});
      h.display->inject(window::Button{0, true, 0});
      // Four moves, to 30, 50, 70 and 90. The steps between need not each get a frame, but the
      // press must stay at 10 and the release at 90.
      for (int y = 30; y <= 90; y += 20) h.display->inject(window::Pointer{20, static_cast<double>(y)});
      h.display->inject(window::Button{0, false, 0});
      main_loop::post_after(200ms, [&] { h.display->request_close(); });
    });
  });
  // Pressed where it went down, held to where it was let go, let go there.
  const std::vector<std::pair<bool, float>> seen(h.app->pointer.end() - std::min<std::ptrdiff_t>(
                                                     4, std::ssize(h.app->pointer)), h.app->pointer.end());
  // The pointer arrives at 10, the button goes down there, the moves fold into one at 90, and the
  // button comes up there. Only the last four records are compared, as the frames before the drag
  // left theirs too; the min above keeps a shorter list from being read before its start.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, float>>{{false, 10}, {true, 10}, {true, 90}, {false, 90}}))
      << ::testing::PrintToString(h.app->pointer);
}

TEST(Loop, AKeyTappedAsTheWindowHidesIsNotCarriedOutWhenItComesBack) {
  Headless h;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      // Ctrl+2 reaches the window in the turn it hides, before a frame.
      tap_ctrl_2(h);
      // The ops are carried out within this same job, so the window is hidden before the loop has
      // a turn in which to draw a frame with the keys just injected.
      h.app->ops = {HideWindow{}};
      h.main->app_ops();
      main_loop::post_after(150ms, [&] {
        h.app->ops = {ShowWindow{}};
        h.main->app_ops();
        main_loop::post_after(150ms, [&] { h.display->request_close(); });
      });
    });
  });
  EXPECT_EQ(h.app->seen, (std::vector<bool>{true, false, true}));
  // No frame after the window came back saw "2" pressed, so the waiting input was dropped on
  // hiding and not kept for the next showing.
  EXPECT_TRUE(h.app->taps.empty());
}

TEST(Loop, AppOpsHideShowAndQuit) {
  Headless h;
  bool hidden = true;
  bool shown_again = false;
  std::optional<Still> gone;
  run_until_stopped(h, [&] {
    main_loop::post_after(50ms, [&] {
      h.app->ops = {HideWindow{}};
      h.main->app_ops();
      // Read straight after the call, in the same job: hiding takes effect within app_ops() and
      // doesn't wait for a later turn of the loop. The showing is checked likewise.
      hidden = !h.main->window().shown();
      // Copied out now, before the window is shown again and may publish a newer still in place of
      // this one.
      gone = h.stills->latest();
      h.app->ops = {ShowWindow{}};
      h.main->app_ops();
      shown_again = h.main->window().shown();
      h.app->ops = {Quit{}};
      h.main->app_ops();
    });
  });
  EXPECT_TRUE(hidden);
  // The still published as the window went shows no live readings.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->readings);
  EXPECT_TRUE(shown_again);
  // Quit adds no entry: the window was still shown when the loop ended.
  EXPECT_EQ(h.app->seen, (std::vector<bool>{true, false, true}));
}

// The PNG's pixels, RGBA rows top first.
std::vector<std::uint8_t> decode(const Png& png, int& width, int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&image, png.data(), png.size()), 0);
  // Set between the two calls: the first read the header, and the second converts to whatever
  // format stands here. The buffer's size depends on it as well, so it comes first; 320 × 120 in
  // RGBA is 153600 bytes.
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
    asker = std::thread([&] {
      // Waits up to about 10 s for the first frame. A request made before it would be answered
      // with an error, as there is no still to draw yet.
      for (int i = 0; i < 1000 && !h.stills->latest(); ++i) std::this_thread::sleep_for(10ms);
      auto answer = h.stills->request();
      png = *main_loop::block_on(std::move(answer));
      // Posted, not called from here, so that the loop is stopped on its own thread and only after
      // the answer was stored.
      main_loop::post([&] { h.main->stop(); });
    });
  });
  asker.join();
  ASSERT_TRUE(png && *png) << (png ? png->error().to_string() : "no answer");
  int width = 0;
  int height = 0;
  const auto pixels = decode(**png, width, height);
  // One pixel a point, at the size Recorder gives its stills.
  EXPECT_EQ(width, 320);
  EXPECT_EQ(height, 120);
  auto at = [&](int x, int y) {
    // Four bytes a pixel, rows without gaps: (5, 5) at a width of 320 starts at byte (5 · 320 + 5)
    // · 4 = 6420.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::vector<std::uint8_t>(pixels.begin() + i, pixels.begin() + i + 4);
  };
  // (5, 5) lies inside the white block of 40 × 20; (300, 110) is near the bottom right corner,
  // clear of block and text.
  EXPECT_EQ(at(5, 5), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  EXPECT_NE(at(300, 110), (std::vector<std::uint8_t>{255, 255, 255, 255}));
  // The text drew something light below the block.
  int light = 0;
  for (int y = 20; y < height; ++y)
    for (int x = 0; x < width; ++x) light += at(x, y)[0] > 128 ? 1 : 0;
  EXPECT_GT(light, 50);
  // The window drew into its own framebuffer meanwhile, apart from the still.
  EXPECT_EQ(h.display->presented().size(), 1224u * 612 * 4);
}

// The kit's widgets in their states on one page, drawn as a still: the
// colours where the palette puts them. With ZELMOR_KIT_GALLERY naming a
// file the picture is kept there to be looked at.
TEST(Stills, TheKitsGalleryDrawsInThePalette) {
  Headless h;
  namespace kit = zelmor::gui::kit;
  h.app->width = 640;
  h.app->height = 360;
  // Captures nothing and builds its data on each call, since it runs for the window's frames and
  // again for each still.
  h.app->page = [] {
    const kit::Palette p = kit::Palette::installed();
    ImDrawList* d = ImGui::GetWindowDrawList();
    using K = kit::ButtonKind;
    float x = 10;
    int i = 0;
    for (K kind : {K::Filled, K::Outline, K::Quiet, K::Pill, K::Tag, K::Segment, K::Mute, K::Solo, K::Glyph, K::Record}) {
      const char* labels[] = {"Add", "Open", "Quiet", "Pill", "tag", "Seg", "M", "S", "+", "Rec"};
      const kit::Point size = kit::button::size(kind, labels[i]);
      // Each kind twice: at rest in the upper row, with a flag set on every other one, and hovered
      // and pressed at once in the lower.
      kit::button::paint(d, {{x, 10}, {x + size.x, 10 + size.y}}, kind, labels[i], i % 2 == 0, false, false, p);
      kit::button::paint(d, {{x, 44}, {x + size.x, 44 + size.y}}, kind, labels[i], false, true, true, p);
      // Each button is as wide as its label needs, so only the first one's place is known
      // beforehand; the colour checks below sample that one.
      x += size.x + 8;
      ++i;
    }
    float y = 90;
    for (float db : {-60.0F, -12.0F, -1.0F}) {
      // Decibels to amplitude: −60 gives 0.001, −12 about 0.251 and −1 about 0.891. The second
      // value passed, three times that and capped at 1, is then 0.003, about 0.754 and 1.
      const float v = std::pow(10.0F, db / 20);
      kit::level::paint(d, {{10, y}, {210, y + 14}}, db > -2, true, p, v, std::min(1.0F, v * 3));
      y += 20;
    }
    // The dots stand 20 apart, so states 0 to 4 sit at x = 240, 260, 280, 300 and 320. The checks
    // read state 0 at 240 and state 3 at 300.
    for (std::uint8_t s = 0; s < 5; ++s) kit::live::dot(d, s, std::nullopt, p, {240.0F + 20 * s, 100}, 5);
    kit::live::beat(d, true, 2, p, {240, 130});
    kit::fader::paint(d, {{10, 160}, {230, 190}}, false, p, 1.0F);
    kit::fader::paint(d, {{10, 200}, {230, 230}}, true, p, 0.25F);
    kit::typeface::text(d, {}, kit::Type::Display, "Your music, moving pictures", {10, 240}, p.ink_bright);
    kit::typeface::text(d, {}, kit::Type::Caption, "Goes to · Straße", {10, 280}, p.ink_muted);
    kit::typeface::text(d, {}, kit::Type::Mono, "−12.0 dB · ∞ × ÷ … Δ Σ ✓ ⌘ ⌥ →", {10, 300}, p.ink);
    kit::typeface::text(d, {}, kit::Type::Figure, "120.0", {400, 240}, p.gold);
    // Sized once, up front: `records` keeps pointers to its elements, which growing it later would
    // leave dangling.
    std::vector<std::array<zelmor_api::frames::WaveSlice, 8>> sound(40);
    std::vector<kit::wave::Record> records;
    for (std::size_t b = 0; b < sound.size(); ++b) {
      for (std::size_t k = 0; k < 8; ++k) {
        const float a = 0.8F * std::fabs(std::sin(static_cast<float>(b * 8 + k) * 0.05F));
        // b · 8 + k runs from 0 to 319, so the sine's argument ends near 16 and its absolute value
        // makes about five swells, none above 0.8.
        sound[b][k] = {{-a, a, a * 0.5F}, {-a * 0.8F, a * 0.9F, a * 0.4F}};
      }
      records.push_back({static_cast<double>(b) * 16000.0 / 3, &sound[b]});
    }
    // Spans just the forty records: they start every 16000 / 3 ≈ 5333.3, the last at 208000, and
    // the window ends at about 213333.
    const kit::wave::Window window{0, 40 * 16000.0 / 3, 430, 200};
    kit::wave::waveform(d, {{430, 80}, {630, 110}}, window, records, {100000.0, 1, 0}, {}, 16000.0 / 3);
    kit::wave::waveform(d, {{430, 10}, {630, 40}}, window, records, {std::nullopt, 1, 1}, {}, 16000.0 / 3);
    kit::wave::waveform(d, {{430, 45}, {630, 75}}, window, records, {std::nullopt, 1, 2}, {}, 16000.0 / 3);
    kit::row::RowContent row;
    row.name = "Drums and a name too long for its row";
    row.detail = "Not plugged in";
    row.problem = true;
    row.level = std::pair{0.3F, 0.5F};
    row.live = 3;
    row.kind = kit::kind::Kind::Mic;
    kit::row::paint_keeping(d, {{330, 140}, {630, 184}}, row, true, false, false, 0, p);
    // The same row in another state: what isn't set again here, such as the name and the kind,
    // carries over from the first.
    row.held = true;
    row.problem = false;
    row.level.reset();
    row.button = "Open";
    row.tag = "osc·drums";
    row.detail = "12/s";
    row.live = 0;
    kit::row::paint_keeping(d, {{330, 190}, {630, 234}}, row, false, false, false, 0, p);
    // Two rows of ten, 24 apart across and 26 down. The count of light pixels at the end covers
    // 318…579 × 290…339, so moving the icons means moving that area too.
    for (int k = 0; k < 20; ++k)
      kit::kind::icon(d, static_cast<kit::kind::Kind>(k), p.ink, {330.0F + 24 * (k % 10), 300.0F + 26 * (k / 10)}, 18);
  };
  std::optional<ovanti_base::Result<Png>> png;
  std::thread asker;
  run_until_stopped(h, [&] {
    asker = std::thread([&] {
      for (int i = 0; i < 1000 && !h.stills->latest(); ++i) std::this_thread::sleep_for(10ms);
      // The icons' textures come on the first frame that draws them.
      (void)*main_loop::block_on(h.stills->request());
      png = *main_loop::block_on(h.stills->request());
      main_loop::post([&] { h.main->stop(); });
    });
  });
  asker.join();
  ASSERT_TRUE(png && *png) << (png ? png->error().to_string() : "no answer");
  // Kept ahead of the colour checks, so the picture is there to look at when one of them fails.
  if (const char* keep = std::getenv("ZELMOR_KIT_GALLERY")) std::ofstream(keep, std::ios::binary).write(reinterpret_cast<const char*>((*png)->data()), static_cast<std::streamsize>((*png)->size()));
  int width = 0;
  int height = 0;
  const auto pixels = decode(**png, width, height);
  auto at = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return std::vector<std::uint8_t>(pixels.begin() + i, pixels.begin() + i + 3);
  };
  using Px = std::vector<std::uint8_t>;
  // A default palette, while the page draws with the installed one: the expected colours hold as
  // long as the two agree.
  const kit::Palette p;
  const auto px = [](kit::Rgba c) { return Px{c.r, c.g, c.b}; };
  // The page's ground; a filled button's fill, and `surface` when hovered
  // and pressed at once.
  EXPECT_EQ(at(630, 350), px(p.ground));
  // Three pixels in from the first button's corner, clear of its label: the upper row starts at
  // (10, 10), the lower at (10, 44).
  EXPECT_EQ(at(13, 13), px(p.control_fill));
  EXPECT_EQ(at(13, 47), px(p.surface));
  // The −60 dB bar is its track; the −12 dB one accent at its start.
  EXPECT_EQ(at(100, 97), px(p.groove));
  // Halfway down the second bar, which starts at y = 110 and is 14 high, and ten pixels into it,
  // well within the quarter that −12 dB comes to.
  EXPECT_EQ(at(20, 117), px(p.accent));
  // The working live dot, the failing one.
  EXPECT_EQ(at(240, 100), px(p.live_dot));
  EXPECT_EQ(at(300, 100), px(p.danger));
  // The icons drew white line art tinted ink: something light round them.
  int light = 0;
  for (int y = 290; y < 340; ++y)
    for (int x = 318; x < 580; ++x) light += at(x, y)[0] > 150 ? 1 : 0;
  EXPECT_GT(light, 400);
}

TEST(Stills, AStillAskedOfNoWindowIsRefused) {
  Stills stills;
  // No renderer was ever set here, so the job answers with an error at once; it tests for that
  // before it looks for a still. The asking thread blocks until this one has run the job.
  std::thread asker([&] {
    auto refused = *main_loop::block_on(stills.request());
    EXPECT_FALSE(refused);
  });
  // The request runs on the main thread, which is this one.
  while (!main_loop::run_posted()) std::this_thread::sleep_for(1ms);
  asker.join();
  // Three bytes for one pixel, which needs four.
  EXPECT_FALSE(encode_png({1, 2, 3}, 1, 1));
}

// The hub's API as the screenshot hook reads it: one input with a channel.
struct OneChannel final : zelmor_api::ZelmorApiUnsupported {
  ovanti_api::ApiFuture<zelmor_api::state::HubState> get_state(zelmor_api::ZelmorApiGetStateParams) override {
    zelmor_api::state::HubState state;
    state.inputs.emplace_back().channels.emplace_back().id = "osc/now";
    // Ready from the start, so the hook's wait for the state returns without help from the main
    // thread.
    return ovanti_api::ApiFuture<zelmor_api::state::HubState>::ready(std::move(state));
  }
};

TEST(Screenshot, TheHookDrawsTheStateAsItIsNowAndWritesThePng) {
  Headless h;
  OneChannel api;
  // The process id keeps runs side by side out of each other's folder, which the test removes at
  // its end.
  const auto folder = std::filesystem::temp_directory_path() / ("zelmor-shot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  auto hook = still::hook(h.stills, [] { return std::uint64_t{7}; }, std::chrono::seconds(5), folder);
  std::optional<std::expected<zelmor_api::screenshot::Screenshot, ovanti_api::ApiError>> shot;
  std::thread asker;
  run_until_stopped(h, [&] {
    asker = std::thread([&] {
      // Asked once the window has drawn its first frame.
      for (int i = 0; i < 1000 && !h.stills->latest(); ++i) std::this_thread::sleep_for(10ms);
      // Called from the second thread, as the hook parks its caller until the loop has drawn. The
      // stop is posted after it returns, so the window is still open when the hook asks.
      shot = hook(api);
      main_loop::post([&] { h.main->stop(); });
    });
  });
  asker.join();
  ASSERT_TRUE(shot && *shot) << (shot ? shot->error().message : "no answer");
  EXPECT_EQ((*shot)->width, 320u);
  EXPECT_EQ((*shot)->height, 120u);
  EXPECT_TRUE((*shot)->window_open);
  EXPECT_EQ(std::filesystem::path((*shot)->png_path).parent_path(), folder);
  // The signature's eight bytes fill ten characters and four bits of the eleventh; the other two
  // bits come from the zero byte that begins the first chunk's length.
  EXPECT_TRUE((*shot)->png_base64.starts_with("iVBORw0KGgo"));  // the PNG signature
  EXPECT_TRUE(std::filesystem::exists((*shot)->png_path));
  std::filesystem::remove_all(folder);
}

TEST(Screenshot, AWindowThatNeverDrawsIsGivenUpOnAndNoStillIsRefused) {
  OneChannel api;
  auto stills = std::make_shared<Stills>();
  auto hook = still::hook(stills, nullptr, std::chrono::milliseconds(100));
  // Refused before anything is posted: without a still the hook makes no request, so this call
  // doesn't use up the 100 ms.
  auto nothing = hook(api);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "the window has drawn nothing yet");
  // A still, but no main thread ever runs its drawing.
  stills->publish(Still{});
  const auto asked = Clock::now();
  auto late = hook(api);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "the window did not draw its screenshot within 0.1 s");
  EXPECT_LT(Clock::now() - asked, 2s);
  // Runs the job the given-up request left in the queue, so that it doesn't turn up in a later
  // test's loop. It finds no renderer, and nobody waits for its answer any more.
  main_loop::run_posted();
}

TEST(StatusItem, ARowsItemPropertiesFollowItsEditChecksAndShortcut) {
  struct Case {
    menu::Row row;
    ItemProps props;
  };
  auto row = [](std::string text, std::optional<op::Op> op, menu::Check check, std::optional<std::string_view> keys,
                std::vector<menu::Row> rows = {}) {
    menu::Row r;
    r.text = std::move(text);
    r.op = std::move(op);
    r.check = check;
    r.shortcut = keys;
    r.rows = std::move(rows);
    return r;
  };
  // A row is enabled only with an edit, and a submenu once it has a row of its own, even an empty
  // one. A check gives 1 or 0, none gives no toggle at all. Shortcuts split at the first plus, so
  // "Ctrl++" keeps "+" as its key, letters turn lower case and the comma goes by its name.
  const Case cases[] = {
      {row("Quit zelmor", op::Quit{}, menu::Check::none, "Ctrl+Q"), {"Quit zelmor", true, false, {}, {"Control", "q"}}},
      {row("Settings\u2026", op::ShowSettings{}, menu::Check::none, "Ctrl+,"),
       {"Settings\u2026", true, false, {}, {"Control", "comma"}}},
      {row("Zoom", op::ShowWindow{}, menu::Check::none, "Ctrl++"), {"Zoom", true, false, {}, {"Control", "+"}}},
      // An underscore of the name is kept, not taken as the access key.
      {row("local\u00b7kick_in", std::nullopt, menu::Check::none, std::nullopt),
       {"local\u00b7kick__in", false, false, {}, {}}},
      {row("Phones", std::nullopt, menu::Check::on, std::nullopt), {"Phones", false, false, 1, {}}},
      {row("Wall", std::nullopt, menu::Check::off, std::nullopt), {"Wall", false, false, 0, {}}},
      {row("Output devices", std::nullopt, menu::Check::none, std::nullopt, {menu::Row{}}),
       {"Output devices", false, true, {}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(item_props(c.row), c.props) << c.row.text;
}

TEST(Lines, ChannelIdsThenDestinationNamesInTheStatesOrder) {
  zelmor_api::state::HubState state;
  state.inputs.resize(2);
  // Channels are spread over two inputs, two and one, to show that the lines run through the
  // inputs in order and that destinations come after the last channel.
  state.inputs[0].channels.resize(2);
  state.inputs[0].channels[0].id = "local·osc";
  state.inputs[0].channels[1].id = "local·drums";
  state.inputs[1].channels.resize(1);
  state.inputs[1].channels[0].id = "studio·keys";
  state.destinations.resize(2);
  state.destinations[0].name = "td";
  state.destinations[1].name = "lights";
  EXPECT_EQ(page_lines(state), (std::vector<std::string>{"channel local·osc", "channel local·drums",
                                                         "channel studio·keys", "destination td",
                                                         "destination lights"}));
  // An empty state gives no lines at all, not even a heading.
  EXPECT_TRUE(page_lines({}).empty());
}

}  // namespace
}  // namespace zelmor::gui::shell

namespace zelmor::gui::shell {
namespace {

TEST(Loop, TheWindowOpensAtItsKeptSizeAndKeepsItWhenHidden) {
  namespace fs = std::filesystem;
  const fs::path file = fs::path(std::getenv("HOME")) / "kept" / "w.toml";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "width = 1400.0\nheight = 800.0\nmessages = true\n";
  // Set before main_spec() is called, here and in Headless's constructor, since the size is taken
  // from the file named here.
  setenv("ZELMOR_WINDOW_FILE", file.c_str(), 1);
  EXPECT_EQ(main_spec().size, (window::Size{1400, 800}));
  Headless h;
  const fs::path folder = fs::path(std::getenv("HOME")) / ".local" / "share" / "ovanti-zelmor";
  EXPECT_EQ(h.app->files, (std::vector<fs::path>{file, folder / "setup.toml", folder / "resume.toml"}));
  // Overwritten after the window took its size, so the 1400 × 800 found at the end can only have
  // been written when the window was hidden.
  std::ofstream(file) << "width = 1.0\nheight = 1.0\nmessages = true\n";
  run_until_stopped(h, [&] {
    main_loop::post_after(100ms, [&] {
      // Only left in the list: the loop collects it by itself within the 100 ms before the stop.
      h.app->ops.push_back(HideWindow{});
      main_loop::post_after(100ms, [&] { h.main->stop(); });
    });
  });
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // The whole text is compared, so the `messages` line must outlive the saving of the size.
  EXPECT_EQ(text.str(), "width = 1400.0\nheight = 800.0\nmessages = true\n");
  unsetenv("ZELMOR_WINDOW_FILE");
}

TEST(Relaunch, TheProgramOpensOnceTheProcessEndedWithPathsAsTheyAre) {
  namespace fs = std::filesystem;
  char name[] = "/tmp/relaunch-XXXXXX";
  const fs::path root = mkdtemp(name);
  // Spaces and both kinds of quote in the path: a command line put together without quoting would
  // break on them.
  const fs::path folder = root / "it's a \"folder\"";
  fs::create_directories(folder);
  const fs::path program = folder / "zel mor";
  const fs::path said = root / "said";
  // Writes one argument a line into a side file and then renames it, so the wait below never finds
  // `said` half written.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ZELMOR_RELAUNCH_SAID.part\"\n"
                     "mv \"$ZELMOR_RELAUNCH_SAID.part\" \"$ZELMOR_RELAUNCH_SAID\"\n";
  fs::permissions(program, fs::perms::owner_all);
  setenv("ZELMOR_RELAUNCH_SAID", said.c_str(), 1);

  const pid_t waiting = fork();
  // The child stands in for the program that is about to end. It sleeps until the signal kills it;
  // _exit keeps it from ever running the tests' own exit handlers.
  if (waiting == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(waiting, 0);
  ASSERT_TRUE(relaunch_after(waiting, program, {"app", "a b; $(x)"}));
  // Time enough for a program started too early to leave its file.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fs::exists(said));  // the process still runs
  kill(waiting, SIGTERM);
  // Reaped at once: until then the ended child keeps its process id as a zombie, which a wait on
  // that id could take for a process still running.
  waitpid(waiting, nullptr, 0);
  const auto deadline = Clock::now() + 30s;
  while (!fs::exists(said) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  std::ifstream in(said);
  std::stringstream text;
  text << in.rdbuf();
  // Two lines for two arguments: the second was neither split at its space or semicolon nor
  // expanded. If the deadline passed instead, the text is empty and this fails.
  EXPECT_EQ(text.str(), "app\na b; $(x)\n");
  unsetenv("ZELMOR_RELAUNCH_SAID");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zelmor::gui::shell
