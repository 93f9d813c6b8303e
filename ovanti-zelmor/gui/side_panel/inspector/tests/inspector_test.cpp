/*
 * Tests the inspector on two levels: functions that turn rows into states, words, lines and chips
 * are called directly, while the Drawn fixture runs headless ImGui frames with a pointer. Drawn
 * tests render once with the pointer out of the way, find a control by its mark, click the mark's
 * centre and check what the code answered. Inspected holds the view, the lasting inspector state
 * and the collected ops, so that whole selections can be drawn by show over several frames. Ops
 * are collected but not applied, so a test changes the view itself.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/side_panel/inspector/audio.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/inspector.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/parts.hpp"
#include "ovanti-zelmor/gui/side_panel/inspector/states.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::inspector {
namespace {

using kind::Kind;
using view::ChannelRow;
using K = RowState::Kind;

// Rows share the key 7 unless a test sets another, which matters where heard times are looked up
// by key.
ChannelRow row(std::string id, std::string source = "mic", view::RowKind kind = view::RowKind::audio) {
  ChannelRow r;
  r.id = std::move(id);
  r.source = std::move(source);
  r.kind = kind;
  r.key = {7};
  return r;
}

// Several cases satisfy more than one rule at once, which is what fixes the order: the muted row
// is also recording and silent for 90 s, and the recording row is silent just as long.
TEST(RowStates, TheFirstRuleThatAppliesWins) {
  struct Case {
    const char* what;
    ChannelRow row;
    bool heard;
    bool recording;
    float level;
    double since;
    K expected;
    std::optional<std::string> words;
  };
  // Starts from a plain local microphone and applies one change, so a case lists just what differs
  // from a row that would read Live.
  auto with = [](auto change) {
    ChannelRow r = row("local·mic");
    change(r);
    return r;
  };
  const std::vector<Case> cases{
      {"muted but failing", with([](auto& r) { r.muted = true; r.status = "tap failed: gone"; }), false, false, 0, 0,
       K::Failed, "Tap failed: gone"},
      {"a capital Failed is no failure", with([](auto& r) { r.status = "Failed badly"; }), false, false, 0, 0, K::Live,
       std::nullopt},
      {"silent for 29.9 s", row("local·mic"), true, false, 0, 29.9, K::Live, std::nullopt},
      {"silent for 30 s", row("local·mic"), true, false, 0, 30.0, K::Silent, "silent for 30 s"},
      {"never heard", row("local·mic"), false, false, 0, 500, K::Live, std::nullopt},
      {"sounding", row("local·mic"), true, false, 0.5f, 500, K::Live, std::nullopt},
      {"disabled beats unplugged", with([](auto& r) { r.disabled = true; r.unplugged = true; }), false, false, 0, 0,
       K::Disabled, "Disabled"},
      {"unplugged", with([](auto& r) { r.unplugged = true; }), false, false, 0, 0, K::Unavailable, "Not plugged in"},
      {"missing", with([](auto& r) { r.missing = true; }), false, false, 0, 0, K::Unavailable,
       "Missing on this machine"},
      {"waiting", with([](auto& r) { r.status = "waiting for the device"; }), false, false, 0, 0, K::Waiting,
       "Waiting for the device"},
      {"muted", with([](auto& r) { r.muted = true; }), true, true, 0, 90, K::Muted, std::nullopt},
      {"recording", row("local·mic"), true, true, 0, 90, K::Recording, std::nullopt},
  };
  for (const auto& c : cases) {
    const RowState s = states::of_channel(c.row, c.heard, c.recording, c.level, c.since);
    EXPECT_EQ(s.kind, c.expected) << c.what;
    EXPECT_EQ(s.words(), c.words) << c.what;
  }
  // The dots follow the states' order.
  std::vector<std::uint8_t> dots;
  // Walks the kinds by number, so reordering the enum without the dot table, or the reverse, fails
  // here.
  for (int k = 0; k < 10; ++k) dots.push_back(RowState{static_cast<K>(k), 0, {}, {}}.dot());
  EXPECT_EQ(dots, (std::vector<std::uint8_t>{0, 1, 1, 1, 3, 2, 1, 0, 0, 3}));
}

// Checks kind, name and detail together for each row, as they are drawn side by side in the
// header.
TEST(ChannelWords, NameKindAndDetailComeFromTheRow) {
  ChannelRow mesh = row("band·mic", "mic");
  // The channel is named after the peer, "band", and not after the "mic" in its id.
  mesh.mesh = view::MeshRow{};
  mesh.mesh->peer = "band";
  ChannelRow routed = mesh;
  // The first hop is where the sound starts and the next is the hub it comes through, hence "band
  // via stage".
  routed.mesh->hops = {"band", "stage"};
  ChannelRow app = row("local·spotify", "app:spotify");
  // The first value is the id of the row the app belongs to; its part after the dot gives "apps"
  // in the detail.
  app.app = zelmor_api::state::AppOf{"local·apps", 0, false};
  ChannelRow tap = row("local·apps", "all-except:zoom");
  tap.tap_mute = zelmor_api::state::TapMute::unmuted;
  ChannelRow replay = row("take 3·mic", "take 3");
  replay.replay = "take 3";
  struct Case {
    ChannelRow row;
    Kind kind;
    std::string name;
    std::string detail;
  };
  // The signals rows show that the source is not the sole clue: "port 2" says nothing of MIDI, and
  // the "-midi" ending of the id settles it. The last row has an id without a dot, so the whole id
  // is its name.
  const std::vector<Case> cases{
      {row("local·mic", "Built-in Mic"), Kind::Mic, "mic", "Audio input"},
      {row("local·line", "USB Audio · Line 1"), Kind::Interface, "line", "Line 1"},
      {row("local·rtp", "rtp:5004"), Kind::Network, "rtp", "Network audio"},
      {mesh, Kind::Network, "band", "Another zelmor · band"},
      {routed, Kind::Network, "band", "Another zelmor · band via stage"},
      {app, Kind::App, "spotify", "An app of apps"},
      {tap, Kind::App, "apps", "App audio"},
      {replay, Kind::Replay, "mic", "Replay"},
      {row("local·keys", "MIDI Keystation", view::RowKind::signals), Kind::Midi, "keys", "MIDI input"},
      {row("local·x-midi", "port 2", view::RowKind::signals), Kind::Midi, "x-midi", "MIDI input"},
      {row("local·pad", "game controller", view::RowKind::signals), Kind::Gamepad, "pad", "Gamepad"},
      {row("local·osc", "osc", view::RowKind::signals), Kind::Osc, "osc", "OSC input"},
      {row("plain", "x"), Kind::Interface, "plain", "Audio input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kind_of(c.row), c.kind) << c.row.id;
    EXPECT_EQ(channel_name(c.row), c.name) << c.row.id;
    EXPECT_EQ(channel_detail(c.row), c.detail) << c.row.id;
  }
  // The part before the dot has to be exactly "local": "localish" begins with it and is still
  // refused. The app row is local but belongs to another row, so it has no switch of its own
  // either.
  EXPECT_TRUE(switchable(row("local·mic")));
  EXPECT_FALSE(switchable(mesh));
  EXPECT_FALSE(switchable(row("localish·mic")));
  EXPECT_FALSE(switchable(app));
}

// Flattens the items to "text = value", or the bare text when there is no value. Items that only
// advance the cursor are left out, so spacing can change without touching the expected lists.
std::vector<std::string> lines_of(const std::vector<audio::MeshItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items)
    if (i.kind != audio::MeshItem::Kind::advance) out.push_back(i.text + (i.value.empty() ? "" : " = " + i.value));
  return out;
}

TEST(MeshBlock, ItsLinesFollowTheRouteTheMeshesAndTheFigures) {
  // One hop, one mesh, the peer following this hub, no figures.
  view::MeshRow one;
  // The key and the name differ on purpose: the ops below must carry "k3y" while the lines say
  // "band".
  one.peer = "k3y";
  one.peer_name = "band";
  one.hops = {"band"};
  // The default mesh, this hub's only one.
  one.mesh_names = {};
  // An empty mesh name stands for the default mesh, and the revoke op below spells it out as
  // "default".
  one.mesh_name = "";
  one.edge = true;
  // Halfway values round away from zero in whole milliseconds: 12.5 reads 13 ms here and -12.5
  // reads -13 ms further down.
  one.lag_ms = 12.5;
  one.program_delay_ms = 0;
  one.concealed = 3;
  one.late = 1;
  one.path = "relay";
  // Without network figures the Concealed and Late lines come from the row's own counts, 3 and 1,
  // the latter with a singular "unit".
  const auto a = audio::mesh_items(one, std::nullopt);
  EXPECT_EQ(lines_of(a), (std::vector<std::string>{
                             "Mesh = peers hear you before Main’s plugins", "Edge = it follows this zelmor",
                             "Its lag = 13 ms", "Round trip = —", "Reached = through a relay",
                             "Concealed = 3 units lost on the way", "Late = 1 unit dropped", "Main, Replays = live",
                             "Revoke band",
                             "Its link closes, and it stays out until you admit it again (+, Another zelmor)."}));
  // The last item is the explanation under the button, so the button itself is the one before it.
  EXPECT_EQ(a[a.size() - 2].op, op::Op(op::MeshRevoke{"k3y", "default"}));
  EXPECT_EQ(a[a.size() - 2].mark, "revoke");
  EXPECT_EQ(audio::ms(-12.5), "-13 ms");

  // Two hops, heard in A while the hub is in B and C too and sends into C.
  view::MeshRow many = one;
  // With two hops the first plays the sound and the last is the neighbour it arrives through:
  // "stage via band". The lag line then names band, as the link measured is the one to it.
  many.hops = {"stage", "band"};
  // Being in three meshes adds the sending lines. A is where it is heard and gets none, B is
  // offered for sending, and C is in passed_on, so it shows as sending with a stop button.
  many.mesh_names = {"A", "B", "C"};
  many.mesh_name = "A";
  many.passed_on = {"C"};
  many.edge = false;
  many.delay_ms = 4;
  many.stream_id = 2;
  // Without a path the "Reached" line disappears.
  many.path.reset();
  // Jitter, buffer, lost, late and concealed, in that order. Once given they replace the row's own
  // counts: the 3 and 1 copied from the first row no longer appear. The jitter of 1.25 prints as
  // 1.2 with one decimal.
  const zelmor_api::mesh::NetStats net{1.25, 20, 4, 5, 6};
  const auto b = audio::mesh_items(many, net);
  EXPECT_EQ(lines_of(b), (std::vector<std::string>{
                             "Mesh = peers hear you before Main’s plugins", "Played by = stage",
                             "Route = stage via band", "Heard in = mesh A", "Edge = this zelmor follows band",
                             "Listening lag Δ = 4 ms", "Lag from band = 13 ms", "Round trip = —",
                             "Main, Replays = on this zelmor’s beat", "Jitter · buffer = 1.2 ms · 20.0 ms",
                             "Lost · late · concealed = 4 · 5 · 6 units",
                             "Sends on = into the hubs of another mesh", "Send into mesh B",
                             "Into mesh C = sending, crediting this zelmor", "Stop sending", "Revoke band",
                             "Its link closes, and it stays out until you admit it again (+, Another zelmor)."}));
  // Returns a copy of the first item with that text; the text must be among the items, as the
  // result is dereferenced directly.
  const auto find = [&](std::string_view text) {
    return *std::find_if(b.begin(), b.end(), [&](const auto& i) { return i.text == text; });
  };
  // Both ops name the mesh it is heard in first and the mesh it is sent into last, with the peer's
  // key and the stream number between them.
  EXPECT_EQ(find("Send into mesh B").op, op::Op(op::MeshRepublish{"A", "k3y", 2, "B"}));
  EXPECT_EQ(find("Stop sending").op, op::Op(op::MeshUnpublish{"A", "k3y", 2, "C"}));
  EXPECT_EQ(find("Stop sending").mark, "stop:C");
  EXPECT_EQ(find("Revoke band").op, op::Op(op::MeshRevoke{"k3y", "A"}));
}

// A solid chip means the channel is in that mix and a click takes it out; a dashed one offers to
// put it in.
TEST(GoesTo, ChipsSayWhereItPlaysAndTheirClicksPutItInOrTakeItOut) {
  view::View v;
  v.mix_rows = {{"main"}, {"band"}, {"replays"}};
  ChannelRow mic = row("local·mic");
  mic.mixes = {"main"};
  auto chips = audio::goes_to_chips(mic, v);
  // Three mixes give two chips: the replays are not offered to a channel that is not in them.
  ASSERT_EQ(chips.size(), 2U);
  EXPECT_EQ(chips[0].label, "Σ  Main");
  EXPECT_FALSE(chips[0].dashed);
  EXPECT_EQ(chips[0].op, op::Op(op::RemoveFromMix{"main", "local·mic"}));
  EXPECT_EQ(chips[1].label, "+  band");
  EXPECT_TRUE(chips[1].dashed);
  EXPECT_EQ(chips[1].op, op::Op(op::AddToMix{"band", "local·mic"}));
  EXPECT_TRUE(audio::played(mic, v));
  // In the replays only: nothing plays it.
  mic.mixes = {"replays"};
  mic.route = zelmor_api::state::AudioRoute::mix;
  EXPECT_FALSE(audio::played(mic, v));
  // Once the channel is in the replays their chip does appear, but it carries no op, so it informs
  // and cannot be clicked away.
  chips = audio::goes_to_chips(mic, v);
  EXPECT_EQ(chips.back().label, "Σ  Replays");
  EXPECT_FALSE(chips.back().op);
  EXPECT_EQ(audio::gain_hint(mic, true),
            "Not in Main: the gain is kept for when it joins. Turn the source down to stop the clipping.");

  // The nudges stay within 0..5000 and are sent even when nothing moves.
  mic.offset_ms = 0;
  // Stepping down from 0 stays at 0 and up from 5000 stays at 5000, while steps inside the range
  // move by one.
  EXPECT_EQ(audio::nudged(mic, -1).ms, 0U);
  EXPECT_EQ(audio::nudged(mic, 1).ms, 1U);
  mic.offset_ms = 5000;
  EXPECT_EQ(audio::nudged(mic, 1).ms, 5000U);
  EXPECT_EQ(audio::nudged(mic, -1).ms, 4999U);
}

// A headless frame of the toolkit with the pointer where a test puts it.
class Drawn : public ::testing::Test {
 protected:
  kit::testing::Headless headless{ImVec2(800, 600)};
  std::string marks;
  // Renders one whole frame. Pointer and button are set before NewFrame because ImGui takes its
  // input there. The window's place and size are fixed and the cursor starts at (100, 100), so the
  // coordinates the tests use can be worked out from that corner.
  void frame(ImVec2 mouse, bool down, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(800, 600));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorScreenPos(ImVec2(100, 100));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 0));
    draw();
    ImGui::PopStyleVar();
    ImGui::End();
    ImGui::Render();
    // Kept as a string so that lookups after the frame still see what it marked. Each frame
    // replaces it, so a lookup always concerns the last frame drawn.
    marks = kit::marks::line();
    kit::marks::end_frame(false);
  }
  // A press and a release at `at`.
  void click(ImVec2 at, const std::function<void()>& draw) {
    // The button is up in the first frame so that the second is a fresh press, even after an
    // earlier click, and the pointer already rests on the control. Buttons that answer on release
    // do so in the third. A draw callback therefore runs three times per click.
    frame(at, false, draw);
    frame(at, true, draw);
    frame(at, false, draw);
  }
  // Empty when nothing with that id was marked in the last frame, which is how the tests check
  // that a control is absent. The four numbers are left, top, right and bottom.
  std::optional<kit::Rect> mark(std::string_view id) const {
    const auto all = nlohmann::json::parse(marks);
    for (const auto& m : all["inspector-marks"])
      if (m["id"] == id) return kit::Rect{{m["rect"][0], m["rect"][1]}, {m["rect"][2], m["rect"][3]}};
    return std::nullopt;
  }
};

TEST_F(Drawn, TheHeaderRenamesOnADoubleClickOnlyWhenItHasANameToEdit) {
  std::optional<rename::Renaming> renaming;
  std::vector<op::Op> ops;
  bool editable = true;
  // Captures by reference, so switching `editable` later changes what the same callback draws.
  const auto draw = [&] {
    ImGui::BeginChild("area", ImVec2(300, 200));
    std::optional<std::string> name;
    if (editable) name = "mic";
    parts::named_header(Kind::Mic, 0, "mic", "Audio input", {renaming, ops, rename::target::Input{"local·mic"}, name},
                        kit::Palette{});
    ImGui::EndChild();
  };
  frame({0, 0}, false, draw);
  ASSERT_TRUE(mark("name"));
  ASSERT_TRUE(mark("close"));
  // Kept for the second half of the test, where the name has no mark to measure any more.
  const kit::Point at = mark("name")->centre();
  // One click does not rename; a second one soon after does.
  click({at.x, at.y}, draw);
  EXPECT_FALSE(renaming);
  // Continues the click above at the same spot, so ImGui counts this press as the second of a
  // double click.
  frame({at.x, at.y}, true, draw);
  frame({at.x, at.y}, false, draw);
  ASSERT_TRUE(renaming);
  EXPECT_TRUE(renaming->is(rename::target::Input{"local·mic"}, 1));
  EXPECT_EQ(renaming->text, "mic");

  renaming.reset();
  editable = false;
  frame({0, 0}, false, draw);
  EXPECT_FALSE(mark("name"));
  // The same double click at the old place, now with no name to edit, must leave the renaming
  // empty.
  click({at.x, at.y}, draw);
  frame({at.x, at.y}, true, draw);
  frame({at.x, at.y}, false, draw);
  EXPECT_FALSE(renaming);
}

// The link lies within the card, so its click has to reach the link and ask for this row's id to
// be aligned.
TEST_F(Drawn, TheOffsetCardsLinkTakesItsClickOverTheCard) {
  ChannelRow mic = row("local\u00b7mic");
  mic.offset_ms = 12;
  Outcome outcome;
  const auto draw = [&] {
    ImGui::BeginChild("area", ImVec2(300, 200));
    audio::offset_card(mic, kit::Palette{}, outcome);
    ImGui::EndChild();
  };
  frame({0, 0}, false, draw);
  ASSERT_TRUE(mark("Adjust in Align"));
  const kit::Point at = mark("Adjust in Align")->centre();
  click({at.x, at.y}, draw);
  EXPECT_EQ(outcome.align_input, std::optional<std::string>("local\u00b7mic"));
}

// The scroll area starts at y 100 and is 100 high, so its lower edge is at 200.
TEST_F(Drawn, MarksAreClippedToTheScrollAreaAndABlockScrolledOutMarksNothing) {
  const auto draw = [&] {
    ImGui::BeginChild("scroll", ImVec2(300, 100));
    parts::chip("first", false, kit::Palette{});
    parts::advance(60);
    parts::chip("second", false, kit::Palette{});
    parts::advance(200);
    parts::chip("third", true, kit::Palette{});
    ImGui::EndChild();
  };
  frame({0, 0}, false, draw);
  ASSERT_TRUE(mark("first"));
  ASSERT_TRUE(mark("second"));
  // The second chip crosses that edge: its mark stops there and is shorter than the 28 it is
  // compared with, so a click on the mark's centre still lands on the visible part.
  EXPECT_EQ(mark("second")->max.y, 200.0f);
  EXPECT_LT(mark("second")->height(), 28.0f);
  // The third lies wholly below the edge and must not be reported as something that can be
  // clicked.
  EXPECT_FALSE(mark("third"));
}

TEST_F(Drawn, TheSliderJumpsToAClickAndControlsYieldOnlyAChange) {
  // Positions before the start give 0 and those past the end give 1. The middle of a width of 214,
  // at 107, gives a half.
  EXPECT_EQ(parts::slide_to(0, 214, 0), 0.0f);
  EXPECT_EQ(parts::slide_to(0, 214, 400), 1.0f);
  EXPECT_FLOAT_EQ(parts::slide_to(0, 214, 107), 0.5f);
  std::optional<float> value;
  const auto slider = [&] {
    // The slider begins at x 100 and is 214 wide, with 7 kept free at either end, which leaves a
    // track of 200. A press at 257 is 150 along it, so 0.75.
    const auto s = parts::slider_live(false, "level", kit::Palette{}.accent, kit::Palette{}, 214, 0.1f, 0);
    // Stored only on a change, so the frame with the pointer away leaves the value empty.
    if (s.changed) value = s.value;
  };
  frame({0, 0}, false, slider);
  // The track runs from 107 to 307: a press at 257 is three quarters.
  frame({257, 112}, true, slider);
  ASSERT_TRUE(value);
  EXPECT_FLOAT_EQ(*value, 0.75f);

  // Gathers two answers for each frame, the pills' and then the segments', so a click yields six
  // entries, most of them empty.
  std::vector<std::optional<std::uint32_t>> picked;
  const auto controls = [&] {
    picked.push_back(parts::pills({{0, "mix"}, {1, "swap"}}, "route", 0, kit::Palette{}));
    picked.push_back(parts::segmented({{0, "Beside live"}, {1, "Instead of live"}}, "seg", 0, kit::Palette{}));
  };
  frame({0, 0}, false, controls);
  const auto on = [&](std::string_view id) {
    const kit::Point c = mark(id)->centre();
    return ImVec2(c.x, c.y);
  };
  const ImVec2 chosen_pill = on("route:mix"), other_pill = on("route:swap");
  const ImVec2 chosen_seg = on("seg:Beside live"), other_seg = on("seg:Instead of live");
  // Option 0 is the current one in both controls: clicking it must yield nothing, and clicking the
  // other must yield 1 exactly once over the three frames of the click.
  for (const auto& [at, expected] : std::vector<std::pair<ImVec2, std::vector<std::uint32_t>>>{
           {chosen_pill, {}}, {chosen_seg, {}}, {other_pill, {1}}, {other_seg, {1}}}) {
    picked.clear();
    click(at, controls);
    std::vector<std::uint32_t> got;
    for (const auto& p : picked)
      if (p) got.push_back(*p);
    EXPECT_EQ(got, expected) << at.x << "," << at.y;
  }
  // With no options there is nothing to pick, and the call has to cope with the empty list.
  frame({0, 0}, false, [] { EXPECT_FALSE(parts::pills({}, "none", std::nullopt, kit::Palette{})); });
}

TEST_F(Drawn, TheSwitchSaysNothingWhileHoveredAndItsNewValueOnAClick) {
  std::vector<std::optional<bool>> said;
  // Drawn as off in each frame, as nobody applies the answer; what is pushed is the answer of that
  // frame alone.
  const auto draw = [&] { said.push_back(parts::enabled(false, kit::Palette{})); };
  frame({0, 0}, false, draw);
  const kit::Point at = mark("enabled")->centre();
  // Drops the answer of the measuring frame, so the three that follow belong to hovering.
  said.clear();
  for (int i = 0; i < 3; ++i) frame({at.x, at.y}, false, draw);
  EXPECT_EQ(said, (std::vector<std::optional<bool>>(3, std::nullopt)));
  said.clear();
  frame({at.x, at.y}, true, draw);
  frame({at.x, at.y}, false, draw);
  // The last entry is from the release, and it is the opposite of the value drawn, not merely a
  // sign that something was clicked.
  EXPECT_EQ(said.back(), std::optional<bool>(true));
}

// Each case lists the two fields that choose the footer, the op its click should give and whether
// a removal mark appears. The last one gives a reason, so the click falls on empty ground and
// yields no op.
TEST_F(Drawn, TheInputsFooterResetsBuiltInSettingsRemovesTheRestAndIsEmptyWithAReason) {
  struct Case {
    bool resettable;
    std::optional<std::string> reason;
    std::optional<op::Op> click;
    bool remove_mark;
  };
  for (const auto& c : std::vector<Case>{{true, std::nullopt, op::ResetInput{"local·mic"}, false},
                                         {false, std::nullopt, op::RemoveInput{"local·mic"}, true},
                                         {false, "the hub's own", std::nullopt, false}}) {
    ChannelRow mic = row("local·mic");
    mic.resettable = c.resettable;
    mic.not_removable = c.reason;
    std::optional<op::Op> got;
    // Runs in the three frames of the click; an answer is kept when it comes, so a later empty one
    // does not wipe it.
    const auto draw = [&] {
      if (auto op = input_foot(mic, kit::Palette{}, nullptr)) got = op;
    };
    frame({0, 0}, false, draw);
    EXPECT_EQ(mark("remove").has_value(), c.remove_mark);
    // Where the footer's one control is, else where it would be.
    const kit::Point at = mark(c.resettable ? "Reset input settings" : "remove").value_or(kit::Rect{{100, 100}, {110, 110}}).centre();
    click({at.x, at.y}, draw);
    EXPECT_EQ(got, c.click);
  }
}

// One frame of the inspector on `selection`, its edits and what it asks of the page.
struct Inspected {
  view::View v;
  Inspector inspector;
  std::optional<rename::Renaming> renaming;
  const std::optional<std::string> error;
  std::vector<op::Op> ops;
  kit::Tips tips;
  reading::Readings live;
  std::vector<reading::ChannelLive> readings;
  Outcome outcome;
  // The effects, catalogue, failures and controllers stand before the host because members are
  // built in this order and the host is made from them. It refers to these effects: what show
  // closes through it is seen here by the tests.
  plugins::Effects effects;
  const std::vector<plugins::PluginInfo> catalogue;
  const std::vector<std::string> failures;
  const plugins::Controllers controllers;
  const plugins::Host host{effects, catalogue, failures, controllers};
  // Off by default, in which case show gets a null pointer for the effects and skips the chain
  // block's reset.
  bool lend_effects = false;
  // The returned callback holds a pointer to this object and a copy of the selection. The object
  // must outlive it, and changes to the view between frames are picked up by the next draw.
  std::function<void()> on(Selection s) {
    return [this, s] {
      // Rebuilt on each frame from the channels in the view, with levels of zero, so a test that
      // swaps the channels needs no further care.
      readings.clear();
      for (const auto& r : v.channels) readings.push_back({false, 0, false, 0, r.key, {0.0f, 0.0f}, false});
      const frame::Frame f{{{400, 0}, {760, 600}}, v, readings, live, 5'000'000, ops, tips};
      // The outcome is replaced on each frame, while ops keeps growing. After a click the outcome
      // is thus that of the release frame.
      outcome = show(f, s, inspector, {renaming, error, lend_effects ? &host : nullptr});
    };
  }
};

TEST_F(Drawn, TheInspectorKeepsItsFoldForTheSameItemAndShowsGoneForMain) {
  Inspected in;
  view::View& v = in.v;
  Inspector& inspector = in.inspector;
  const std::vector<op::Op>& ops = in.ops;
  ChannelRow gtr = row("local·gtr");
  // A key other than the microphone's 7, so that the two channels have separate heard times.
  gtr.key = {8};
  v.channels = {row("local·mic"), gtr};
  v.mix_rows = {{"main"}};
  const auto draw = [&](const Selection& s) { return in.on(s); };
  const Selection first{Selection::Kind::channel, "local·mic"};
  frame({0, 0}, false, draw(first));
  ASSERT_TRUE(mark("more"));
  EXPECT_TRUE(mark("enabled"));
  EXPECT_TRUE(mark("remove"));
  // A channel in no mix says so.
  EXPECT_NE(marks.find("In no mix: nothing plays it."), std::string::npos);
  // The level is zero, yet the channel has an entry with the frame's time: the first sight of a
  // key counts as hearing it.
  EXPECT_EQ(inspector.heard.at(7), 5'000'000U);
  const kit::Point more = mark("more")->centre();
  click({more.x, more.y}, draw(first));
  EXPECT_TRUE(inspector.more_open);
  // The fold opens on the click, and this further frame shows its contents staying open for the
  // same item.
  frame({0, 0}, false, draw(first));
  EXPECT_TRUE(mark("nudge:1"));
  // The chain block's picker, unfolded slot and learn bars belong to the
  // item: another item starts with them closed.
  in.lend_effects = true;
  in.effects.picker_open = true;
  in.effects.expanded = "local·mic:1";
  in.effects.bars.emplace_back("local·mic:1");
  frame({0, 0}, false, draw(first));
  // The same selection again must not close the picker, even though the effects were lent just now
  // for the first time.
  EXPECT_TRUE(in.effects.picker_open);
  // Another name of the same kind is enough to count as a new item.
  frame({0, 0}, false, draw({Selection::Kind::channel, "local·gtr"}));
  EXPECT_FALSE(inspector.more_open);
  EXPECT_FALSE(in.effects.picker_open);
  EXPECT_EQ(in.effects.expanded, std::nullopt);
  EXPECT_TRUE(in.effects.bars.empty());
  // Main is present in mix_rows, so the Gone page comes from the name being turned away and not
  // from a failed lookup.
  frame({0, 0}, false, draw({Selection::Kind::audio_mix, "main"}));
  EXPECT_NE(marks.find("\"Gone\""), std::string::npos);
  EXPECT_FALSE(mark("close"));
  // Selecting and unfolding are matters of the panel alone and must not send an edit.
  EXPECT_TRUE(ops.empty());
}


// Setting the video is what sends the row to the video block and makes it eligible as a slot's
// input.
ChannelRow video_row(std::string id) {
  ChannelRow r = row(std::move(id), "cam", view::RowKind::video);
  r.video = view::VideoRow{};
  r.video->short_ = "camera:0";
  return r;
}

// Three slots read three of the four channels. The first slot cannot move up and the last cannot
// move down.
TEST_F(Drawn, AVideoMixsSlotsMoveOnlyWhereTheyCanAndSendTheWholeList) {
  Inspected in;
  in.v.channels = {video_row("local·a"), video_row("local·b"), video_row("local·c"), video_row("local·d")};
  zelmor_api::shaders::VideoMix stage{"Stage", {{"a", "local·a"}, {"b", "local·b"}, {"cam", "local·c"}}, {}, {}, {}};
  in.v.video_mixes = {stage};
  const auto draw = in.on({Selection::Kind::video_mix, "Stage"});
  // The second frame has the scroll bar the first one measured for.
  frame({0, 0}, false, draw);
  frame({0, 0}, false, draw);
  EXPECT_FALSE(mark("slot-up:0"));
  EXPECT_TRUE(mark("slot-down:0") && mark("slot-remove:0"));
  EXPECT_TRUE(mark("slot-up:2") && mark("slot-remove:2"));
  EXPECT_FALSE(mark("slot-down:2"));
  // The one channel no slot reads is offered; nothing shows the mix yet.
  EXPECT_TRUE(mark("+ d"));
  EXPECT_NE(marks.find("No output shows it yet"), std::string::npos);
  // Moving slot 1 down swaps it with slot 2, so a, b, cam becomes a, cam, b.
  const kit::Point down = mark("slot-down:1")->centre();
  click({down.x, down.y}, draw);
  // One click over three frames sends one op, and that op carries the complete new order rather
  // than the single move.
  ASSERT_EQ(in.ops.size(), 1u);
  const auto* sent = op::get_if<op::SetMixInputs>(&in.ops[0]);
  ASSERT_TRUE(sent);
  std::vector<std::string> order;
  for (const auto& spec : sent->inputs) order.push_back(std::get<zelmor_api::shaders::NamedInput>(spec).name);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "cam", "b"}));

  // The view is cut to one slot by hand. That slot is first and last at once, so neither arrow
  // remains, but it can still be removed.
  in.v.video_mixes[0].inputs.resize(1);
  frame({0, 0}, false, draw);
  EXPECT_FALSE(mark("slot-up:0") || mark("slot-down:0"));
  EXPECT_TRUE(mark("slot-remove:0"));
}

// The picture's id starts with "band" and not "local", so it belongs to another hub; its switch
// and the pill for the existing Stage mix must be missing.
TEST_F(Drawn, AnotherHubsPictureHasNoSwitchNorMixPillsAndAnOutputWithoutMixesOffersOne) {
  Inspected in;
  in.v.channels = {video_row("band·cam")};
  in.v.video_mixes = {{"Stage", {}, {}, {}, {}}};
  frame({0, 0}, false, in.on({Selection::Kind::channel, "band·cam"}));
  EXPECT_FALSE(mark("enabled"));
  EXPECT_FALSE(mark("video-mix:Stage"));
  EXPECT_NE(marks.find("Another zelmor"), std::string::npos);

  // A video output in a hub with no video mix makes one with it and focuses it.
  in.v.video_mixes.clear();
  in.v.video_outputs = {{"Projector", {}, {}, false, {}, false, true, {}, {}}};
  const auto draw = in.on({Selection::Kind::output, "Projector"});
  frame({0, 0}, false, draw);
  ASSERT_TRUE(mark("+ New video mix Projector"));
  EXPECT_NE(marks.find("black: no video mix"), std::string::npos);
  const kit::Point chip = mark("+ New video mix Projector")->centre();
  click({chip.x, chip.y}, draw);
  ASSERT_EQ(in.ops.size(), 1u);
  // The new mix takes the output's own name, and the output is named in the op so that the mix is
  // shown there from the start.
  EXPECT_EQ(op::get<op::NewVideoMix>(in.ops[0]), (op::NewVideoMix{"Projector", {}, "Projector"}));
  // The same frame that sends the op also asks the page to turn to the new mix by that name.
  EXPECT_EQ(in.outcome.focus_mix, "Projector");
}

}  // namespace
}  // namespace zelmor::gui::inspector
