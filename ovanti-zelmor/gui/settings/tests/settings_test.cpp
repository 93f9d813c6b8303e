/*
 * Checks the Settings card at two levels. The first tests call its helpers directly with
 * hand-built rows and states and compare the placement, needs, words and edits that come back. The
 * SettingsFrames tests draw the whole card in a headless ImGui context, where each frame feeds in
 * pointer, key and time and returns the edits made. The fixture keeps the settings and the view
 * between frames, and clicks aim at the rectangles the last drawn frame left in the settings, so a
 * page has to be drawn before one of its controls can be clicked.
 */
#include "ovanti-zelmor/gui/kit/tests/headless.hpp"
#include "ovanti-zelmor/gui/settings/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <imgui.h>

#include <cmath>
#include <limits>

#include "ovanti-zelmor/gui/kit/kit.hpp"
#include "ovanti-zelmor/gui/kit/tokens.hpp"
#include "ovanti-zelmor/gui/kit/typeface.hpp"

namespace zelmor::gui::settings {
namespace {

using view::AudioDriverStatus;
using view::ChannelRow;
using view::LoginStatus;
using view::RowKind;
using view::View;
using PK = za::setup::PermissionKind;

// The card is 22 × 12 cells of 36 points, and half of the spare whole cells, rounded down, goes
// before it: 23 columns leave one spare and no shift, 24 leave two and shift it by 36. The area
// starts at (10, 20) and not at zero, so a placement that forgot to add the corner would fail.
TEST(SettingsCard, SitsOnTheGridAndNeverLeavesTheAreasCorner) {
  struct Case {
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
    // A width that is not a number and a negative height go through the same call, and must still
    // give the full card at the corner.
    const Rect card = placement({{10, 20}, {10 + c.w, 20 + c.h}});
    EXPECT_EQ(card.min, c.at) << c.w << " × " << c.h;
    EXPECT_EQ(card.width(), 792);
    EXPECT_EQ(card.height(), 432);
  }
}

// With no source given, the row's id is the one text left to tell what it listens to.
ChannelRow audio(std::string id, std::string source = "") {
  ChannelRow row;
  row.id = std::move(id);
  row.source = std::move(source);
  row.kind = RowKind::audio;
  return row;
}

TEST(SettingsNeeds, FollowTheChannelsAndTheVideoOutputs) {
  const auto needs = [](std::vector<ChannelRow> rows, bool ndi_out = false) {
    View v;
    v.channels = std::move(rows);
    if (ndi_out) v.video_outputs.push_back({.name = "stage", .ndi = std::string("stage")});
    return Needs::of(v);
  };
  // These three rows are of the audio kind, yet a mesh, a replay or the missing flag each takes a
  // row out of the count. They go in together, so a single one that asked for the microphone would
  // break the equality with the empty Needs.
  ChannelRow mesh = audio("peer·a");
  mesh.mesh.emplace();
  ChannelRow replay = audio("take·a");
  replay.replay = "t1";
  ChannelRow missing = audio("mic·a");
  missing.missing = true;
  EXPECT_EQ(needs({mesh, replay, missing}), Needs{});
  ChannelRow tap = audio("music", "all-except:this");
  // The tap mute marks the row as a tap, which must ask for system audio and not for the
  // microphone as well.
  tap.tap_mute = za::state::TapMute::muted;
  EXPECT_EQ(needs({tap}), Needs{.system_audio = true});
  EXPECT_EQ(needs({audio("n", "ndi:Studio (A)")}), Needs{.ndi = true});
  // The NDI prefix counts in the id too when the source is empty.
  EXPECT_EQ(needs({audio("ndi:Studio", "")}), Needs{.ndi = true});
  EXPECT_EQ(needs({audio("mic", "hw:0")}), Needs{.microphone = true});
  ChannelRow cam;
  cam.kind = RowKind::video;
  cam.video.emplace();
  cam.video->source_kind = za::video::VideoSourceKind::camera;
  // Copied from the camera row, so the video part is already there and its source kind can be set
  // directly. A window source counts as screen recording.
  ChannelRow screen = cam;
  screen.video->source_kind = za::video::VideoSourceKind::window;
  // A signals row in the same set must add no need of its own.
  ChannelRow osc;
  osc.kind = RowKind::signals;
  EXPECT_EQ(needs({cam, screen, osc}), (Needs{.camera = true, .screen = true}));
  // An NDI video output needs NDI even when there are no channels.
  EXPECT_EQ(needs({}, true), Needs{.ndi = true});
  const Needs all{.system_audio = true, .microphone = true, .camera = true, .screen = false};
  EXPECT_TRUE(all.wants(PK::camera));
  EXPECT_FALSE(all.wants(PK::screen_recording));
}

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
  // A message takes the place of the state's own words and is what turns the warning on; the state
  // is still off here.
  EXPECT_EQ(login(LoginStatus::State::off, "can't write x: Permission denied"),
            (Words{"failed: can't write x: Permission denied", true}));
  // The other state shows its text as it stands and does not warn.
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
  // Busy wins over the state: the driver counts as installed here, but the line speaks of the
  // installation under way.
  EXPECT_EQ(audio(AudioDriverStatus::State::installed, {}, true).text, "installing · answer the password prompt");
  EXPECT_EQ(audio(AudioDriverStatus::State::unknown).text, "not checked yet");

