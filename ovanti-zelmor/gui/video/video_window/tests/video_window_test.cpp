/*
 * Checks the text stored for a display, its way back through `resolve`, and the words for each
 * window state. The cases are tables run in a loop, with the index or the expected words printed
 * on a failure to tell which row broke.
 */
#include <gtest/gtest.h>

#include "ovanti-zelmor/gui/video/video_window/present.hpp"
#include "ovanti-zelmor/gui/video/video_window/resolve.hpp"

namespace zelmor::gui::video_window {
namespace {

using Names = std::vector<std::string>;

// Both twins must get their place, the first as well as the second, since a name alone would lead
// to the first one only.
TEST(DisplayValue, NamesAUniqueDisplayAndCountsATwinByItsPlace) {
  struct Case {
    std::size_t index;
    Names displays;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {0, {}, std::nullopt},                       // no display: the main one needs no name
      {0, {"screen"}, "screen"},
      {1, {"screen", "beamer"}, "beamer"},
      {1, {"HDMI", "HDMI"}, "1"},                  // a name twice: the place
      {0, {"HDMI", "HDMI", "DP"}, "0"},
      {9, {"screen"}, std::nullopt},               // past the list
  };
  for (const auto& c : cases) EXPECT_EQ(display_value(c.index, c.displays), c.value) << c.index;
}

TEST(DisplayValue, WhatItStoresResolvesToTheSameDisplay) {
  // The stored texts are "0", "1" and "DP", so the loop goes through both the number and the name
  // branch of `resolve`.
  const Names displays{"HDMI", "HDMI", "DP"};
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto found = resolve(display_value(i, displays), displays);
    // Ends the test when there is no value, because reading `found->first` would then be
    // undefined.
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, i);
  }
  // The spaces are trimmed and the plus dropped; 9 is past a list of one, and the error names the
  // parsed number rather than the raw text.
  EXPECT_EQ(resolve(std::string(" +9 "), {"screen"}), std::unexpected(std::string("display 9 isn't connected")));
  // With no choice and no displays the result is still a success, at place 0.
  EXPECT_EQ(resolve(std::nullopt, {}), (std::pair<std::size_t, std::string>{0, "the main display"}));
}

TEST(Presenting, SaysWhyItsWindowStaysBlackOnlyWhileItDoes) {
  using P = Presenting;
  struct Case {
    P::State state;
    bool black;
    std::string words;
  };
  const Case cases[] = {
      {P::Opening{}, false, "opening"},
      {P::Waiting{}, true, "waiting for frames"},
      {P::Showing{}, false, "showing"},
      {P::OtherDevice{}, true, "failed: its pictures are on another GPU device"},
      {P::Unread{"the GPU did not finish within 5 s"}, true,
       "showing the last picture: the GPU did not finish within 5 s"},
      {P::Failed{"no OpenGL 3.3"}, true, "failed: no OpenGL 3.3"},
      {P::WithApp{}, false, "showing with the app's window"},
  };
  // Both methods are checked on the same object, so a state's sentence and its status words are
  // held together.
  for (const auto& c : cases) {
    const P p{c.state};
    EXPECT_EQ(p.black().has_value(), c.black) << c.words;
    EXPECT_EQ(p.words(), c.words);
  }
  EXPECT_EQ(P{P::Failed{"no OpenGL 3.3"}}.black(),
            "The window stays black: it couldn't be drawn (no OpenGL 3.3).");
}

}  // namespace
}  // namespace zelmor::gui::video_window
