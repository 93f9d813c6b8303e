/*
 * Checks the header in two ways. The word tests call the plain functions on values filled in by
 * hand and compare the results, whole sentences included, so a changed separator fails here as
 * well. The draw tests run header::bar inside a headless ImGui context: each simulated frame sets
 * the pointer and keys, draws the bar once, and leaves the drawn rects in state and the requested
 * edits in pending. A draw test therefore draws one frame first to learn where a control is, then
 * clicks there and reads pending, tab or settings_asked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <imgui.h>

#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/main_page/header/header.hpp"
#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace header = zelmor::gui::header;
namespace op = zelmor::gui::op;
namespace state = zelmor_api::state;
using zelmor::gui::view::View;

namespace {

TEST(HeaderWords, TheRecorderCountsTimeAndSize) {
  View v;
  EXPECT_EQ(header::record_label(v, 0, 7'000'000), "Rec");
  v.recording.on = true;
  v.recording.started_us = 1'000'000;
  EXPECT_EQ(header::record_label(v, 0, 8'000'000), "0:07");
  // The 62'999'999 µs since the start are cut, not rounded, to 62 s, hence 1:02, while 1'001 bytes
  // are rounded up to 2 kB. A size of 0, as in the calls around this one, leaves the size out.
  EXPECT_EQ(header::record_label(v, 1'001, 63'999'999), "1:02 · 2 kB");
  // A start later than now, or none, reads 0:00.
  EXPECT_EQ(header::record_label(v, 0, 500'000), "0:00");
  // Recording without a start time is a valid state: the elapsed time falls back to zero.
  v.recording.started_us.reset();
  EXPECT_EQ(header::record_label(v, 0, 9'000'000), "0:00");
  struct Case {
    std::uint64_t bytes;
    const char* words;
  };
  // These values sit on the edges between units: 999'999 bytes are still kB and round up to 1000,
  // one byte more reads 1 MB, and only GB keeps a decimal.
  for (const Case c : {Case{1'000'000, "1 MB"}, {999'999, "1000 kB"}, {1'000, "1 kB"}, {1'001, "2 kB"},
                       {1'500'000'000, "1.5 GB"}})
    EXPECT_EQ(header::size_words(c.bytes), c.words) << c.bytes;
}

// Two refusals are told apart: text that is no plain decimal number, and a number outside the
// range. Both ends of the range are accepted.
TEST(HeaderWords, ATypedTempoIsANumberFrom20To999) {
  const std::string range = "a tempo is 20 to 999 BPM";
  const std::string number = "a tempo is a number";
  struct Case {
    const char* text;
    std::expected<double, std::string> tempo;
  };
  // The last three rows are texts that strtod reads to the end (0x7f is 127), so they hold the
  // checks made after the parse. 120abc parses as 120 and is refused for the letters left over.
  const Case cases[] = {{" 128.5 ", 128.5},
                        {"20", 20.0},
                        {"999", 999.0},
                        {"19.99", std::unexpected(range)},
                        {"1000", std::unexpected(range)},
                        {"-120", std::unexpected(range)},
                        {"", std::unexpected(number)},
                        {"   ", std::unexpected(number)},
                        {"abc", std::unexpected(number)},
                        {"120abc", std::unexpected(number)},
                        {"0x7f", std::unexpected(number)},
                        {"inf", std::unexpected(number)},
                        {"nan", std::unexpected(number)}};
  // Comparing the whole expected covers the value of an accepted text and the exact sentence of a
  // refused one, which ends up in TempoEdit::why.
  for (const auto& c : cases) EXPECT_EQ(header::typed_tempo(c.text), c.tempo) << '"' << c.text << '"';
  View v;
  EXPECT_EQ(header::tempo_text(v), "120.0");
  v.link.bpm = 128.54;
  EXPECT_EQ(header::tempo_text(v), "128.5");
}

TEST(HeaderWords, TheBeatWalksTheBar) {
  View v;
  v.link.bpm = 120;  // 500 ms a beat
  v.link.mode = state::LinkMode::started;
  v.link.quantum = 6;
  std::vector<std::int64_t> beats;
  // The extra microsecond puts each sample just past its beat, so that rounding in the division
  // cannot drop it to the beat before. Eight beats over a quantum of 6 wrap once.
  for (int k = 0; k < 8; ++k) beats.push_back(header::beat_at(v, k * 500'000ULL + 1).in_bar);
  EXPECT_EQ(beats, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 0, 1}));
  v.link.quantum = 0;
  // A quantum of 0 counts as a bar of one beat: 1'500'001 µs is beat 3, and 3 modulo 1 is 0.
  EXPECT_EQ(header::beat_at(v, 1'500'001), (header::BeatAt{true, 0}));
  // The origin's beat counts: beat 2.5 at time 0 is beat 2 of the bar.
  v.link.quantum = 4;
  v.link.beat = 2.5;
  EXPECT_EQ(header::beat_at(v, 0).in_bar, 2);
  // Outside a session the beat does not run.
  v.link.mode = state::LinkMode::waiting;
  EXPECT_FALSE(header::beat_at(v, 0).playing);
}

TEST(HeaderWords, TheBeatPillSaysWhatTheFollowerHears) {
  View v;
  v.follow_source = "local·drums";
  // Each source is an id and its label, so local·drums is shown as drums. The id gone·x further
  // down is not on this list and is shown as it stands.
  v.follow_sources = {{"main", "main"}, {"local·drums", "drums"}};
  EXPECT_EQ(header::beat_words(v), "following drums · listening");
  // A nudge of 0.4 ms would print as +0 and is left out; the later -3.2 and 2.6 are rounded to -3
  // and +3.
  v.link.follow = state::BeatHeard{.bpm = 124.26, .confidence = 0.873F, .nudge_ms = 0.4};
  EXPECT_EQ(header::beat_words(v), "following drums · 124.3 BPM · 87 % sure · not sure yet");
  v.link.follow->nudge_ms = -3.2;
  v.link.follow->locked = true;
  EXPECT_EQ(header::beat_words(v),
            "following drums · 124.3 BPM · 87 % sure · sure; the Link session's beat is somebody else's · nudged -3 ms");
  v.link.follow->nudge_ms = 2.6;
  // locked is still true here, so this also checks that steers is looked at first.
  v.link.follow->steers = true;
  EXPECT_EQ(header::beat_words(v), "following drums · 124.3 BPM · 87 % sure · steering the beat · nudged +3 ms");
  v.follow_source = "gone·x";
  EXPECT_EQ(header::follow_words(v), "gone·x");
  v.follow_source.reset();
  EXPECT_EQ(header::follow_words(v), "off");
}

TEST(HeaderWords, LinkPeersAreNamedByWhatIsKnown) {
  struct Case {
    state::LinkPeer peer;
    const char* words;
  };
  // Each row leaves different fields unset to reach another branch of peer_words. An unset playing
  // adds nothing, while a false one says stopped. The rows are used again below by index, so a new
  // one belongs at the end.
  const Case cases[] = {
      {{.in_session = true, .local = true, .bpm = 120, .playing = true}, "An app on this computer · 120.0 BPM · playing"},
      {{.in_session = true, .app = "Drums", .local = true, .bpm = 90}, "Drums · this computer · 90.0 BPM"},
      {{.in_session = true, .founder = true, .host = "10.0.0.2", .hostname = "studio", .bpm = 128, .playing = false},
       "studio (10.0.0.2) · 128.0 BPM · stopped · started the session"},
      {{.host = "10.0.0.3", .bpm = 100}, "10.0.0.3 · 100.0 BPM · in another session"},
      {{.in_session = true, .hostname = "laptop", .bpm = 100}, "laptop · 100.0 BPM"},
      {{.in_session = true, .bpm = 100}, "A peer · 100.0 BPM"},
  };
  for (const auto& c : cases) EXPECT_EQ(header::peer_words(c.peer), c.words);

  View v;
  EXPECT_EQ(header::peer_lines(v), std::vector<std::string>{"Link: looking for peers"});
  EXPECT_EQ(header::transport_peers(v, true), "Looking for Link peers");
  EXPECT_EQ(header::transport_peers(v, false), "");
  // This peer is in another session, so there is someone to list although the mode is still
  // waiting.
  v.link.peer_list = {cases[3].peer};
  EXPECT_EQ(header::peer_lines(v)[0], "Link: not in a session yet");
  v.link.mode = state::LinkMode::started;
  v.link.peers = 1;
  EXPECT_EQ(header::peer_lines(v)[0], "Link: in the session you started · 1 peer");
  EXPECT_EQ(header::transport_peers(v, false), "1");
  v.link.mode = state::LinkMode::joined;
  v.link.peers = 3;
  EXPECT_EQ(header::peer_lines(v)[0], "Link: in a session · 3 peers");
  // The founder is named by its app, else its hostname, else its host.
  v.link.peer_list = {cases[2].peer, cases[0].peer};
  EXPECT_EQ(header::peer_lines(v),
            (std::vector<std::string>{"Link: in studio\u2019s session · 3 peers", cases[2].words, cases[0].words}));
  v.link.peer_list[0].hostname.reset();
  EXPECT_EQ(header::peer_lines(v)[0], "Link: in 10.0.0.2\u2019s session · 3 peers");
  // The app names the session even for a founder on another computer, whereas peer_words uses the
  // app of a local peer only.
  v.link.peer_list[0].app = "Live";
  EXPECT_EQ(header::peer_lines(v)[0], "Link: in Live\u2019s session · 3 peers");
}

TEST(HeaderWords, TheMeshSaysWhereItStands) {
  // This must equal kMeshOff in words.cpp character for character. If the two drift apart, the
  // error counts as a real failure and the starting case below breaks.
  const std::string off =
      "the mesh is off: turn it on with the Mesh switch in the window's top bar (set_mesh_enabled)";
  View v;
  v.vibe.autosave = true;  // settings kept: nothing said of them
  EXPECT_EQ(header::mesh_words(v), "off · on, another zelmor joins with your ticket");
  EXPECT_EQ(header::mesh_pill_words(v), "Mesh off");
  v.mesh_enabled = true;
  // The mesh is switched on while the glance still holds the error of being off: that reads as
  // starting and adds no problem.
  v.mesh_glance.error = off;
  EXPECT_EQ(header::mesh_words(v), "on · starting");
  EXPECT_FALSE(header::mesh_fails(v));
  EXPECT_TRUE(header::problems(v, {}).empty());
  v.mesh_glance.error = "not supported";
  EXPECT_EQ(header::mesh_words(v), "on, but not running: not supported");
  EXPECT_TRUE(header::mesh_fails(v));
  v.mesh_glance = {.transport = "kelp", .peers = 2, .enabled = true};
  EXPECT_EQ(header::mesh_words(v), "on · over kelp: a ticket joins from anywhere");
  EXPECT_EQ(header::mesh_pill_words(v), "Mesh · 2 peers");
  v.mesh_glance.transport = "overlay";
  EXPECT_EQ(header::mesh_words(v), "on · over your network (unencrypted)");
  v.mesh_glance.peers = 0;
  EXPECT_EQ(header::mesh_pill_words(v), "Mesh on");
}

// The fields are filled in another order than the expected list: the mesh error is set first and
// comes thirteenth. What is tested is the order problems() itself gives, which decides the problem
// the header shows.
TEST(HeaderWords, ProblemsComeInTheirOrderAndOnlyFileProblemsHaveARemedy) {
  View v;
  v.mesh_enabled = true;
  v.mesh_glance.error = "no route";
  v.folders.mappings.problem = "not a folder";
  v.folders.vibes.problem = "unreadable";
  v.folders.vibes.next = "/v2";
  v.audio_rate = {48000, 44100};
  v.layers.vibe.failed = "bad shader";
  zelmor::gui::view::ChannelRow row;
  row.id = "local·mic";
  row.kind = zelmor::gui::view::RowKind::audio;
  row.key.value = 7;
  v.channels.push_back(row);
  zelmor::gui::view::ChannelRow knobs;
  knobs.id = "local·knobs";
  knobs.kind = zelmor::gui::view::RowKind::signals;
  knobs.status = "cannot listen on :9100: address in use";
  v.channels.push_back(knobs);
  zelmor::gui::view::DestRow speakers;
  speakers.name = "speakers";
  speakers.state = "error";
  speakers.detail = "refused by 10.0.0.2:7000";
  v.dests.push_back(speakers);
  v.set_aside = {{.path = "/c/zelmor.toml"}};
  // An entry with an empty path is called a shipped file, and the two key counts cover the
  // singular and the plural.
  v.ignored = {{.path = "/c/inputs/show.toml", .keys = {"gain"}}, {.path = "", .keys = {"a", "b", "c"}}};
  v.changed_on_disk = {{.path = "/c/inputs/show.toml", .message = "show.toml changed on disk"}};
  zelmor::gui::reading::ChannelLive live;
  // A reading is matched to its channel by key alone, so the two must share it for the clipping to
  // be reported.
  live.key = row.key;
  live.clipped = true;
  const std::vector<zelmor::gui::reading::ChannelLive> readings{live};
  const auto list = header::problems(v, readings);
  std::vector<std::string> texts;
  // Labels are compared instead of texts because the endings Reload and Keep settings are added by
  // problem_label.
  for (const auto& p : list) texts.push_back(header::problem_label(p));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Started with defaults: zelmor.toml set aside",
                       "show.toml changed on disk · Reload",
                       "speakers: refused by 10.0.0.2:7000",
                       "show.toml: 1 key ignored",
                       "a shipped file: 3 keys ignored",
                       "mic: clipping",
                       "knobs: cannot listen on :9100: address in use",
                       "vibe: bad shader",
                       "sample rate: 44.1 kHz when zelmor restarts (now 48 kHz)",
                       "vibes folder: /v2 when zelmor restarts",
                       "vibes folder: unreadable",
                       "mappings folder: not a folder",
                       "mesh: no route",
                       "not kept: what you set up ends when zelmor quits · Keep settings",
                   }));
  // One flag for each entry above: the first, second, fourth, fifth and last carry an op.
  std::vector<bool> remedies;
  for (const auto& p : list) remedies.push_back(p.op.has_value());
  EXPECT_EQ(remedies, (std::vector<bool>{true, true, false, true, true, false, false, false, false, false, false,
                                          false, false, true}));
  // Nothing in this test asks for the last entry: a default View counts as a shipped setup without
  // autosave, and that alone brings the not-kept line.
  EXPECT_EQ(list.back().op, op::Op(op::SetUpMyself{}));
  EXPECT_EQ(list[0].op, op::Op(op::ShowSetAside{}));
  EXPECT_EQ(list[1].op, op::Op(op::Reload{}));
  // A muted channel's clipping is no problem.
  v.channels[0].muted = true;
  EXPECT_EQ(header::problems(v, readings).size(), list.size() - 1);
}

TEST(HeaderWords, TheSureRingFillsToTheConfidence) {
  EXPECT_TRUE(header::sure_arc({0, 0}, 7, 0).empty());
  EXPECT_TRUE(header::sure_arc({0, 0}, 7, -1).empty());
  // 48 * 0.01 rounds up to one segment, which the lower bound raises to two.
  const auto small = header::sure_arc({0, 0}, 7, 0.01F);
  EXPECT_EQ(small.size(), 3U);  // two segments
  const auto full = header::sure_arc({10, 10}, 7, 1);
  // 48 segments need 49 points, the last lying on the first. The assertion stops the test here
  // because the points are read next.
  ASSERT_EQ(full.size(), 49U);
  // It starts at the top and runs clockwise back to it.
  EXPECT_NEAR(full.front().x, 10, 1e-4);
  // Screen y grows downwards, so the top of a ring of radius 7 around (10, 10) is at y 3, and a
  // second point to the right of the centre means clockwise.
  EXPECT_NEAR(full.front().y, 3, 1e-4);
  EXPECT_GT(full[1].x, 10);
  EXPECT_NEAR(full.back().y, 3, 1e-4);
  // A confidence above 1 is clamped, so the arc does not run past a full turn.
  EXPECT_EQ(header::sure_arc({0, 0}, 7, 2).size(), 49U);
}

TEST(HeaderWords, LayersShowOnceTheirLibrariesWereSeenWithTwoDocuments) {
  header::Seen seen;
  EXPECT_TRUE(header::shown_layers(seen).empty());
  seen.vibes = true;
  // routing is marked before inputs yet comes out after it, since the result follows the bar's
  // order. The vibe layer has a flag of its own.
  seen.layers[static_cast<std::size_t>(header::Layer::routing)] = true;
  seen.layers[static_cast<std::size_t>(header::Layer::inputs)] = true;
  EXPECT_EQ(header::shown_layers(seen),
            (std::vector<header::Layer>{header::Layer::inputs, header::Layer::routing, header::Layer::vibe}));
}

// The header drawn in a headless context 1224 points wide, driven by the
// pointer and the keys as a user would.
class HeaderDraw : public ::testing::Test {
 protected:
  // The headless context has to exist before GetIO is called, and width must have its final value
  // by now because it sizes that context.
  void SetUp() override {
    headless_.emplace(ImVec2(width, 612));
    ImGuiIO& io = ImGui::GetIO();
    // ImGui finds these keys in KeysDown through KeyMap, so the numbers must match the ones that
    // frame() sets and the tests pass: 257 for Enter, 256 for Escape and 65 for A.
    io.KeyMap[ImGuiKey_Enter] = 257;
    io.KeyMap[ImGuiKey_Escape] = 256;
    io.KeyMap[ImGuiKey_A] = 65;
    // A started session with a tempo makes beat_at report a running beat and gives the tempo field
    // its 120.0.
    view.link.mode = state::LinkMode::started;
    view.link.bpm = 120;
  }
  void TearDown() override {
    headless_.reset();
  }
  // One frame with the pointer at `at`, the left button `down`, `typed`
  // characters and the GLFW key `key` held (with Ctrl when `ctrl`).
  void frame(zelmor::gui::kit::Point at, bool down = false, const char* typed = nullptr, int key = -1,
             bool ctrl = false) {
    ImGuiIO& io = ImGui::GetIO();
    if (typed) io.AddInputCharactersUTF8(typed);
    io.MousePos = ImVec2(at.x, at.y);
    io.MouseDown[0] = down;
    // All three keys are written every frame, so a key held in one frame is released in the next
    // unless it is passed again. The default -1 matches none.
    for (int k : {65, 256, 257}) io.KeysDown[k] = k == key;
    io.KeyCtrl = ctrl;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("page", nullptr, ImGuiWindowFlags_NoDecoration);
    const zelmor::gui::reading::Readings live;
    // pending is not emptied between frames, so a test clears it before it expects the next op.
    // now stands still while frames pass, which keeps the beat and the recorder's time fixed.
    const zelmor::gui::frame::Frame f{{{0, 0}, {width, 612}}, view, {}, live, now, pending, tips};
    header::bar(state, f, tab, offered, settings_asked, video);
    ImGui::End();
    ImGui::Render();
    zelmor::gui::kit::marks::end_frame(false);
  }
  // The first frame hovers, the second presses and the third releases, as ImGui sees a click only
  // across frames. The rect is a copy because the bar writes state.rects again while these frames
  // run.
  void click(zelmor::gui::kit::Rect r) {
    frame(r.centre());
    frame(r.centre(), true);
    frame(r.centre());
  }
  // Types `text` over the field's whole text and presses `key`.
  void type(const char* text, int key) {
    const zelmor::gui::kit::Point away{5, 300};
    // Ctrl+A selects the old text so that the typed characters replace it. The key comes a frame
    // after the text, when the field already holds it, and the last frame releases the key so that
    // a later press counts as new.
    frame(away, false, nullptr, 65, true);
    frame(away, false, text);
    frame(away, false, nullptr, key);
    frame(away);
  }

  std::optional<zelmor::gui::kit::testing::Headless> headless_;
  View view;
  header::HeaderState state;
  std::vector<op::Op> pending;
  zelmor::gui::kit::Tips tips;
  header::Tab tab = header::Tab::mix;
  std::vector<header::Tab> offered{header::Tab::mix, header::Tab::control, header::Tab::vibes};
  bool settings_asked = false;
  std::uint64_t now = 1'000'000;
  // SetUp and frame() both read this, so a fixture that wants another width sets it before
  // HeaderDraw::SetUp.
  float width = 1224;
  zelmor::gui::video_tab::VideoTab* video = nullptr;
};

TEST_F(HeaderDraw, TabsGearAndRecorderAnswerClicks) {
  // No control has a rect until a frame is drawn. The pointer rests at (5, 300), below the
  // 48-point bar, so that nothing is hovered.
  frame({5, 300});
  ASSERT_EQ(state.rects.tabs.size(), 3U);
  click(state.rects.tabs[2].second);
  EXPECT_EQ(tab, header::Tab::vibes);
  click(state.rects.gear);
  EXPECT_TRUE(settings_asked);
  click(state.rects.rec);
  EXPECT_EQ(pending, std::vector<op::Op>{op::RecordStart{}});
  pending.clear();
  view.recording = {.on = true, .started_us = 0};
  click(state.rects.rec);
  EXPECT_EQ(pending, std::vector<op::Op>{op::RecordStop{}});
  // A recorder that cannot record sends nothing.
  pending.clear();
  // on is still true, so without this reason the click would send RecordStop.
  view.recording.off = "no audio device";
  frame({5, 300});
  click(state.rects.rec);
  EXPECT_TRUE(pending.empty());
}

TEST_F(HeaderDraw, ATempoTypedAfterADoubleClickIsSetOnlyWhenItIsATempo) {
  frame({5, 300});
  const auto at = state.rects.tempo.centre();
  ASSERT_FALSE(state.rects.tempo.empty());
  // Two presses at one spot in close frames make the double-click that opens the field.
  frame(at, true);
  frame(at);
  frame(at, true);
  frame(at);
  ASSERT_TRUE(state.tempo);
  EXPECT_EQ(state.tempo->text, "120.0");
  frame({5, 300});
  // A refused Enter keeps the edit open with its reason and sends nothing, so the next text goes
  // into the same field.
  type("1000", 257);
  ASSERT_TRUE(state.tempo);
  EXPECT_EQ(state.tempo->why, "a tempo is 20 to 999 BPM");
  EXPECT_TRUE(pending.empty());
  frame({5, 300});
  type("128.5", 257);
  EXPECT_FALSE(state.tempo);
  EXPECT_EQ(pending, std::vector<op::Op>{op::LinkSetTempo{128.5}});
  // Escape ends an edit and sends nothing (half a second on, so that the
  // next clicks make a double-click of their own).
  pending.clear();
  for (int i = 0; i < 30; ++i) frame({5, 300});
  frame(at, true);
  frame(at);
  frame(at, true);
  frame(at);
  ASSERT_TRUE(state.tempo);
  frame({5, 300});
  // 90 would be an accepted tempo, so it is Escape and not the range that leaves pending empty.
  type("90", 256);
  EXPECT_FALSE(state.tempo);
  EXPECT_TRUE(pending.empty());
}

TEST_F(HeaderDraw, TheFirstProblemOffersItsRemedyAndTheBadgeCountsTheRest) {
  // problems() lists a file changed on disk before a failed vibe, so the problem drawn is the one
  // with the Reload remedy and the other is left to the badge.
  view.changed_on_disk = {{.path = "/c/x.toml", .message = "x.toml changed on disk"}};
  view.layers.vibe.failed = "bad shader";
  frame({5, 300});
  ASSERT_FALSE(state.rects.problem.empty());
  ASSERT_FALSE(state.rects.more.empty());
  // The Reload button ends exactly where the badge begins.
  EXPECT_EQ(state.rects.reload_problem.max.x, state.rects.more.min.x);
  click(state.rects.reload_problem);
  EXPECT_EQ(pending, std::vector<op::Op>{op::Reload{}});
}

// The smallest window on the Video tab with all five layers seen: the
// pickers take their short form so that the layer chips keep their icons,
// where the full pickers would fold them into one "Layers" pill.
class NarrowHeader : public HeaderDraw {
 protected:
  void SetUp() override {
    // The width has to change first, since the base SetUp builds the context with it.
    width = 1008;
    HeaderDraw::SetUp();
  }
};

TEST_F(NarrowHeader, TheVideoPickersLeaveTheLayerBarItsRoom) {
  zelmor::gui::video_tab::VideoTab pickers;
  // The fixture keeps a bare pointer to a local, so frames with these pickers may be drawn only
  // inside this test.
  video = &pickers;
  tab = header::Tab::video;
  offered.push_back(header::Tab::video);
  view.link.mode = state::LinkMode::waiting;
  view.video_outputs.push_back({.name = "a rather long projector name"});
  view.vibe.current = "default";
  // Both lines are needed for five chips: shown_layers takes the vibe layer from vibes and the
  // others from layers.
  state.seen.vibes = true;
  state.seen.layers.fill(true);
  frame({5, 300});
  EXPECT_EQ(state.bar.form, 2);
  EXPECT_EQ(state.bar.chips.size(), 5U);
  EXPECT_FLOAT_EQ(pickers.window_button.width(), 43);
}

}  // namespace
