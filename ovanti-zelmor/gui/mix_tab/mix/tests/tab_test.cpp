/*
 * Draws the mix tab in a headless ImGui context and works it as a user would, moving the pointer
 * and button by hand one frame at a time. A test fills view, calls frame() so that the tab records
 * where its parts lie, then finds those parts by key to click or drag them. Edits collect in
 * pending as ops, requests to the caller come back in asked, and the rest stays in state. Nothing
 * applies the ops to view, so a test changes view itself when it needs a later situation. The last
 * tests count the vertices drawn.
 */
#include "ovanti-zelmor/gui/mix_tab/mix/tab.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "ovanti-zelmor/gui/mix_tab/mix/shapes.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "zelmor-api/taper/taper.hpp"

namespace zelmor::gui::mix {
namespace {

using zelmor_api::plugins::PluginSlot;

// Parts of the tab are looked up by this key in some places ("mute:1") and by the id in others
// ("input:local·gtr"), so rows in one test need distinct names and keys.
view::ChannelRow audio(std::string name, std::uint32_t key) {
  view::ChannelRow r;
  r.id = "local·" + name;
  r.source = name;
  r.key = {key};
  r.kind = view::RowKind::audio;
  r.mixes = {"main"};
  r.main_gain = 1.0F;
  return r;
}

// An output playing Main on a device.
view::DestRow on_speakers(std::string name) {
  view::DestRow d;
  d.name = std::move(name);
  d.send = zelmor_api::state::Sends::audio;
  d.target.audio_out = "Speakers";
  // This state keeps the output's wire from being marked as failing; the wire test changes it to
  // "error" on a copy.
  d.state = "ok";
  d.mixes = {{"main", 0}};
  return d;
}

// The tab drawn in a toolkit context of its own, the pointer moved by hand.
class Tab : public ::testing::Test {
 protected:
  void SetUp() override { headless_.emplace(ImVec2(1000, 700)); }
  void TearDown() override { headless_.reset(); }

  // Input goes into io before NewFrame, because ImGui works out hovering, presses and releases
  // there. asked is overwritten on each call, so a test sees only what the last frame asked for.
  // The wheel is cleared at the end and thus turns for one frame, while pointer, button and alt
  // stay as set.
  void frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    io.KeyAlt = alt;
    io.MouseWheel = wheel;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1000, 700));
    ImGui::Begin("tab", nullptr, ImGuiWindowFlags_NoDecoration);
    std::vector<const view::ChannelRow*> rows;
    for (const auto& r : view.channels) rows.push_back(&r);
    const Around around{rows, selected, false, std::nullopt, false, {}};
    const frame::Frame f{{{0, 0}, {1000, 700}}, view, {}, live, now, pending, tips};
    asked = mix::tab(state, f, around);
    ImGui::End();
    ImGui::Render();
    wheel = 0;
  }
  // Reads what an earlier frame left in state, so frame() must have run first. An unknown key
  // fails the test without stopping it and yields a default rectangle.
  kit::Rect place(std::string_view key) const {
    for (const auto& p : state.places)
      if (p.key == key) return p.rect;
    ADD_FAILURE() << "no place " << key;
    return {};
  }
  void over(std::string_view key) {
    const auto c = place(key).centre();
    pointer = {c.x, c.y};
  }
  // Takes three frames: one to hover with the button up, one to press and one to release. The
  // release is drawn last, so asked holds its answer when this returns, and the pointer stays
  // where it is.
  void click(std::string_view key) {
    over(key);
    frame();
    down = true;
    frame();
    down = false;
    frame();
  }
  // Empties pending as it reads, so each call returns only the ops sent since the call before.
  std::vector<std::string> ops() {
    std::vector<std::string> out;
    for (const auto& o : pending) out.push_back(op::debug(o));
    pending.clear();
    return out;
  }

  std::optional<kit::testing::Headless> headless_;
  view::View view;
  reading::Readings live;
  std::vector<op::Op> pending;
  kit::Tips tips;
  MixState state;
  Asked asked;
  std::optional<std::string> selected;
  // Starts outside the window, so nothing is hovered until a test moves it.
  ImVec2 pointer{-100, -100};
  bool down = false;
  bool alt = false;
  float wheel = 0;
  // Counts microseconds and moves only when a test adds to it, however many frames are drawn.
  std::uint64_t now = 1'000'000;
};

