/*
 * Checks the Video tab from three sides: the sentence and live output it derives from a view, the
 * words for an output's window, and the layout of the header pickers. The first two are plain
 * calls on hand-built views and need no ImGui context. The picker test runs frames in a headless
 * one and reads the rects the tab records, so nothing is compared by pixels.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "ovanti-zelmor/gui/video/video_tab/video_tab.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::video_tab {
namespace {

namespace sh = zelmor_api::shaders;

sh::VideoOutput output(std::string name, std::optional<std::string> mix, bool disabled = false) {
  sh::VideoOutput o;
  o.name = std::move(name);
  o.mix = std::move(mix);
  o.disabled = disabled;
  return o;
}

// The two flags are separate because either an input or a shader counts as feeding a mix; with
// both false the mix exists but is empty, which has a sentence of its own.
sh::VideoMix mix(std::string name, bool input, bool look) {
  sh::VideoMix m;
  m.name = std::move(name);
  if (input) m.inputs.push_back({"cam", "local·cam"});
  if (look) m.shaders.emplace_back().name = "glow";
  return m;
}

// The rows follow the order in which `message` tests its reasons. `live` is checked beside `said`
// because they are independent: an output without a usable mix still names its live picture while
// the sentence is shown, and only a disabled or absent output has none.
TEST(VideoTab, SaysInOneSentenceWhyThereIsNoPicture) {
  struct Case {
    std::vector<sh::VideoOutput> outputs;
    std::vector<sh::VideoMix> mixes;
    std::optional<std::string> chosen;
    std::optional<std::string> said;
    std::optional<std::string> live;
  };
  const auto out = [](auto... o) { return std::vector<sh::VideoOutput>{o...}; };
  const Case cases[] = {
      {{}, {}, std::nullopt,
       "No video output yet: add a video out in Outputs (Mix tab) to see its picture here.", std::nullopt},
      {out(output("beamer", "stage", true)), {mix("stage", true, false)}, std::nullopt,
       "This output is off: switch it on in its inspector (Mix tab, Outputs) to see its picture.", std::nullopt},
      {out(output("beamer", std::nullopt)), {}, std::nullopt,
       "This output shows no video mix: pick one in its inspector (Mix tab, Outputs).", "beamer"},
      {out(output("beamer", "gone")), {mix("stage", true, false)}, std::nullopt,
       "This output shows no video mix: pick one in its inspector (Mix tab, Outputs).", "beamer"},
      {out(output("beamer", "stage")), {mix("stage", false, false)}, std::nullopt,
       "Nothing feeds this mix yet: give it inputs in its inspector (Mix tab, Mixes).", "beamer"},
      {out(output("beamer", "stage")), {mix("stage", false, true)}, std::nullopt, std::nullopt, "beamer"},
      {out(output("beamer", "stage")), {mix("stage", true, false)}, std::nullopt, std::nullopt, "beamer"},
      // A chosen output that went falls back to the first.
      {out(output("beamer", "stage"), output("side", std::nullopt)), {mix("stage", true, false)}, "removed",
       std::nullopt, "beamer"},
      {out(output("beamer", "stage"), output("side", std::nullopt)), {mix("stage", true, false)}, "side",
       "This output shows no video mix: pick one in its inspector (Mix tab, Outputs).", "side"},
  };
  for (const auto& c : cases) {
    view::View v;
    v.video_outputs = c.outputs;
    v.video_mixes = c.mixes;
    VideoTab tab;
    tab.chosen = c.chosen;
    EXPECT_EQ(message(tab, v), c.said) << c.said.value_or("no message");
    EXPECT_EQ(tab.live_output(v), c.live);
  }
}

// One output is changed step by step, so each expectation rests on the lines above it. At the end
// "+2" is not among the display names, which makes the window away, and the words fall back to the
// stored display.
TEST(VideoTab, WindowWordsNameTheDisplayOrSayItIsAway) {
  view::View v;
  auto o = output("beamer", "stage");
  EXPECT_EQ(window_says(o, v), "Off");
  EXPECT_EQ(window_tip(o, v),
            "beamer's window: off. Pick a display to show its picture there full screen (a projector)");
  o.window = true;
  EXPECT_EQ(window_says(o, v), "the main display");
  v.display_names = {"screen"};
  EXPECT_EQ(window_says(o, v), "screen");
  EXPECT_EQ(window_tip(o, v), "beamer's window: full screen on screen");
  o.display = "+2";
  EXPECT_EQ(window_says(o, v), "+2");
  EXPECT_EQ(window_tip(o, v), "+2 isn't connected: the window opens when it is back, or pick another.");
}

// Keeps one ImGui context over several frames. The frame refers to `pending`, so the vector has to
// outlive the call that draws.
struct Drawn {
  kit::testing::Headless ui{{1200, 600}};
  std::vector<op::Op> pending;
  kit::Tips tips;
  reading::Readings live;

  // Lays the pickers out in a frame of their own, from x 100 around y 24, with no width taken by
  // neighbours. The tab is new on each call, so the rects it returns come from this layout alone.
  VideoTab pickers(const view::View& v, float right) {
    VideoTab tab;
    ImGui::NewFrame();
    ImGui::Begin("page");
    const frame::Frame f{{{0, 0}, {1200, 48}}, v, {}, live, 0, pending, tips};
    video_tab::pickers(tab, f, 100, 24, Room{right, 0, 0, 0});
    ImGui::End();
    ImGui::EndFrame();
    return tab;
  }
};

// With the other widths zero, a form fits when `right` is at least 100 + its width + 16.
TEST(VideoTab, ThePickersTakeTheFirstFormThatFits) {
  Drawn drawn;
  view::View v;
  EXPECT_EQ(drawn.pickers(v, 1000).output_button, nothing()) << "no output: no pickers";
  v.video_outputs = {output("beamer", "stage"), output("side", "stage")};
  v.video_outputs[0].window = true;
  v.display_names = {"screen"};
  const VideoTab wide = drawn.pickers(v, 1000);
  EXPECT_NE(wide.output_button, wide.window_button);
  EXPECT_GT(wide.window_button.width(), 43) << "full: the window words show";
  // Rebuilds the short form's width: the output button, the gap of 6 and the icon button of 43.
  // Adding 17 to it gives one unit more than the 16 needed, too little for the full form, whose
  // window button is wider by the words and 19.
  const float short_end = wide.output_button.width() + 6 + 43;
  const VideoTab narrow = drawn.pickers(v, 100 + short_end + 17);
  EXPECT_EQ(narrow.window_button.width(), 43) << "short: an icon button";
  // The short form needs at least 100 + 40 + 6 + 43 + 16 = 205 even with an empty name, so 120
  // forces the single button.
  const VideoTab one = drawn.pickers(v, 120);
  EXPECT_EQ(one.output_button, one.window_button) << "one button for both lists";
}

}  // namespace
}  // namespace zelmor::gui::video_tab
