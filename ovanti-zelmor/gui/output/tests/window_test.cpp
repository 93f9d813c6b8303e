/*
 * Checks both directions of the window picker: an output's stored state becomes a list of choices
 * with a current one, and a picked choice becomes a SetVideoOutput edit. Both tests build the
 * output with one helper and vary the display names in the view, since those decide what a stored
 * display or a picked index means.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/output/window.hpp"

namespace zelmor::gui::output {
namespace {

// Builds an output with a fixed name and NDI name, so that the tests vary just the two fields the
// picker deals with, the window flag and the stored display.
zelmor_api::shaders::VideoOutput out(bool window, std::optional<std::string> display) {
  zelmor_api::shaders::VideoOutput o;
  o.name = "Projector";
  o.ndi = "zelmor Projector";
  o.window = window;
  o.display = std::move(display);
  return o;
}

TEST(WindowChoices, OffThenTheDisplaysAndWhereTheWindowIs) {
  view::View v;
  // With no display names the list still offers one display, under index 0, so a window can be
  // turned on before any display is known.
  EXPECT_EQ(window_choices(out(false, std::nullopt), v),
            (WindowChoices{{{kOff, "Off"}, {0, "the main display"}}, kOff}));
  // A window without a stored display counts as index 0, even while no display is listed.
  EXPECT_EQ(window_choices(out(true, std::nullopt), v).current, 0);
  v.display_names = {"screen", "beamer"};
  struct Case {
    bool window;
    std::optional<std::string> display;
    int current;
  };
  // The first row stores a display but has no window, and the flag wins, giving kOff. Numbers
  // count from zero: with two displays "+1" is index 1, "beamer", while "+2" is one past the end
  // and gives kAway, as does a name that isn't listed.
  const Case cases[] = {
      {false, "beamer", kOff}, {true, std::nullopt, 0}, {true, "beamer", 1},
      {true, "+1", 1},         {true, "+2", kAway},     {true, "gone", kAway},
  };
  for (const auto& c : cases)
    EXPECT_EQ(window_choices(out(c.window, c.display), v).current, c.current) << c.display.value_or("none");
  // A display that is away adds no entry of its own. The list holds Off and the connected
  // displays, and just `current` tells that the window is elsewhere.
  EXPECT_EQ(window_choices(out(true, "+2"), v).choices,
            (std::vector<Choice>{{kOff, "Off"}, {0, "screen"}, {1, "beamer"}}));
}

// Two displays share the name "HDMI", so that name can't tell them apart, while "DP" is unique.
// The edit carries the output's NDI name along in each case, because SetVideoOutput sets the NDI
// name and the window together.
TEST(WindowOp, KeepsTheNdiNameAndNamesTheDisplayUnlessATwinHasIt) {
  view::View v;
  v.display_names = {"HDMI", "HDMI", "DP"};
  const auto o = out(true, "DP");
  // Off also clears the stored display: "DP" goes in and no display comes out.
  EXPECT_EQ(window_op(o, v, kOff), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", false, std::nullopt}));
  // Index 1 is the second "HDMI", so the edit stores the number "1" instead of the ambiguous name.
  EXPECT_EQ(window_op(o, v, 1), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, "1"}));
  // Index 2 has a name of its own, so the name is stored and the choice doesn't depend on the
  // display's position.
  EXPECT_EQ(window_op(o, v, 2), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, "DP"}));
  // With no names to store, index 0 leaves the display unset, which window_choices reads back as
  // index 0.
  v.display_names.clear();
  EXPECT_EQ(window_op(o, v, 0), op::Op(op::SetVideoOutput{"Projector", "zelmor Projector", true, std::nullopt}));
}

}  // namespace
}  // namespace zelmor::gui::output
