// Checks the main thread's wait, the repaint requests, injected events, monitor counting and
// canvas readback, all through the headless system. Each test opens its own display, so no events
// or requests carry over from one to the next. Events go in through the display and come out
// through the window opened last. Where no OpenGL context can be had, the shared helper records
// the failure and returns null, and the test stops there.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/window/canvas.hpp"
#include "platform/window/window.hpp"

namespace ovanti_platform::window {
namespace {

using namespace std::chrono_literals;

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value. The
// caller's own ASSERT_TRUE ends the test on null.
std::unique_ptr<Headless> headless() {
  auto display = open_headless();
  EXPECT_TRUE(display) << display.error().to_string();
  return display ? std::move(*display) : nullptr;
}

// A lost wake would make the wait run its full 10 s and break the 5 s bound, while the real wake
// comes after about 20 ms. That leaves slow machines plenty of room.
TEST(Headless, AWakeFromAnotherThreadEndsTheWait) {
  auto display = headless();
  ASSERT_TRUE(display);
  const auto started = Clock::now();
  std::thread waker([&] {
    std::this_thread::sleep_for(20ms);
    display->wake();
  });
  display->wait(10s);
  waker.join();
  EXPECT_LT(Clock::now() - started, 5s);
  // A wake that comes before the wait is not lost.
  display->wake();
  const auto again = Clock::now();
  display->wait(10s);
  EXPECT_LT(Clock::now() - again, 5s);
}

TEST(Headless, TheEarliestRepaintRequestWins) {
  auto display = headless();
  ASSERT_TRUE(display);
  EXPECT_FALSE(display->repaint_due());
  display->repaint_after(500ms);
  const auto first = *display->repaint_due();
  display->repaint_after(10ms);
  const auto earliest = *display->repaint_due();
  EXPECT_LT(earliest, first);
  // Later than the 10 ms request still pending, so the due time must not move.
  display->repaint_after(2s);
  EXPECT_EQ(*display->repaint_due(), earliest);
  display->clear_repaint();
  EXPECT_FALSE(display->repaint_due());
}

TEST(Headless, AWindowTakesInputDropsAndCloseRequestsInOrder) {
  auto display = headless();
  ASSERT_TRUE(display);
  auto window = display->open({"zelmor", "ovanti-zelmor", {1224, 612}, {1008, 504}, true});
  ASSERT_TRUE(window) << window.error().to_string();
  EXPECT_EQ((*window)->size(), (Size{1224, 612}));
  display->inject(Pointer{10, 20});
  display->inject(Button{0, true, 0});
  display->drop({"/tmp/b.wav", "/tmp/a.wav"});
  // A second drop before any take adds to the first. The expected order b, a, c shows that the
  // files are neither sorted nor replaced.
  display->drop({"/tmp/c.mov"});
  display->request_close();
  EXPECT_EQ((*window)->take_input(), (std::vector<Input>{Pointer{10, 20}, Button{0, true, 0}}));
  EXPECT_TRUE((*window)->take_input().empty());
  EXPECT_EQ((*window)->take_drops(),
            (std::vector<std::filesystem::path>{"/tmp/b.wav", "/tmp/a.wav", "/tmp/c.mov"}));
  EXPECT_TRUE((*window)->take_close_request());
  EXPECT_FALSE((*window)->take_close_request());
  // A size below the minimum opens at the minimum.
  auto small = display->open({"zelmor", "ovanti-zelmor", {300, 200}, {1008, 504}, true});
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)->size(), (Size{1008, 504}));
}

TEST(Headless, MonitorChangesAreCounted) {
  auto display = headless();
  ASSERT_TRUE(display);
  const auto before = display->monitor_changes();
  display->set_monitors({{"left", {0, 0, 1920, 1080}}, {"right", {1920, 0, 1280, 1024}}});
  // Compared with an earlier reading, so the test doesn't depend on where the counter starts.
  EXPECT_EQ(display->monitor_changes(), before + 1);
  EXPECT_EQ(display->monitors().at(1).name, "right");
  display->set_clipboard("take 3");
  EXPECT_EQ(display->clipboard(), "take 3");
}

TEST(Canvas, ReadsBackWhatWasDrawnTopRowFirst) {
  auto display = headless();
  ASSERT_TRUE(display);
  auto window = display->open({"zelmor", "ovanti-zelmor", {8, 8}, {}, true});
  ASSERT_TRUE(window);
  auto canvas = Canvas::make({4, 2});
  ASSERT_TRUE(canvas) << canvas.error().to_string();
  glBindFramebuffer(GL_FRAMEBUFFER, canvas->framebuffer());
  glViewport(0, 0, 4, 2);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  // The top row red: GL's row 1 is the upper one.
  glEnable(GL_SCISSOR_TEST);
  // Covers just row 1 of the 4x2 canvas, leaving row 0 blue.
  glScissor(0, 1, 4, 1);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  const auto pixels = canvas->read();
  // Eight pixels of four bytes make 32. The first four bytes must be red and the last four blue; a
  // readback in GL's own bottom-up order would give them the other way round.
  ASSERT_EQ(pixels.size(), 4u * 2 * 4);
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<std::uint8_t>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.end() - 4, pixels.end()), (std::vector<std::uint8_t>{0, 0, 255, 255}));
  // A canvas with no width is refused.
  EXPECT_FALSE(Canvas::make({0, 10}));
}

}  // namespace
}  // namespace ovanti_platform::window
