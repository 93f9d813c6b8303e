/*
 * Checks the main page at two levels. The plain tests call the page's methods and helpers directly
 * and compare state, words and queued ops. The Frames tests draw whole frames in a headless
 * toolkit context, inject keys, and look at the page's state, the ops in `pending` and the marks
 * recorded while drawing. State carries over between the steps of a test, so their order matters:
 * many steps rely on the selection, the flags or the ops the one before left behind.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-base/json.hpp"
#include "ovanti-zelmor/gui/main_page/page/page.hpp"
#include "ovanti-zelmor/gui/main_page/page/set_aside.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::page {
namespace {

namespace za = zelmor_api;
using view::ChannelRow;
using view::View;

// Rows built without a key share key 0. A test that matches readings to rows has to pass distinct
// ones.
ChannelRow row(std::string id, std::string source, view::RowKind kind = view::RowKind::audio, std::uint32_t key = 0) {
  ChannelRow r;
  r.id = std::move(id);
  r.source = std::move(source);
  r.kind = kind;
  r.key = {key};
  return r;
}
// Signals as the kind and "osc" as the source make a row that osc_input_row() accepts, which the
// Shown tests depend on.
ChannelRow osc(std::string id, std::uint32_t key = 0) { return row(std::move(id), "osc", view::RowKind::signals, key); }

// Fills in the channel names alone, so follow() sees no change among the other kinds of thing.
rename::Names names(std::vector<std::string> channels) {
  rename::Names n;
  n.channels = std::move(channels);
  return n;
}

TEST(Follow, ARenameMovesTheSelectionOnlyWhenTheListKeptItsLengthAndTheNameIsNew) {
  struct Case {
    std::vector<std::string> before, after;
    std::string expected;
  };
  // With both names still there, a new order is no rename. In the third case "mic" is gone,
  // "voice" is new and the length is still 2, so the selection moves. In the fourth a third name
  // has come as well, and the old selection is kept rather than guessed at.
  const std::vector<Case> cases{
      {{"mic", "gtr"}, {"mic", "gtr"}, "mic"},
      {{"mic", "gtr"}, {"gtr", "mic"}, "mic"},
      {{"mic", "gtr"}, {"voice", "gtr"}, "voice"},
      {{"mic", "gtr"}, {"voice", "gtr", "keys"}, "mic"},
  };
  for (const auto& c : cases) {
    TunerPage page;
    page.selected_input = "mic";
    // The selection and the inspector's focus hold the name separately, so both have to follow a
    // rename.
    page.inspector.focus = {Inspector::Kind::input, "mic"};
    page.follow(names(c.before), names(c.after));
    EXPECT_EQ(page.selected_input, c.expected) << c.after.size();
    EXPECT_EQ(page.inspector.focus.name, c.expected);
  }
  // Unchanged lists leave even a selection of a missing thing alone.
  TunerPage page;
  // An output is used here because "gone" is in neither list: follow() is not where a vanished
  // selection gets cleared.
  page.selected_output = "gone";
  page.follow(names({"a"}), names({"a"}));
  EXPECT_EQ(page.selected_output, "gone");
}

TEST(AddSheet, OpensTogglesOnItsSideAndClosesOnceAdded) {
  TunerPage page;
  std::vector<op::Op> ops;
  // Opening the sheet into a mix also queues the request for the list of apps, as the check of
  // `ops` shows.
  page.open_add_into("drums", ops);
  ASSERT_TRUE(page.sheet);
  EXPECT_EQ(page.sheet->kind, add::AddKind::AppSound);
  EXPECT_EQ(page.sheet->into_mix, "drums");
  EXPECT_EQ(ops.front(), op::Op{op::ListApps{}});
  // Asking for the other side while the sheet is open switches its kind. The same call again, now
  // on the side already showing, closes it.
  page.open_add(add::Side::outputs, std::nullopt, ops);
  EXPECT_EQ(page.sheet->kind, add::AddKind::AudioOut);
  page.open_add(add::Side::outputs, std::nullopt, ops);
  EXPECT_FALSE(page.sheet);
  page.open_add(add::Side::inputs, add::AddKind::OscIn, ops);
  // The new input becomes both the selection and the inspector's focus, so its settings are at
  // hand straight away.
  page.added({add::Focus::Kind::Input, "local\u00b7osc-9100"});
  EXPECT_FALSE(page.sheet);
  EXPECT_EQ(page.selected_input, "local\u00b7osc-9100");
  EXPECT_EQ(page.inspector.focus, (Inspector::Focus{Inspector::Kind::input, "local\u00b7osc-9100"}));
}

// Three presses, each undoing one thing: the armed learn, then the add sheet's turn, then the
// selection. The selection is checked after every press to show which one clears it.
TEST(Escape, ALearnStopsFirstTheAddSheetKeepsTheSelectionThenItClears) {
  TunerPage page;
  page.selected_input = "mic";
  page.inspector.focus = {Inspector::Kind::input, "mic"};
  page.effects.bars.emplace_back("comp").armed = true;
  page.escape();
  EXPECT_EQ(page.selected_input, "mic");
  EXPECT_FALSE(page.effects.bars.front().armed);
  // The sheet stays in place after this press as far as the test is concerned, so it is reset by
  // hand before the last one.
  page.sheet.emplace();
  page.escape();
  EXPECT_EQ(page.selected_input, "mic");
  page.sheet.reset();
  page.escape();
  EXPECT_EQ(page.selected_input, std::nullopt);
  EXPECT_EQ(page.inspector.focus.kind, Inspector::Kind::none);
}

TEST(Chosen, DeletesWhatIsSelectedWhileItExistsAndSaysWhyWhatMayNotGoStays) {
  View view;
  view.channels = {row("mic", "in:1"), row("tap", "app:x")};
  // A filled `not_removable` marks the row as one that may not go, and its text is handed back as
  // the refusal.
  view.channels[1].not_removable = "the app's own";
  view::DestRow dest;
  dest.name = "room";
  view.dests = {dest};
  TunerPage page;
  page.selected_input = "mic";
  ASSERT_TRUE(page.chosen(view));
  EXPECT_EQ(page.chosen(view)->op, op::Op{op::RemoveInput{"mic"}});
  // With the takes list open nothing is chosen although "mic" is still selected, so a delete can't
  // hit a selection hidden behind the list.
  page.takes.open = true;
  EXPECT_FALSE(page.chosen(view));
  page.takes.open = false;
  // One that may not go says why, and deletes nothing.
  page.selected_input = "tap";
  ASSERT_TRUE(page.chosen(view));
  EXPECT_EQ(page.chosen(view)->op, std::nullopt);
  EXPECT_EQ(page.chosen(view)->refusal, "the app's own");
  // A selection whose row has left the view gives no choice at all, not a refusal.
  page.selected_input = "vanished";
  EXPECT_FALSE(page.chosen(view));
  page.selected_input.reset();
  page.selected_output = "room";
  EXPECT_EQ(page.chosen(view)->op, op::Op{op::RemoveDestination{"room"}});
}

TEST(SelectInput, ASecondClickLetsGoButTheAlignTabStillFollowsAndAPictureAsksForSources) {
  TunerPage page;
  std::vector<op::Op> pending;
  auto cam = row("local·cam", "cam", view::RowKind::video, 7);
  // Having a video row is what sets this input apart from the others: selecting it queues a
  // request for the video sources.
  cam.video = view::VideoRow{};
  page.takes.open = true;
  page.select_output("main");
  EXPECT_EQ(page.selected_output, "main");
  // Selecting an input lets go of the output and closes the takes list, so the side panel has one
  // subject at a time.
  page.select_input(cam, &pending);
  EXPECT_EQ(page.selected_input, "local·cam");
  EXPECT_EQ(page.selected_output, std::nullopt);
  EXPECT_FALSE(page.takes.open);
  EXPECT_EQ(pending, std::vector<op::Op>{op::ListVideoSources{}});
  // Cleared so that the next click has to set it again. That click drops the selection yet still
  // hands the row's key on, and `pending` stays at one op because letting go asks for no sources.
  page.selected_key.reset();
  page.select_input(cam, &pending);
  EXPECT_EQ(page.selected_input, std::nullopt);
  EXPECT_EQ(page.inspector.focus, Inspector::Focus{});
  EXPECT_EQ(page.selected_key, cam.key);
  EXPECT_EQ(pending.size(), 1u);
  page.select_output("main");
  page.select_output("main");
  EXPECT_EQ(page.selected_output, std::nullopt);
}

TEST(StartRename, ANewRenameDropsTheOpenOneWithoutAnEdit) {
  TunerPage page;
  page.start_rename(rename::target::Input{"mic"}, "mic", 0);
  // Making a mix selects it and starts renaming it, which replaces the open rename of "mic". The
  // empty `page.ops` at the end shows that the dropped rename queued no edit.
  page.made_mix("drums");
  ASSERT_TRUE(page.inspector.renaming);
  EXPECT_TRUE(page.inspector.renaming->is(rename::target::Mix{"drums"}, 1));
  EXPECT_EQ(page.inspector.renaming->text, "drums");
  // `text` and `was` start out equal, so a rename left as it is has nothing to change.
  EXPECT_EQ(page.inspector.renaming->was, "drums");
  EXPECT_EQ(page.selected_mix, "drums");
  EXPECT_TRUE(page.ops.empty());
}

TEST(Words, TransportAndVideo) {
  // A default status has neither a tempo nor a peer. Setting one field at a time shows which words
  // each adds.
  za::state::LinkStatus link;
  EXPECT_EQ(transport(link), "no clock yet");
  link.bpm = 120;
  EXPECT_EQ(transport(link), "own beat · 120.0 BPM");
  // The session this hub started is a Link session too.
  link.mode = za::state::LinkMode::started;
  link.peers = 1;
  link.playing = true;
  EXPECT_EQ(transport(link), "Link · 1 peer · playing · 120.0 BPM");

  struct Case {
    float fps;
    std::optional<za::video::VideoState> state;
    bool own;
    std::string expected;
  };
  // The rate is rounded to whole frames: 29.97 and 29.5 both read 30, and 0.4 reads 0. Live adds
  // no word, nor does an absent state. Idle is appended, while opening replaces the size and rate
  // altogether.
  const std::vector<Case> cases{
      {29.97f, za::video::VideoState::live, false, "1920×1080 · 30 fps"},
      {29.5f, std::nullopt, false, "1920×1080 · 30 fps"},
      {0.4f, za::video::VideoState::idle, false, "1920×1080 · 0 fps · idle"},
      {30, za::video::VideoState::live, true, "1920×1080 · 30 fps · zelmor itself: a hall of mirrors"},
      {30, za::video::VideoState::opening, false, "opening"},
  };
  for (const auto& c : cases) {
    ChannelRow r = row("cam", "camera:0", view::RowKind::video);
    r.video.emplace();
    r.video->format = za::video::VideoFormat{1920, 1080, c.fps};
    r.video->state = c.state;
    r.video->own = c.own;
    EXPECT_EQ(video_words(r), c.expected);
  }
  // A missing permission is put into words from the permission's name and the row's status,
  // without any format being set.
  ChannelRow asks = row("cam", "camera:0", view::RowKind::video);
  asks.video.emplace();
  asks.video->state = za::video::VideoState::needs_permission;
  asks.video->permission = za::video::VideoPermission{"Camera", "privacy", ""};
  asks.status = "allow it in settings";
  EXPECT_EQ(video_words(asks), "needs Camera: allow it in settings");
  EXPECT_EQ(video_words(row("mic", "in:1")), "");
}

TEST(Shown, OscInputsThereAtFirstStayHiddenUntilActiveOrFailingAndLaterOnesShowAtOnce) {
  View view;
  // Distinct keys keep a reading for one row from counting for the other.
  view.channels = {osc("faders", 1), row("mic", "in:1", view::RowKind::audio, 2)};
  Shown shown;
  shown.see(view, {}, Tab::mix);
  EXPECT_FALSE(shown.row(view.channels[0]));
  EXPECT_TRUE(shown.row(view.channels[1]));
  // The one control row is a hidden OSC input and nothing is coming in, so the controls block is
  // not offered yet.
  EXPECT_FALSE(shown.controls);
  // This id was not there at the first see(), so it is listed without any reading, and being
  // revealed also switches the controls on.
  view.channels.push_back(osc("later", 3));
  shown.see(view, {}, Tab::mix);
  EXPECT_TRUE(shown.row(view.channels[2]));
  EXPECT_TRUE(shown.controls);

  Shown quiet;
  View first;
  first.channels = {osc("faders", 1)};
  quiet.see(first, {}, Tab::mix);
  // One reading with the row's key and a rate above 0 is enough to reveal an input that was there
  // from the start.
  std::vector<reading::ChannelLive> readings(1);
  readings[0].key = {1};
  readings[0].rate = 4;
  quiet.see(first, readings, Tab::mix);
  EXPECT_TRUE(quiet.row(first.channels[0]));
  // Once seen, it stays listed with nothing coming.
  quiet.see(first, {}, Tab::mix);
  EXPECT_TRUE(quiet.row(first.channels[0]));

  // A first view without inputs still fixes `initial`, as an empty set rather than an absent one.
  // Every OSC input after that counts as a later one, so row() accepts "new" although see() has
  // not met it.
  Shown empty;
  empty.see(View{}, {}, Tab::mix);
  EXPECT_EQ(empty.initial, std::set<std::string>{});
  EXPECT_TRUE(empty.row(osc("new")));
}

TEST(Shown, FlagsOnlySwitchOnAndTheOpenTabStaysOffered) {
  View view;
  // One unmuted audio row is enough for the align flag, the single take gives the takes flag, and
  // being on the vibes tab gives its own.
  view.channels = {row("mic", "in:1")};
  view.take_list = {za::state::TakeInfo{.name = "take-1"}};
  Shown shown;
  shown.see(view, {}, Tab::vibes);
  EXPECT_TRUE(shown.align);
  EXPECT_TRUE(shown.takes);
  EXPECT_TRUE(shown.vibes);
  EXPECT_FALSE(shown.video);
  // Both causes are taken away and the tab is changed, yet the flags have to stay on.
  view.channels[0].muted = true;
  view.take_list.clear();
  shown.see(view, {}, Tab::mix);
  EXPECT_TRUE(shown.align);
  EXPECT_TRUE(shown.takes);
  // Control has no flag and is open from the start. Messages follows the argument. Shaders stays
  // closed even with that argument true, since nothing switched its flag on.
  EXPECT_TRUE(shown.offers(Tab::control, false));
  EXPECT_FALSE(shown.offers(Tab::messages, false));
  EXPECT_FALSE(shown.offers(Tab::shaders, true));
}

TEST(HoldRow, StartsOneDragOnlyOnAKnownRow) {
  std::vector<Movable> movable{{"mic", {}, 0}, {"gtr", {}, 0}};
  std::optional<RowDrag> drag;
  const kit::Rect rect{{10, 20}, {110, 60}};
  // "mic" is listed in column 0, so the same key in column 1 finds no row: no rect is stored and
  // no drag begins.
  hold_row(movable, drag, {true, kit::Point{15, 30}}, 1, "mic", rect);
  EXPECT_EQ(movable[0].rect, kit::Rect{});
  EXPECT_FALSE(drag);
  // Without a drag starting, the row's rect is still recorded.
  hold_row(movable, drag, {false, std::nullopt}, 0, "gtr", rect);
  EXPECT_EQ(movable[1].rect, rect);
  EXPECT_FALSE(drag);
  // No pointer is given, so the grab falls back to the centre, (60, 40), less the corner at (10,
  // 20), which makes (50, 20).
  hold_row(movable, drag, {true, std::nullopt}, 0, "mic", rect);
  ASSERT_TRUE(drag);
  EXPECT_EQ(drag->key, "mic");
  EXPECT_EQ(drag->grab, (kit::Point{50, 20}));
  // A drag is already under way, so this second start leaves it with "mic".
  hold_row(movable, drag, {true, kit::Point{15, 30}}, 0, "gtr", rect);
  EXPECT_EQ(drag->key, "mic");
}

TEST(Takes, RowsPutTheRecordingFirstOnceAndTheTakesNewestFirst) {
  View view;
  view.take_list = {za::state::TakeInfo{.name = "a", .duration_ms = 61'900},
                    za::state::TakeInfo{.name = "b", .duration_ms = 3'600'000}};
  view.recording.on = true;
  view.recording.take = "b";
  // The recording starts after the `now` of the next call, so its length has to read 0:00 instead
  // of wrapping round to a huge one.
  view.recording.started_us = 5'000'000;
  auto all = rows(view, 1'000'000);
  // "b" is both being recorded and in the list of takes, yet it makes a single row.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[0].recording);
  EXPECT_EQ(all[0].take, "b");
  EXPECT_EQ(all[0].length, "0:00");
  // 61,900 ms is cut down to whole seconds, 1:01, and not rounded up.
  EXPECT_EQ(all[1].length, "1:01");
  view.recording.on = false;
  // With the recording off, "b" comes back as an ordinary take and leads as the newest. Its
  // 3,600,000 ms read 60:00, as minutes run on past the hour.
  all = rows(view, 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].take, "b");
  EXPECT_EQ(all[0].length, "60:00");
}

// The list's pills choose how a replay joins the live sound; a take of
// control signals only joins beside them whatever the pills say.
TEST(Takes, ThePillsChooseTheRouteOfAReplayButSignalsOnlyJoinBeside) {
  kit::testing::Headless ui{ImVec2(400, 300)};
  View view;
  view.take_list = {za::state::TakeInfo{.name = "cues", .duration_ms = 5'000, .signals_only = true},
                    za::state::TakeInfo{.name = "band", .duration_ms = 61'900}};
  TakesList list;
  kit::Tips tips;
  std::vector<op::Op> ops;
  nlohmann::json drawn;
  // The marks are read inside the frame, right after the list is drawn, so `drawn` describes what
  // that very call placed.
  const auto frame = [&](ImVec2 at, bool down) {
    ui.frame(at, down, [&] {
      list.list(view, 0, 10, 300, 20, 280, tips, ops);
      drawn = nlohmann::json::parse(kit::marks::line());
    });
  };
  // A first frame with the pointer outside the window finds out where the mark lies. Three more at
  // its centre bring the pointer over it, press and release, since an immediate-mode button needs
  // several frames to see a click.
  const auto click = [&](std::string_view id) {
    frame({-1, -1}, false);
    for (const auto& m : drawn["inspector-marks"])
      if (m["id"] == id) {
        const ImVec2 at{(m["rect"][0].get<float>() + m["rect"][2].get<float>()) / 2,
                        (m["rect"][1].get<float>() + m["rect"][3].get<float>()) / 2};
        frame(at, false);
        frame(at, true);
        frame(at, false);
        return;
      }
    // Reached when no mark has the id, so a control that was not drawn fails the test instead of
    // being passed over.
    ADD_FAILURE() << id << " is not drawn";
  };
  // This has to come before the replays, which read the route as it stands when they are clicked.
  click("takes-route:1");
  EXPECT_EQ(list.route, 1);
  // Newest first: band, then cues.
  click("takes-replay:0");
  click("takes-replay:1");
  ASSERT_EQ(ops.size(), 2u);
  // Both were clicked with swap chosen. "band" takes that route, while "cues" holds signals alone
  // and goes to mix.
  EXPECT_EQ(op::get<op::ReplayStart>(ops[0]), (op::ReplayStart{"band", za::state::AudioRoute::swap}));
  EXPECT_EQ(op::get<op::ReplayStart>(ops[1]), (op::ReplayStart{"cues", za::state::AudioRoute::mix}));
  click("takes-route:0");
  EXPECT_EQ(list.route, 0);
}

TEST(SetAside, WordsForOneAndTwoFiles) {
  using za::state::SetAside;
  // A `moved_to` that differs from `path` means the whole file was set aside, whereas `fixed` has
  // none and is marked repaired.
  SetAside moved{.path = "/h/.config/zelmor/config.toml", .moved_to = "/h/.config/zelmor/config.toml.bad"};
  SetAside fixed{.path = "/h/routing.toml", .repaired = true};
  EXPECT_EQ(set_aside::problem_words({}), std::nullopt);
  EXPECT_EQ(set_aside::problem_words({moved}), "Started with defaults: config.toml set aside");
  EXPECT_EQ(set_aside::problem_words({moved, moved}), "Started with defaults: 2 files set aside");
  EXPECT_EQ(set_aside::problem_words({fixed}), "Repaired as it started: routing.toml");
  EXPECT_EQ(set_aside::problem_words({fixed, fixed}), "Repaired as it started: 2 files");
  EXPECT_EQ(set_aside::words({fixed, fixed}).title, "zelmor repaired its files as it started");
  // One file set aside outweighs the repaired one in the title, even when the repaired one comes
  // first.
  EXPECT_EQ(set_aside::words({fixed, moved}).title, "zelmor started with defaults");
  EXPECT_EQ(set_aside::words({}).title, "zelmor ignored keys it doesn't read");
  // An entry left out: its file runs the rest and stays where it was, and
  // nothing started from defaults.
  SetAside left{.path = "/h/inputs/default.toml", .moved_to = "/h/inputs/default.toml"};
  EXPECT_EQ(set_aside::words({left}).title, "zelmor left out what it couldn't read");
  EXPECT_EQ(set_aside::words({left, fixed}).title, "zelmor left out what it couldn't read");
  EXPECT_EQ(set_aside::words({left, moved}).title, "zelmor started with defaults");
  EXPECT_EQ(set_aside::problem_words({left}), "Left out an entry it couldn't read: default.toml");
  // Two records with the same path are two entries of one file, so the file can still be named.
  // With a second path, as below, the files are counted instead, and a repaired one is not among
  // them.
  EXPECT_EQ(set_aside::problem_words({left, left}), "Left out 2 entries it couldn't read: default.toml");
  SetAside other{.path = "/h/outputs/default.toml", .moved_to = "/h/outputs/default.toml"};
  EXPECT_EQ(set_aside::problem_words({left, other, fixed}), "Left out 2 entries it couldn't read in 2 files");
  // Here too the file set aside wins: the entry left out is not mentioned.
  EXPECT_EQ(set_aside::problem_words({left, moved}), "Started with defaults: config.toml set aside");
  EXPECT_TRUE(set_aside::set_aside_row(left).left_out);
  EXPECT_FALSE(set_aside::set_aside_row(moved).left_out);
  // A record without a path is worded as a shipped file, and the count of keys picks the singular
  // or the plural.
  EXPECT_EQ(zelmor::gui::set_aside::ignored_lines({{.path = "", .keys = {"x"}}, {.path = "/a/b.toml", .keys = {"x", "y"}}}),
            (std::vector<std::string>{"a shipped file: 1 key ignored", "b.toml: 2 keys ignored"}));

  SetAside many = fixed;
  // Twenty lines are more than the eight allowed: seven are kept, 0 to 6, and the eighth is the
  // ellipsis. The height adds 16 for each of the eight lines, 106 + 128 = 234.
  for (int i = 0; i < 20; ++i) many.dropped.push_back("[[table]] " + std::to_string(i));
  const auto row = set_aside::set_aside_row(many);
  ASSERT_EQ(row.dropped.size(), 8u);
  EXPECT_EQ(row.dropped[6], "[[table]] 6");
  EXPECT_EQ(row.dropped[7], "…");
  EXPECT_EQ(set_aside::row_height(row), 106 + 8 * 16);
}

TEST(SetAside, HomeBecomesATildeOnlyAtAPathBoundary) {
  const char* kept = std::getenv("HOME");
  // Copied because the calls to setenv below may invalidate the pointer getenv returned.
  const std::string was = kept ? kept : "";
  struct Case {
    const char* home;
    std::string path, expected;
  };
  // "/home/alice" begins with "/home/al" but does not end at a boundary there, so it stays whole.
  // A slash at the end of the home folder makes no difference, and an empty or unset one shortens
  // nothing.
  const std::vector<Case> cases{
      {"/home/al", "/home/al/x.toml", "~/x.toml"},
      {"/home/al", "/home/alice/x", "/home/alice/x"},
      {"/home/al/", "/home/al/x", "~/x"},
      {"/home/al", "/etc/zelmor.toml", "/etc/zelmor.toml"},
      {"", "/home/al/x", "/home/al/x"},
      {nullptr, "/home/al/x", "/home/al/x"},
  };
  for (const auto& c : cases) {
    if (c.home) setenv("HOME", c.home, 1);
    else unsetenv("HOME");
    EXPECT_EQ(set_aside::shorter(c.path), c.expected) << (c.home ? c.home : "unset");
  }
  // If HOME was unset to begin with, nothing needs restoring, because the last case leaves it
  // unset.
  if (kept) setenv("HOME", was.c_str(), 1);
  EXPECT_EQ(set_aside::file_name("/a/b/c.toml"), "c.toml");
  // Nothing follows the slash, so the path itself is returned rather than an empty name.
  EXPECT_EQ(set_aside::file_name("/"), "/");
}

// The page drawn in a toolkit context of its own, keys injected.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    headless_.emplace(ImVec2(800, 600));
  }
  void TearDown() override {
    headless_.reset();
  }
  // One frame with `keys` held down (GLFW codes) and Ctrl as `ctrl`; the
  // next frame lets them go.
  void frame(std::vector<int> keys = {}, bool ctrl = false, float width = 800) {
    ImGuiIO& io = ImGui::GetIO();
    // The keys go straight into the toolkit's state before NewFrame, which is where it works out
    // what has just been pressed.
    for (int k : keys) io.KeysDown[k] = true;
    io.KeyCtrl = ctrl;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(width, 600));
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    const frame::Frame f{{{0, 0}, {width, 600}}, view, {}, live, 1'000'000, pending, page.tips};
    page.ui(f);
    ImGui::End();
    ImGui::Render();
    // The marks are taken after the page has drawn and before end_frame closes the frame's record,
    // so `marks` holds the latest frame's line until the next call.
    marks = kit::marks::line();
    kit::marks::end_frame(false);
    for (int k : keys) io.KeysDown[k] = false;
    io.KeyCtrl = false;
    // An empty frame with the keys up. Without it, a key passed to two calls in a row would look
    // held down instead of pressed twice.
    ImGui::NewFrame();
    ImGui::EndFrame();
  }
  // Optional so that SetUp can build the toolkit context and TearDown can take it down around each
  // test.
  std::optional<zelmor::gui::kit::testing::Headless> headless_;
  View view;
  reading::Readings live;
  // Nothing empties this between frames, so a test sees the ops of all its frames together unless
  // it clears them.
  std::vector<op::Op> pending;
  TunerPage page;
  std::string marks;
};

constexpr int kEscape = 256, kDelete = 261;
// The codes of the digit keys equal their ASCII characters, so digit(3) is 51.
int digit(int n) { return '0' + n; }

TEST_F(Frames, TabKeysChooseOnlyOfferedTabsAndStopAtTheFirstPressed) {
  frame({digit(3)}, true);
  EXPECT_EQ(page.tab, Tab::control);
  frame({digit(2), digit(3)}, true);
  page.tab = Tab::mix;
  // With 2 and 3 down together the page stays on Mix instead of going to Control, so the second
  // key is not acted on.
  frame({digit(2), digit(3)}, true);
  EXPECT_EQ(page.tab, Tab::mix);
  // The same key is tried with the setting off and then on: a tab that is not offered can't be
  // reached by its key.
  frame({digit(6)}, true);
  EXPECT_EQ(page.tab, Tab::mix);
  view.messages_tab = true;
  frame({digit(6)}, true);
  EXPECT_EQ(page.tab, Tab::messages);
  // Without Ctrl a digit is no tab key, so the page stays where it is.
  frame({digit(3)}, false);
  EXPECT_EQ(page.tab, Tab::messages);
}

TEST_F(Frames, EscapeTakesOneStepAPressAndLeavesTheSelectionUnderACover) {
  view.channels = {row("mic", "mic")};
  page.selected_input = "mic";
  page.start_rename(rename::target::Input{"mic"}, "mic", 0);
  page.takes.open = true;
  // The open rename takes the first press to itself, leaving the selection and the takes list for
  // a later one.
  frame({kEscape});
  EXPECT_FALSE(page.inspector.renaming);
  EXPECT_EQ(page.selected_input, "mic");
  EXPECT_TRUE(page.takes.open);
  // While the page is covered the key is not its own, so nothing changes.
  page.covered = true;
  frame({kEscape});
  EXPECT_EQ(page.selected_input, "mic");
  page.covered = false;
  // With no rename and no cover left, one press both clears the selection and closes the takes
  // list.
  frame({kEscape});
  EXPECT_EQ(page.selected_input, std::nullopt);
  EXPECT_FALSE(page.takes.open);
}

TEST_F(Frames, TheSidePanelShowsTheSelectionAndClosesWhenItGoes) {
  // The display has to be as wide as the width given to frame(), since the fixture starts out at
  // 800.
  ImGui::GetIO().DisplaySize = ImVec2(1224, 600);
  // The empty view's first-run asks went out before.
  page.first_run.asked_output_devices = page.first_run.asked_ndi_runtime = true;
  view.channels = {row("local·mic", "mic")};
  page.select_input(view.channels[0]);
  frame({}, false, 1224);
  EXPECT_NE(marks.find(R"("close")"), std::string::npos) << marks;
  EXPECT_NE(marks.find(R"("slot-edge")"), std::string::npos) << marks;
  // The selected input leaves the view without a click, and the next frame has to drop both the
  // selection and the panel.
  view.channels.clear();
  frame({}, false, 1224);
  EXPECT_EQ(page.selected_input, std::nullopt);
  EXPECT_EQ(marks.find(R"("close")"), std::string::npos) << marks;
  EXPECT_TRUE(pending.empty());
}

TEST(SidePanel, ItsWidthIsTheChosenOneWithinItsBoundsAndAMidiInputWidensIt) {
  struct Case {
    float tab;
    std::optional<float> chosen;
    bool midi;
    float width;
  };
  // The columns are the tab's width, the chosen width, whether it is a MIDI input, and the result.
  // A chosen 900 is held to 424 on a 1224 tab and to 600 on a 1600 one, and a chosen 100 is raised
  // to 300.
  for (const auto& c : std::vector<Case>{{1224, std::nullopt, false, 340}, {1224, 900, false, 424},
                                         {1600, 900, false, 600}, {1000, 100, false, 300},
                                         {1600, std::nullopt, true, 700}, {1000, std::nullopt, true, 600}}) {
    TunerPage page;
    View view;
    view.channels = {c.midi ? osc("local·keys-midi") : row("local·mic", "mic")};
    page.select_input(view.channels[0]);
    page.panel_width = c.chosen;
    const auto rect = page.place_panel(view, {{0, 48}, {c.tab, 600}});
    ASSERT_TRUE(rect);
    EXPECT_FLOAT_EQ(rect->width(), c.width) << c.tab;
    // The panel sits against the tab's right edge whatever its width.
    EXPECT_EQ(rect->max.x, c.tab);
  }
  TunerPage page;
  // Without a selection there is no panel, but an open takes list gets one by itself.
  EXPECT_FALSE(page.place_panel(View{}, {{0, 48}, {1224, 600}}));
  page.takes.open = true;
  EXPECT_TRUE(page.place_panel(View{}, {{0, 48}, {1224, 600}}));
}

TEST_F(Frames, ARefusedDeleteIsSaidOnTheRowThatStaysNotWhereAnUndoWouldBe) {
  ImGui::GetIO().DisplaySize = ImVec2(1224, 600);
  page.first_run.asked_output_devices = page.first_run.asked_ndi_runtime = true;
  view.channels = {row("local·mic", "mic"), row("local·tap", "app:x", view::RowKind::audio, 1)};
  view.channels[1].not_removable = "it plays what an app sends: remove the app's tap instead";
  // The view has no destination of this name: the row belongs to the page itself, which is why it
  // can't be deleted.
  page.select_output("audio out");
  frame({}, false, 1224);
  frame({kDelete}, false, 1224);
  // One more frame after the key, so that the marks searched below come from a frame drawn with
  // the refusal already known.
  frame({}, false, 1224);
  EXPECT_FALSE(page.mix.toast);
  // The words in the row's rectangle, where its status was.
  const auto said = [&](std::string_view id) {
    const auto drawn = nlohmann::json::parse(marks);
    std::vector<std::string> words;
    auto places = drawn["inspector-marks"];
    // Marks call their name "id" and rects call it "name". Bringing both into one shape lets the
    // search below treat them alike.
    for (const auto& r : drawn["rects"]) places.push_back({{"id", r["name"]}, {"rect", r["rect"]}});
    for (const auto& m : places) {
      if (m["id"] != id) continue;
      for (const auto& t : drawn["texts"]) {
        // A text belongs to a place when its centre lies inside, so one that sticks out a little
        // still counts.
        const float x = (t["rect"][0].get<float>() + t["rect"][2].get<float>()) / 2;
        const float y = (t["rect"][1].get<float>() + t["rect"][3].get<float>()) / 2;
        if (x >= m["rect"][0] && x <= m["rect"][2] && y >= m["rect"][1] && y <= m["rect"][3])
          words.push_back(t["text"]);
      }
    }
    return words;
  };
  // Whether a text drawn there begins with `start`.
  const auto begins = [&](std::string_view id, std::string_view start) {
    const auto words = said(id);
    return std::any_of(words.begin(), words.end(), [&](const std::string& t) { return t.starts_with(start); });
  };
  EXPECT_TRUE(begins("output:audio out", "zelmor's audio out has no")) << marks;
  for (const auto& op : pending) EXPECT_FALSE(op::holds<op::RemoveDestination>(op));
  // Another selection takes the note away; Main's goes on its card.
  page.select_output("main");
  frame({}, false, 1224);
  EXPECT_EQ(page.mix.output_note, std::nullopt);
  // Exactly two texts are left on the row, its name and its usual status, so the note has given
  // the place back.
  EXPECT_EQ(said("output:audio out"), (std::vector<std::string>{"audio out", "no output device: pick one"}));
  frame({kDelete}, false, 1224);
  frame({}, false, 1224);
  EXPECT_TRUE(begins("main-card", "main's master chain")) << marks;
  EXPECT_FALSE(page.mix.toast);
  // An input that may not go says so on its own row, and stays selected.
  page.select_input(view.channels[1]);
  frame({kDelete}, false, 1224);
  frame({}, false, 1224);
  // Cut short in the narrow column, whole in the row's tooltip.
  EXPECT_TRUE(begins("input:local·tap", "it plays")) << marks;
  // The column may cut the words short, so the full reason is looked for at the end of a row's
  // tooltip.
  EXPECT_TRUE(std::any_of(page.tips.entries.begin(), page.tips.entries.end(), [&](const auto& tip) {
    return tip.second.ends_with(*view.channels[1].not_removable);
  }));
  EXPECT_EQ(page.selected_input, "local·tap");
  EXPECT_FALSE(page.mix.toast);
  // Goes through the ops of every frame so far: the refused delete must not have queued a removal
  // in any of them.
  for (const auto& op : pending) EXPECT_FALSE(op::holds<op::RemoveInput>(op));
  EXPECT_EQ(page.mix.output_note, std::nullopt);
  page.select_input(view.channels[0]);
  frame({}, false, 1224);
  EXPECT_EQ(page.mix.input_note, std::nullopt);
}

TEST(SidePanel, ASelectedAudioOutThatGoesMovesToTheDestinationThatPlaysMain) {
  TunerPage page;
  View view;
  page.selected_output = "audio out";
  // The selection holds with no destinations in the view at all, so it is not treated as one that
  // has vanished.
  ASSERT_TRUE(page.place_panel(view, {{0, 48}, {1224, 600}}));
  EXPECT_EQ(page.selected_output, "audio out");
  // A destination on a device that plays another mix leaves it in place.
  view::DestRow desk;
  desk.name = "desk";
  desk.target.audio_out = "Desk Speakers";
  desk.mix = zelmor_api::monitor::MonitorMix::make("band");
  view.dests = {desk};
  ASSERT_TRUE(page.place_panel(view, {{0, 48}, {1224, 600}}));
  EXPECT_EQ(page.selected_output, "audio out");
  // A default mix stands for main. Now "desk" plays main on a device, so it takes over the
  // selection from "audio out".
  view.dests[0].mix = zelmor_api::monitor::MonitorMix{};
  ASSERT_TRUE(page.place_panel(view, {{0, 48}, {1224, 600}}));
  EXPECT_EQ(page.selected_output, "desk");
}

TEST(SidePanel, AFocusedOutputRenamedAwayLosesItsFocusUnlessThisWindowRenamedIt) {
  View before;
  view::DestRow lights;
  lights.name = "lights";
  lights.target.host = "127.0.0.1";
  lights.target.port = 7700;
  before.dests = {lights};
  // The two views differ in the name alone, so follow() has just the names to recognise the rename
  // by.
  View after = before;
  after.dests[0].name = "stage";
  const kit::Rect tab{{0, 48}, {1224, 600}};
  // Renamed by another client: the output went, and the panel with it.
  TunerPage page;
  page.select_output("lights");
  page.follow(rename::Names::of(before), rename::Names::of(after));
  EXPECT_FALSE(page.place_panel(after, tab));
  EXPECT_EQ(page.selected_output, std::nullopt);
  // Renamed here, in its row or its inspector: the focus follows it.
  page.select_output("lights");
  // Holds the old name and marks the rename as made in this window. follow() uses it up, as the
  // last check of this step shows.
  page.output_renamed = "lights";
  page.follow(rename::Names::of(before), rename::Names::of(after));
  EXPECT_TRUE(page.place_panel(after, tab));
  EXPECT_EQ(page.selected_output, "stage");
  EXPECT_EQ(page.inspector.focus.name, "stage");
  EXPECT_EQ(page.output_renamed, std::nullopt) << "one rename, followed once";
  // A rename here of another output leaves a later rename from elsewhere alone.
  page.output_renamed = "desk";
  page.follow(rename::Names::of(after), rename::Names::of(before));
  EXPECT_FALSE(page.place_panel(before, tab));
}

TEST_F(Frames, AnEmptyHubShowsTheFirstRunStatesAndAsksForTheirListsOnce) {
  ImGui::GetIO().DisplaySize = ImVec2(1224, 600);
  page.lists.output_devices.resize(3);
  for (int i = 0; i < 3; ++i) page.lists.output_devices[i].name = "Sink " + std::to_string(i);
  // Two frames are drawn, yet `pending` has to hold each request once and in this order.
  frame({}, false, 1224);
  frame({}, false, 1224);
  EXPECT_EQ(pending, (std::vector<op::Op>{op::Op{op::NdiRuntime{}}, op::Op{op::ListOutputDevices{}}}));
  EXPECT_NE(marks.find(R"("add-first-run:6")"), std::string::npos) << marks;
  EXPECT_EQ(page.first_run.uses.size(), 3U);
  // Once something goes out, only the tiles stay.
  view::DestRow dest;
  dest.name = "speakers";
  // One destination is enough to end the suggested uses, while the four tiles remain.
  view.dests = {dest};
  frame({}, false, 1224);
  EXPECT_TRUE(page.first_run.uses.empty());
  EXPECT_EQ(page.first_run.tiles.size(), 4U);
}

TEST_F(Frames, ANarrowWindowKeepsTheLeastPageAndCtrlDTogglesDetails) {
  page.first_run.asked_output_devices = page.first_run.asked_ndi_runtime = true;
  // The window is 600 wide, yet the marks have to contain 1008: the page keeps its least width
  // instead of shrinking with the window.
  frame({'D'}, true, 600);
  EXPECT_TRUE(page.details);
  EXPECT_NE(marks.find(R"("page")"), std::string::npos) << marks;
  EXPECT_NE(marks.find("1008"), std::string::npos) << marks;
  EXPECT_TRUE(pending.empty());
}

TEST_F(Frames, CtrlCAndCtrlVCopyAndPasteAFocusedVideoMixsStack) {
  page.first_run.asked_output_devices = page.first_run.asked_ndi_runtime = true;
  view.video_mixes = {zelmor_api::shaders::VideoMix{"stage", {}, {}, {}, {}}};
  page.selected_video_mix = "stage";
  // Nothing to paste yet.
  frame({'V'}, true);
  EXPECT_TRUE(pending.empty());
  frame({'C'}, true);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(op::debug(pending[0]), op::debug(op::StackCopy{"stage"}));
  pending.clear();
  // A clipboard without a stack is still nothing to paste. Once a stack is there, even an empty
  // one, the paste goes out.
  view.clipboard = zelmor_api::shaders::Clipboard{};
  frame({'V'}, true);
  EXPECT_TRUE(pending.empty());
  view.clipboard->stack.emplace();
  frame({'V'}, true);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(op::debug(pending[0]), op::debug(op::StackPaste{"stage"}));
  pending.clear();
  // Without Ctrl, and without a focused video mix, the letters do nothing.
  frame({'C'}, false);
  // Only the focus is taken away, and Ctrl+C is pressed as before, so an op here could not be
  // blamed on the key.
  page.selected_video_mix.reset();
  frame({'C'}, true);
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zelmor::gui::page