// Gives an expected op the same text form that ops() returns, so the two compare as strings.
std::string text(op::Op o) { return op::debug(o); }

TEST_F(Tab, MuteAndSoloSendTheirEditsAndARowClickAsksForTheSelection) {
  view.channels = {audio("mic", 1), audio("gtr", 2)};
  // gtr is soloed already, so the click on its solo button must send false.
  view.soloed = {"local·gtr"};
  // With this at 1 the Main card shows its strips, and their mute, solo, name and fader can be
  // found by key. The folding test leaves it at its default.
  state.unfold_setting = 1;
  frame();
  // The mute is its own history entry, named as the button reads.
  click("mute:1");
  EXPECT_EQ(ops(), (std::vector<std::string>{
                       R"(GestureBegin("mute local·mic"))",
                       R"(UpdateInput { input: "local·mic", mute: Some(true), tap_mute: None, video: None, source: None })",
                       "GestureEnd(true)"}));
  click("solo:2");
  EXPECT_EQ(ops(), std::vector<std::string>{R"(SetSolo { input: "local·gtr", solo: false })"});
  click("input:local·gtr");
  EXPECT_EQ(asked.toggle_input, "local·gtr");
  click("strip-name:1");
  EXPECT_EQ(asked.toggle_input, "local·mic");
  // Two strips, the Main card unfolded, and a wire from each input to its strip.
  EXPECT_EQ(state.wires.size(), 2u);
  EXPECT_EQ(state.wires[0].b.x, place("main-card").min.x);
}

TEST_F(Tab, AFaderDragIsOneGestureAClickIsOneToo) {
  view.channels = {audio("mic", 1)};
  state.unfold_setting = 1;
  frame();
  // The rectangle is read once, before the drag, so that all later pointer positions are measured
  // from the same fader.
  const kit::Rect fader = place("fader:1");
  const float y = fader.centre().y;
  pointer = {fader.centre().x, y};
  frame();
  down = true;
  frame();
  for (int step = 1; step <= 4; ++step) {
    pointer.x = fader.centre().x + 4.0F * static_cast<float>(step);
    frame();
    EXPECT_TRUE(state.live_gain) << step;
  }
  // Far beyond the right end the fader still follows the held button and stops at its top, so the
  // last SetGain carries gain_at(1.0F).
  pointer.x = fader.max.x + 300;
  frame();
  down = false;
  frame();
  const auto dragged = ops();
  // At the least a begin, one SetGain and an end. How many gains lie between is left open; only
  // the outer ops, the last gain and the single begin are fixed.
  ASSERT_GE(dragged.size(), 3u);
  EXPECT_EQ(dragged.front(), R"(GestureBegin("gain local·mic"))");
  EXPECT_EQ(dragged.back(), "GestureEnd(true)");
  EXPECT_EQ(std::count(dragged.begin(), dragged.end(), R"(GestureBegin("gain local·mic"))"), 1);
  EXPECT_EQ(dragged[dragged.size() - 2],
            fmt::format(R"(SetGain {{ input: "local·mic", gain: {} }})", zelmor_api::taper::gain_at(1.0F)));
  EXPECT_FALSE(state.live_gain);

  pointer = {fader.min.x + 20, y};
  frame();
  down = true;
  frame();
  down = false;
  frame();
  // A click is one entry too, closed once no second press came to make it a
  // double click.
  for (int i = 0; i < 30; ++i) frame();
  const auto clicked = ops();
  ASSERT_EQ(clicked.size(), 3u);
  EXPECT_EQ(clicked[0], R"(GestureBegin("gain local·mic"))");
  EXPECT_TRUE(clicked[1].starts_with("SetGain")) << clicked[1];
  EXPECT_EQ(clicked[2], "GestureEnd(true)");
}

