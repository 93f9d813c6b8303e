/*
 * Exercises the tab at two levels: the functions that work on plain values get hand-built views
 * and lists, while the scrolling test draws whole frames through a headless ImGui. That test finds
 * its row in `tab.rows`, which each draw fills again, then clicks there and reads the ops the tab
 * queued.
 */
#include "ovanti-zelmor/gui/show/tabs/vibes.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/model/reading/reading.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::tabs {
namespace {

namespace layers = zelmor_api::layers;
using Names = std::vector<std::string>;

TEST(WorkingOrder, TheHeldRowTakesTheNearestSlotWithinTheList) {
  const Names set = {"a", "b", "c", "d"};
  struct Case {
    std::string held;
    float pointer;  // grab 20, first row's top at 100
    Names order;
    float top;
  };
  // Each top is the pointer less the grab, held between 100 and 100 + 3 * 52 = 256. A pointer at
  // 145 gives top 125, and 25 / 52 = 0.48 rounds to slot 0; at 147 it is 27 / 52 = 0.52, so slot
  // 1. A name not in the list leaves the order alone and the top at 100.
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

// Leaves `layer_lists` empty, so no vibe has a problem unless the test adds an entry itself.
view::View library(Names names, Names set, std::string current = "") {
  view::View v;
  v.vibe_names = std::move(names);
  v.vibe.set = std::move(set);
  v.vibe.current = std::move(current);
  return v;
}

TEST(ShownSet, KeepsOnlyTheVibesTheLibraryHasInTheSetsOrder) {
  EXPECT_EQ(shown_set(library({"a", "b", "c"}, {"c", "gone", "a"})), (Names{"c", "a"}));
  EXPECT_EQ(shown_set(library({}, {"a"})), Names{});
  EXPECT_EQ(shown_set(library({"a"}, {})), Names{});
}

TEST(VibeChoices, OffersSwitchesCancelsAndNothingWhereNothingCanBeDone) {
  view::View v = library({"calm", "storm", "broken"}, {}, "calm");
  layers::LayerList list;
  list.layer = layers::Layer::vibe;
  // Only "broken" gets an entry; "calm" and "storm" have none, which must count as having no
  // problem.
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

  // With a switch waiting, the two ops change places: the running row now cancels, and the awaited
  // row has nothing left to send.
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

TEST(VibesTab, EscapeAnswersWhetherItLetGoOfAnything) {
  VibesTab tab;
  EXPECT_FALSE(tab.escape());
  tab.held = "a";
  EXPECT_TRUE(tab.escape());
  EXPECT_FALSE(tab.held);
  // One call has to let go of everything at once, so the call after it finds nothing and answers
  // false.
  tab.deleting = "a";
  tab.renaming = rename::Renaming::start(rename::target::Vibe{"a"}, 0, "a");
  EXPECT_TRUE(tab.escape());
  EXPECT_FALSE(tab.deleting);
  EXPECT_FALSE(tab.renaming);
  EXPECT_FALSE(tab.escape());
}

// Forty vibes in a body 400 high: the wheel brings the last row into the
// body, and a click there switches to it.
TEST(VibesTab, TheBodyScrollsToRowsPastItsFoot) {
  Names names;
  for (int i = 0; i < 40; ++i) names.push_back(fmt::format("vibe{:02}", i));
  const view::View v = library(names, {}, "vibe00");
  kit::testing::Headless headless(ImVec2(800, 448));
  VibesTab tab;
  std::vector<op::Op> ops;
  const kit::Rect body{{0, 48}, {800, 448}};
  const auto frame = [&](ImVec2 mouse, bool down, float wheel) {
    ImGui::GetIO().MouseWheel = wheel;
    headless.frame(mouse, down, [&] {
      reading::Readings live;
      const auto rows = reading::live(live, v, std::nullopt, 0);
      kit::Tips tips;
      vibes(tab, frame::Frame{body, v, rows, live, 0, ops, tips});
    });
  };
  const auto last = [&] {
    for (const auto& [name, rect] : tab.rows)
      if (name == "vibe39") return rect;
    return kit::Rect{};
  };
  frame({400, 300}, false, 0);
  ASSERT_GT(last().min.y, body.max.y);
  // The first frame had to run before this, as `last` reads the rects of the latest draw. The
  // count of 80 ends the loop even if the body never scrolls, and the asserts below then fail.
  for (int i = 0; i < 80 && last().max.y > body.max.y; ++i) frame({400, 300}, false, -5);
  const kit::Rect row = last();
  ASSERT_LE(row.max.y, body.max.y);
  ASSERT_GE(row.min.y, body.min.y);
  frame({400, 300}, false, 0);
  // The row spans x 120 to 680, so this is x 300: clear of the tick on the left and the buttons on
  // the right.
  const ImVec2 at(row.centre().x - 100, row.centre().y);
  // Press and release are separate frames at one spot, because the row acts on the release and
  // only if the pointer stayed still.
  frame(at, true, 0);
  frame(at, false, 0);
  ASSERT_EQ(ops.size(), 1U);
  const auto* sw = op::get_if<op::LayerSwitch>(&ops[0]);
  ASSERT_NE(sw, nullptr);
  EXPECT_EQ(sw->name, "vibe39");
}

}  // namespace
}  // namespace zelmor::gui::tabs
