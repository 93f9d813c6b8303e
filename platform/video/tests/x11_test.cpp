/*
 * Runs the X11 screen system against an X server started for each test, and checks what it lists,
 * what its pictures show and how its streams end. The fixture starts the server and connects the
 * screen system to it; a test is skipped when the server or a command it depends on is not there.
 * Windows come from a second client, and xsetroot, xdotool and xrandr change the screen from
 * outside. Pictures and the final error land in a sink behind a mutex, so tests wait with
 * `t::soon` until the expected state is seen.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "platform/video/screens.hpp"
#include "platform/video/tests/xserver.hpp"

#if defined(__SANITIZE_THREAD__)
// When the server goes away in the middle of a shared-memory grab, Xlib lets
// its display lock go on its error path where ThreadSanitizer did not see it
// taken; what it reports inside the X libraries is not this program's.
extern "C" const char* __tsan_default_suppressions() {
  // The ThreadSanitizer runtime calls this function by its exact C name. Each line is a kind and a
  // library; `mutex` covers reports of lock misuse, so data races in these libraries are still
  // reported.
  return "mutex:libXext.so\nmutex:libX11.so\n";
}
#endif

namespace {

namespace pv = ovanti_platform::video;
namespace t = ovanti_platform::video::testing;

// Keeps the newest four pictures, so `count` stops at 4 and a wait for more would not succeed.
struct Pictures final : pv::StreamSink {
  std::mutex mutex;
  std::vector<pv::Picture> got;
  std::optional<pv::StreamError> stop;
  void output(pv::Picture picture) override {
    std::lock_guard lock(mutex);
    got.push_back(std::move(picture));
    if (got.size() > 4) got.erase(got.begin());
  }
  void stopped(pv::StreamError error) override {
    std::lock_guard lock(mutex);
    stop = std::move(error);
  }
  std::optional<pv::Picture> newest() {
    std::lock_guard lock(mutex);
    if (got.empty()) return std::nullopt;
    return got.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return got.size();
  }
  // Lets a test wait for pictures that arrive after an event; a recorded `stop` is kept.
  void clear() {
    std::lock_guard lock(mutex);
    got.clear();
  }
};

// The BGRX pixel at (x, y) as 0xRRGGBB.
std::uint32_t rgb_at(const pv::Picture& p, std::uint32_t x, std::uint32_t y) {
  // `stride` is in bytes and a pixel takes four, blue first: bytes 64 1e c8 give 0xc81e64. The
  // point must lie inside the picture.
  const std::uint8_t* px = p.bytes->data() + y * p.stride + x * 4;
  return std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
}

class X11Screens : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string means the server started; a skip here keeps the test body from running.
    if (std::string why = server.start(); !why.empty()) GTEST_SKIP() << "no X server: " << why;
    screens = pv::x11_screens(server.display());
  }
  // Declared before `screens`, so it is destroyed after it and the screen system lets go while the
  // server object still exists.
  t::XServer server;
  std::shared_ptr<pv::ScreenSystem> screens;
};

TEST_F(X11Screens, ListsDisplaysWindowsFrontToBackAndApps) {
  const auto displays = screens->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0].bounds, (pv::Rect{0, 0, 1280, 720}));
  EXPECT_EQ(displays[0].pixel_width, 1280u);
  EXPECT_FALSE(displays[0].name.empty());
  EXPECT_EQ(screens->main_display(), displays[0].id);
  EXPECT_TRUE(screens->granted());

  t::Windows client(server.display());
  ASSERT_TRUE(client);
  const ::Window notes = client.make("Notes", "  Draft ", 100, 100, 400, 300, 4242);
  const ::Window paint = client.make("Paint", "Canvas", 600, 200, 300, 200, 4343);
  // The window manager frames each window as it maps: a frame not sized yet
  // is listed at its first size for a moment.
  ASSERT_TRUE(t::soon([&] {
    // `listed[1]` is the older window, `notes`, since the list runs front to back; the size check
    // guards the index.
    const auto listed = screens->windows(pv::Windows::all);
    return listed.size() == 2 && listed[1].bounds.width == 400 && listed[1].bounds.height == 300;
  })) << screens->windows(pv::Windows::all).size();
  auto all = screens->windows(pv::Windows::all);
  EXPECT_EQ(all[0].id, paint) << "the newest window is in front";
  EXPECT_EQ(all[1].id, notes);
  EXPECT_EQ(all[1].owner, "Notes");
  EXPECT_EQ(all[1].title, "  Draft ");
  EXPECT_EQ(all[1].pid, 4242);
  EXPECT_EQ(all[1].layer, 0);
  EXPECT_TRUE(all[1].on_screen);
  EXPECT_EQ(all[1].bounds.width, 400);
  EXPECT_EQ(all[1].bounds.height, 300);

  const auto apps = screens->apps();
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[1], (pv::App{"Notes", "Notes", 4242, true}));
  EXPECT_EQ(screens->pids_of("Paint"), std::vector<std::int32_t>{4343});
  EXPECT_TRUE(screens->pids_of("Nothing").empty());

  // Minimised, it stays in the full list but leaves the on-screen one.
  if (t::on_path("xdotool")) {
    ASSERT_EQ(t::run({"xdotool", "windowminimize", "--sync", std::to_string(notes)}, server.display()), 0);
    ASSERT_TRUE(t::soon([&] { return screens->windows(pv::Windows::on_screen).size() == 1; }));
    EXPECT_EQ(screens->windows(pv::Windows::all).size(), 2u);
  }
}

TEST_F(X11Screens, AScreensPicturesAreWhatTheRootShows) {
  if (!t::on_path("xsetroot")) GTEST_SKIP() << "xsetroot is not installed";
  ASSERT_EQ(t::run({"xsetroot", "-solid", "#c81e64"}, server.display()), 0);
  auto sink = std::make_shared<Pictures>();
  const pv::Filter filter{pv::Filter::Kind::display, screens->main_display(), {}, {}};
  // Half the display's 1280x720 each way, so the pictures must be scaled.
  auto stream = screens->open(filter, {640, 360, 30}, sink);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(t::soon([&] { return sink->count() >= 2; }));
  auto p = sink->newest();
  EXPECT_EQ(p->width, 640u);
  EXPECT_EQ(p->height, 360u);
  EXPECT_EQ(p->stride, 640u * 4);
  EXPECT_EQ(rgb_at(*p, 10, 10), 0xc81e64u);
  EXPECT_EQ(rgb_at(*p, 639, 359), 0xc81e64u);
  EXPECT_GT(p->time, 0u);

  ASSERT_TRUE((*stream)->update_config({1280, 720, 30}));
  // Pictures of the old size may still arrive after the update returns, so the wait is for the
  // newest to change.
  ASSERT_TRUE(t::soon([&] { return sink->newest()->width == 1280; }));
  EXPECT_EQ(rgb_at(*sink->newest(), 1279, 719), 0xc81e64u);
}

TEST_F(X11Screens, AWindowsCaptureFollowsItsMovesAndEndsWhenItCloses) {
  if (!t::on_path("xsetroot")) GTEST_SKIP() << "xsetroot is not installed";
  // Black behind a green window makes a misplaced capture show at the corners checked below.
  ASSERT_EQ(t::run({"xsetroot", "-solid", "#000000"}, server.display()), 0);
  t::Windows client(server.display());
  const ::Window win = client.make("Paint", "Canvas", 50, 60, 200, 100, 4343, 0x20c040);
  ASSERT_TRUE(t::soon([&] { return screens->windows(pv::Windows::on_screen).size() == 1; }));
  auto sink = std::make_shared<Pictures>();
  // Asked for at the window's own size, so picture and window pixels match one to one.
  auto stream =
      screens->open(pv::Filter{pv::Filter::Kind::window, std::uint32_t(win), {}, {}}, {200, 100, 30}, sink);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(t::soon([&] {
    auto p = sink->newest();
    return p && rgb_at(*p, 100, 50) == 0x20c040u;
  }));
  XMoveWindow(client.get(), win, 700, 400);
  // Xlib buffers requests; this sends the move and waits until the server has handled it.
  XSync(client.get(), False);
  ASSERT_TRUE(t::soon([&] {
    auto w = screens->windows(pv::Windows::all);
    // The window began at x 50; 690 leaves some slack around the 700 asked for.
    return !w.empty() && w[0].bounds.x >= 690;
  }));
  // Drops pictures taken at the old place; waiting for two more keeps one that was under way from
  // being the newest.
  sink->clear();
  ASSERT_TRUE(t::soon([&] { return sink->count() >= 2; }));
  EXPECT_EQ(rgb_at(*sink->newest(), 0, 0), 0x20c040u);
  EXPECT_EQ(rgb_at(*sink->newest(), 199, 99), 0x20c040u);

  client.close(win);
  ASSERT_TRUE(t::soon([&] {
    std::lock_guard lock(sink->mutex);
    return sink->stop.has_value();
  }));
  EXPECT_EQ(*sink->stop, (pv::StreamError{pv::kNoSource, "the window closed"}));
}

TEST_F(X11Screens, AServerGoingAwayStopsItsStreamsAndNotTheProcess) {
  auto sink = std::make_shared<Pictures>();
  auto stream =
      screens->open({pv::Filter::Kind::display, screens->main_display(), {}, {}}, {320, 180, 30}, sink);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(t::soon([&] { return sink->count() >= 1; }));
  // Xlib's default handler for a lost connection ends the process, so getting past this point is
  // part of the check.
  server.stop();
  ASSERT_TRUE(t::soon([&] {
    std::lock_guard lock(sink->mutex);
    return sink->stop.has_value();
  }));
  EXPECT_EQ(sink->stop->code, pv::kNoDisplayList);
  // A server on its way out may still take a new connection for a moment
  // after it has closed the stream's.
  EXPECT_TRUE(t::soon([&] { return screens->displays().empty() && screens->unavailable(); }));
}

TEST_F(X11Screens, ADisplayChangeIsCounted) {
  if (!t::on_path("xrandr")) GTEST_SKIP() << "xrandr is not installed";
  const std::uint64_t before = screens->display_changes();
  EXPECT_EQ(screens->display_changes(), before) << "nothing changed";
  // Xvfb's one output takes a mode it is given.
  ASSERT_EQ(t::run({"xrandr", "--newmode", "800x600", "0", "800", "0", "0", "0", "600", "0", "0", "0"},
                   server.display()),
            0);
  ASSERT_EQ(t::run({"xrandr", "--addmode", "screen", "800x600"}, server.display()), 0);
  ASSERT_EQ(t::run({"xrandr", "--output", "screen", "--mode", "800x600"}, server.display()), 0);
  ASSERT_TRUE(t::soon([&] { return screens->display_changes() > before; }));
  EXPECT_EQ(screens->displays().at(0).bounds, (pv::Rect{0, 0, 800, 600}));
}

}  // namespace
