/*
 * Drives the mapping editor the way a user would, with no window open, and reads back what it drew
 * and what it asked for. The first two tests call plain functions. The Editing tests draw whole
 * frames through a fixture that holds a controller, a mapping and an action list, and look up
 * clickable places by the ids the editor records. Edits land in a list of pending operations and
 * are not applied to the fixture's mapping, so a test that needs a changed mapping sets it by
 * hand.
 */
#include "ovanti-zelmor/gui/control/mapping/ui.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/paint.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::mapping {
namespace {

template <class T>
std::size_t count(const std::vector<op::Op>& ops) {
  return static_cast<std::size_t>(std::ranges::count_if(ops, [](const op::Op& o) { return op::holds<T>(o); }));
}

TEST(Poll, EachListOnceAClockReadingAndABackwardClockWaits) {
  MappingUi m;
  std::optional<std::uint64_t> asked;
  ControllerInfo plugged;
  plugged.connected = true;
  const std::vector<ControllerInfo> list{plugged};
  std::vector<op::Op> ops;
  poll_controllers(m, asked, list, 5'000'000, ops);
  // The same reading again: no time has passed since the first call stored it, so neither list is
  // asked for twice.
  poll_controllers(m, asked, list, 5'000'000, ops);
  EXPECT_EQ(count<op::ListControllers>(ops), 1u);
  EXPECT_EQ(count<op::ListActions>(ops), 1u);
  ops.clear();
  // The clock has gone back from 5'000'000. The elapsed time counts as 0 instead of wrapping round
  // to a huge number, so both requests wait.
  poll_controllers(m, asked, list, 1'000'000, ops);
  EXPECT_TRUE(ops.empty());
  // 100'000 after the first request is exactly the wait while something is plugged in. The action
  // list has its own wait of 2'000'000, so it stays quiet.
  poll_controllers(m, asked, list, 5'100'000, ops);
  EXPECT_EQ(count<op::ListControllers>(ops), 1u);
  EXPECT_EQ(count<op::ListActions>(ops), 0u);
  // Nothing plugged in: the controller list every two seconds.
  ops.clear();
  poll_controllers(m, asked, {}, 6'000'000, ops);
  EXPECT_EQ(count<op::ListControllers>(ops), 0u);
  // The controllers were last asked for at 5'100'000, so 2'000'000 have passed and the slow wait
  // is just met. The actions were last asked for at 5'000'000 and are due as well.
  poll_controllers(m, asked, {}, 7'100'000, ops);
  EXPECT_EQ(count<op::ListControllers>(ops), 1u);
  EXPECT_EQ(count<op::ListActions>(ops), 1u);
}

TEST(Head, TheNoteSaysWhoseMappingPlaysAndWhereItIsSaved) {
  MappingUi m;
  ControllerInfo c;
  c.name = "desk";
  c.model = "midi-fighter-twister";
  c.default_ = true;
  // With no mapping in hand, the controller's own default_ flag decides which note is given.
  const std::optional<ControllerMapping> none;
  EXPECT_EQ(head_note(m, c, none), "Not plugged in. Its model\u2019s default runs when it is.");
  c.connected = true;
  EXPECT_TRUE(head_note(m, c, none).starts_with("Its model\u2019s default: bank 1\u2019s top two rows"));
  c.model = "launchpad-x";
  EXPECT_EQ(head_note(m, c, none), "Its model\u2019s default. Change anything and it is saved as this machine\u2019s.");
  // Another controller's mapping says nothing of this one.
  const std::optional<ControllerMapping> other = ControllerMapping{"other", "launchpad-x", false, {}};
  EXPECT_TRUE(plays_default(c, other));
  const std::optional<ControllerMapping> own = ControllerMapping{"desk", "launchpad-x", false, {}};
  EXPECT_FALSE(plays_default(c, own));
  EXPECT_EQ(head_note(m, c, own), "Your mapping, saved on this machine (~/.config/zelmor/mappings/default/desk.toml).");
  c.connected = false;
  m.folder = "/srv/maps";
  m.set_name = "gig";
  EXPECT_EQ(head_note(m, c, own),
            "Not plugged in. Your mapping is saved on this machine (/srv/maps/gig/desk.toml) and runs when it is.");
}

class Editing : public ::testing::Test {
 protected:
  // Eight faders with matching targets, so the list folds them into a single line from fader/1 to
  // fader/8. They carry live actions, which stand in as rows while mapping_ is empty.
  void SetUp() override {
    controller_.name = "desk";
    controller_.model = "launch-control-xl";
    controller_.connected = true;
    for (int n = 1; n <= 8; ++n)
      controller_.controls.push_back(
          {fmt::format("fader/{}", n), "fader", 0.5F, {fmt::format("mix/main/channel/#{}/gain", n)}, false, false, {}});
    actions_.actions.push_back({"mix/main/channel/audio/gain", ActionKind::continuous, "Gain of audio in main"});
  }
  // One whole frame in the order the editor needs: rows, then sections folded from them, then
  // names, then the list and the panel. The clock moves on by 16'000 each time.
  void frame(ImVec2 mouse = {0, 0}, bool down = false) {
    headless_.frame(mouse, down, [&] {
      kit::Tips tips;
      const frame::Frame f{{{0, 0}, {1300, 800}}, view_, {}, live_, now_ += 16'000, pending_, tips};
      // Sensing a widget appends to ids, and mark() returns the first match, so entries left from
      // an earlier frame would answer with old positions.
      m_.ids.clear();
      const Rows rows = m_.rows(controller_, mapping_);
      const auto secs = sections(controller_, rows, m_.one_by_one);
      const Names names = Names::of(actions_, view_);
      const Editor e{controller_, mapping_, secs, names, rows};
      mapping_list(m_, f, {{0, 0}, {920, 800}}, e);
      // The panel is also what moves queued edits into pending_, so with no line to focus an edit
      // made in the list would not reach it.
      if (const Line* line = focused(secs, m_.selected)) target_panel(m_, f, {{920, 0}, {1300, 800}}, e, *line);
      drawn_ = kit::marks::line();
    });
  }
  // The frame's words run together, however the note was wrapped.
  std::string words() const {
    std::string out;
    const auto drawn = nlohmann::json::parse(drawn_);
    for (const auto& t : drawn["texts"]) out += t["text"].get<std::string>() + " ";
    return out;
  }
  std::optional<kit::Rect> mark(std::string_view id) const {
    for (const auto& [name, r] : m_.ids)
      if (name == id) return r;
    return std::nullopt;
  }
  bool any_mark(std::string_view prefix) const {
    return std::ranges::any_of(m_.ids, [&](const auto& e) { return e.first.starts_with(prefix); });
  }
  // A first frame lays the widgets out to find the place. The pointer then arrives, presses and
  // lets go on the same spot, because the editor counts a click on release while still hovered.
  void click(std::string_view id) {
    frame();
    const auto r = mark(id);
    ASSERT_TRUE(r) << id;
    const kit::Point at = r->centre();
    frame({at.x, at.y}, false);
    frame({at.x, at.y}, true);
    frame({at.x, at.y}, false);
  }
  // The newest mapping edit, or null. It points into pending_, so finish with it before that list
  // is cleared or grows.
  const op::SetControllerMapping* last_set() const {
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
      if (const auto* s = op::get_if<op::SetControllerMapping>(&*it)) return s;
    return nullptr;
  }

  ControllerInfo controller_;
  std::optional<ControllerMapping> mapping_;
  ActionList actions_;
  view::View view_;
  reading::Readings live_;
  std::uint64_t now_ = 1'000'000;
  std::vector<op::Op> pending_;
  std::string drawn_;
  MappingUi m_;
  kit::testing::Headless headless_{ImVec2(1300, 800)};
};

TEST_F(Editing, NoEditIsOfferedBeforeTheControllersMappingIsRead) {
  // A chosen family makes the panel draw its list of targets instead of the family cards. Without
  // it, missing choice marks would prove nothing.
  m_.family = Family::Mix;
  frame();
  EXPECT_TRUE(mark("line:fader/1..fader/8"));
  // Targets are still shown from the live actions; what is held back is the means to change them.
  EXPECT_TRUE(mark("target:0"));
  EXPECT_FALSE(any_mark("remove:"));
  EXPECT_FALSE(any_mark("choice:"));
  EXPECT_FALSE(any_mark("response:"));
  EXPECT_FALSE(any_mark("range:"));
  // Another controller's mapping is no better.
  mapping_ = ControllerMapping{"other", "launch-control-xl", false, {}};
  frame();
  EXPECT_FALSE(any_mark("remove:"));
  EXPECT_EQ(count<op::SetControllerMapping>(pending_), 0u);
}

TEST_F(Editing, AddingARemovingAndARefusedSwapEdit) {
  Rows saved;
  for (int n = 1; n <= 8; ++n)
    saved.push_back({fmt::format("fader/{}", n), fmt::format("mix/main/channel/#{}/gain", n), std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt});
  // A row for a control this controller does not list, with an action the window has no words for.
  // An edit sends the complete row list, so this row must come through unchanged, response and
  // curve included.
  saved.push_back({"knob/9/9", "not/a/thing/the/window/words", zelmor_api::control::Response::jump, std::nullopt,
                   std::nullopt, zelmor_api::control::Curve::exp});
  mapping_ = ControllerMapping{"desk", "launch-control-xl", false, saved};
  m_.family = Family::Mix;
  click("choice:mix/main/channel/#k/pan");
  const auto* added = last_set();
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->controller, "desk");
  EXPECT_FALSE(added->reset);
  // Eight gains, eight new pans and the odd row make 17. The pan for fader/1 sits right after its
  // gain, at index 1, and the odd row stays last.
  ASSERT_EQ(added->rows.size(), 17u);
  EXPECT_EQ(added->rows[1].action, "mix/main/channel/#1/pan");
  EXPECT_EQ(added->rows[16], saved[8]);
  EXPECT_EQ(m_.target_index, 1u);

