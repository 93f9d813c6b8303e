/*
 * Tests the choice of displays and the handling of refusals without a real window. `placed` is
 * called directly on a made-up view. `show` gets an opener that counts its calls and fails, so no
 * context or presenter thread is started.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/video/output_windows/output_windows.hpp"

namespace zelmor::gui::output_windows {
namespace {

TEST(VideoWindows, OpenOnlyForOutputsThatAreOnOnAConnectedDisplay) {
  const auto out = [](std::string name, bool window, std::optional<std::string> display, bool disabled = false) {
    zelmor_api::shaders::VideoOutput o;
    o.name = std::move(name);
    o.window = window;
    o.display = std::move(display);
    o.disabled = disabled;
    return o;
  };
  view::View v;
  v.display_names = {"screen", "beamer"};
  // Two displays, so places 0 and 1 exist. "off" has its window off and "dark" is disabled; "+2"
  // is past the end and "HDMI-3" matches no name. No display means the main one, 0, and " +1 "
  // gives 1 in spite of its blanks.
  v.video_outputs = {out("off", false, "beamer"),  out("front", true, "beamer"), out("main", true, std::nullopt),
                     out("away", true, "+2"),      out("gone", true, "HDMI-3"), out("dark", true, "screen", true),
                     out("second", true, " +1 ")};
  EXPECT_EQ(placed(v), (std::map<std::string, std::size_t>{{"front", 1}, {"main", 0}, {"second", 1}}));
  // The displays went: the main display stays, names and places past it do not.
  v.display_names.clear();
  EXPECT_EQ(placed(v), (std::map<std::string, std::size_t>{{"main", 0}}));
  // An output that went has no window.
  v.video_outputs.clear();
  EXPECT_TRUE(placed(v).empty());
}

TEST(VideoWindows, WithNothingToOpenShowOpensNothingAndAsksNothing) {
  // The same object serves every call below, since the refusal it remembers is what is tested.
  VideoWindows windows;
  view::View v;
  zelmor_api::shaders::VideoOutput away;
  away.name = "stage";
  away.window = true;
  away.display = "+2";
  v.video_outputs = {away};
  int opened = 0;
  // `report` and `retain` stay empty; `show` checks each hook before calling it.
  Hooks hooks;
  hooks.open = [&](const window::Spec&) -> ovanti_base::Result<std::unique_ptr<window::Window>> {
    ++opened;
    return ovanti_base::fail("no display here");
  };
  EXPECT_TRUE(windows.show(v, {}, std::nullopt, hooks).empty());
  EXPECT_EQ(opened, 0) << "a display that is not connected opens no window";
  EXPECT_TRUE(windows.empty());
  v.video_outputs[0].display.reset();
  EXPECT_TRUE(windows.show(v, {}, std::nullopt, hooks).empty());
  EXPECT_EQ(opened, 1) << "the main display: a window is asked for";
  EXPECT_TRUE(windows.empty()) << "one that could not open is not kept";
  windows.show(v, {}, std::nullopt, hooks);
  EXPECT_EQ(opened, 1) << "nor asked for again at the same place";
  v.display_names = {"screen", "beamer"};
  // The place goes from 0 to 1, which drops the refusal noted for 0.
  v.video_outputs[0].display = "beamer";
  windows.show(v, {}, std::nullopt, hooks);
  EXPECT_EQ(opened, 2) << "another place is tried";
}

}  // namespace
}  // namespace zelmor::gui::output_windows
