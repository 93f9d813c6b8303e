/*
 * Checks the first-run start by building small views, device lists and permission records by hand
 * and comparing the returned edits and lines with exact values. The helpers fill in just the
 * fields the functions read, and the tests then change one field at a time to show which condition
 * decides. Nothing runs a hub or asks the system. Order is part of most expectations, since edits
 * and lines are compared by index or as whole lists.
 */
#include "ovanti-zelmor/gui/onboarding/start/start.hpp"

#include <gtest/gtest.h>

namespace zelmor::gui::start {
namespace {

using view::ChannelRow;
using view::View;
using za::video::VideoSourceKind;

// Leaves tap_mute, app, status and video unset, so a plain row is neither a tap, a running app nor
// a camera until a test says so.
ChannelRow row(std::string id, std::string source = "") {
  ChannelRow r;
  r.id = std::move(id);
  r.source = std::move(source);
  r.kind = view::RowKind::audio;
  return r;
}

// The video part has to be emplaced before its fields are written. With no state given the camera
// counts as healthy.
ChannelRow camera_row(std::string id, std::string source, std::optional<za::video::VideoState> state = {}) {
  ChannelRow r = row(std::move(id), std::move(source));
  r.kind = view::RowKind::video;
  r.video.emplace();
  r.video->source_kind = VideoSourceKind::camera;
  r.video->state = state;
  return r;
}

za::video::VideoSources cameras(std::vector<std::string> sources) {
  za::video::VideoSources s;
  for (auto& source : sources) s.sources.push_back({.source = std::move(source), .kind = VideoSourceKind::camera});
  return s;
}

TEST(StartNames, OnlyThePartAfterTheLastDotCounts) {
  EXPECT_EQ(free({}, "music"), "music");
  EXPECT_EQ(free({row("hub·music"), row("hub·music-2")}, "music"), "music-3");
  // "music·x" ends in "x", so the part before the dot does not take "music".
  EXPECT_EQ(free({row("music·x")}, "music"), "music");
}

TEST(StartBefore, TapsPlaysMainOnTheDefaultAndAddsTheCamera) {
  View v;
  const std::vector<za::monitor::OutputDevice> speakers{{.name = "Speakers", .default_ = true}};
  // An empty view lacks everything, so all three edits come, in the order tap, destination,
  // camera.
  const auto ops = before(v, speakers, cameras({"camera:0"}));
  ASSERT_EQ(ops.size(), 3U);
  EXPECT_EQ(ops[0], op::Op(op::AddInput{"music", op::InputKind::audio, std::nullopt, std::string("all-except:this"),
                                        za::state::TapMute::muted, std::nullopt}));
  op::Target to_default;
  to_default.audio_out = "";
  EXPECT_EQ(ops[1], op::Op(op::AddDestination{"default-output", to_default, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(ops[2], op::Op(op::AddInput{"cam", op::InputKind::video, std::nullopt, std::string("camera:0"),
                                        std::nullopt, std::nullopt}));

  // A loopback default, or `main` already on the default device: no Main edit.
  const std::vector<za::monitor::OutputDevice> loop{{.name = "Zelmor Out", .default_ = true}};
  // The one edit left is the tap: "Zelmor Out" is a loopback name, so no destination is added, and
  // no camera is listed.
  EXPECT_EQ(before(v, loop, {}).size(), 1U);
  View on_default;
  view::DestRow main;
  // The mix is not set here: the test relies on a new row's mix reading "main". Otherwise before
  // would add a second destination and the count would be 2.
  main.name = "room";
  main.target.audio_out = "";
  on_default.dests.push_back(main);
  EXPECT_EQ(before(on_default, speakers, {}).size(), 1U);
  // `main` on another device is moved to the default one.
  on_default.dests[0].target.audio_out = "Headphones";
  // Index 0 is again the tap, as this view has none; the move follows it as an update of "room",
  // not as a new destination.
  const auto moved = before(on_default, speakers, {});
  ASSERT_EQ(moved.size(), 2U);
  EXPECT_TRUE(op::holds<op::UpdateDestination>(moved[1]));
  // Already tapped: no second tap.
  View tapped_view;
  // The "hub · " prefix is cut off before the comparison. With no devices and no cameras passed,
  // the tap was the only edit left to make, so the list is empty.
  tapped_view.channels.push_back(row("hub·music", "hub · all-except:this"));
  EXPECT_TRUE(before(tapped_view, {}, {}).empty());
}

TEST(StartCameraStageAfter, SkipWhatExists) {
  View v;
  v.channels.push_back(camera_row("cam", "camera:0"));
  // The row already uses "camera:0", the only camera listed, so there is no edit.
  EXPECT_FALSE(camera(v, cameras({"camera:0"})));
  // The depth model depends on the camera alone and comes without a listed starter.
  EXPECT_EQ(after(false, true), std::vector<op::Op>{op::InstallDepthModel{}});

  // The three steps go from no mix, which is created, to a mix without an output, which is reused,
  // to an existing output, which leaves nothing to do.
  EXPECT_EQ(stage(v), op::Op(op::AddVideoOutput{"stage", view::OutMix{view::OutMix::New{"stage", {}}}, std::nullopt,
                                                false, std::nullopt}));
  v.video_mixes.push_back({.name = "stage"});
  EXPECT_EQ(stage(v), op::Op(op::AddVideoOutput{"stage", view::OutMix{view::OutMix::Existing{"stage"}},
                                                std::nullopt, false, std::nullopt}));
  v.video_outputs.push_back({.name = "stage"});
  EXPECT_FALSE(stage(v));
  const std::vector<op::Op> to_starter{op::LayerSwitch{za::layers::Layer::vibe, "starter", za::layers::SwitchAt::now}};
  EXPECT_EQ(after(true, false), to_starter);
}

TEST(StartRefused, OnlyADeniedNeededPermission) {
  View v;
  ChannelRow tap = row("music", "all-except:this");
  tap.tap_mute = za::state::TapMute::muted;
  v.channels.push_back(tap);
  za::setup::Permissions p;
  // The view has a tap and no camera, so a denied camera alone must not count. The denied audio
  // permission added next is the one that does.
  p.permissions.push_back({.permission = za::setup::PermissionKind::camera, .state = "denied"});
  EXPECT_FALSE(refused(p, v));
  p.permissions.push_back({.permission = za::setup::PermissionKind::system_audio_recording, .state = "denied"});
  EXPECT_TRUE(refused(p, v));
}

// Takes each name from the permission's kind, as refusal_words prints it, and gives every row the
// same line, so the expected sentences differ only in name and order.
za::setup::Permissions rows(std::vector<std::pair<za::setup::PermissionKind, std::string>> states) {
  za::setup::Permissions p;
  for (auto& [kind, state] : states)
    p.permissions.push_back({.permission = kind, .name = std::string(za::setup::name(kind)), .state = state,
                             .line = "open the device"});
  return p;
}

TEST(StartAsks, DropWhatIsGrantedAndAskForTheCameraOnlyWithOne) {
  using za::setup::PermissionKind;
  using guide::Ask;
  struct Case {
    std::vector<std::pair<PermissionKind, std::string>> states;
    bool camera;
    std::vector<Ask> asks;
  };
  // Empty states mean no record at all, which keeps the ask. The last two cases show that
  // "not_yet" and "denied" keep it too, and that without a camera its permission is left out
  // whatever its record reads.
  const std::vector<Case> cases{
      {{}, false, {Ask::system_audio_recording}},
      {{}, true, {Ask::system_audio_recording, Ask::camera}},
      {{{PermissionKind::system_audio_recording, "granted"}}, false, {}},
      {{{PermissionKind::system_audio_recording, "granted"}, {PermissionKind::camera, "granted"}}, true, {}},
      {{{PermissionKind::system_audio_recording, "granted"}, {PermissionKind::camera, "not_yet"}}, true, {Ask::camera}},
      {{{PermissionKind::system_audio_recording, "denied"}, {PermissionKind::camera, "denied"}}, false,
       {Ask::system_audio_recording}},
  };
  for (const Case& c : cases) EXPECT_EQ(asks(rows(c.states), c.camera), c.asks);
}

TEST(StartRefusals, AnAskOrANeedThatReadsDeniedSaysWhichAndWhy) {
  using za::setup::PermissionKind;
  const View empty;
  const auto denied_camera =
      rows({{PermissionKind::system_audio_recording, "granted"}, {PermissionKind::camera, "denied"}});
  // No camera asked and none used: a refused camera keeps nothing back.
  EXPECT_TRUE(refusals(denied_camera, empty, {}).empty());
  // Same records and same empty view as above: only the ask is new, and it alone turns the denied
  // camera into a row. The granted audio permission stays out.
  const std::vector<guide::Ask> camera{guide::Ask::camera};
  const auto refused_rows = refusals(denied_camera, empty, camera);
  ASSERT_EQ(refused_rows.size(), 1u);
  EXPECT_EQ(refusal_words(refused_rows), "not started: Camera is refused: open the device");
  // A camera input the setup has needs it as much.
  View seeing;
  seeing.channels.push_back(camera_row("cam", "camera:usb-1"));
  // Here the need comes from the view and no ask is passed.
  EXPECT_EQ(refusals(denied_camera, seeing, {}).size(), 1u);
  // Both are asked for and denied, so the sentence joins them with "; " in the order of the
  // records.
  const auto both = rows({{PermissionKind::system_audio_recording, "denied"}, {PermissionKind::camera, "denied"}});
  EXPECT_EQ(refusal_words(refusals(both, empty, std::vector{guide::Ask::system_audio_recording, guide::Ask::camera})),
            "not started: System Audio Recording is refused: open the device; Camera is refused: open the device");
}

TEST(StartRepair, OnlyAStarterThatWasThereRunsOverABareStage) {
  View v;
  v.vibe.current = "starter";
  EXPECT_FALSE(repair(v, true));  // no stage mix
  v.video_mixes.push_back({.name = "stage"});
  // All conditions hold here: starter was there, it is current, and "stage" exists with no
  // shaders. Each later check breaks just one of them.
  EXPECT_TRUE(repair(v, true));
  EXPECT_FALSE(repair(v, false));
  v.video_mixes[0].shaders.emplace_back();
  EXPECT_FALSE(repair(v, true));
  v.video_mixes[0].shaders.clear();
  v.vibe.current = "other";
  EXPECT_FALSE(repair(v, true));
}

TEST(StartLines, SayWhatIsMissingUntilItPlays) {
  View v;
  // Without a tap the answer is a single plain hint; no other check runs, so the missing camera is
  // not mentioned.
  EXPECT_EQ(lines(v).size(), 1U);
  EXPECT_FALSE(lines(v)[0].warning);
  ChannelRow tap = row("music", "all-except:this");
  tap.tap_mute = za::state::TapMute::muted;
  v.channels.push_back(tap);
  // The tap works but no app row exists and no camera is seen, so both warnings come, music first.
  EXPECT_EQ(lines(v), (std::vector<Line>{{"Play some music: Spotify, Music, a browser", true},
                                         {"No camera: the picture is drawn from your music", true}}));
  ChannelRow app = row("music·Player");
  app.app = za::state::AppOf{"player", 42, false};
  v.channels.push_back(app);
  v.channels.push_back(camera_row("cam", "camera:0", za::video::VideoState::live));
  v.depth = za::shaders::DepthModelStatus{.state = "ready", .line = "ready"};
  // A running app, a live camera and a ready depth model clear every check, which leaves the
  // closing line.
  EXPECT_EQ(lines(v), (std::vector<Line>{{"playing · the picture is in the Video tab", false}}));
  v.depth = za::shaders::DepthModelStatus{.state = "failed", .line = "the depth model failed"};
  // A failed model is enough to replace the "playing" line, and it shows as a warning.
  EXPECT_EQ(lines(v), (std::vector<Line>{{"the depth model failed", true}}));
}

// A tap that failed says which and why first; it hears nothing, so the
// music is not asked for. The row shows the words the running apps give
// its source, as the window's view does.
TEST(StartLines, AFailedTapSaysWhyInsteadOfAskingForMusic) {
  View v;
  // The flag is needed because the source ends in "everything but zelmor", which the text check
  // does not match. Without it lines would return only the hint for an untapped hub.
  v.all_but_this = true;
  ChannelRow tap = row("local·music", "music · everything but zelmor");
  tap.tap_mute = za::state::TapMute::muted;
  tap.status = "tap failed: no default output device to tap (trying again)";
  v.channels.push_back(tap);
  EXPECT_EQ(lines(v), (std::vector<Line>{{"music: tap failed: no default output device to tap (trying again)", true},
                                         {"No camera: the picture is drawn from your music", true}}));
  // A refusal is the hearing problem alone.
  v.channels[0].status = "tap failed: permission refused";
  EXPECT_EQ(lines(v)[0], (Line{"zelmor can't hear your music", true}));
  EXPECT_EQ(lines(v).size(), 2U);
}

}  // namespace
}  // namespace zelmor::gui::start