TEST_F(Tab, AltOnMainsChipBypassesTheChainAndKeepsTheFocus) {
  view.channels = {audio("mic", 1)};
  PluginSlot on, off;
  on.name = "comp";
  on.mix = "main";
  off.name = "verb";
  off.mix = "main";
  // Bypassed already, so the alt click sends no op for verb: only comp changes, and the gesture
  // holds one PluginBypass.
  off.bypass = true;
  view.plugins = {on, off};
  frame();
  alt = true;
  click("fx-chip:main");
  EXPECT_EQ(ops(), (std::vector<std::string>{R"(GestureBegin("bypass the chain"))",
                                             R"(PluginBypass { slot: "comp", bypass: true })", "GestureEnd(true)"}));
  EXPECT_FALSE(asked.keep_main);
  EXPECT_FALSE(asked.toggle_main);
  alt = false;
  click("fx-chip:main");
  // Without alt the same chip edits nothing and asks for the chain to be shown through
  // chain_request.
  EXPECT_TRUE(ops().empty());
  EXPECT_TRUE(asked.keep_main);
  EXPECT_TRUE(state.chain_request);
}

TEST_F(Tab, ManyInputsPageByTheMoreLineAndTheWheel) {
  for (std::uint32_t i = 0; i < 40; ++i) view.channels.push_back(audio(fmt::format("in-{}", i), i + 1));
  frame();
  EXPECT_EQ(state.inputs.first, 0u);
  const std::size_t shown = state.inputs_shown_end;
  // The page must show some rows but not all 40, or there would be nothing to page through.
  ASSERT_GT(shown, 0u);
  ASSERT_LT(shown, 40u);
  click("inputs-more");
  EXPECT_EQ(state.inputs.first, shown);
  // The click changed the first row; this further frame records the places of the new page before
  // one is looked up.
  frame();
  over("input-row:" + std::to_string(shown + 1));
  wheel = 2.5F;
  frame();
  // Turning the wheel up by 2.5 goes back two whole rows, and the remainder is kept in scroll as
  // 20 instead of being lost.
  EXPECT_EQ(state.inputs.first, shown - 2);
  EXPECT_FLOAT_EQ(state.inputs.scroll, 20);
  // The rows on show are compact, one line each.
  EXPECT_FLOAT_EQ(place("input-row:" + std::to_string(shown)).height(), 28);
}

TEST_F(Tab, AWheelOverAnEmptyColumnDoesNothingAndAnUnreadableSourceKeepsItsRow) {
  pointer = {100, 200};
  wheel = -3;
  frame();
  EXPECT_EQ(state.inputs, Pager{});
  auto blank = audio("", 9);
  blank.status = "failed: the source can't be read";
  view.channels = {blank};
  frame();
  // The lookup is itself the check: it fails the test if the row with the empty name was not
  // drawn.
  place("input:local·");
  EXPECT_TRUE(ops().empty());
}

TEST_F(Tab, ACompactNameTakingAllTheRoomStillRegistersItsTip) {
  frame();
  ImGui::NewFrame();
  ImGui::Begin("row", nullptr, ImGuiWindowFlags_NoDecoration);
  // Hides the fixture's tips, so the count below covers this one row alone.
  kit::Tips tips;
  const kit::Palette p;
  const std::string name(40, 'W');
  Compact row{name, "tapping", std::nullopt, false, 0, 0, false, false, 1, kind::Kind::Mic};
  // The name itself fits exactly; the status has no room after it.
  const float width = kit::typeface::width(kit::Type::Strong, name) + 34 + 10 + 20;
  compact(ImGui::GetWindowDrawList(), {{0, 0}, {width, 28}}, row, false, false, 0, false, p, tips, "the whole source");
  ImGui::End();
  ImGui::Render();
  ASSERT_EQ(tips.entries.size(), 1u);
  EXPECT_EQ(tips.entries[0].second, "the whole source");
}

