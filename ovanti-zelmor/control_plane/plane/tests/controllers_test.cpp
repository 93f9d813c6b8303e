// The store's controllers: what it knows of surfaces plugged in, OSC inputs
// and saved mappings; the encoder setting reaching the surfaces; the files
// of the running set following the running list; and the set as read at
// start.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"
#include "ovanti-zelmor/midi/surfaces/surfaces.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"

namespace zelmor::plane::controllers_test {
namespace {

namespace fs = std::filesystem;
namespace ctl = zelmor_api::control;
using testing::ok;
using testing::read;
using testing::refused;
using testing::write;

// A user configuration whose machine has an OSC input "td" and an audio
// channel "mic"; its mapping set is `<dir>/mappings/default`.
struct Rig : testing::ClockedHome {
  // The base has to be built first, since `dir` is its member. The inputs file is written here,
  // before store() starts anything, so the store finds "td" and "mic" when it reads its
  // configuration.
  Rig() : ClockedHome("controllers", "[osc]\nlisten_port = 9000\n") {
    write(dir / "inputs" / "default.toml",
          testing::local_inputs("name = \"td\"\nkind = \"osc\"\nport = 9100\n") +
              "\n[[input.channel]]\nname = \"mic\"\nkind = \"audio\"\nsource = \"Built-in Microphone\"\n");
  }
  // Works out the path and creates nothing. FilesFollowTheRunningList relies on this when it
  // checks that the directory is absent until an edit has something to save.
  fs::path set() const { return dir / "mappings" / "default"; }
  // Starts a store on the files as they stand at the call, so a test that wants a mapping read at
  // start must write it before calling this.
  std::unique_ptr<Store> store() { return start(init()); }

  // A Twister plugged in: its first encoder drives a knob no vibe offers.
  static void plug_twister(Store& s) {
    auto surfaces = s.core().setup().surfaces;
    // The layout is dereferenced without a check, so the model name must be one that layout_of
    // knows.
    surfaces->add("twister", "midi-fighter-twister", {"Midi Fighter Twister"},
                  *control::mapping::layout_of("midi-fighter-twister"));
    // front() is the Twister because the tests here claim no other surface. Slot 0 is its first
    // encoder, the one that comes back as controls[0] in the list.
    auto claimed = surfaces->hold_claimed();
    // Two actions on one slot: nothing offers "knob/gone", while the gain belongs to the Rig's
    // "mic". That lets a test see just the first reported as deaf. The 0.5, the time of now and
    // the true come back as the control's value, moving and waiting.
    claimed->front().slots[0] = {
        {"knob/gone", "mix/main/channel/mic/gain"}, 0.5F, std::chrono::steady_clock::now(), true};
  }

