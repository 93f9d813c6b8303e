/*
 * Checks how a source reference becomes a capture, first on the free functions that parse, name
 * and size, then on whole captures over a simulated desktop. The fixture fills that desktop; a
 * test opens a reference with a FrameWriter, then plays the system's part by delivering a frame,
 * stopping the stream or moving a window. Results are read from the stream's config and filter and
 * from the health on the source or the writer's edge.
 */
#include "video-screens/screens.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/video/desktop.hpp"

namespace {

namespace vs = zelmor_video_screens;
namespace pv = ovanti_platform::video;
namespace src = zelmor_video_in::source;
namespace health = zelmor_video_in::health;

// Makes a writer on a ring of its own. A test that reads the health afterwards keeps the writer in
// a variable, since its edge shows the state even when an open was refused.
health::FrameWriter writer() {
  return health::FrameWriter(zelmor_video_in::ring::FrameRing());
}

// By default the window is on screen and on layer 0. The layer comes last here but stands before
// the bounds in pv::Window.
pv::Window win(std::uint32_t id, std::int32_t pid, std::string owner, std::optional<std::string> title,
               double x, double y, double w, double h, bool on = true, std::int64_t layer = 0) {
  return {id, pid, std::move(owner), std::move(title), layer, {x, y, w, h}, on};
}

TEST(ScreenTargets, ReferencesNameDisplaysWindowsAndApps) {
  using T = vs::Target;
  EXPECT_EQ(std::get<T>(T::parse("screen:+7")), (T{vs::Display{7}}));
  // 4294967295 is the largest 32-bit number; one more, in the list below, has to be refused rather
  // than wrap round to 0.
  EXPECT_EQ(std::get<T>(T::parse("window:4294967295")), (T{vs::Window{4294967295u}}));
  EXPECT_EQ(std::get<T>(T::parse("app:org.example.Nowhere")), (T{vs::App{"org.example.Nowhere"}}));
  const std::pair<const char*, src::OpenError> refused[] = {
      {"screen:main", src::OpenError::failed("screen:main: a display is named by its number")},
      {"screen:+", src::OpenError::failed("screen:+: a display is named by its number")},
      {"screen:-1", src::OpenError::failed("screen:-1: a display is named by its number")},
      {"window:4294967296", src::OpenError::failed("window:4294967296: a window is named by its number")},
      {"camera:FaceTime",
       src::OpenError::unsupported("camera:FaceTime is a camera source, not a screen, window or app")},
      {"ndi:Studio", src::OpenError::unsupported("ndi:Studio is a NDI source, not a screen, window or app")},
  };
  for (const auto& [text, error] : refused) {
    auto got = T::parse(text);
    ASSERT_TRUE(std::holds_alternative<src::OpenError>(got)) << text;
    EXPECT_EQ(std::get<src::OpenError>(got), error) << text;
  }
}

TEST(ScreenTargets, WhichWindowsAreOfferedAndTheirNames) {
  EXPECT_EQ(vs::window_name("Notes", "  Draft "), "Notes — Draft");
  EXPECT_EQ(vs::window_name("Notes", "   "), "Notes");
  EXPECT_EQ(vs::window_name("Notes", "Notes"), "Notes");
  EXPECT_EQ(vs::window_name("Notes", std::nullopt), "Notes");

  const std::int32_t own = 10;
  const std::vector<std::int32_t> apps = {20};
  struct Case {
    const char* what;
    pv::Window w;
    bool listed;
  };
  // Rows stand on both sides of a limit: 2 points wide is too small, 3 by 3 is enough. A window of
  // our own pid needs a title and passes at 40 by 40 but not at 39 high. One that is off screen
  // needs a pid from `apps` and a title that is not blank.
  const Case cases[] = {
      {"2 points wide", win(1, 30, "A", "t", 0, 0, 2, 500), false},
      {"3 by 3 of another app", win(2, 30, "A", std::nullopt, 0, 0, 3, 3), true},
      {"another layer", win(3, 30, "A", "t", 0, 0, 500, 500, true, 25), false},
      {"our own untitled", win(4, own, "Z", std::nullopt, 0, 0, 500, 500), false},
      {"our own titled, 39 high", win(5, own, "Z", "Out", 0, 0, 500, 39), false},
      {"our own titled, 40 by 40", win(6, own, "Z", "Out", 0, 0, 40, 40), true},
      {"minimised, of a regular app", win(7, 20, "B", "Doc", 0, 0, 800, 600, false), true},
      {"minimised, of another process", win(8, 30, "C", "Doc", 0, 0, 800, 600, false), false},
      {"minimised, untitled", win(9, 20, "B", " ", 0, 0, 800, 600, false), false},
  };
  for (const Case& c : cases) EXPECT_EQ(vs::listed(c.w, own, apps), c.listed) << c.what;
}

TEST(ScreenCapture, SizeAndRateFollowTheWantAndTheReaders) {
  using Box = std::pair<std::uint32_t, std::uint32_t>;
  struct Case {
    const char* what;
    vs::Sizing sizing;
    // What the readers ask for: a box and a rate, either of which may be empty. A wanted rate of 0
    // lets the readers' 25 through, and the outcome is held to limits, so 500 becomes 240 and 0.5
    // becomes 1.
    src::Used wish;
    vs::Sized sized;
  };
  // Points times scale give pixels: 1512 × 982 at 2 is 3024 × 1964. The box then shrinks both
  // sides by 720 / 1964, which makes the width 1108.6, cut to 1108. The 3840 limit keeps the shape
  // too: 5120 × 2880 becomes 3840 × 2160.
  const Case cases[] = {
      {"retina display", {{}, {}, {}, 1512, 982, 2, false}, {}, {3024, 1964, 60}},
      {"into a box", {{}, {}, {}, 1512, 982, 2, false}, {Box{1280, 720}, {}}, {1108, 720, 60}},
      {"the longer side at most 3840", {{}, {}, {}, 2560, 1440, 2, false}, {}, {3840, 2160, 60}},
      {"a wanted width", {1000, {}, {}, 800, 600, 1, false}, {}, {1000, 750, 60}},
      {"a wanted height", {{}, 300, {}, 800, 600, 1, false}, {}, {400, 300, 60}},
      {"a wanted rate of 500", {{}, {}, 500.0f, 100, 100, 1, false}, {}, {100, 100, 240}},
      {"a wanted rate of 0 takes the readers'",
       {{}, {}, 0.0f, 100, 100, 1, false},
       {{}, 25.0f},
       {100, 100, 25}},
      {"a readers' rate of 0.5", {{}, {}, {}, 100, 100, 1, false}, {{}, 0.5f}, {100, 100, 1}},
      {"a tiny window", {{}, {}, {}, 1, 1, 1, false}, {}, {2, 2, 60}},
  };
  for (const Case& c : cases) EXPECT_EQ(vs::size(c.sizing, c.wish), c.sized) << c.what;
  // NaN compares false with every number, so limits alone would not catch it; it has to end at 60,
  // as if no rate were wanted.
  EXPECT_EQ(vs::size({{}, {}, std::numeric_limits<float>::quiet_NaN(), 10, 10, 1, false}, {}).rate, 60);
}

TEST(ScreenCapture, StopsBecomeTheSourcesHealth) {
  // The code picks the kind of state. The reason is passed on except where the state has a fixed
  // text or, for the permission, none.
  const std::pair<int, health::State> table[] = {
      {-3801, health::NeedsPermission{health::Permission::screen_recording}},
      {-3813, health::Gone{"why"}},
      {-3814, health::Gone{"why"}},
      {-3815, health::Gone{"why"}},
      {-3817, health::Gone{"stopped from the menu bar"}},
      {-3821, health::Failed{"the X server stopped the capture"}},
      {-1, health::Failed{"why"}},
  };
  for (const auto& [code, state] : table) EXPECT_EQ(vs::stopped(code, "why"), state) << code;
}

// A desktop seen from pid 10. Display 1 covers x 0 to 1512 at scale 2 and display 2 starts at 1512
// at scale 1, so a window's place decides its size in pixels.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop->set_own_pid(10);
    desktop->set_displays(
        {{1, "Built-in", {0, 0, 1512, 982}, 3024, 1964, 2}, {2, "", {1512, 0, 1920, 1080}, 1920, 1080, 1}},
        1);
    desktop->set_apps({{"org.example.Notes", "Notes", 20, true},
                       {"org.example.Helper", "Helper", 30, false},
                       {"", "Nameless", 40, true}});
    // Window 101 has no owner, to test the missing detail; 102 is off screen under pid 30, not a
    // regular app, so the list leaves it out.
    desktop->set_windows({win(100, 20, "Notes", "  Draft ", 100, 100, 600, 400),
                          win(101, 30, "", "tool", 10, 10, 300, 300),
                          win(102, 30, "Helper", "Hidden", 0, 0, 800, 600, false)});
  }
  std::shared_ptr<pv::SimulatedDesktop> desktop = std::make_shared<pv::SimulatedDesktop>();
  // Built from `desktop`, so it has to be declared after it: members are initialised in order of
  // declaration.
  vs::Screens screens{desktop};
};