TEST(BoxFx, KeepsTheChipsWhileTheyFitElseTheSummaryAndPlusWhenRoom) {
  kit::testing::Headless headless(ImVec2(400, 300));
  view::View v;
  const chain::ChainPoint point{"local·mic", std::nullopt, std::nullopt};
  const BoxFx none = BoxFx::plan(v, point, true, 500);
  EXPECT_TRUE(none.chips.empty());
  EXPECT_FALSE(none.summary);
  // Each item brings a gap of 6 after it, so with no plugins the width is the plus button and one
  // gap.
  EXPECT_FLOAT_EQ(none.width, none.add_width + 6);
  PluginSlot a, b;
  a.name = "a";
  a.channel = "local·mic";
  a.plugin.name = "Comp";
  b = a;
  b.name = "b";
  // A name of 60 letters shows that a chip's width is capped, at 72.
  b.plugin.name = std::string(60, 'L');
  v.plugins = {a, b};
  const BoxFx full = BoxFx::plan(v, point, true, 1000);
  ASSERT_EQ(full.chips.size(), 2u);
  EXPECT_FLOAT_EQ(full.chips[1].width, 72);
  const float need = full.chips[0].width + 6 + full.chips[1].width + 6 + full.add_width + 6;
  EXPECT_FLOAT_EQ(full.width, need);
  // One pixel short of the full width, all chips give way to a single summary; they are not
  // dropped one at a time.
  const BoxFx short_of = BoxFx::plan(v, point, true, need - 1);
  EXPECT_TRUE(short_of.chips.empty());
  ASSERT_TRUE(short_of.summary);
  EXPECT_TRUE(short_of.add);
  const float sw = chain::chip_size(*short_of.summary).x + 6;
  EXPECT_FLOAT_EQ(short_of.width, sw + short_of.add_width + 6);
  // The summary with its gap and the plus with its gap need sw + add_width + 6. One pixel less
  // drops the plus and leaves the width at sw.
  const BoxFx tight = BoxFx::plan(v, point, true, sw + short_of.add_width + 5);
  EXPECT_FALSE(tight.add);
  EXPECT_FLOAT_EQ(tight.width, sw);
}

TEST_F(Tab, ADeletionGoesOutAtTheFramesEndAndItsToastOffersUndoForFiveSeconds) {
  view.channels = {audio("mic", 1)};
  state.pending_deletion = column::Deleting{"mic", op::RemoveInput{"local·mic"}};
  frame();
  EXPECT_EQ(ops(), std::vector<std::string>{text(op::RemoveInput{"local·mic"})});
  EXPECT_TRUE(asked.deleted);
  ASSERT_TRUE(state.toast);
  EXPECT_EQ(state.toast->deadline, now + 5'000'000);
  // The undo op carries this number, so a value set by hand shows up again as Undo{7}. now has not
  // moved since the deletion, so the toast is still there to click.
  state.toast->expect = 7;
  click("column-undo");
  EXPECT_EQ(ops(), std::vector<std::string>{text(op::Undo{7})});
  EXPECT_TRUE(state.undo_sent);
  EXPECT_FALSE(state.toast);

  state.toast = column::Toast::deleted({"mic", op::RemoveInput{"local·mic"}}, now);
  // Lands exactly five seconds after the toast was made, and it is already gone. Running out sends
  // no op.
  now += 5'000'000;
  frame();
  EXPECT_FALSE(state.toast) << "past its deadline the toast goes";
  EXPECT_TRUE(ops().empty());
}