  EXPECT_EQ(fps_label(0), "Off");
  EXPECT_EQ(fps_label(60), "60");
}

TEST(SettingsWords, PermissionRowsAndTheTapsOwnWords) {
  View v;
  ChannelRow tap = audio("music", "all-except:this");
  tap.tap_mute = za::state::TapMute::muted;
  tap.status = "waiting for the first sound";
  v.channels.push_back(tap);
  za::setup::PermissionStatus p;
  // The last pair feeds in a state outside the three known words, which has to read as unknown and
  // not be shown raw.
  for (const auto& [state, words] : {std::pair{"granted", "granted"}, {"denied", "denied"}, {"not_yet", "not yet"},
                                     {"later", "unknown"}}) {
    p.state = state;
    EXPECT_EQ(permission_row_words(p, v), words);
  }
  // Once the row is the system audio one and its state is unknown, the tap channel's own status
  // replaces the word.
  p.permission = PK::system_audio_recording;
  p.state = "unknown";
  EXPECT_EQ(permission_row_words(p, v), "waiting for the first sound");
}

TEST(SettingsPills, TheCurrentPillMakesNoEditAndPollsWaitTwoSeconds) {
  EXPECT_FALSE(ndi_rate_pick(60, 60));
  // Zero is a real choice, the Off pill, so going from 30 to 0 must make an edit and not be taken
  // for no pick.
  EXPECT_EQ(ndi_rate_pick(30, 0), op::Op(op::SetNdiMaxFps{0}));
  EXPECT_FALSE(buffer_pick(512, 512));
  EXPECT_EQ(buffer_pick(512, 128), op::Op(op::SetBufferFrames{128}));
  // With no earlier request the poll is due even at time zero. The limit itself counts: 12.0 −
  // 10.0 is exactly two seconds and is due, 11.99 is not.
  EXPECT_TRUE(poll_due(std::nullopt, 0));
  EXPECT_FALSE(poll_due(10.0, 11.99));
  EXPECT_TRUE(poll_due(10.0, 12.0));
}

// The card drawn in a headless toolkit context.
class SettingsFrames : public ::testing::Test {
 protected:
  void SetUp() override {
    // An area of 34 × 17 cells leaves 12 and 5 spare, so the card sits 6 and 2 cells in, at (216,
    // 72).
    headless_.emplace(ImVec2(1224, 612));
    ImGuiIO& io = ImGui::GetIO();
    // The key has to be mapped before the first frame, because the frame helper indexes the key
    // states through this mapping.
    io.KeyMap[ImGuiKey_Escape] = 256;
  }
  void TearDown() override {
    headless_.reset();
  }
  // One frame, the pointer at `mouse` and the left button `down`; the edits.
  std::vector<op::Op> frame(ImVec2 mouse = {-100, -100}, bool down = false, bool escape = false, double now = 0) {
    // Input is set before the new frame starts, since ImGui works out presses and releases from it
    // there.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = mouse;
    io.MouseDown[0] = down;
    io.KeysDown[io.KeyMap[ImGuiKey_Escape]] = escape;
    ImGui::NewFrame();
    auto ops = ui(settings, {{0, 0}, {1224, 612}}, view, now, Theme{}, {});
    ImGui::Render();
    return ops;
  }
  // Presses and lets go at the centre of `rect`; the edits of both frames.
  std::vector<op::Op> click(Rect rect, double now = 0) {
    const ImVec2 at(rect.centre().x, rect.centre().y);
    // The pointer first rests on the control for a frame with the button up, then presses, then
    // lets go. The edits of the three frames are joined, so a test sees an edit whichever frame
    // makes it, and sees it twice if two do.
    auto ops = frame(at, false, false, now);
    auto more = frame(at, true, false, now);
    ops.insert(ops.end(), more.begin(), more.end());
    more = frame(at, false, false, now);
    ops.insert(ops.end(), more.begin(), more.end());
    return ops;
  }
  Rect page_pill(Page page) const {
    for (const auto& [p, r] : settings.rects.pages)
      if (p == page) return r;
    return nowhere;
  }
  std::optional<zelmor::gui::kit::testing::Headless> headless_;
  Settings settings;
  View view;
};

// The requests of the first open frame, in order. The Setup test skips exactly these four to reach
// its own.
const std::vector<op::Op> opening{op::ListOutputDevices{}, op::CheckAudioDevices{}, op::CheckLoginItem{},
                                  op::ListDeviceRates{}};

TEST_F(SettingsFrames, ReopeningAsksAgainAndClosingClearsCopied) {
  settings.open = true;
  EXPECT_EQ(frame(), opening);
  EXPECT_TRUE(frame().empty());
  settings.copied = true;
  // Escape closes the card and clears the copied mark within this same frame.
  frame({}, false, true);  // Escape, with nothing focused
  EXPECT_FALSE(settings.open);
  EXPECT_FALSE(settings.copied);
  // A closed frame, with Escape up again, lies between the two openings; the four requests are
  // expected anew after it.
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
  // The first rectangle kept for the Hub page acts as the pill of the whole Advanced group:
  // clicked from Folders, it leaves Folders showing.
  click(page_pill(Page::hub));
  EXPECT_EQ(settings.page, Page::folders);
  click(page_pill(Page::general));
  EXPECT_EQ(settings.page, Page::general);

  view.ndi_max_fps = 30;
  view.buffer_frames = 512;
  const auto rect_of = [](const auto& list, std::uint32_t value) {
    for (const auto& [v, r] : list)
      if (v == value) return r;
    return nowhere;
  };
  // Draws the General page with the new values first, so that the pill rectangles exist and the
  // current ones are known.
  frame();
  EXPECT_TRUE(click(rect_of(settings.rects.ndi_rates, 30)).empty());
  // The click only returns an edit and the view stays at 30, as nothing here applies it.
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
  // The poll follows the four opening requests in the same frame.
  EXPECT_EQ(std::vector<op::Op>(first.begin() + 4, first.end()), poll);
  // 1.5 seconds after the request at 10 nothing is asked; at 12 the two seconds are full.
  EXPECT_TRUE(frame({-100, -100}, false, false, 11.5).empty());
  EXPECT_EQ(frame({-100, -100}, false, false, 12), poll);
  EXPECT_EQ(settings.repaint_s, 2.0);
  // Closing forgets the poll, so reopening asks at once.
  settings.open = false;
  frame();
  EXPECT_FALSE(settings.setup_asked_at);
}

}  // namespace
}  // namespace zelmor::gui::settings
