/*
 * Checks how the add sheet is laid out and how it answers keys and clicks. Layout functions run on
 * a fake text measure, so widths can be worked out by hand. The Frame tests run ImGui without a
 * screen: each call draws one frame and returns its outcome, while ops gather in a pending list.
 * Clicks are aimed at places recorded when an earlier frame was drawn, so a frame has to be drawn
 * before a control can be clicked.
 */
#include "ovanti-zelmor/gui/sheets/add/sheet.hpp"

#include <gtest/gtest.h>

#include "ovanti-base/json.hpp"

#include "ovanti-zelmor/gui/sheets/add/tiles.hpp"
#include "ovanti-zelmor/gui/widgets/kit/state.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

namespace zelmor::gui::add::sheet {
namespace {

using V = Channels::Variant;

// Ten points a character: widths the test can count.
float tens(std::string_view text) {
  return 10.0F * static_cast<float>(text.size());
}

std::vector<std::vector<std::string>> words_of(const std::vector<std::vector<Pill>>& lines) {
  std::vector<std::vector<std::string>> out;
  for (const auto& l : lines) {
    out.emplace_back();
    for (const auto& p : l) out.back().push_back(p.words);
  }
  return out;
}

TEST(ChannelLines, ARunMovesToTheNextLineWholeWhenItFitsThere) {
  // Pairs 36 + 26 wide, singles 10 + 26: the singles do not fit after the
  // pair but fit as a run on a line of their own.
  const std::vector<Channels> choices{{V::Pair, 1}, {V::One, 1}, {V::One, 2}, {V::One, 3}};
  // tens measures bytes, and the dash takes three in UTF-8, so "1–2 stereo" is 12 bytes or 120
  // points before padding. At 110 the three singles of 36 come to 108 before any gap, so the third
  // drops to a new line.
  EXPECT_EQ(words_of(channel_lines(choices, 200, tens)),
            (std::vector<std::vector<std::string>>{{"1–2 stereo"}, {"1", "2", "3"}}));
  // A run wider than the line wraps pill by pill where it starts.
  EXPECT_EQ(words_of(channel_lines(choices, 110, tens)),
            (std::vector<std::vector<std::string>>{{"1–2 stereo"}, {"1", "2"}, {"3"}}));
}

TEST(AppLines, ChipsWrapAndTheHubIsLeftOut) {
  std::vector<zelmor_api::state::AppInfo> apps(4);
  apps[0].name = "aaaa";
  apps[1].name = "self";
  apps[1].this_ = true;
  apps[2].name = "bbbb";
  apps[3].name = "a-name-wider-than-all";
  // A chip is its text plus 40 points: two of 80 share a line of 170, and the 21-letter name makes
  // 250. That is wider than the line, so it gets one of its own at full width.
  const auto lines = app_lines(apps, 170, tens);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].size(), 2U);
  EXPECT_EQ(lines[0][1].first.name, "bbbb");
  EXPECT_EQ(lines[1][0].second, 250.0F);
}

// Frames of the sheet with `key` held down (-1: none).
struct Frames {
  kit::testing::Headless headless{ImVec2(1200, 800)};
  view::View view;
  std::vector<op::Op> pending;

  // Lets go of all keys first, so a key is down only in a frame that passes it. The mouse is
  // alike: without a position the button goes up but the pointer stays, so a click is a frame with
  // one, then a frame without. pending keeps growing from frame to frame until a test clears it.
  Outcome frame(AddSheet& sheet, int key = -1, std::optional<ImVec2> pressed = std::nullopt) {
    ImGuiIO& io = ImGui::GetIO();
    for (bool& down : io.KeysDown) down = false;
    if (key >= 0) io.KeysDown[key] = true;
    if (pressed) io.MousePos = *pressed;
    io.MouseDown[0] = pressed.has_value();
    ImGui::NewFrame();
    ImGui::Begin("page");
    const Outcome out = ui(sheet, {{0, 0}, {1200, 800}}, view, 0, pending);
    ImGui::End();
    ImGui::EndFrame();
    return out;
  }
};