TEST_F(Desktop, ListsDisplaysThenWindowsThenApps) {
  const auto listed = screens.list();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[0].source, "screen:1");
  EXPECT_EQ(listed[0].name, "Built-in");
  EXPECT_EQ(listed[0].detail, "3024×1964");
  EXPECT_EQ(listed[1].name, "Display 2") << "an unnamed display by its place";
  EXPECT_EQ(listed[2].source, "window:100");
  EXPECT_EQ(listed[2].kind, src::SourceKind::window);
  EXPECT_EQ(listed[2].name, "Notes — Draft");
  EXPECT_EQ(listed[2].detail, "Notes");
  EXPECT_EQ(listed[3].source, "window:101");
  EXPECT_EQ(listed[3].detail, std::nullopt) << "no owner, no detail";
  EXPECT_EQ(listed[4].source, "app:org.example.Notes");
  EXPECT_EQ(listed[4].detail, "org.example.Notes");
  for (const auto& s : listed) EXPECT_EQ(s.provider, "x11");
  EXPECT_EQ(screens.displays(), (std::vector<std::string>{"Built-in", "Display 2"}));
}

TEST_F(Desktop, ADisplayIsCapturedIntoItsRingAndItsStopsShow) {
  auto w = writer();
  auto opened = screens.open("screen:1", {}, w);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<src::VideoSource>>(opened));
  // Refers into the variant, so it is valid only until `opened` is assigned again.
  auto& source = *std::get<std::unique_ptr<src::VideoSource>>(opened);
  ASSERT_EQ(desktop->streams(), 1u);
  EXPECT_EQ(desktop->config(0)->width, 3024u);
  EXPECT_EQ(desktop->config(0)->height, 1964u);
  EXPECT_EQ(desktop->config(0)->rate, 60);
  EXPECT_EQ(desktop->filter(0)->kind, pv::Filter::Kind::display);
  EXPECT_EQ(source.desc().name, "Built-in");
  EXPECT_EQ(source.desc().format, (src::Format{3024, 1964, 60}));
  EXPECT_EQ(source.health().state, health::State{health::Waiting{"starting Built-in"}});
  ASSERT_TRUE(desktop->deliver(0, 7, 1000));
  EXPECT_EQ(source.health().frames, 1u);
  EXPECT_EQ(source.health().state, health::State{health::Live{}});

  // The readers' box changes the stream; the same box again does not.
  source.used({std::pair{1280u, 720u}, std::nullopt});
  EXPECT_EQ(desktop->config_updates(0), 1u);
  EXPECT_EQ(desktop->config(0)->width, 1108u);
  source.used({std::pair{1280u, 720u}, std::nullopt});
  EXPECT_EQ(desktop->config_updates(0), 1u);

  desktop->stop(0, {pv::kUserStopped, "the user stopped it"});
  EXPECT_EQ(source.health().state, health::State{health::Gone{"stopped from the menu bar"}});
  // The new variant holds a null pointer, so this assignment destroys the source, and `source`
  // must not be used after it.
  opened = std::variant<std::unique_ptr<src::VideoSource>, src::OpenError>{};
  EXPECT_FALSE(desktop->stream_open(0)) << "releasing the source stops its stream";
}