  pending_.clear();
  // mapping_ still holds the nine saved rows, since the added pans were only queued. Removing
  // target 0 therefore drops the eight gains and leaves the odd row.
  click("remove:0");
  const auto* removed = last_set();
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->rows, (Rows{saved[8]}));

  // A swap left with one item is refused on the panel.
  pending_.clear();
  actions_.actions.push_back({"swap/mix/main/audio/keys/next/bar", ActionKind::swap, "Swap heard in Main"});
  mapping_->rows = {{"button/up", "swap/mix/main/audio/keys/next/bar", std::nullopt, std::nullopt, std::nullopt,
                     std::nullopt}};
  m_.selected = "button/up..button/right";
  m_.one_by_one.insert("button/up");
  m_.selected = "button/up";
  frame();
  ASSERT_TRUE(mark("swap-item:0"));
  // The click takes one item out of the swap. What is left cannot make a swap, so the panel sets a
  // notice and sends nothing.
  click("swap-item:0");
  EXPECT_EQ(m_.notice, "A swap swaps between two or more.");
  EXPECT_EQ(count<op::SetControllerMapping>(pending_), 0u);
}

TEST_F(Editing, AnUnpluggedControllerKeepsItsPlaceAndSaysWhatPlaysWhenItIsBack) {
  controller_.connected = false;
  // With no live controls, the line for fader/1 can come only from the saved mapping.
  controller_.controls.clear();
  mapping_ = ControllerMapping{"desk", "launch-control-xl", false, {{"fader/1", "mix/main/channel/#1/pan"}}};
  frame();
  EXPECT_NE(words().find("Not plugged in. Your mapping is saved on this machine"), std::string::npos)
      << words();
  EXPECT_NE(words().find("\u2014"), std::string::npos) << "no position while unplugged";
  EXPECT_FALSE(mark("find"));
  click("reset");
  const op::SetControllerMapping* reset = last_set();
  ASSERT_NE(reset, nullptr);
  EXPECT_TRUE(reset->reset);
  // The hub still lists it, now on its model's default.
  controller_.default_ = true;
  // The mapping belongs to this controller, so its own default flag is the one read, and with a
  // default playing there is nothing to reset.
  mapping_ = ControllerMapping{"desk", "launch-control-xl", true, {}};
  frame();
  EXPECT_NE(words().find("Not plugged in. Its model\u2019s default runs when it is."), std::string::npos)
      << words();
  EXPECT_FALSE(mark("reset"));
}

}  // namespace
}  // namespace zelmor::gui::mapping