  // Whether the router was sent a sync state since the last call.
  bool synced() {
    // Empties the whole queue, dropping commands of other kinds as well, and does not stop at the
    // first Sync. A later call therefore reports what came after this one, and a test can call it
    // and ignore the answer just to start afresh.
    bool sent = false;
    while (auto cmd = router_rx.try_recv())
      sent = sent || std::holds_alternative<router::command::Sync>(*cmd);
    return sent;
  }
};

// The action names the "mic" channel of the Rig, so the row is valid there. Renaming or removing
// that channel in the Rig would break the tests that install this row.
const ctl::MappingRow kSlider{"/slider/1", "mix/main/channel/mic/gain"};

TEST(Controllers, KnowsSurfacesOscInputsAndSavedMappings) {
  // Four kinds of controller are set up: a surface that is plugged in, one whose port would not
  // open, an OSC mapping without its input, and a surface known by its file alone.
  Rig rig;
  // A saved mapping of an OSC input that is gone, and one of a surface not
  // plugged in.
  write(rig.set() / "ghost.toml",
        "model = \"osc\"\n[[map]]\ncontrol = \"/a\"\naction = \"latch\"\n"
        "[[map]]\ncontrol = \"/b\"\naction = \"knob/gone\"\n[[map]]\ncontrol = \"/a\"\naction = "
        "\"knob/gone\"\n");
  // A model and no rows: enough to make "lc" known, with an empty list of controls.
  write(rig.set() / "lc.toml", "model = \"launch-control-xl\"\n");
  auto s = rig.store();
  Rig::plug_twister(*s);
  s->core().setup().surfaces->set_unopened({{"pads", "launchpad-x", {"Launchpad X"}, "the port is busy"}});

  // "local" and "td" have a model, yet they are missing from the names compared below. Being known
  // to model_of and being listed by list_controllers are two different things.
  EXPECT_EQ(s->core().model_of("local"), "local");
  EXPECT_EQ(s->core().model_of("twister"), "midi-fighter-twister");
  EXPECT_EQ(s->core().model_of("td"), "osc");
  EXPECT_EQ(s->core().model_of("mic"), std::nullopt) << "an audio channel is no controller";
  EXPECT_EQ(s->core().model_of("lc"), "launch-control-xl");

  const auto list = s->core().list_controllers().controllers;
  std::vector<std::string> names;
  for (const auto& c : list) names.push_back(c.name);
  // The order matters, because the checks below index into it: the plugged-in surface, the
  // unopened one, then those known from saved files.
  EXPECT_EQ(names, (std::vector<std::string>{"twister", "pads", "ghost", "lc"}));

  const ctl::ControllerInfo& twister = list[0];
  EXPECT_TRUE(twister.connected);
  // No twister.toml was written, so the Twister plays its default mapping. Its encoders read as
  // relative although nothing has set them.
  EXPECT_TRUE(twister.default_);
  EXPECT_EQ(twister.encoders, ctl::Encoders::relative);
  ASSERT_FALSE(twister.controls.empty());
  const ctl::ControlLive& first = twister.controls[0];
  EXPECT_EQ(first.kind, "encoder");
  EXPECT_EQ(first.value, 0.5F);
  EXPECT_TRUE(first.moving);
  EXPECT_TRUE(first.waiting);
  EXPECT_EQ(first.deaf, std::vector<std::string>{"knob/gone"});

  EXPECT_FALSE(list[1].connected);
  EXPECT_EQ(list[1].problem, "the port is busy");
  // A Launchpad has no encoder setting, which is reported as no value and not as relative.
  EXPECT_EQ(list[1].encoders, std::nullopt);

  const ctl::ControllerInfo& ghost = list[2];
  EXPECT_FALSE(ghost.connected) << "no channel of that name";
  EXPECT_FALSE(ghost.default_);
  ASSERT_EQ(ghost.controls.size(), 2U) << "one control per address";
  // With no surface to ask, the controls are built from the rows. The two rows on "/a" merge into
  // one control with both actions in file order, and "/b" is the second: three rows, two controls.
  EXPECT_EQ(ghost.controls[0].actions, (std::vector<std::string>{"latch", "knob/gone"}));
  EXPECT_EQ(ghost.controls[0].kind, "address");
  EXPECT_TRUE(list[3].controls.empty());

  // The surfaces' actions come before the mappings' rows; each name once.
  EXPECT_EQ(s->list_actions().deaf, std::vector<std::string>{"knob/gone"});
  EXPECT_EQ(refused(s->core().get_controller_mapping("nobody")).message,
            "no controller \"nobody\"; this machine knows: twister, pads, ghost, lc");
  const auto defaults = ok(s->core().get_controller_mapping("twister"));
  EXPECT_TRUE(defaults.default_);
  // The default rows are made for a model and a controller name together, so the expected ones
  // must be asked for with "twister" and not with the model alone.
  EXPECT_EQ(defaults.rows, control::mapping::default_rows("midi-fighter-twister", "twister"));
}

TEST(Controllers, AControllerUnpluggedOrWhoseMappingWentStaysKnown) {
  Rig rig;
  write(rig.set() / "lc.toml",
        "model = \"launch-control-xl\"\n[[map]]\ncontrol = \"fader/1\"\naction = \"latch\"\n");
  auto s = rig.store();
  Rig::plug_twister(*s);
  s->core().setup().surfaces->remove("twister");
  // Finds a controller by name whatever its state, so the last check can use it for a connected
  // one too. The list is asked for anew on each call, and an unknown name gives nullopt.
  const auto unplugged = [&](std::string_view name) -> std::optional<ctl::ControllerInfo> {
    for (const auto& c : s->core().list_controllers().controllers)
      if (c.name == name) return c;
    return std::nullopt;
  };
  // Unplugged on its model's default: known, not read, no ports or controls.
  const auto twister = unplugged("twister");
  ASSERT_TRUE(twister);
  // The whole record is compared, so a field added to ControllerInfo is covered here too. The
  // encoder setting is still given although the surface is gone.
  EXPECT_EQ(*twister, (ctl::ControllerInfo{"twister", "midi-fighter-twister", {}, false, std::nullopt, true,
                                           ctl::Encoders::relative, {}}));
  EXPECT_TRUE(ok(s->core().get_controller_mapping("twister")).default_);

  // Its kept mapping reset while it is unplugged: still known, on the default.
  ASSERT_TRUE(unplugged("lc"));
  EXPECT_FALSE(unplugged("lc")->default_);
  // The last argument asks for a reset, which deletes the file. That file was the one thing that
  // made "lc" known at start, so the store must remember the controller by itself from here on.
  ok(s->set_controller_mapping("lc", {}, true));
  EXPECT_FALSE(fs::exists(rig.set() / "lc.toml"));
  ASSERT_TRUE(unplugged("lc"));
  EXPECT_TRUE(unplugged("lc")->default_);
  EXPECT_FALSE(unplugged("lc")->connected);
  ok(s->set_controller_mapping("lc", {{"fader/1", "latch"}}, false));
  EXPECT_FALSE(unplugged("lc")->default_);

  // Plugged in again, it is listed once, read.
  Rig::plug_twister(*s);
  // Counted over the whole list, because the lambda above stops at the first match and would hide
  // a second entry.
  std::size_t twisters = 0;
  for (const auto& c : s->core().list_controllers().controllers) twisters += c.name == "twister" ? 1 : 0;
  EXPECT_EQ(twisters, 1U);
  EXPECT_TRUE(unplugged("twister")->connected);
}

TEST(Controllers, EncodersReachTheSurfacesAndOnlyATwisterHasThem) {
  Rig rig;
  auto s = rig.store();
  Rig::plug_twister(*s);
  ok(s->set_controller_encoders("twister", ctl::Encoders::absolute));
  // Read from the surfaces themselves and not from the store, to show that the edit got through to
  // them while running.
  const auto settings = s->core().setup().surfaces->settings();
  ASSERT_EQ(settings.size(), 1U);
  EXPECT_EQ(settings[0], (ctl::ControllerSetting{"twister", ctl::Encoders::absolute}));
  EXPECT_EQ(s->core().list_controllers().controllers[0].encoders, ctl::Encoders::absolute);
  ok(s->set_controller_encoders("twister", ctl::Encoders::relative));
  EXPECT_EQ(s->core().sync().controllers.size(), 1U) << "the one entry is changed, not another appended";

  // "td" is a known controller, so the refusal comes from its model and says so. The unknown "x"
  // further down fails on the name instead.
  const ApiError refusal = refused(s->set_controller_encoders("td", ctl::Encoders::absolute));
  EXPECT_EQ(refusal.kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_EQ(refusal.message,
            "td (osc) has no encoder setting: only a Midi Fighter Twister's can be set either way");
  EXPECT_EQ(refused(s->set_controller_encoders("x", ctl::Encoders::absolute)).message,
            "no controller \"x\"; this machine knows: twister");
}

TEST(Controllers, FilesFollowTheRunningList) {
  Rig rig;
  auto s = rig.store();
  (void)rig.synced();

  // Resetting a controller without a mapping changes nothing at all.
  const StatePatch nothing = ok(s->set_controller_mapping("td", {}, true));
  // Three signs of no change: an empty patch, no Sync to the router and no set directory created.
  EXPECT_TRUE(nothing.changes.empty());
  EXPECT_FALSE(rig.synced());
  EXPECT_FALSE(fs::exists(rig.set()));

  ok(s->set_controller_mapping("td", {kSlider}, false));
  EXPECT_TRUE(rig.synced());
  // No rows and no reset is a different request from the reset above: it keeps a file with an
  // empty mapping, where a reset leaves no file.
  ok(s->set_controller_mapping("local", {}, false));
  EXPECT_EQ(read(rig.set() / "local.toml"), control::mapping::text_of({"local", "local", {}}))
      << "an empty mapping is saved: the controller then does nothing";
  // Another controller's edit leaves a file alone, and the same rows again
  // write nothing.
  write(rig.set() / "td.toml", "# touched by hand\n");
  // Saving "local" must not rewrite td.toml, whose text now differs from the running rows. The
  // check on the hand-made text below would catch it.
  ok(s->set_controller_mapping("local", {{"/zelmor/local/clock/beat", "latch"}}, false));
  (void)rig.synced();
  // The rows are the same as the running ones although the file's text is not. The comparison is
  // with the running list, so there is neither a Sync nor a write.
  ok(s->set_controller_mapping("td", {kSlider}, false));
  EXPECT_FALSE(rig.synced());
  EXPECT_EQ(read(rig.set() / "td.toml"), "# touched by hand\n");

  // A file that cannot be written: the edit runs, the answer says so.
  fs::create_directories(rig.set() / "local.toml.saving" / "in-the-way");
  const StatePatch kept = ok(s->set_controller_mapping("local", {}, false));
  ASSERT_EQ(kept.skipped.size(), 1U);
  EXPECT_TRUE(kept.skipped[0].starts_with("controllers: local not saved: ")) << kept.skipped[0];
  EXPECT_TRUE(ok(s->core().get_controller_mapping("local")).rows.empty());

  ok(s->set_controller_mapping("td", {}, true));
  EXPECT_FALSE(fs::exists(rig.set() / "td.toml"));
  EXPECT_TRUE(ok(s->core().get_controller_mapping("td")).default_);

  // Both rows are wrong: "nope" is no action, and "b" lacks the leading slash of an OSC address.
  // The message names rows counting from 1, and the search for "; row 2" shows that the second is
  // reported after the first and not dropped.
  const ApiError wrong = refused(s->set_controller_mapping("td", {{"/a", "nope"}, {"b", "latch"}}, false));
  EXPECT_EQ(wrong.kind, ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_NE(wrong.message.find("; row 2 (b → latch): "), std::string::npos) << wrong.message;
  EXPECT_FALSE(fs::exists(rig.set() / "td.toml"));
}

TEST(Controllers, TheRunningSetIsReadAtStart) {
  Rig rig;
  // The key "soon" is unknown. It does not cost the file its rows: the mapping is loaded and the
  // key is noted in `ignored`.
  write(rig.set() / "td.toml",
        "model = \"osc\"\nsoon = 1\n[[map]]\ncontrol = \"/slider/1\"\naction = \"latch\"\n");
  // This is not valid TOML, so the file is taken out of the set and recorded in `set_aside`, and
  // the store starts all the same.
  write(rig.set() / "broken.toml", "model = [\n");
  auto s = rig.store();
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows,
            (std::vector<ctl::MappingRow>{{"/slider/1", "latch"}}));
  const auto& state = s->state();
  ASSERT_EQ(state.set_aside.size(), 1U);
  EXPECT_EQ(state.set_aside[0].kind, zelmor_api::state::SetAsideKind::mapping);
  EXPECT_FALSE(fs::exists(rig.set() / "broken.toml"));
  ASSERT_EQ(state.ignored.size(), 1U);
  EXPECT_EQ(state.ignored[0].keys, std::vector<std::string>{"soon"});
  // The file is written anew by an edit: its notice goes.
  ok(s->set_controller_mapping("td", {kSlider}, false));
  EXPECT_TRUE(s->state().ignored.empty());
}

TEST(Controllers, ASwitchPlaysTheOtherSet) {
  Rig rig;
  write(rig.set() / "td.toml", "model = \"osc\"\n[[map]]\ncontrol = \"/slider/1\"\naction = \"latch\"\n");
  // A file with a model and no rows is a mapping that does nothing, not a missing one. After the
  // switch default_ must therefore be false while the rows are empty.
  write(rig.dir / "mappings" / "live" / "td.toml", "model = \"osc\"\n");
  auto s = rig.store();
  ok(s->mappings_switch("live", zelmor_api::layers::SwitchAt::now, rig.now_us));
  EXPECT_EQ(s->controllers_dir(), rig.dir / "mappings" / "live");
  const auto live = ok(s->core().get_controller_mapping("td"));
  EXPECT_FALSE(live.default_);
  EXPECT_TRUE(live.rows.empty());
  // Going back brings the single "/slider/1" row again, so the switch to "live" did not overwrite
  // the first set.
  ok(s->mappings_switch("default", zelmor_api::layers::SwitchAt::now, rig.now_us));
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows.size(), 1U);
}

TEST(Controllers, ARenamedChannelTakesItsMappingAndTheRowsThatNameIt) {
  Rig rig;
  write(rig.set() / "td.toml",
        "model = \"osc\"\n[[map]]\ncontrol = \"/slider/1\"\naction = \"mix/main/channel/mic/gain\"\n");
  auto s = rig.store();
  // Renaming the input moves its mapping: the old file goes, and the rows are found unchanged
  // under "pads".
  ok(s->rename_input("local·td", "pads"));
  EXPECT_FALSE(fs::exists(rig.set() / "td.toml"));
  EXPECT_EQ(ok(s->core().get_controller_mapping("pads")).rows, std::vector<ctl::MappingRow>{kSlider});
  // Here the renamed channel is no controller but is named inside an action of another one. Both
  // the running row and the saved pads.toml must follow, or the slider would drive a channel that
  // no longer exists.
  ok(s->rename_input("local·mic", "vox"));
  const auto renamed = ok(s->core().get_controller_mapping("pads"));
  ASSERT_EQ(renamed.rows.size(), 1U);
  EXPECT_EQ(renamed.rows[0].action, "mix/main/channel/vox/gain");
  EXPECT_NE(read(rig.set() / "pads.toml").find("mix/main/channel/vox/gain"), std::string::npos);
}

// The rows put on their controllers as a stack's paste puts them: checked,
// then installed.
std::expected<void, ApiError> paste(Store& s, const std::vector<stack::Row>& rows, std::string_view mix,
                                    zelmor_api::shaders::StackControls controls) {
  // put() checks the rows and hands back a callable, and nothing is installed until that is
  // called. A refusal returns before that point, so a failed paste leaves the mappings as they
  // were.
  auto put = s.clipboard().mappings().put(rows, mix, controls);
  if (!put) return std::unexpected(put.error());
  (*put)();
  return {};
}

TEST(Controllers, PastedStackRowsTakeOrShareTheirControls) {
  Rig rig;
  auto s = rig.store();
  ok(s->set_controller_mapping("td", {kSlider, {"/slider/2", "latch"}}, false));
  using zelmor_api::shaders::StackControls;
  const auto row = [](std::string controller, std::string control, std::string action) {
    return stack::Row{
        .controller = std::move(controller), .control = std::move(control), .action = std::move(action)};
  };
  // Taking "/slider/1" removes the gain row that was on it and leaves "/slider/2" alone. The two
  // pasted rows share a control and must not displace each other, so 2 - 1 + 2 = 3 rows remain.
  ok(paste(*s, {row("td", "/slider/1", "video/b/glow"), row("td", "/slider/1", "video/b/glow/size")}, "b",
           StackControls::take));
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows,
            (std::vector<ctl::MappingRow>{
                {"/slider/2", "latch"}, {"/slider/1", "video/b/glow"}, {"/slider/1", "video/b/glow/size"}}))
      << "what else the control drove goes; the paste's own rows stay together";
  // Sharing keeps the latch already on "/slider/2" and adds a row beside it: 3 + 1 = 4.
  ok(paste(*s, {row("td", "/slider/2", "video/c/glow")}, "c", StackControls::share));
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows.size(), 4U);
  EXPECT_NE(read(rig.set() / "td.toml").find("video/b/glow/size"), std::string::npos);
  // Pasted again, a row is not doubled; pasted onto b, the rows that played
  // b's old looks go.
  ok(paste(*s, {row("td", "/slider/2", "video/c/glow")}, "c", StackControls::share));
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows.size(), 4U);
  // Even when sharing, the two earlier rows under video/b/ go, since the paste is onto mix b. The
  // row for mix c stays: 4 - 2 + 1 = 3.
  ok(paste(*s, {row("td", "/slider/1", "video/b/glow")}, "b", StackControls::share));
  EXPECT_EQ(ok(s->core().get_controller_mapping("td")).rows,
            (std::vector<ctl::MappingRow>{
                {"/slider/2", "latch"}, {"/slider/2", "video/c/glow"}, {"/slider/1", "video/b/glow"}}));

  // A copy of the running mappings, compared after both refusals. The first of them has a good
  // "td" row ahead of the bad one, so an install row by row would show up here.
  const auto before = s->core().sync().router.mappings;
  EXPECT_EQ(refused(paste(*s, {row("td", "/slider/3", "latch"), row("nobody", "/x", "latch")}, "b",
                          StackControls::take))
                .message,
            "no controller \"nobody\"; this machine knows: td");
  EXPECT_EQ(refused(paste(*s, {row("td", "slider", "latch")}, "b", StackControls::take)).kind,
            ovanti_api::ApiErrorKind::invalid_params);
  EXPECT_EQ(s->core().sync().router.mappings, before);

  // A controller that plays its defaults keeps them beside the pasted row.
  Rig::plug_twister(*s);
  std::vector<ctl::MappingRow> twister = control::mapping::default_rows("midi-fighter-twister", "twister");
  ASSERT_FALSE(twister.empty());
  ok(paste(*s, {row("twister", twister.front().control, "video/b/glow")}, "b", StackControls::share));
  // The expected list is the defaults in their order with the pasted row at the end. The default
  // row on the same control stays, because the controls are shared.
  twister.push_back({twister.front().control, "video/b/glow"});
  EXPECT_EQ(ok(s->core().get_controller_mapping("twister")).rows, twister);
}