TEST_F(Tab, AUserMixCardMutesInItsMixAloneAndPlusMixTakesTheFreeName) {
  view.channels = {audio("mic", 1)};
  view::MixRow main, band;
  main.name = "main";
  band.name = "Mix 1";
  // The last value is the mute within this mix. It is false, so the click sends SetMixMute with
  // true, and the input's own mute is left alone.
  band.gains = {{"local·mic", 1.0F, false}};
  view.mix_rows = {main, band};
  state.unfold_setting = 1;
  frame();
  click("mix-mute:Mix 1:local·mic");
  EXPECT_EQ(ops(), (std::vector<std::string>{R"(GestureBegin("mute local·mic in Mix 1"))",
                                             text(op::SetMixMute{"Mix 1", "local·mic", true}), "GestureEnd(true)"}));
  click("add-mix");
  EXPECT_EQ(ops(), std::vector<std::string>{text(op::AddMix{"Mix 2"})});
  click("user-mix:Mix 1");
  EXPECT_EQ(asked.toggle_mix, "Mix 1");
  // A press that went on to drag the card, let go on the card itself, is no click.
  over("user-mix:Mix 1");
  frame();
  down = true;
  frame();
  // Moves 12 pixels in all, enough to count as a drag while the pointer stays on the card.
  for (int step = 0; step < 4; ++step) {
    pointer.y += 3;
    frame();
  }
  down = false;
  frame();
  // asked belongs to the release frame, so the Mix 1 from the click before cannot linger here.
  EXPECT_EQ(asked.toggle_mix, std::nullopt);
}

TEST_F(Tab, PlusVideoMixComesAfterTheMissingMixes) {
  view.channels = {audio("mic", 1)};
  view.video_mixes = {shaders::VideoMix{"Video 1", {}, {}, {}, {}}};
  view.vibe.missing = {{"video_mix", "Band"}};
  frame();
  const kit::Rect missing = place("missing-mix:Band");
  const std::string marks = kit::marks::line();
  const auto at = marks.find("\"id\":\"add-video-mix\",\"rect\":[");
  ASSERT_NE(at, std::string::npos) << marks;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The button's rectangle is read from the marks text, where its four numbers follow the first
  // bracket after the id. If they failed to parse, y0 would stay 0 and the comparison below would
  // fail.
  std::sscanf(marks.c_str() + marks.find('[', at) + 1, "%f,%f,%f,%f", &x0, &y0, &x1, &y1);
  EXPECT_FLOAT_EQ(y0, missing.max.y + 10);
}

TEST_F(Tab, WiresLeaveMainAndVideoMixesForTheirOutputsFailingIntoOneInTrouble) {
  view.channels = {audio("mic", 1)};
  view::DestRow pa = on_speakers("pa");
  view::DestRow booth = pa;
  booth.name = "booth";
  booth.state = "error";
  booth.detail = "the device is gone";
  view.dests = {pa, booth};
  view.video_mixes = {shaders::VideoMix{"Video 1", {}, {}, {}, {}}};
  shaders::VideoOutput wall;
  wall.name = "wall";
  wall.mix = "Video 1";
  view.video_outputs = {wall};
  frame();
  // Returns a copy of the first wire that ends at the given name, or nothing, which the assertion
  // below rules out before the results are dereferenced.
  const auto into = [&](std::string_view to) -> std::optional<Wire> {
    for (const auto& w : state.wires)
      if (w.to == to) return w;
    return std::nullopt;
  };
  ASSERT_TRUE(into("pa") && into("booth") && into("wall"));
  EXPECT_EQ(std::tuple(into("pa")->from, into("pa")->kind, into("pa")->failing),
            std::tuple("main", 0, false));
  EXPECT_TRUE(into("booth")->failing) << "the row says it is in trouble: its wire says so too";
  EXPECT_EQ(std::tuple(into("wall")->from, into("wall")->kind, into("wall")->failing),
            std::tuple("Video 1", 2, false));
  EXPECT_FLOAT_EQ(into("wall")->b.x, place("output:wall").min.x);
}