TEST_F(Desktop, WhatCannotBeOpenedSaysWhy) {
  auto not_there = screens.open("window:555", {}, writer());
  EXPECT_EQ(std::get<src::OpenError>(not_there), src::OpenError::not_there("window:555"));
  auto helper = screens.open("app:org.example.Helper", {}, writer());
  EXPECT_EQ(std::get<src::OpenError>(helper), src::OpenError::not_there("app:org.example.Helper"))
      << "only a regular app is captured";
  auto camera = screens.open("camera:FaceTime", {}, writer());
  EXPECT_EQ(std::get<src::OpenError>(camera).kind, src::OpenError::Kind::unsupported);
  EXPECT_EQ(desktop->streams(), 0u);

  // The permission is missing from here on. The state is read from the writer's edge, which needs
  // no source.
  desktop->set_granted(false);
  auto w = writer();
  auto refused = screens.open("screen:1", {}, w);
  EXPECT_EQ(w.edge()->health().state,
            health::State{health::NeedsPermission{health::Permission::screen_recording}});
  EXPECT_EQ(desktop->asks(), 1u);
  auto again = screens.open("screen:2", {}, writer());
  EXPECT_EQ(desktop->asks(), 1u) << "the system asks once a process";
}

TEST_F(Desktop, AWindowClosingEndsItsSourceAsGone) {
  auto w = writer();
  auto opened = screens.open("window:100", {}, w);
  ASSERT_EQ(desktop->filter(0)->kind, pv::Filter::Kind::window);
  EXPECT_EQ(desktop->config(0)->width, 1200u) << "the window is on the retina display";
  desktop->stop(0, {pv::kNoSource, "the window closed"});
  EXPECT_EQ(w.edge()->health().state, health::State{health::Gone{"the window closed"}});
  // Moving the source out of the variant keeps it alive, so ours() is asked after the stream's end
  // but before the release.
  auto o = std::get<std::unique_ptr<src::VideoSource>>(std::move(opened));
  EXPECT_FALSE(o->ours());
}