TEST(Controllers, PastedRowsOfASurfaceNotPluggedInStartFromItsModelsDefaults) {
  Rig rig;
  auto s = rig.store();
  using zelmor_api::shaders::StackControls;
  std::vector<ctl::MappingRow> rows = control::mapping::default_rows("launch-control-xl", "lc-2");
  ASSERT_FALSE(rows.empty());
  // The store does not know "lc-2", so the row has to bring the model along. The model is what
  // supplies the default rows to start from.
  stack::Row pasted{.controller = "lc-2", .control = rows.front().control, .action = "video/b/glow",
                    .model = "launch-control-xl"};
  ok(paste(*s, {pasted}, "b", StackControls::take));
  // Taking a control drops what else it drives. Erasing just the first row as the expected result
  // holds as long as the model's first control has one default row.
  rows.erase(rows.begin());
  rows.push_back({pasted.control, pasted.action});
  const auto set = ok(s->core().get_controller_mapping("lc-2"));
  EXPECT_EQ(set.model, "launch-control-xl");
  EXPECT_EQ(set.rows, rows) << "the model's defaults, the taken control's own row replaced";
  EXPECT_TRUE(fs::exists(rig.set() / "lc-2.toml"));

  pasted.controller = "gone";
  pasted.model = "no-such-model";
  // rfind with position 0 tests whether the message starts with this text, so the list of known
  // controllers after it is left open.
  EXPECT_EQ(refused(paste(*s, {pasted}, "b", StackControls::take)).message.rfind("no controller \"gone\"", 0),
            0U)
      << "a model no driver knows names nothing to map";
}

TEST(Controllers, TheOldLayoutPlaysEditsWithoutWritingThem) {
  testing::ClockedHome home("controllers-old", "[osc]\nlisten_port = 9000\n");
  // The directory must exist before the store starts, since it is what marks the home as having
  // the old layout. There is then no set directory, and controllers_dir() has nothing to return.
  fs::create_directories(home.dir / "controllers");
  auto s = home.start(home.init());
  EXPECT_EQ(s->controllers_dir(), std::nullopt);
  ok(s->set_controller_mapping("local", {{"/zelmor/local/clock/beat", "latch"}}, false));
  // The edit lives in the running list alone: the mapping is no longer the default, yet no
  // `mappings` directory appears.
  EXPECT_FALSE(ok(s->core().get_controller_mapping("local")).default_);
  EXPECT_FALSE(fs::exists(home.dir / "mappings"));
}

}  // namespace
}  // namespace zelmor::plane::controllers_test