TEST(Wire, NoPartOfAWireIsDrawnInsideTheRectangleItKeepsClearOf) {
  kit::testing::Headless headless(ImVec2(400, 300));
  const kit::Point from{20, 40}, to{300, 220};
  // Across the middle of the curve, which bends through (160, 130).
  const kit::Rect hint{{130, 110}, {190, 150}};
  // Slightly smaller than the rectangle, so vertices on its very edge, where the pieces end, do
  // not count as inside.
  const kit::Rect well_inside = hint.grown(-2, -2);
  struct Case {
    const char* what;
    std::uint8_t kind;
    bool failing;
  };
  for (const Case c : {Case{"audio", 0, false}, Case{"control", 1, false}, Case{"failing", 0, true}}) {
    for (const bool clear : {false, true}) {
      int in = 0, before = 0, after = 0;
      headless.frame({-100, -100}, false, [&] {
        ImDrawList* d = ImGui::GetWindowDrawList();
        // Vertices already in the list belong to the window, so counting starts after them and
        // covers only what wire() adds.
        const int start = d->VtxBuffer.Size;
        // The empty rectangle is the control case: it must leave vertices inside, which shows that
        // the curve really crosses there.
        wire(d, c.kind, c.failing, kit::Palette::installed(), from, to, clear ? hint : kit::Rect{});
        for (int i = start; i < d->VtxBuffer.Size; ++i) {
          const ImVec2 v = d->VtxBuffer[i].pos;
          if (v.x > well_inside.min.x && v.x < well_inside.max.x && v.y > well_inside.min.y && v.y < well_inside.max.y)
            ++in;
          if (v.x < hint.min.x) ++before;
          if (v.x > hint.max.x) ++after;
        }
      });
      EXPECT_GT(before, 0) << c.what;
      EXPECT_GT(after, 0) << c.what << ": the wire goes on past the rectangle";
      if (clear)
        EXPECT_EQ(in, 0) << c.what;
      else
        EXPECT_GT(in, 0) << c.what << ": without a rectangle the curve runs through it";
    }
  }
  // The pieces end on the rectangle's edges and go on from there.
  const auto runs = wire_runs(from, to, hint);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].front(), from);
  EXPECT_EQ(runs[1].back(), to);
  // The curve is steep in the middle, so it enters through the top edge at y 110 and leaves
  // through the bottom at 150, not through the sides.
  EXPECT_NEAR(runs[0].back().y, hint.min.y, 0.01);
  EXPECT_NEAR(runs[1].front().y, hint.max.y, 0.01);
  EXPECT_EQ(wire_runs(from, to, {}).front(), wire_points(from, to));
}

TEST_F(Tab, FoldedMixesShowTheHintUnderTheCardsAndMainsBarsStayInItsCard) {
  view.channels = {audio("mic", 1), audio("keys", 2), audio("bass", 3)};
  view::DestRow pa = on_speakers("pa");
  view.dests = {pa};
  frame();
  ASSERT_TRUE(state.folded);
  const kit::Rect hint = place("fold-hint");
  EXPECT_GT(hint.height(), 0);
  EXPECT_GE(hint.min.y, place("main-card").max.y);
  EXPECT_LE(hint.max.x, place("main-card").max.x);
  // Twenty channels' bars would run 460 wide: those that fit stay in the
  // card, and the gap beside it holds nothing (no output, so no wire).
  view.dests.clear();
  // Adds 17 channels to the three already there, with keys from 13 up that do not clash with 1 to
  // 3.
  for (std::uint32_t n = 3; n < 20; ++n) view.channels.push_back(audio(fmt::format("in-{}", n), 10 + n));
  frame();
  const kit::Rect card = place("main-card");
  int beside = 0, in_card = 0;
  // The draw data stays valid after Render until the next NewFrame, so it must be read before
  // another frame() call.
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      // Looks at a strip 5 pixels high across the bars, from 33 to 38 below the top of the card.
      const bool band = v.pos.y > card.min.y + 26 + 7 && v.pos.y < card.min.y + 26 + 12;
      if (band && v.pos.x > card.max.x + 1 && v.pos.x < card.max.x + 40) ++beside;
      if (band && v.pos.x > card.min.x + 54 && v.pos.x < card.max.x - 32) ++in_card;
    }
  // Shows that bars were drawn in the strip at all; without this, finding none beside the card
  // would prove nothing.
  EXPECT_GT(in_card, 0);
  EXPECT_EQ(beside, 0);
}

}  // namespace
}  // namespace zelmor::gui::mix
