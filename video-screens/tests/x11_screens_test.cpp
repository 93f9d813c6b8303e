/*
 * Runs the same capture path against a real X server, with known colours as the proof that frames
 * arrive. The test paints the root window, captures it into a box, then captures a client window
 * and closes it under the running source. It is skipped where the server or xsetroot cannot be
 * had.
 */
#include <gtest/gtest.h>

#include "platform/video/tests/xserver.hpp"
#include "video-screens/screens.hpp"

namespace {

namespace vs = zelmor_video_screens;
namespace pv = ovanti_platform::video;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;
namespace t = ovanti_platform::video::testing;

// 0xRRGGBB of the newest frame's pixel, none without a frame.
std::optional<std::uint32_t> newest_rgb(const health::FrameWriter& w, std::uint32_t x, std::uint32_t y) {
  auto frame = w.ring().latest();
  if (!frame) return std::nullopt;
  const auto& m = std::get<zelmor_video_in::ring::Memory>((*frame)->image);
  // Rows are `stride` bytes apart, which may be more than width × 4. The bytes of a pixel lie
  // blue, green, red, so 0x102030 is stored as 30 20 10.
  const std::uint8_t* px = m.bytes->data() + y * m.stride + x * 4;
  return std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0];
}

TEST(X11Sources, AScreenAndAWindowFillTheirRingsAndAClosedWindowIsGone) {
  // Declared first and so destroyed last, after the sources and the client that are connected to
  // it.
  t::XServer server;
  if (std::string why = server.start(); !why.empty()) GTEST_SKIP() << "no X server: " << why;
  if (!t::on_path("xsetroot")) GTEST_SKIP() << "xsetroot is not installed";
  ASSERT_EQ(t::run({"xsetroot", "-solid", "#102030"}, server.display()), 0);
  vs::Screens screens(pv::x11_screens(server.display()));
  const auto listed = screens.list();
  ASSERT_FALSE(listed.empty());
  ASSERT_EQ(listed[0].kind, src::SourceKind::screen);

  health::FrameWriter screen_writer{zelmor_video_in::ring::FrameRing()};
  src::OpenRequest box;
  box.used.size = std::pair{640u, 360u};
  auto screen = screens.open(listed[0].source, box, screen_writer);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<src::VideoSource>>(screen));
  EXPECT_EQ(std::get<0>(screen)->desc().format, (src::Format{640, 360, 60}));
  // Checks the middle of the 640 × 360 picture. Without a frame the optional is empty and equals
  // no colour, so the wait goes on.
  ASSERT_TRUE(t::soon([&] { return newest_rgb(screen_writer, 320, 180) == 0x102030u; }));
  EXPECT_EQ(screen_writer.edge()->health().state, health::State{health::Live{}});
  EXPECT_EQ((*screen_writer.ring().latest())->width, 640u);

  t::Windows client(server.display());
  const ::Window win = client.make("Paint", "Canvas", 100, 100, 320, 240, 4343, 0xa0b0c0);
  ASSERT_TRUE(t::soon([&] { return screens.list().size() == 3; }));
  health::FrameWriter window_writer{zelmor_video_in::ring::FrameRing()};
  auto window = screens.open("window:" + std::to_string(win), {}, window_writer);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<src::VideoSource>>(window));
  EXPECT_EQ(std::get<0>(window)->desc().name, "Paint — Canvas");
  ASSERT_TRUE(t::soon([&] { return newest_rgb(window_writer, 160, 120) == 0xa0b0c0u; }));
  client.close(win);
  // Waits for any state but Live, so that a wrong ending shows its value in the check below
  // instead of a mere timeout.
  ASSERT_TRUE(t::soon([&] { return window_writer.edge()->health().state != health::State{health::Live{}}; }));
  EXPECT_EQ(window_writer.edge()->health().state, health::State{health::Gone{"the window closed"}});
}

}  // namespace