TEST(AppViews, TheDisplayHoldingMostWindowsOrTheLargestWindowAlone) {
  // The displays meet at x 1000, and a window counts for the one that holds its centre: at x 1100
  // and 100 wide the centre is 1150, on the second.
  const std::vector<pv::Display> d = {{1, "", {0, 0, 1000, 1000}, 0, 0, 1},
                                      {2, "", {1000, 0, 1000, 1000}, 0, 0, 1}};
  using V = vs::AppView;
  auto on = [](std::uint32_t id, double x) { return win(id, 1, "A", "t", x, 100, 100, 100); };
  auto off = [](std::uint32_t id, double w) { return win(id, 1, "A", "t", 0, 0, w, 100, false); };
  EXPECT_EQ(vs::app_view(d, true, 1, {on(1, 1100), on(2, 1200), on(3, 1300), on(4, 100)}),
            (V{vs::Display{2}}));
  EXPECT_EQ(vs::app_view(d, true, 1, {on(1, 1100), on(2, 1200), on(3, 100), on(4, 200)}), (V{vs::Display{2}}))
      << "of equal counts, the later display";
  // With no window on screen the largest stands alone; 2 and 3 are equally large, and the first of
  // them wins.
  EXPECT_EQ(vs::app_view(d, true, 1, {off(1, 100), off(2, 300), off(3, 300)}), (V{vs::Window{2}}));
  EXPECT_EQ(vs::app_view(d, true, 2, {}), (V{vs::Display{2}}));
  EXPECT_EQ(vs::app_view(d, false, 2, {}), std::nullopt);
  // A centre exactly on the first display's right edge belongs to the second.
  EXPECT_EQ(vs::app_view(d, true, 1, {win(1, 1, "A", "t", 950, 100, 100, 100)}), (V{vs::Display{2}}));
}

TEST_F(Desktop, AnAppsCaptureFollowsItsWindowsAcrossDisplays) {
  auto w = writer();
  auto opened = screens.open("app:org.example.Notes", {}, w);
  ASSERT_EQ(desktop->streams(), 1u);
  EXPECT_EQ(*desktop->filter(0), (pv::Filter{pv::Filter::Kind::apps, 1, {"org.example.Notes"}, {}}));
  EXPECT_TRUE(desktop->config(0)->scales_to_fit);
  EXPECT_TRUE(vs::watching());

  // The centre moves from 100 + 300 = 400 to 1600 + 300 = 1900, past the edge at 1512, so the same
  // stream has to turn to display 2.
  desktop->set_windows({win(100, 20, "Notes", "Draft", 1600, 100, 600, 400)});
  // The watcher makes the change in its own time, so the test polls for up to 100 × 20 ms = 2
  // seconds. If that runs out, the check below fails.
  for (int i = 0; i < 100 && desktop->filter_updates(0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*desktop->filter(0), (pv::Filter{pv::Filter::Kind::apps, 2, {"org.example.Notes"}, {}}));

  desktop->set_windows({win(100, 20, "Notes", "Draft", 1600, 100, 600, 400, false)});
  for (int i = 0; i < 100 && desktop->filter_updates(0) == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(*desktop->filter(0), (pv::Filter{pv::Filter::Kind::window, 100, {}, {}}))
      << "minimised: the window alone";

  // The source has to go first, as its release is what lets the watcher end. watching() takes no
  // argument and is not tied to this fixture, so an app capture left open by another test could
  // keep it true.
  opened = std::variant<std::unique_ptr<src::VideoSource>, src::OpenError>{};
  for (int i = 0; i < 100 && vs::watching(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(vs::watching()) << "the watcher ends with the last app capture";
}

}  // namespace
