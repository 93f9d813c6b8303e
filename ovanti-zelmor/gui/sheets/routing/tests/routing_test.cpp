/*
 * Tests the routing sheet at two levels. The helpers for ports, filters, placement, pills and form
 * problems get inputs with exact expected results. The sheet itself is drawn headless through a
 * fixture: a test fills `view`, calls `show`, draws a frame so that fields and rectangles hold
 * current values, and only then clicks on them. Ops come back from the frames and are not applied
 * to `view`, so its rows change only when a test edits them.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/gui/sheets/routing/routing.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::routing {
namespace {

TEST(RoutingFields, ReadTheTargetOrSayWhichPortIsWrong) {
  struct Case {
    // Filled in the order name, host, port, rtp. The name stays empty throughout because `target`
    // does not read it.
    Fields fields;
    std::optional<std::string> error;
    std::optional<std::uint16_t> port, rtp;
    std::string host;
  };
  // 400 digits would overflow a 32-bit reading, so they must be refused by length before any
  // arithmetic. The message still quotes them whole.
  const std::string huge(400, '9');
  const std::vector<Case> cases{
      {{"", "", "", "", ""}, std::nullopt, std::nullopt, std::nullopt, ""},
      {{"", "  td.local ", "+80", " 5004 ", ""}, std::nullopt, 80, 5004, "td.local"},
      {{"", "h", "0", "", ""}, "port \"0\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "65536", "", ""}, "port \"65536\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "8o", "", ""}, "port \"8o\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "-1", "", ""}, "port \"-1\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "abc", "", ""}, "port \"abc\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "+", "", ""}, "port \"+\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", huge, "", ""}, "port \"" + huge + "\" is not a port (1–65535)", {}, {}, ""},
      {{"", "h", "00009001", "", ""}, std::nullopt, 9001, std::nullopt, "h"},
      {{"", "h", "9000", "0", ""}, "rtp \"0\" is not a port (1–65535)", {}, {}, ""},
      // The first error ends the reading.
      {{"", "h", "x", "0", ""}, "port \"x\" is not a port (1–65535)", {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto t = c.fields.target(std::nullopt);
    if (c.error) {
      // Has to stop the test on failure: calling `error()` on a target that holds a value is
      // undefined.
      ASSERT_FALSE(t.has_value()) << c.fields.port;
      EXPECT_EQ(t.error(), *c.error);
      continue;
    }
    // The streamed `t.error()` is evaluated only when the assertion fails, which is exactly when
    // there is an error to read.
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->port, c.port);
    EXPECT_EQ(t->rtp_port, c.rtp);
    EXPECT_FALSE(t->midi.has_value());
  }
  EXPECT_EQ(Fields{}.target("Speakers")->audio_out, "Speakers");
}

TEST(RoutingFilterWords, CountRulesOrNameTheLineTheHubWouldRefuse) {
  struct Case {
    std::string text;
    FilterWords words;
  };
  const std::vector<Case> cases{
      {"", {false, "takes nothing"}},
      {"-/zelmor/hub/", {false, "takes nothing"}},
      {"/zelmor/", {false, "1 rule"}},
      {"/zelmor/\n\n-/zelmor/hub/", {false, "2 rules"}},
      {"/a/\n\nzelmor", {true, "line 3: filter rule \"zelmor\": a rule is an address pattern starting with /"}},
      {" /a/ \n/b//c", {true, "line 2: filter rule \"/b//c\": no // or ** (a trailing / already means any depth)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_words(c.text), c.words) << c.text;
  EXPECT_EQ(rules_of(" /a/ \n\n-/b/\n"), (std::vector<std::string>{"/a/", "-/b/"}));
}

TEST(RoutingPlace, CentresOnTheGridOrSitsAtTheCorner) {
  // 30 by 14 cells leave 4 and 2 spare around 26 by 12; half of each goes in front, giving 2 cells
  // (72) and 1 cell (36).
  EXPECT_EQ(place({{0, 0}, {30 * 36, 14 * 36}}), (Point{72, 36}));
  // 790 by 280 holds only 21 by 7 whole cells, too few to centre in, so the corner is kept.
  EXPECT_EQ(place({{10, 20}, {800, 300}}), (Point{10, 20}));
  // A cell short by a rounding error still counts.
  EXPECT_EQ(place({{0, 0}, {28 * 36 - 0.005f, 12 * 36}}), (Point{36, 0}));
}

TEST(RoutingPills, RadiusIsHalfTheHeightHalvesUp) {
  EXPECT_EQ(pill_radius(22), 11);
  // 10.5 rounds up to 11, the same radius as for a height of 22.
  EXPECT_EQ(pill_radius(21), 11);
  EXPECT_EQ(pill_radius(0), 0);
  EXPECT_EQ(pill_radius(900), 255);
}

TEST(RoutingPills, TheHeadStandsChosenOverItsMembers) {
  // The Settings page row: "Advanced" (1) over its sections Folders (2) and Webhooks (5).
  struct Case {
    Current current;
    std::vector<std::uint32_t> solid;
  };
  // Item 4 is missing from the row, so `Current(4)` lights nothing. Item 0 is a real choice and
  // must not be taken for no choice.
  const std::vector<std::uint32_t> row{0, 1, 2, 3, 5};
  for (const Case& c : {Case{Current(2, 1, {2, 5}), {1, 2}}, Case{Current(5, 1, {2, 5}), {1, 5}},
                        Case{Current(1, 1, {2, 5}), {1}}, Case{Current(3, 1, {2, 5}), {3}},
                        Case{Current(4), {}}, Case{Current(), {}}, Case{Current(0), {0}}}) {
    std::vector<std::uint32_t> solid;
    for (const auto v : row)
      if (c.current.selects(v)) solid.push_back(v);
    // 99 only labels the case without a value in a failure message; no case uses it as an item.
    EXPECT_EQ(solid, c.solid) << (c.current.value ? *c.current.value : 99);
  }
}

TEST(RoutingPills, ARowLaysItsItemsOutAndReportsTheClickWithoutChoosingIt) {
  kit::testing::Headless ui{ImVec2(600, 200)};
  const std::vector<std::pair<std::uint32_t, std::string>> items{{7, "a"}, {9, "b"}, {3, "c"}};
  // Starts with a stale entry: ending with three marks after three frames shows that each call
  // replaces the list instead of adding to it.
  std::vector<std::pair<std::uint32_t, Rect>> marks{{1, {}}};
  const Current current(7);
  const Colours colours = Colours::of(kit::Palette{});
  std::optional<std::uint32_t> clicked;
  for (const bool down : {false, true, false})
    ui.frame({10 + 80 + 6 + 40, 50}, down, [&] {
      // Assigned only when a click is reported, so a later frame without one does not wipe the
      // result.
      if (auto c = pills(ImGui::GetWindowDrawList(), 10, 50, 80, items, current, "row", marks, colours)) clicked = c;
    });
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[1].first, 9u);
  // The second item starts at 10 + 80 + 6 = 96 and is 80 wide; the row is 22 high, centred on y =
  // 50. The pointer at x = 136 is its middle.
  EXPECT_EQ(marks[1].second, (Rect{{96, 39}, {176, 61}}));
  EXPECT_EQ(marks[2].second.min.x, 182);
  EXPECT_EQ(clicked, 9u);
  EXPECT_EQ(current.value, 7u);
}

TEST(RoutingForm, SummaryAndTheFirstProblem) {
  EXPECT_EQ(preset_summary(state::DestPreset::speakers), "audio · raw · no OSC");
  EXPECT_EQ(preset_summary(state::DestPreset::visuals),
            "osc · aligned · /zelmor/ /ext/ /djay/ -/zelmor/hub/ -/zelmor/*/midi/*/raw");
  view::View v;
  v.dests.emplace_back().name = "vis";
  const auto fields = [](std::string name, std::string port) { return Fields{name, "127.0.0.1", port, "", ""}; };
  // The port is bad here too: the taken name has to be reported first.
  EXPECT_EQ(problem(fields("vis", "x"), state::DestPreset::visuals, v), "vis exists already");
  EXPECT_EQ(problem(fields("   ", "9000"), state::DestPreset::visuals, v), "give it a name");
  EXPECT_EQ(problem(fields("td", "x"), state::DestPreset::visuals, v), "port \"x\" is not a port (1–65535)");
  EXPECT_EQ(problem(fields(" td ", "9000"), state::DestPreset::visuals, v), std::nullopt);
  // A blank port reads as no port, not as a mistake. The refusal comes from the target's own
  // check, for an audio preset given neither an rtp port nor a device.
  EXPECT_TRUE(problem(fields("td", ""), state::DestPreset::speakers, v).has_value());
}

// The sheet drawn headless, typed into through the toolkit's own queue.
struct Sheet : ::testing::Test {
  // Declared before `routing`, so the headless toolkit is there first and is destroyed last.
  kit::testing::Headless ui{ImVec2(1200, 700)};
  Routing routing;
  view::View view;
  std::vector<op::Op> frame(ImVec2 mouse = {-1, -1}, bool down = false) {
    std::vector<op::Op> ops;
    ui.frame(mouse, down, [&] { ops = routing.ui({{0, 0}, {1200, 700}}, view); });
    return ops;
  }
  // Pressed and let go over `r`: the ops of its frames.
  std::vector<op::Op> click(Rect r) {
    // `r` is a copy and the point is worked out once, so all three frames aim at the same place
    // even if drawing changes the rectangle passed in.
    const ImVec2 at{r.centre().x, r.centre().y};
    std::vector<op::Op> ops;
    for (const bool down : {false, true, false})
      for (auto& o : frame(at, down)) ops.push_back(std::move(o));
    return ops;
  }
};

TEST_F(Sheet, AGoodCommitOfTheTargetClearsTheFooter) {
  auto& d = view.dests.emplace_back();
  d.name = "td";
  d.target.host = "127.0.0.1";
  d.target.port = 9001;
  routing.show("td");
  frame();
  ASSERT_EQ(routing.fields.port, "9001");
  // One pixel of the sheet with no control on it. It is computed after a frame, since
  // `routing.sheet` is read for its laid-out corners.
  const Rect away{{routing.sheet.min.x + 500, routing.sheet.max.y - 60},
                  {routing.sheet.min.x + 501, routing.sheet.max.y - 59}};
  struct Step {
    std::string typed;
    std::optional<std::string> message;
    std::size_t ops;
  };
  // The order matters: the bad port leaves a message behind, so the good one proves that a commit
  // clears it.
  for (const auto& step : std::vector<Step>{{"abc", "port \"abc\" is not a port (1–65535)", 0}, {"9002", {}, 1}}) {
    routing.fields.port = step.typed;
    click(routing.port_rect);
    ASSERT_TRUE(routing.typing());
    // A click on the sheet's bare part takes the keyboard away: the commit.
    const auto ops = click(away);
    EXPECT_EQ(routing.message, step.message) << step.typed;
    ASSERT_EQ(ops.size(), step.ops);
    if (step.ops == 1) {
      const auto& sent = op::get<op::UpdateDestination>(ops[0]);
      // The host was not edited but still travels along, because the edit carries a whole target.
      EXPECT_EQ(sent.edit.target->host, "127.0.0.1");
      EXPECT_EQ(sent.edit.target->port, 9002);
    }
  }
}

TEST_F(Sheet, EscapeClosesItUnlessAFieldHasTheKeyboard) {
  auto& d = view.dests.emplace_back();
  d.name = "td";
  d.target.host = "127.0.0.1";
  d.target.port = 9001;
  // Escape as the window's keyboard reports it.
  ImGuiIO& io = ImGui::GetIO();
  // `KeyMap` tells ImGui which `KeysDown` slot means Escape; the lambda below must press that same
  // slot.
  io.KeyMap[ImGuiKey_Escape] = 256;
  const auto escape = [&] {
    io.KeysDown[256] = true;
    frame();
    // The release needs its own frame, otherwise the next call would look like a key still held
    // and not a new press.
    io.KeysDown[256] = false;
    frame();
  };
  routing.show("td");
  frame();
  click(routing.host_rect);
  ASSERT_TRUE(routing.typing());
  escape();
  EXPECT_TRUE(routing.open) << "Escape in a field leaves the sheet open";
  click({{routing.sheet.min.x + 500, routing.sheet.max.y - 60},
         {routing.sheet.min.x + 501, routing.sheet.max.y - 59}});
  ASSERT_FALSE(routing.typing());
  escape();
  EXPECT_FALSE(routing.open);
  EXPECT_EQ(routing.selected, "td") << "kept for the next opening";
}

TEST_F(Sheet, OpensOnTheFirstAndListsSixteen) {
  routing.show("nobody");
  frame();
  EXPECT_EQ(routing.selected, std::nullopt);
  EXPECT_TRUE(routing.row_marks.empty());
  for (int i = 0; i < 20; ++i) view.dests.emplace_back().name = "d" + std::to_string(i);
  // The choice is made while drawing: `show` named nobody known, so the first row is taken once
  // rows exist. Of the 20, only 16 get a mark.
  frame();
  EXPECT_EQ(routing.selected, "d0");
  EXPECT_EQ(routing.row_marks.size(), 16U);
  EXPECT_EQ(routing.fields.name, "d0");
}

TEST_F(Sheet, AddsFromThePresetAndSelectsIt) {
  routing.show(std::nullopt);
  frame();
  click(routing.plus_rect);
  ASSERT_TRUE(routing.adding);
  EXPECT_EQ(routing.fields.host, "127.0.0.1");
  routing.fields.name = " vis ";
  routing.fields.port = "9003";
  // Draws the form with the new values before `add_rect` is read for the click.
  frame();
  const auto ops = click(routing.add_rect);
  ASSERT_EQ(ops.size(), 1U);
  const auto& added = op::get<op::AddDestination>(ops[0]);
  EXPECT_EQ(added.name, "vis");
  EXPECT_EQ(added.preset, state::DestPreset::visuals);
  EXPECT_EQ(added.target.port, 9003);
  EXPECT_FALSE(routing.adding);
  // Selected by name at once, although `view` has no such row yet.
  EXPECT_EQ(routing.selected, "vis");
}

}  // namespace
}  // namespace zelmor::gui::routing