TEST(Frame, EnterWithNothingPickedAddsNothingAndEscapeCloses) {
  Frames f;
  auto sheet = AddSheet::open(Side::inputs, AddKind::AudioDevice).first;
  EXPECT_EQ(f.frame(sheet).kind, Outcome::Kind::Stay);
  // 257 is Enter and 256 Escape, as the constants in a later test spell out.
  EXPECT_EQ(f.frame(sheet, 257).kind, Outcome::Kind::Stay);
  EXPECT_TRUE(f.pending.empty());
  EXPECT_EQ(f.frame(sheet).kind, Outcome::Kind::Stay);
  EXPECT_EQ(f.frame(sheet, 256).kind, Outcome::Kind::Close);
}

// The kinds NDI serves show the missing runtime's notice under their
// description; "Check again" asks for the runtime and the kind's list.
TEST(Frame, TheNdiKindsSayTheRuntimeIsMissingAndCheckAgainAsksAgain) {
  Frames f;
  kit::marks::end_frame(false);
  // Finds the button by its mark and returns its middle: rect holds left, top, right and bottom,
  // so opposite edges are averaged. Nothing is returned when the button was not drawn, which the
  // installed case relies on.
  const auto check = [&]() -> std::optional<ImVec2> {
    const auto line = nlohmann::json::parse(kit::marks::line());
    for (const auto& m : line["inspector-marks"])
      if (m["id"] == "add-ndi:Check again") {
        const auto r = m["rect"];
        return ImVec2((r[0].get<float>() + r[2].get<float>()) / 2, (r[1].get<float>() + r[3].get<float>()) / 2);
      }
    return std::nullopt;
  };
  for (const AddKind kind : {AddKind::NdiAudio, AddKind::Video, AddKind::VideoOut}) {
    auto sheet = AddSheet::open(side_of(kind), kind).first;
    sheet.lists.ndi = zelmor_api::video::NdiRuntime{"missing", "NDI isn't installed.", std::nullopt, std::nullopt};
    f.frame(sheet);
    const auto at = check();
    ASSERT_TRUE(at) << label(kind);
    // Cleared so that only ops from the click are counted: one for the runtime, and a second where
    // the kind has a list to fetch.
    f.pending.clear();
    f.frame(sheet, -1, *at);
    f.frame(sheet);
    ASSERT_FALSE(f.pending.empty()) << label(kind);
    EXPECT_TRUE(op::holds<op::NdiRuntime>(f.pending.front())) << label(kind);
    EXPECT_EQ(f.pending.size() == 2, list_op(kind).has_value()) << label(kind);
    kit::marks::end_frame(false);
  }
  // Installed: no notice.
  auto sheet = AddSheet::open(Side::inputs, AddKind::NdiAudio).first;
  sheet.lists.ndi = zelmor_api::video::NdiRuntime{"installed", "", std::nullopt, std::nullopt};
  f.frame(sheet);
  EXPECT_FALSE(check());
  kit::marks::end_frame(false);
}

TEST(SharePreview, IsExactlyWhatGoesOutWithTheTitleCleaned) {
  // Outer spaces are trimmed and the newline with its tab becomes one space. The whole text is
  // compared, so a change in key order, indent or version number fails here.
  EXPECT_EQ(share_preview("zelmor-overlay:3:abc", "  Friday\n\tjam  ", "s1"),
            "{\n"
            "  \"link\": \"zelmor-overlay:3:abc\",\n"
            "  \"product\": \"zelmor\",\n"
            "  \"session\": \"s1\",\n"
            "  \"title\": \"Friday jam\",\n"
            "  \"version\": \"1.2.2\"\n"
            "}");
}

