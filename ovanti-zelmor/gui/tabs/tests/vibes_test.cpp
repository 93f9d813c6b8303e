/*
 * Checks the vibes tab without drawing it: the order a dragged row makes, the rows and choices cut
 * from a view, and what Escape lets go of. The first three cases call functions that take data and
 * return a result, fed by a small view builder. The last works on a VibesTab directly, setting its
 * fields and watching them clear.
 */
#include "ovanti-zelmor/gui/tabs/vibes.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::tabs {
namespace {

namespace layers = zelmor_api::layers;
using Names = std::vector<std::string>;

// Rows sit 52 apart from a first top of 100, and the held row's top is the pointer less the grab
// of 20. It changes places past half a row: 25 down keeps the order, 27 swaps a and b. The top is
// kept between the first row, 100, and the last, 100 + 3 * 52 = 256.
TEST(WorkingOrder, TheHeldRowTakesTheNearestSlotWithinTheList) {
  const Names set = {"a", "b", "c", "d"};
  struct Case {
    std::string held;
    float pointer;  // grab 20, first row's top at 100
    Names order;
    float top;
  };
  const std::vector<Case> cases = {
      {"a", 120, {"a", "b", "c", "d"}, 100},       // where it started
      {"a", 120 + 25, {"a", "b", "c", "d"}, 125},  // not yet half way
      {"a", 120 + 27, {"b", "a", "c", "d"}, 127},  // past half way
      {"a", 120 + 2 * 52, {"b", "c", "a", "d"}, 204},
      {"b", 0, {"b", "a", "c", "d"}, 100},         // above the first row
      {"b", 900, {"a", "c", "d", "b"}, 256},       // below the last
      {"d", 120 + 52, {"a", "d", "b", "c"}, 152},
      {"gone", 300, {"a", "b", "c", "d"}, 100},
  };
  for (const auto& c : cases) {
    const Working w = working_order(set, c.held, c.pointer, 20, 100);
    EXPECT_EQ(w.order, c.order) << c.held << " at " << c.pointer;
    EXPECT_FLOAT_EQ(w.top, c.top) << c.held << " at " << c.pointer;
  }
}

view::View library(Names names, Names set, std::string current = "") {
  view::View v;
  v.vibe_names = std::move(names);
  v.vibe.set = std::move(set);
  v.vibe.current = std::move(current);
  return v;
}

// The set decides the order, not the library: c comes before a. Names the library lacks drop out
// without leaving a gap.
TEST(ShownSet, KeepsOnlyTheVibesTheLibraryHasInTheSetsOrder) {
  EXPECT_EQ(shown_set(library({"a", "b", "c"}, {"c", "gone", "a"})), (Names{"c", "a"}));
  EXPECT_EQ(shown_set(library({}, {"a"})), Names{});
  EXPECT_EQ(shown_set(library({"a"}, {})), Names{});
}

TEST(VibeChoices, OffersSwitchesCancelsAndNothingWhereNothingCanBeDone) {
  view::View v = library({"calm", "storm", "broken"}, {}, "calm");
  // A vibe whose file carries an error stays in the list with that error as its problem, but has
  // no op to send.
  layers::LayerList list;
  list.layer = layers::Layer::vibe;
  list.files.push_back({});
  list.files.back().name = "broken";
  list.files.back().error = "can't read vibe.toml";
  v.layer_lists.layers.push_back(list);

  auto choices = vibe_choices(v);
  ASSERT_EQ(choices.size(), 3U);
  EXPECT_TRUE(choices[0].current);
  EXPECT_EQ(choices[0].op, std::nullopt);
  EXPECT_EQ(choices[1].op, (op::Op{op::LayerSwitch{layers::Layer::vibe, "storm", layers::SwitchAt::next_bar}}));
  EXPECT_EQ(choices[2].problem, "can't read vibe.toml");
  EXPECT_EQ(choices[2].op, std::nullopt);

  // With a switch waiting, the current vibe's choice turns into the cancel, and the waiting one
  // has nothing more to send.
  v.vibe.pending = layers::PendingSwitch{"storm"};
  choices = vibe_choices(v);
  EXPECT_EQ(choices[0].op, (op::Op{op::LayerCancel{layers::Layer::vibe}}));
  EXPECT_TRUE(choices[1].pending);
  EXPECT_EQ(choices[1].op, std::nullopt);

  // A running vibe the library lacks comes first; an empty library lists
  // only it.
  choices = vibe_choices(library({}, {}, "shipped"));
  ASSERT_EQ(choices.size(), 1U);
  EXPECT_EQ(choices[0].name, "shipped");
  EXPECT_TRUE(vibe_choices(library({}, {})).empty());
}

// The answer tells the caller whether Escape was used up here. One press clears a delete and a
// rename that are open together, so the next finds nothing and answers false.
TEST(VibesTab, EscapeAnswersWhetherItLetGoOfAnything) {
  VibesTab tab;
  EXPECT_FALSE(tab.escape());
  tab.held = "a";
  EXPECT_TRUE(tab.escape());
  EXPECT_FALSE(tab.held);
  tab.deleting = "a";
  tab.renaming = rename::Renaming::start(rename::target::Vibe{"a"}, 0, "a");
  EXPECT_TRUE(tab.escape());
  EXPECT_FALSE(tab.deleting);
  EXPECT_FALSE(tab.renaming);
  EXPECT_FALSE(tab.escape());
}

}  // namespace
}  // namespace zelmor::gui::tabs
