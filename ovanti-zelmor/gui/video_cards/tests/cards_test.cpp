#include "ovanti-zelmor/gui/video_cards/cards.hpp"

#include <gtest/gtest.h>

namespace vc = zelmor::gui::video_cards;

TEST(VideoCards, UnfoldOnlyWithRoomForTheCardsBelow) {
  // Three slots unfolded: 48 + 34 + 6 + 78.
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 0, 400), 166);
  // Two mixes and little room: the first keeps its header when its full
  // height and 60 for the second do not fit.
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 1, 300), 48);
  EXPECT_EQ(vc::fitted_height(false, 3, 100, 1, 326), 166);
  EXPECT_EQ(vc::fitted_height(true, 3, 100, 0, 400), 48);
}