TEST(Frame, EnterAddsNothingWhileTheQuestionOrTheCardIsOpen) {
  constexpr int kEnter = 257, kEscape = 256;
  Frames f;
  zelmor_api::state::TakeInfo take;
  take.name = "take-1";
  f.view.take_list = {take};
  auto sheet = AddSheet::open(Side::inputs, AddKind::RecordedTake).first;
  sheet.pick("take-1");
  // A take is picked, so Enter would replay it if this question were not open.
  sheet.delete_take = {{"take-1", "one"}};
  EXPECT_EQ(f.frame(sheet, kEnter).kind, Outcome::Kind::Stay);
  EXPECT_TRUE(f.pending.empty());
  // Escape closes the question, not the sheet; then Enter replays.
  EXPECT_EQ(f.frame(sheet, kEscape).kind, Outcome::Kind::Stay);
  EXPECT_EQ(sheet.delete_take, std::nullopt);
  f.frame(sheet);
  EXPECT_EQ(f.frame(sheet, kEnter).kind, Outcome::Kind::Add);

  auto mesh = AddSheet::open(Side::inputs, AddKind::Mesh).first;
  mesh.pick("join");
  mesh.ticket = "zelmor-overlay:3:abc";
  // With a ticket in place Enter would join. The open card, which is what a set share_title means,
  // has to hold it back and keep its title.
  mesh.invite = Invite{true, "zelmor-overlay:3:abc"};
  mesh.session = "s1";
  mesh.share_title = "a jam";
  EXPECT_EQ(f.frame(mesh, kEnter).kind, Outcome::Kind::Stay);
  EXPECT_EQ(mesh.share_title, std::optional<std::string>("a jam"));
  const auto named = [&](std::string_view name) {
    return std::ranges::any_of(mesh.rects.named, [&](const auto& n) { return n.first == name; });
  };
  EXPECT_TRUE(named("discord:title") && named("discord:send") && named("discord:cancel"));
  // Without a session the card closes at once.
  mesh.session.reset();
  f.frame(mesh);
  EXPECT_EQ(mesh.share_title, std::nullopt);
}

TEST(Frame, TheTakeBeingRecordedCannotBeDeletedOrReplayed) {
  Frames f;
  zelmor_api::state::TakeInfo take;
  take.name = "take-1";
  f.view.take_list = {take};
  f.view.recording.on = true;
  f.view.recording.take = "take-1";
  auto sheet = AddSheet::open(Side::inputs, AddKind::RecordedTake).first;
  sheet.pick("take-1");
  const auto c = *sheet.picked_candidate(f.view);
  // ItsAudio is the line that goes while this take is being recorded. It returns once recording.on
  // is false, although recording.take still names the take.
  EXPECT_EQ(opts(sheet, c, f.view), (std::vector<OptLine>{OptLine::ShownAs, OptLine::TheTake}));
  f.view.recording.on = false;
  EXPECT_EQ(opts(sheet, c, f.view), (std::vector<OptLine>{OptLine::ItsAudio, OptLine::ShownAs, OptLine::TheTake}));
}

TEST(Frame, AGoneHubsRowForgetsOrRevokesItAndASessionsRowEndsIt) {
  Frames f;
  f.view.mesh.gone = {zelmor_api::mesh::MeshGone{"hub-3", "drums", 0}};
  f.view.mesh.sessions = {{"s1", 0}};
  auto sheet = AddSheet::open(Side::inputs, AddKind::Mesh).first;
  // A click: pressed over the control for a frame, let go the next.
  // The picked row scrolls into view on its first frame: looked at after.
  const auto click = [&](std::string_view name) {
    f.frame(sheet);
    f.frame(sheet);
    const auto it = std::ranges::find_if(sheet.rects.named, [&](const auto& n) { return n.first == name; });
    // A failed assertion here leaves only the lambda, before the iterator is used; the test itself
    // goes on.
    ASSERT_NE(it, sheet.rects.named.end()) << name;
    const kit::Point c = it->second.centre();
    f.frame(sheet, -1, ImVec2(c.x, c.y));
    f.frame(sheet, -1, ImVec2(c.x, c.y));
    f.frame(sheet);
  };
  // The three clicks share one pending list, so the comparison at the end also fixes their order.
  // Hub, session and mesh in the ops come from the row ids.
  sheet.pick("gone:default:hub-3");
  click("forget");
  click("revoke-gone");
  sheet.pick("session:default:s1");
  click("end");
  EXPECT_EQ(f.pending, (std::vector<op::Op>{op::Op{op::MeshForget{"hub-3", "default"}},
                                            op::Op{op::MeshRevoke{"hub-3", "default"}},
                                            op::Op{op::MeshEnd{"s1", "default"}}}));
}

