/*
 * Tests the video output window's model: the list of displays to pick from, the op a choice makes,
 * and the sentence that explains a black or still picture. The out helper builds the output that
 * each test begins with. The last test builds up a single view step by step, so its checks depend
 * on their order.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/video/output/window.hpp"

namespace zelmor::gui::output {
namespace {

// Window and display vary separately, because an output can keep a display name while its window
// is off.
zelmor_api::shaders::VideoOutput out(bool window, std::optional<std::string> display) {
  zelmor_api::shaders::VideoOutput o;
  o.name = "Projector";
  o.ndi = "zelmor Projector";
  o.window = window;
  o.display = std::move(display);
  return o;
}

// With no display known, the list still offers index 0, so the window can be opened.
TEST(WindowChoices, OffThenTheDisplaysAndWhereTheWindowIs) {
  view::View v;
  EXPECT_EQ(window_choices(out(false, std::nullopt), v),
            (WindowChoices{{{kOff, "Off"}, {0, "the main display"}}, kOff}));
  EXPECT_EQ(window_choices(out(true, std::nullopt), v).current, 0);
  v.display_names = {"screen", "beamer"};
  struct Case {
    bool window;
    std::optional<std::string> display;
    int current;
  };
  // The display name counts only while the window is on. "+1" is read as an index, and "+2" lies
  // past the two displays, so it ends as kAway, just like an unknown name.
  const Case cases[] = {
      {false, "beamer", kOff}, {true, std::nullopt, 0}, {true, "beamer", 1},
      {true, "+1", 1},         {true, "+2", kAway},     {true, "gone", kAway},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_choices(out(c.window, c.display), v).current, c.current) << c.display.value_or("none");
  // Being away adds no entry: the list holds Off and the displays that are there.
  EXPECT_EQ(window_choices(out(true, "+2"), v).choices,
            (std::vector<Choice>{{kOff, "Off"}, {0, "screen"}, {1, "beamer"}}));
}

// A display is named by its name only if no other has the same one: "DP" is kept, while the second
// "HDMI" becomes its index, "1". Off carries no display.
TEST(WindowOp, KeepsTheNdiNameAndNamesTheDisplayUnlessATwinHasIt) {
  view::View v;
  v.display_names = {"HDMI", "HDMI", "DP"};
  const auto o = out(true, "DP");
  EXPECT_EQ(window_op(o, v, kOff), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", false, std::nullopt}));
  EXPECT_EQ(window_op(o, v, 1), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, "1"}));
  EXPECT_EQ(window_op(o, v, 2), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, "DP"}));
  // With no display list there is no name to give, so choice 0 opens the window without one.
  v.display_names.clear();
  EXPECT_EQ(window_op(o, v, 0), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, std::nullopt}));
}

}  // namespace
}  // namespace zelmor::gui::output

namespace zelmor::gui::output {
namespace {

// Each step removes the reason just tested, which lets the next one in line come up.
TEST(WindowSays, TheFirstReasonTheWindowStaysBlack) {
  namespace video = zelmor_api::video;
  view::View v;
  v.video_outputs = {out(true, std::nullopt)};
  v.video_outputs[0].mix = "stage";
  // Captures the view by reference, so later changes to v are seen by the next call.
  const auto says = [&](const thumbs::Thumbs* t = nullptr,
                        std::vector<std::pair<std::string, video_window::Presenting>> screens = {}) {
    return window_says(v, "Projector", t, screens);
  };
  EXPECT_EQ(says(), (Says{"The window stays black: the output shows no video mix with an input yet.", true}));
  zelmor_api::shaders::VideoMix mix;
  mix.name = "stage";
  mix.inputs.push_back({"desk", "local·desk"});
  v.video_mixes = {mix};
  EXPECT_EQ(says()->text, "The window stays black: this machine has no channel desk (the routing names it).");
  view::ChannelRow row;
  row.id = "local·desk";
  v.channels = {row};
  EXPECT_EQ(says()->text, "The window stays black: its first input is not a video channel.");
  v.channels[0].video.emplace();
  EXPECT_EQ(says()->text, "The window stays black: the channel has no source. Pick one in its inspector.");
  v.channels[0].source = "screen:0";
  v.channels[0].video->label = "Screen 1";
  struct Case {
    video::VideoState state;
    bool frames;
    std::optional<std::string> status;
    std::optional<Says> said;
  };
  // A state that delivers frames may still be black: gone and failed warn even with a format,
  // while idle with a format only gets a note that is no warning.
  const Case cases[] = {
      {video::VideoState::waiting, false, std::nullopt,
       Says{"The window stays black until Screen 1 sends its first frame.", true}},
      {video::VideoState::idle, false, std::nullopt,
       Says{"The window stays black: Screen 1 is idle and has sent no frame.", true}},
      {video::VideoState::gone, true, std::nullopt,
       Says{"The window stays black: Screen 1 went away. It opens again when it is back.", true}},
      {video::VideoState::failed, true, "no XShm", Says{"The window stays black: Screen 1 failed (no XShm).", true}},
      {video::VideoState::idle, true, std::nullopt,
       Says{"Screen 1 sends no new frames (a screen that doesn't change sends none): the window holds the last one.",
            false}},
      {video::VideoState::live, true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    v.channels[0].video->state = c.state;
    // A format with a width stands for frames having arrived; none means that nothing has come
    // yet.
    v.channels[0].video->format = c.frames ? std::optional<video::VideoFormat>({1280, 720, 30}) : std::nullopt;
    v.channels[0].status = c.status;
    EXPECT_EQ(says(), c.said) << static_cast<int>(c.state);
  }
  // Live: the window's own words come next; a window without a device to share says so.
  v.channels[0].video->state = video::VideoState::live;
  // Thumbs without a GPU device: the reason must come up although the channel itself is live.
  const thumbs::Thumbs no_device = thumbs::Thumbs::with_wall({}, std::nullopt);
  EXPECT_TRUE(says(&no_device)->text.starts_with("The window stays black: the app's window has no GPU device"));
  using P = video_window::Presenting;
  EXPECT_EQ(says(nullptr, {{"Projector", P{P::Waiting{}}}}),
            (Says{"The window stays black until its output renders a picture.", true}));
  // A window that is showing its picture leaves nothing to say.
  EXPECT_EQ(says(nullptr, {{"Projector", P{P::Showing{}}}}), std::nullopt);
}

}  // namespace
}  // namespace zelmor::gui::output
