/*
 * Checks the card twice over: plain tests call the functions that choose words, edits, needs and
 * placement, and fixture tests draw the whole card in a headless ImGui context and compare the
 * edits it returns. In the fixture, `settings` carries the card's state from frame to frame while
 * `view` stands for the hub. No edit is ever applied to `view`, so a test changes it by hand to
 * play the hub's answer. Control rectangles come from the last drawn frame, so a frame has to run
 * after a change of page or view before anything new can be clicked.
 */
#include "ovanti-zelmor/gui/settings_card/settings/settings.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tests/headless.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <imgui.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ovanti-zelmor/gui/widgets/kit/kit.hpp"
#include "ovanti-zelmor/gui/widgets/kit/tokens.hpp"
#include "ovanti-zelmor/gui/widgets/kit/typeface.hpp"

namespace zelmor::gui::settings {
namespace {

using view::AudioDriverStatus;
using view::ChannelRow;
using view::LoginStatus;
using view::RowKind;
using view::View;
using PK = za::setup::PermissionKind;

// The card is 22 × 12 cells of 36 points, which gives the 792 × 432 checked for each case. Only
// spare room moves it, and half of that in whole cells: 23 cells leave one spare and no shift, 24
// leave two and shift it by one cell, 36 points.
TEST(SettingsCard, SitsOnTheGridAndNeverLeavesTheAreasCorner) {
  struct Case {
    // The corner of the area is (10, 20) rather than the origin, so a result that forgot to add
    // the area's own offset would fail. The last case gives a width that is not a number and a
    // negative height, and both must fall back to the corner at full size.
    float w, h;
    kit::Point at;
  } cases[] = {
      {100, 100, {10, 20}},                             // smaller than 22 × 12 cells
      {23 * 36, 13 * 36, {10, 20}},                     // one cell more still sits at the corner
      {24 * 36, 14 * 36, {10 + 36, 20 + 36}},           // two cells more move it one cell
      {24 * 36 - 0.005F, 12 * 36, {10 + 36, 20}},       // a hair short still counts the cell
      {std::numeric_limits<float>::quiet_NaN(), -5, {10, 20}},
  };
  for (const auto& c : cases) {
    const Rect card = placement({{10, 20}, {10 + c.w, 20 + c.h}});
    EXPECT_EQ(card.min, c.at) << c.w << " × " << c.h;
    EXPECT_EQ(card.width(), 792);
    EXPECT_EQ(card.height(), 432);
  }
}

// A row of kind audio with the given id and source; the tests set the one further field that
// matters to them.
ChannelRow audio(std::string id, std::string source = "") {
  ChannelRow row;
  row.id = std::move(id);
  row.source = std::move(source);
  row.kind = RowKind::audio;
  return row;
}

// Sound that arrives over the mesh, from a replay or from a missing device needs no permission
// here. Each remaining row asks for exactly the one its source calls for, and comparing whole
// `Needs` values also proves that no other flag was raised.
TEST(SettingsNeeds, FollowTheChannelsAndTheVideoOutputs) {
  const auto needs = [](std::vector<ChannelRow> rows, bool ndi_out = false) {
    View v;
    v.channels = std::move(rows);
    if (ndi_out) v.video_outputs.push_back({.name = "stage", .ndi = std::string("stage")});
    return Needs::of(v);
  };
  // Three rows that would otherwise look like plain audio inputs, each excused by one field: a
  // mesh record, a replay id, the missing flag.
  ChannelRow mesh = audio("peer·a");
  mesh.mesh.emplace();
  ChannelRow replay = audio("take·a");
  replay.replay = "t1";
  ChannelRow missing = audio("mic·a");
  missing.missing = true;
  EXPECT_EQ(needs({mesh, replay, missing}), Needs{});
  ChannelRow tap = audio("music", "all-except:this");
  tap.tap_mute = za::state::TapMute::muted;
  EXPECT_EQ(needs({tap}), Needs{.system_audio = true});
  EXPECT_EQ(needs({audio("n", "ndi:Studio (A)")}), Needs{.ndi = true});
  // With an empty source the id decides, so "ndi:Studio" still counts as NDI and not as a
  // microphone.
  EXPECT_EQ(needs({audio("ndi:Studio", "")}), Needs{.ndi = true});
  EXPECT_EQ(needs({audio("mic", "hw:0")}), Needs{.microphone = true});
  ChannelRow cam;
  cam.kind = RowKind::video;
  cam.video.emplace();
  cam.video->source_kind = za::video::VideoSourceKind::camera;
  // A copy of the camera row with only the source kind changed: a captured window asks for the
  // screen permission. The signals row beside it adds nothing.
  ChannelRow screen = cam;
  screen.video->source_kind = za::video::VideoSourceKind::window;
  ChannelRow osc;
  osc.kind = RowKind::signals;
  EXPECT_EQ(needs({cam, screen, osc}), (Needs{.camera = true, .screen = true}));
  // An NDI output needs the permission even when there is no channel at all.
  EXPECT_EQ(needs({}, true), Needs{.ndi = true});
  const Needs all{.system_audio = true, .microphone = true, .camera = true, .screen = false};
  EXPECT_TRUE(all.wants(PK::camera));
  EXPECT_FALSE(all.wants(PK::screen_recording));
}

// The second half of `Words` is the warning flag. A login message outranks the state, so "off"
// with a message reads as a failure and warns, while the `other` state passes its own text through
// without a warning.
TEST(SettingsWords, LoginAudioAndFrameRates) {
  const auto login = [](LoginStatus::State state, std::optional<std::string> message = {}, std::string other = {}) {
    LoginStatus s;
    s.state = state;
    s.message = std::move(message);
    s.other = std::move(other);
    return login_words(s);
  };
  EXPECT_EQ(login(LoginStatus::State::off), (Words{"off", false}));
  EXPECT_EQ(login(LoginStatus::State::on), (Words{"on · opens when you log in", false}));
  EXPECT_EQ(login(LoginStatus::State::off, "can't write x: Permission denied"),
            (Words{"failed: can't write x: Permission denied", true}));
  EXPECT_EQ(login(LoginStatus::State::other, {}, "unavailable: no home"), (Words{"unavailable: no home", false}));

  const auto audio = [](AudioDriverStatus::State state, std::string failed = {}, bool busy = false) {
    AudioDriverStatus s;
    s.state = state;
    s.failed = std::move(failed);
    s.busy = busy;
    return audio_words(s);
  };
  EXPECT_EQ(audio(AudioDriverStatus::State::installed).text, "installed");
  EXPECT_EQ(audio(AudioDriverStatus::State::outdated).text, "needs update: this app carries a newer driver");
  EXPECT_EQ(audio(AudioDriverStatus::State::failed, "boom"), (Words{"not installed · failed: boom", true}));
  // Busy outranks the state: the driver is already installed here, yet the words describe the
  // installation under way.
  EXPECT_EQ(audio(AudioDriverStatus::State::installed, {}, true).text, "installing · answer the password prompt");
  EXPECT_EQ(audio(AudioDriverStatus::State::unknown).text, "not checked yet");

  EXPECT_EQ(fps_label(0), "Off");
  EXPECT_EQ(fps_label(60), "60");
}

// The view holds a tap with its own status from the start, but the plain states below must not
// pick it up. Only system audio recording in an unknown state borrows the tap's words.
TEST(SettingsWords, PermissionRowsAndTheTapsOwnWords) {
  View v;
  ChannelRow tap = audio("music", "all-except:this");
  tap.tap_mute = za::state::TapMute::muted;
  tap.status = "waiting for the first sound";
  v.channels.push_back(tap);
  za::setup::PermissionStatus p;
  // The last pair feeds a state that has no words of its own, which must read "unknown" and not be
  // shown raw.
  for (const auto& [state, words] : {std::pair{"granted", "granted"}, {"denied", "denied"}, {"not_yet", "not yet"},
                                     {"later", "unknown"}}) {
    p.state = state;
    EXPECT_EQ(permission_row_words(p, v), words);
  }
  p.permission = PK::system_audio_recording;
  p.state = "unknown";
  EXPECT_EQ(permission_row_words(p, v), "waiting for the first sound");
  // Linux's rows say what stands in a grant's place, and a sound server
  // that is not there is no grant at all.
  p.state = "granted";
  p.line = "PipeWire reachable: apps are heard without a prompt";
  EXPECT_EQ(permission_row_words(p, v), p.line);
  // The state is still "granted" from above, so it is the line's text that turns the row into "not
  // running".
  p.line = "no sound server: start PipeWire, then reopen zelmor";
  EXPECT_EQ(permission_row_words(p, v), "not running");
  EXPECT_TRUE(no_sound_server(p));
}

// Zero is a real choice for the NDI rate ("Off"), so picking it from 30 makes an edit; only
// equality with the current value makes none. The poll's limit is inclusive: asked at 10.0, it is
// not due at 11.99 and is due at 12.0.
TEST(SettingsPills, TheCurrentPillMakesNoEditAndPollsWaitTwoSeconds) {
  EXPECT_FALSE(ndi_rate_pick(60, 60));
  EXPECT_EQ(ndi_rate_pick(30, 0), op::Op(op::SetNdiMaxFps{0}));
  EXPECT_FALSE(buffer_pick(512, 512));
  EXPECT_EQ(buffer_pick(512, 128), op::Op(op::SetBufferFrames{128}));
  EXPECT_TRUE(poll_due(std::nullopt, 0));
  EXPECT_FALSE(poll_due(10.0, 11.99));
  EXPECT_TRUE(poll_due(10.0, 12.0));
}

// The card drawn in a headless toolkit context.
class SettingsFrames : public ::testing::Test {
 protected:
  // The display is 34 × 17 grid cells, so the whole card fits. `frame` uses the key map entry for
  // Escape as an index into the key array, so it has to be set before the first frame.
  void SetUp() override {
    headless_.emplace(ImVec2(1224, 612));
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Escape] = 256;
  }
  void TearDown() override {
    headless_.reset();
  }
  // One frame, the pointer at `mouse` and the left button `down`; the edits.
  std::vector<op::Op> frame(ImVec2 mouse = {-100, -100}, bool down = false, bool escape = false, double now = 0) {
    // ImGui works out presses and releases by comparing these levels with the previous frame's. A
    // button or key held over two calls is therefore one press.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = escape;
    ImGui::NewFrame();
    // The area matches the display size given in `SetUp`. No start lines are passed, and `Render`
    // closes the frame so that the next `NewFrame` may begin.
    auto ops = ui(settings, {{0, 0}, {1224, 612}}, view, now, Theme{}, {});
    ImGui::Render();
    return ops;
  }
  // Presses and lets go at the centre of `rect`; the edits of both frames.
  std::vector<op::Op> click(Rect rect, double now = 0) {
    // The pointer rests on the control for one frame before the press, because ImGui finds what is
    // hovered from windows already laid out. The edits of the hovering frame are kept too, so a
    // test that expects none covers all three frames.
    const ImVec2 at(rect.centre().x, rect.centre().y);
    auto ops = frame(at, false, false, now);
    auto more = frame(at, true, false, now);
    ops.insert(ops.end(), more.begin(), more.end());
    more = frame(at, false, false, now);
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  }
  // The first match in the last drawn frame's list, or `nowhere` if that page had no pill.
  Rect page_pill(Page page) const {
    for (const auto& [p, r] : settings.rects.pages)
      if (p == page) return r;
    return nowhere;
  }
  std::optional<zelmor::gui::kit::testing::Headless> headless_;
  Settings settings;
  View view;
};

// Vectors compare in order, so the tests fix the sequence of these four requests as well as their
// presence.
const std::vector<op::Op> opening{op::ListOutputDevices{}, op::CheckAudioDevices{}, op::CheckLoginItem{},
                                  op::ListDeviceRates{}};

// The second frame must be empty: the requests belong to the opening and not to every open frame.
// Escape both closes the card and clears `copied` within its own frame.
TEST_F(SettingsFrames, ReopeningAsksAgainAndClosingClearsCopied) {
  settings.open = true;
  EXPECT_EQ(frame(), opening);
  EXPECT_TRUE(frame().empty());
  settings.copied = true;
  frame({}, false, true);  // Escape, with nothing focused
  EXPECT_FALSE(settings.open);
  EXPECT_FALSE(settings.copied);
  // A frame drawn while closed comes before the reopening, since that is where the per-opening
  // state is reset and the requests become due again.
  frame();
  settings.open = true;
  EXPECT_EQ(frame(), opening);
}

TEST_F(SettingsFrames, AdvancedKeepsItsSectionAndPillsEmitOnlyChanges) {
  settings.open = true;
  frame();
  click(page_pill(Page::hub));
  EXPECT_EQ(settings.page, Page::hub);
  click(page_pill(Page::folders));
  EXPECT_EQ(settings.page, Page::folders);
  // With Folders showing, a press on the first rectangle listed for `hub` leaves the section
  // alone: it opens Advanced, which is open already, and does not mean "go to Hub".
  click(page_pill(Page::hub));
  EXPECT_EQ(settings.page, Page::folders);
  click(page_pill(Page::general));
  EXPECT_EQ(settings.page, Page::general);

  // These values stay current for all the clicks below, even after one has returned an edit: 30
  // makes none, 60 makes one.
  view.ndi_max_fps = 30;
  view.buffer_frames = 512;
  const auto rect_of = [](const auto& list, std::uint32_t value) {
    for (const auto& [v, r] : list)
      if (v == value) return r;
    return nowhere;
  };
  // Draws General with the new values, so that the rate and buffer rectangles exist before they
  // are looked up.
  frame();
  EXPECT_TRUE(click(rect_of(settings.rects.ndi_rates, 30)).empty());
  EXPECT_EQ(click(rect_of(settings.rects.ndi_rates, 60)), std::vector<op::Op>{op::SetNdiMaxFps{60}});
  EXPECT_TRUE(click(rect_of(settings.rects.buffers, 512)).empty());
  EXPECT_EQ(click(rect_of(settings.rects.buffers, 256)), std::vector<op::Op>{op::SetBufferFrames{256}});
  view.messages_tab = false;
  EXPECT_EQ(click(settings.rects.messages), std::vector<op::Op>{op::SetMessagesTab{true}});
  // An unavailable login item ignores the click.
  view.login.state = LoginStatus::State::other;
  EXPECT_TRUE(click(settings.rects.login).empty());
  view.login.state = LoginStatus::State::off;
  EXPECT_EQ(click(settings.rects.login), std::vector<op::Op>{op::SetLaunchAtLogin{true}});
}

TEST_F(SettingsFrames, SetupAsksAtMostEveryTwoSeconds) {
  settings.open = true;
  settings.page = Page::setup;
  const std::vector<op::Op> poll{op::Permissions{}, op::NdiRuntime{}};
  auto first = frame({-100, -100}, false, false, 10);
  // The first open frame returns the four opening requests and then the Setup page's own two;
  // skipping four leaves the poll.
  EXPECT_EQ(std::vector<op::Op>(first.begin() + 4, first.end()), poll);
  EXPECT_TRUE(frame({-100, -100}, false, false, 11.5).empty());
  EXPECT_EQ(frame({-100, -100}, false, false, 12), poll);
  // The page asks to be drawn again after the same two seconds. Without that, an idle window would
  // draw no frame and the next poll would wait for some input.
  EXPECT_EQ(settings.repaint_s, 2.0);
  // Closing forgets the poll, so reopening asks at once.
  settings.open = false;
  frame();
  EXPECT_FALSE(settings.setup_asked_at);
}

// Once jamming, a camera the session may not use puts "Show me how" under
// the start; before, or with nothing missing, there is none.
TEST_F(SettingsFrames, SetupShowsTheGuideForAMissingPermissionOnceJamming) {
  settings.open = true;
  settings.page = Page::setup;
  ChannelRow camera;
  camera.id = "local·cam";
  camera.video.emplace();
  camera.video->source_kind = view::video::VideoSourceKind::camera;
  camera.video->state = view::video::VideoState::needs_permission;
  view.channels = {camera};
  frame();
  EXPECT_EQ(settings.rects.start_guide, nowhere);
  view.all_but_this = true;
  frame();
  // Stops the test here if the button is absent, since the click below needs a real place to aim
  // at.
  ASSERT_NE(settings.rects.start_guide, nowhere);
  const auto ops = click(settings.rects.start_guide);
  EXPECT_NE(std::find(ops.begin(), ops.end(), op::Op(op::OpenGuide{guide::Ask::camera})), ops.end());
  // Once the camera is live nothing is missing, and the rectangle has to go back to `nowhere`
  // instead of keeping its last place.
  view.channels.front().video->state = view::video::VideoState::live;
  frame();
  EXPECT_EQ(settings.rects.start_guide, nowhere);
}

// A refused request's words stand in its permission's row, not under the
// start; the restart line names what needs a restart.
TEST_F(SettingsFrames, APermissionsErrorStandsInItsRow) {
  settings.open = true;
  settings.page = Page::setup;
  // The view has no channels and so needs neither permission; this flag is what brings both rows
  // onto the page.
  settings.every_permission = true;
  const auto permission = [](PK kind, std::string name, bool restart) {
    za::setup::PermissionStatus p;
    p.permission = kind;
    // Has to come before the next line, which moves `name` away.
    p.line = name + " is not allowed yet";
    p.name = std::move(name);
    p.state = "not_yet";
    p.restart = restart;
    p.prompts = true;  // a system that asks: the restart counts from the answer
    return p;
  };
  settings.permissions.permissions = {permission(PK::camera, "Camera", false),
                                      permission(PK::microphone, "Microphone", true)};
  settings.permission_error = "no settings app to open on this computer";
  settings.permission_asked = PK::microphone;
  kit::marks::end_frame(false);
  frame();
  const auto texts = nlohmann::json::parse(kit::marks::line())["texts"];
  // The top edge of the first text that matches exactly; "Microphone" therefore does not match the
  // longer restart line that begins with it. A missing text records a failure and returns 0, and
  // the test goes on.
  const auto top = [&](std::string_view text) {
    for (const auto& t : texts)
      if (t["text"] == text) return t["rect"][1].get<float>();
    ADD_FAILURE() << "no text " << text;
    return 0.0F;
  };
  const float error = top("no settings app to open on this computer");
  // The error must lie less than 54 points below the Microphone name and more than 54 below the
  // Camera name, which places it in the second row and not in the first.
  EXPECT_GT(error, top("Microphone"));
  EXPECT_LT(error, top("Microphone") + 54);
  EXPECT_GT(error, top("Camera") + 54);
  // The result is dropped on purpose: the call fails the test if the line is not on the page.
  top("Microphone takes effect at the next login: after joining its group, log in again and reopen zelmor.");
}

// Only "~" alone or before a slash stands for `home`, so "~ada/x" stays as typed, and without a
// home the tilde stays too. Trimming takes the ends and keeps the space inside "with space".
TEST(AdvancedWords, FolderPathsAndFolderWords) {
  const std::optional<std::string> home = "/home/ada";
  struct Case {
    std::string typed;
    std::optional<std::string> home;
    std::optional<std::string> path;
  } cases[] = {
      {"~", home, "/home/ada"},
      {"~", std::nullopt, "~"},
      {"~/vibes2", home, "/home/ada/vibes2"},
      {"~/vibes2", std::nullopt, "~/vibes2"},
      {" /abs/with space ", home, "/abs/with space"},
      {"~ada/x", home, "~ada/x"},
      {"", home, std::nullopt},
      {"   ", home, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(folder_path(c.typed, c.home), c.path) << "'" << c.typed << "'";

  // One record gathers fields step by step, so each check shows the newest field outranking those
  // before it: path, set, next, overridden. The last two warn.
  za::folders::Folder f;
  EXPECT_EQ(folder_words(f), (Words{"none: this hub has no folder for it", false}));
  f.path = "/home/ada/vibes";
  EXPECT_EQ(folder_words(f), (Words{"in use: /home/ada/vibes (the default)", false}));
  f.set = "/home/ada/vibes";
  EXPECT_EQ(folder_words(f), (Words{"in use: /home/ada/vibes", false}));
  f.next = "/home/ada/vibes2";
  EXPECT_EQ(folder_words(f),
            (Words{"saved: /home/ada/vibes2 when zelmor restarts (now /home/ada/vibes)", true}));
  f.overridden = "ZELMOR_VIBES names another folder";
  EXPECT_EQ(folder_words(f), (Words{"ZELMOR_VIBES names another folder", true}));
}

TEST(AdvancedWords, McpOscQueryRatesAndDevices) {
  View v;
  EXPECT_EQ(mcp_words(v), "off · no agent can reach this hub");
  v.mcp_on = true;
  EXPECT_EQ(mcp_words(v), "on");
  v.mcp.error = "port 7411 is taken";
  EXPECT_EQ(mcp_words(v), "on, but not serving: port 7411 is taken");
  // The error from above is still set, so an endpoint outranks it. The OSCQuery words below follow
  // the same order.
  v.mcp.endpoint = "http://127.0.0.1:7411/mcp";
  EXPECT_EQ(mcp_words(v), "on · http://127.0.0.1:7411/mcp");

  za::state::McpStatus q;
  EXPECT_EQ(oscquery_words(q), (Words{"off · on by itself once you add an OSC input or output", false}));
  q.on = true;
  EXPECT_EQ(oscquery_words(q), (Words{"on", false}));
  q.error = "port 5678 is taken";
  EXPECT_EQ(oscquery_words(q), (Words{"on, but not serving: port 5678 is taken", true}));
  q.endpoint = "127.0.0.1:5678";
  EXPECT_EQ(oscquery_words(q), (Words{"on · OSCQuery at 127.0.0.1:5678", false}));

  EXPECT_EQ(rate_words(v), "running at 48 kHz");
  v.audio_rate.saved = 44100;
  EXPECT_EQ(rate_words(v), "saved: 44.1 kHz when zelmor restarts (now 48 kHz)");

  za::rates::DeviceRate d{"USB Audio", {"mic", "monitor"}, true, true, 44100, std::nullopt};
  // Only the start and end of the text are fixed here; the wording after "resampled" is left open.
  // The warning comes from 44.1 kHz differing from the hub's 48 kHz, and goes once the two agree.
  const Words resampled = device_rate_words(d, 48000);
  EXPECT_TRUE(resampled.text.starts_with("USB Audio · 44.1 kHz · resampled ")) << resampled.text;
  EXPECT_TRUE(resampled.text.ends_with(" · mic, monitor")) << resampled.text;
  EXPECT_TRUE(resampled.warning);
  d.rate = 48000;
  EXPECT_EQ(device_rate_words(d, 48000), (Words{"USB Audio · 48 kHz · mic, monitor", false}));
  d.rate.reset();
  d.uses.clear();
  d.error = "another app holds it";
  EXPECT_EQ(device_rate_words(d, 48000), (Words{"USB Audio · rate not known · left as is: another app holds it", true}));
}

// One edit carries both the source and the proposing flag, so each row has to repeat the half it
// does not change. "Off" and the sources keep `true`, and the last row keeps "deck" and flips the
// flag to `false`.
TEST(AdvancedWords, FollowChoicesKeepTheOtherHalf) {
  View v;
  v.follow_sources = {{"main", "main"}, {"deck", "Deck A"}};
  v.follow_source = "deck";
  v.follow_proposes = true;
  const std::vector<FollowChoice> want{
      {op::SetBeatFollow{std::nullopt, true}, "Off", false},
      {op::SetBeatFollow{"main", true}, "Follow main", false},
      {op::SetBeatFollow{"deck", true}, "Follow Deck A", true},
      {op::SetBeatFollow{"deck", false}, "Propose it into a Link session zelmor joined", true},
  };
  EXPECT_EQ(follow_choices(v), want);
}

// Typing goes into the focused field of the card.
class AdvancedFrames : public SettingsFrames {
 protected:
  // The base comes first because it creates the context whose key map is changed here. The frame
  // at the end uses up the opening requests, so the tests below see only the edits of their own
  // clicks.
  void SetUp() override {
    SettingsFrames::SetUp();
    ImGui::GetIO().KeyMap[ImGuiKey_Enter] = 257;
    settings.open = true;
    frame();
  }
  // Enter is down for this one frame, but ImGui sees the release only in the next. Two commits in
  // a row need a frame between them, which the click on the next field supplies.
  std::vector<op::Op> keys(const char* typed, bool enter) {
    ImGuiIO& io = ImGui::GetIO();
    if (typed != nullptr) io.AddInputCharactersUTF8(typed);
    io.KeysDown[257] = enter;
    auto ops = frame();
    io.KeysDown[257] = false;
    return ops;
  }
};

TEST_F(AdvancedFrames, AFolderTypedStaysUntilTheHubsValueChangesOrTheCardReopens) {
  settings.page = Page::folders;
  view.folders.vibes = {"/home/ada/vibes", std::nullopt, "/home/ada/vibes", {}, {}, {}};
  frame();
  EXPECT_EQ(settings.folder_texts[0], "/home/ada/vibes");  // the default when none is set
  click(settings.rects.folders[0]);
  // Appends to the text: the click at the field's centre put the caret after the short path. No
  // Enter follows, so the text changes and nothing is committed.
  keys("2", false);
  click(settings.rects.folders[1]);  // focus leaves without Enter
  frame();
  EXPECT_EQ(settings.folder_texts[0], "/home/ada/vibes2");
  // A changed hub value replaces what was typed, whereas the unchanged one in the frames before
  // left "vibes2" standing.
  view.folders.vibes.set = "/srv/vibes";
  frame();
  EXPECT_EQ(settings.folder_texts[0], "/srv/vibes");
  // Reopened, the card fills its fields from the hub again.
  click(settings.rects.folders[0]);
  keys("-x", false);
  settings.open = false;
  frame();
  settings.open = true;
  frame();
  EXPECT_EQ(settings.folder_texts[0], "/srv/vibes");
}

// An emptied field commits as "no folder set", even though a default path is known; the default is
// not written out as a choice.
TEST_F(AdvancedFrames, EnterCommitsTheTypedFolderAndDefaultGoesBack) {
  ::setenv("HOME", "/home/ada", 1);
  settings.page = Page::folders;
  view.folders.shaders.default_ = "/usr/share/zelmor/shaders";
  frame();
  // The text is set before the click because an active ImGui text field edits its own copy, and a
  // change made from outside would be lost.
  settings.folder_texts[2].clear();
  click(settings.rects.folders[2]);
  EXPECT_EQ(keys(nullptr, true), std::vector<op::Op>{op::SetShaderLibrary{std::nullopt}});
  settings.folder_texts[0] = "~/vibes2";
  click(settings.rects.folders[0]);
  // "~" has been read against HOME by the time the edit is made, so the hub receives a full path.
  EXPECT_EQ(keys(nullptr, true), std::vector<op::Op>{op::SetVibesFolder{"/home/ada/vibes2"}});
  EXPECT_EQ(click(settings.rects.folder_defaults[1]), std::vector<op::Op>{op::SetRoutingFolder{std::nullopt}});
}

TEST_F(AdvancedFrames, HubSwitchesRatesAndCopy) {
  settings.page = Page::hub;
  // Both values are 48000, so no restart is waiting and the 48 kHz pill is the current one.
  view.audio_rate = {48000, 48000};
  frame();
  EXPECT_EQ(click(settings.rects.mcp), std::vector<op::Op>{op::SetMcp{true}});
  EXPECT_EQ(click(settings.rects.oscquery), std::vector<op::Op>{op::SetOscQuery{true}});
  const auto rate = [&](std::uint32_t hz) {
    for (const auto& [r, rect] : settings.rects.rates)
      if (r == hz) return rect;
    return nowhere;
  };
  EXPECT_TRUE(click(rate(48000)).empty());
  // The device list is asked for again after the rate, in that order.
  EXPECT_EQ(click(rate(96000)), (std::vector<op::Op>{op::SetSampleRate{96000}, op::ListDeviceRates{}}));
  // "Set devices to …" only while a device runs at another rate.
  EXPECT_TRUE(settings.rects.set_rates.empty());
  // One device at 44.1 kHz against the hub's 48 kHz is enough to bring up the button. Its edit
  // carries the hub's rate, not the device's.
  settings.rates.devices = {{"USB Audio", {}, true, false, 44100, std::nullopt}};
  frame();
  EXPECT_EQ(click(settings.rects.set_rates), std::vector<op::Op>{op::SetDeviceRates{48000}});
  view.mcp_on = true;
  view.mcp.endpoint = "http://127.0.0.1:7411/mcp";
  frame();
  // The click's last frame is the release, so the clipboard text, which is meant for a single
  // frame, can still be read straight after it.
  click(settings.rects.copy);
  EXPECT_TRUE(settings.copied);
  // For the window to put on the clipboard; Copied stays until the card
  // closes.
  EXPECT_EQ(settings.clipboard, "http://127.0.0.1:7411/mcp");
  settings.open = false;
  frame();
  EXPECT_FALSE(settings.copied);
}

}  // namespace
}  // namespace zelmor::gui::settings