TEST(Opts, MeshRowsShowTheirLinesAsTheMeshesAndTheLinkStand) {
  view::View view;
  auto sheet = AddSheet::open(Side::inputs, AddKind::Mesh).first;
  // View and sheet are captured by reference, so each call sees the changes made to them in
  // between.
  const auto lines = [&](std::string id) { return opts(sheet, Candidate(id, kind::Kind::Network, "", ""), view); };
  using L = OptLine;
  EXPECT_EQ(lines("invite"), (std::vector<L>{L::Link}));
  EXPECT_EQ(lines("join"), (std::vector<L>{L::Link, L::MeshOffNote}));
  EXPECT_EQ(lines("session:default:s1"), (std::vector<L>{L::ItsTicket}));
  EXPECT_EQ(lines("barred:default:h"), (std::vector<L>{L::LetItIn}));
  EXPECT_EQ(lines("gone:default:h"), (std::vector<L>{L::ItsRow}));
  EXPECT_EQ(lines("joined:default:h:s"), (std::vector<L>{}));
  // Two meshes, the default one in the clear, a link to share.
  view.mesh_enabled = true;
  view.mesh.meshes = {"default", "band"};
  view.mesh.transport = "overlay";
  // The Discord line needs more than the account: here a link, a session and the state "linked"
  // are all set. Making the state "unavailable" takes away that line alone.
  sheet.invite = Invite{true, "zelmor-overlay:3:abc"};
  sheet.session = "s1";
  sheet.discord = zelmor_api::discord::DiscordLink{};
  sheet.discord->state = "linked";
  EXPECT_EQ(lines("invite"), (std::vector<L>{L::Link, L::Mesh, L::Discord, L::OverlayNote}));
  EXPECT_EQ(lines("join"), (std::vector<L>{L::Link, L::Mesh, L::OverlayNote}));
  // No Discord service: no sharing.
  sheet.discord->state = "unavailable";
  EXPECT_EQ(lines("invite"), (std::vector<L>{L::Link, L::Mesh, L::OverlayNote}));
}

TEST(Tiles, TwoColumnsOfTilesAndMoreKindsOpensAnotherMachine) {
  // Two tiles of 100 and the gap of 10 fill 210 of the 270 points, leaving 60 around them.
  EXPECT_EQ(tiles::tile_width(270), 100.0F);
  EXPECT_EQ((tiles::Clicked{std::nullopt, true}).opens(), AddKind::NetworkIn);
  EXPECT_EQ((tiles::Clicked{AddKind::MidiIn, false}).opens(), AddKind::MidiIn);
  kit::testing::Headless headless(ImVec2(800, 800));
  std::vector<std::pair<AddKind, kit::Rect>> places;
  ImGui::NewFrame();
  ImGui::Begin("page");
  ImGui::SetCursorScreenPos({0, 0});
  EXPECT_EQ(tiles::first_run(270, &places), std::nullopt);
  ImGui::End();
  ImGui::EndFrame();
  // Places come in drawing order, row by row: 0 and 1 share the first row, and 2 starts the
  // second.
  ASSERT_EQ(places.size(), 4U);
  EXPECT_EQ(places[0].first, AddKind::AudioDevice);
  EXPECT_EQ(places[2].first, AddKind::MidiIn);
  EXPECT_EQ(places[0].second.width(), 100.0F);
  // Ten points between the columns; the second row 80 below the first.
  EXPECT_EQ(places[1].second.min.x - places[0].second.max.x, 10.0F);
  EXPECT_EQ(places[2].second.min.y - places[0].second.min.y, 80.0F);
  // Labels go by whole words: a narrow block keeps "Controller" in one piece.
  for (const float width : {270.0F, 210.0F}) {
    ImGui::NewFrame();
    ImGui::Begin("page");
    ImGui::SetCursorScreenPos({0, 0});
    // Emptied for each width, or the labels of the first round would satisfy the second.
    kit::detail::here().texts.clear();
    tiles::first_run(width, nullptr);
    ImGui::End();
    ImGui::EndFrame();
    std::vector<std::string> texts;
    for (const auto& t : kit::detail::here().texts) texts.push_back(t.name);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Controller"), texts.end()) << width;
  }
}

}  // namespace
}  // namespace zelmor::gui::add::sheet
