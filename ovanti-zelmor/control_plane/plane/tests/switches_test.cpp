// Vibe switches planned into the router's sync state, vibes ready in memory
// (open documents and the vibe loaded ahead), a locked vibe's edits kept
// open when it is left, and the present view's device checks.
#include <unistd.h>

#include <fstream>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-rt/locked_queue.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/home.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane::switches_test {
namespace {

namespace fs = std::filesystem;
namespace ly = zelmor_api::layers;

using testing::write;

// A user configuration with one local channel capturing "Studio Interface"
// and a vibes library: "held" (locked, running), "slow" and "knobs".
struct Stage : testing::ClockedHome {
  // The files are written here and read later by store(), so a test can add more to the folder
  // between the two, as the mappings test does. "held" has tempo 100 and a lock, "slow" has 97.5,
  // and "knobs" sets no tempo but offers a knob `boost` and a vibe action `next` that leads to
  // "slow".
  Stage() : ClockedHome("switches", "[osc]\nlisten_port = 9000\n") {
    write(dir / "inputs" / "default.toml",
          "format = 1\n\n[[input]]\nname = \"local\"\n\n[[input.channel]]\nname = \"mic\"\nkind = \"audio\"\n"
          "source = \"Studio Interface (channel 3)\"\n");
    write(vibes() / "held" / "vibe.toml", "format = 3\nlocked = true\n\n[link]\ntempo = 100.0\n");
    write(vibes() / "slow" / "vibe.toml", "format = 3\n\n[link]\ntempo = 97.5\n");
    write(vibes() / "knobs" / "vibe.toml",
          "format = 3\n\n[[offer]]\nname = \"boost\"\nkind = \"knob\"\n\n[[offer]]\nname = \"next\"\nkind = \"vibe\"\n"
          "to = \"slow\"\n");
  }
  fs::path vibes() const { return dir / "vibes"; }

  // Starts the hub with "held" running: the vibe is read from the same library folder that the
  // setup points at, so what runs at the start equals its file and the vibe is not dirty until a
  // test edits it.
  std::unique_ptr<Store> store() {
    StoreInit init = this->init();
    init.setup.folder_paths.vibes = vibes();
    auto held = vibes::Library(vibes()).read("held");
    EXPECT_TRUE(held);
    init.setup.vibe = *held;
    return start(std::move(init));
  }

  // What the router was last sent of each kind since the last call.
  struct Sent {
    // Two levels of optional: the outer one is empty when no Arm command came, the inner one when
    // an Arm came that carries no switch. A test that expects a planned switch has to check both
    // before it reads the plan.
    std::optional<std::optional<router::Switch>> arm;
    std::shared_ptr<const router::SyncState> sync;
  };
  // Empties the router's queue without waiting. A later command of the same kind replaces the
  // earlier one and other kinds are dropped, so each call starts a new window: call it once before
  // a step to see just what that step sent.
  Sent sent() {
    Sent out;
    while (auto cmd = router_rx.try_recv()) {
      if (auto* arm = std::get_if<router::command::Arm>(&*cmd)) out.arm = arm->armed;
      if (auto* sync = std::get_if<router::command::Sync>(&*cmd)) out.sync = sync->sync;
    }
    return out;
  }
};

// Takes the value out of a call that should succeed. A refusal is recorded with its message and a
// default value goes back, so the test runs on to its next check; T therefore needs a default
// constructor.
template <class T>
T ok(std::expected<T, ApiError> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  return r ? std::move(*r) : T{};
}

// Waits until the worker's answers came back and were taken; generous, for
// a loaded machine.
void settle(Store& s) {
  // Up to 3000 rounds with 5 ms of sleep each, so about 15 seconds before it gives up. It does not
  // fail by itself on a timeout; the checks that follow show it. The count is read again after the
  // answers are taken, to leave without one more sleep.
  for (int i = 0; i < 3000 && s.worker().jobs_out() > 0; ++i) {
    s.realised();
    if (s.worker().jobs_out() == 0) break;
    ::usleep(5000);
  }
  // Runs even when no job was out on entry and the loop body was skipped, so the store takes its
  // answers at least once per call.
  s.realised();
}

// A link playing at 120 bpm with a quantum of 4: a beat lasts 500 ms and a bar 2 seconds. From
// beat 1 the next bar line is beat 4, which is 3 beats or 1500 ms away; the tests step the clock
// by that much to land a switch.
zelmor_api::state::LinkStatus playing_at(std::uint64_t ts, double beat) {
  zelmor_api::state::LinkStatus link;
  link.ts = ts;
  link.beat = beat;
  link.bpm = 120;
  link.quantum = 4;
  link.playing = true;
  return link;
}

ly::LayerEdit tempo(double bpm) {
  return ly::edit::Tempo{bpm, std::nullopt};
}

// Follows one switch through its two stages. While it waits for the bar, the router already holds
// the whole state planned on "knobs" and the plane still shows "held"; once the line is passed,
// the plane moves too and sends the same offers as its ordinary sync.
TEST(VibeSwitch, TheRouterHoldsTheSyncStatePlannedOnTheVibeSwitchedTo) {
  Stage stage;
  auto s = stage.store();
  // At start the offers are the running vibe's, over the library.
  Stage::Sent first = stage.sent();
  ASSERT_TRUE(first.sync);
  EXPECT_EQ(first.sync->offered.vibe, "held");
  EXPECT_EQ(first.sync->offered.vibe_to("knobs"), "knobs");

  // The beat has to be known before a switch to the next bar is asked for, since the time of the
  // line is worked out from it.
  s->observe_link(playing_at(stage.now_us, 1.0));
  ok(s->vibe_files().load("knobs"));
  const ly::LayerSwitch sw = ok(s->switch_late("knobs", ly::SwitchAt::next_bar, stage.now_us, 0));
  EXPECT_FALSE(sw.preparing) << "the vibe loaded ahead needs no reading";
  Stage::Sent armed = stage.sent();
  ASSERT_TRUE(armed.arm && *armed.arm);
  const router::SyncState& planned = *(*armed.arm)->sync;
  EXPECT_EQ(planned.offered.vibe, "knobs");
  EXPECT_EQ(planned.offered.knobs, std::vector<std::string>{"boost"});
  EXPECT_EQ(planned.offered.vibe_to("next"), "slow") << "the vibe's own offer leads `next` elsewhere";
  EXPECT_EQ(planned.armed_name, "knobs") << "the controllers show the vibe that waits for its line";
  EXPECT_EQ(s->core().sync().router.offered.vibe, "held") << "the plane's own state waits for the line";

  // From beat 1 this reaches beat 4 exactly, the line the switch waits for.
  stage.step(*s, std::chrono::milliseconds(1500));
  EXPECT_EQ(s->state().layers.vibe.current, "knobs");
  Stage::Sent landed = stage.sent();
  ASSERT_TRUE(landed.sync);
  EXPECT_EQ(landed.sync->offered, planned.offered);

  // An edit of the running vibe's offers reaches the router too.
  ly::VibeOffer boost{"boost", ly::OfferKind::knob, std::nullopt};
  // The edit gives the complete list of offers, so `boost` is named again beside `more`; the
  // router is then expected to hold both, in this order.
  ly::VibeOffer more{"more", ly::OfferKind::knob, std::nullopt};
  ok(s->vibe_edit("knobs", ly::edit::Offers{{boost, more}}));
  Stage::Sent edited = stage.sent();
  ASSERT_TRUE(edited.sync);
  EXPECT_EQ(edited.sync->offered.knobs, (std::vector<std::string>{"boost", "more"}));
}

// An action is deaf when it is mapped and well formed but nothing answers it in the running vibe.
// The same pad file is judged twice, under "held" and then under "knobs", so the difference comes
// from the vibe alone.
TEST(VibeSwitch, ListActionsGivesTheOffersAndTheMappedActionsThatDoNothing) {
  Stage stage;
  // The running set is read as the store starts.
  fs::create_directories(stage.dir / "mappings" / "default");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the store is made and reads it.
  std::ofstream(stage.dir / "mappings" / "default" / "pad.toml")
      << "model = \"launchpad-x\"\n"
         "[[map]]\ncontrol = \"pad/1/1\"\naction = \"knob/boost\"\n"
         "[[map]]\ncontrol = \"pad/1/2\"\naction = \"vibe/knobs\"\n"
         "[[map]]\ncontrol = \"pad/1/3\"\naction = \"not an action\"\n";
  auto s = stage.store();
  ASSERT_EQ(s->mappings().dir(), stage.dir / "mappings");
  const auto held = s->list_actions();
  EXPECT_EQ(held.deaf, std::vector<std::string>{"knob/boost"})
      << "held offers no knob; knobs is a vibe of the library";
  const auto vibe_knobs =
      std::ranges::find(held.actions, std::string("vibe/knobs"), &zelmor_api::control::ActionInfo::action);
  ASSERT_NE(vibe_knobs, held.actions.end());
  EXPECT_EQ(vibe_knobs->what, "Vibe knobs, on the bar");
  // The live engine's own actions come first.
  ASSERT_FALSE(held.actions.empty());
  EXPECT_EQ(std::ranges::count(held.actions, std::string("latch"), &zelmor_api::control::ActionInfo::action), 1);

  s->observe_link(playing_at(stage.now_us, 1.0));
  ok(s->vibe_files().load("knobs"));
  ok(s->switch_late("knobs", ly::SwitchAt::next_bar, stage.now_us, 0));
  stage.step(*s, std::chrono::milliseconds(1500));
  ASSERT_EQ(s->state().layers.vibe.current, "knobs");
  const auto knobs = s->list_actions();
  // "knobs" offers `boost`, so the pad that was deaf under "held" now does something. The third
  // mapping, whose text is no action, is in neither deaf list.
  EXPECT_TRUE(knobs.deaf.empty());
  const auto boost =
      std::ranges::find(knobs.actions, std::string("knob/boost"), &zelmor_api::control::ActionInfo::action);
  ASSERT_NE(boost, knobs.actions.end());
  EXPECT_EQ(boost->what, "Knob boost of vibe knobs");
}

TEST(VibeSwitch, ALoadedVibeIsReadyUntilItsFileChanges) {
  Stage stage;
  auto s = stage.store();
  ok(s->vibe_files().load("slow"));
  const fs::path file = stage.vibes() / "slow" / "vibe.toml";
  // The text stays the same and just the time moves, which is enough to make the vibe loaded ahead
  // stale. Adding 5 seconds to the old time gives a clear difference even where the file system
  // keeps coarse times.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const ly::LayerSwitch sw = ok(s->switch_late("slow", ly::SwitchAt::now, stage.now_us, 0));
  EXPECT_TRUE(sw.preparing) << "a touched file is read again";
  // A switch that is still preparing has not happened yet, even when asked for `now`; the worker
  // must read the file and its answer must be taken first.
  settle(*s);
  EXPECT_EQ(s->state().layers.vibe.current, "slow");
}

TEST(VibeSwitch, ALockedVibesEditsStayOpenWhenLeftAndComeBackWithIt) {
  Stage stage;
  auto s = stage.store();
  // "held" is locked, so the new tempo stays in memory and marks the vibe dirty, while its file
  // keeps the 100.0 written by the stage.
  ok(s->vibe_edit("held", tempo(140)));
  ASSERT_TRUE(s->state().layers.vibe.dirty);

  ok(s->switch_late("slow", ly::SwitchAt::now, stage.now_us, 0));
  settle(*s);
  ASSERT_EQ(s->state().layers.vibe.current, "slow");
  // The edits are an open document now, not in the file.
  const ly::OpenDoc held = ok(s->vibe_files().open("held"));
  EXPECT_TRUE(held.dirty);
  std::ifstream in(stage.vibes() / "held" / "vibe.toml");
  const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk.find("140"), std::string::npos);

  // Back to it: ready from the document, running with its edits, dirty.
  const ly::LayerSwitch back = ok(s->switch_late("held", ly::SwitchAt::now, stage.now_us, 0));
  // The open document is used as it is, so the switch is complete when the call returns and no
  // settle() is needed, unlike the way to "slow" above.
  EXPECT_FALSE(back.preparing);
  EXPECT_TRUE(back.now);
  EXPECT_EQ(s->state().layers.vibe.current, "held");
  EXPECT_TRUE(s->state().layers.vibe.dirty);
  auto text = s->vibe_files().current_text();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("140"), std::string::npos) << *text;
}

// ---- the present view's device checks ----

const zelmor_api::state::Channel* local(const HubState& state, std::string_view name) {
  // Gives the channel half of what the state finds. The tests look the channel up again after each
  // new device list instead of keeping an earlier pointer.
  return state.channel(zelmor_api::state::channel_id("local", name)).second;
}

TEST(ChannelChecks, TheDeviceListMarksAbsentDevicesUnpluggedAndARefusedMicrophone) {
  Stage stage;
  auto s = stage.store();
  const auto* mic = local(s->state(), "mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_FALSE(mic->unplugged) << "with no device list nothing is checked";

  // The channel's source is "Studio Interface (channel 3)", yet the status below names the device
  // without the channel part: the words in brackets do not belong to the name that is looked for
  // in the list.
  s->observe_audio_devices({{{"Headphones", 0}}, false});
  mic = local(s->state(), "mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_TRUE(mic->unplugged);
  const auto* audio = std::get_if<zelmor_api::state::AudioKind>(&mic->kind);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->status, zelmor_api::state::unplugged_words("Studio Interface"));

  // The device is listed now and the flag beside the list is set, so the two conditions come
  // apart: the channel is no longer unplugged, but its status still reports a failure, this time
  // for the permission.
  s->observe_audio_devices({{{"Studio Interface", 2}}, true});
  mic = local(s->state(), "mic");
  EXPECT_FALSE(mic->unplugged);
  audio = std::get_if<zelmor_api::state::AudioKind>(&mic->kind);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->status,
            "failed: needs Microphone permission (PipeWire's access rules for this program: the desktop "
            "portal's or WirePlumber's); it stays silent until then");
}

TEST(ChannelChecks, AMixsGainsByChannelKeyMuteToZeroAndSkipUnknownChannels) {
  Stage stage;
  auto s = stage.store();
  const auto* mic = local(s->state(), "mic");
  ASSERT_NE(mic, nullptr);
  zelmor_api::state::Mix mix;
  mix.name = "main";
  // Row by row: the muted mic gives 0.0 in place of its 0.8, the drums of a hub that is not
  // attached are dropped, and the plain "mic" keeps 0.6. The first and third rows name the same
  // channel and both come back, in the order of the mix, without being merged.
  mix.gains = {{"local\u00B7mic", 0.8F, true}, {"elsewhere\u00B7drums", 0.5F, false}, {"mic", 0.6F, false}};
  const auto gains = model::gains_by_key(mix, s->state());
  ASSERT_EQ(gains.size(), 2u) << "a channel id of a hub not attached is left out";
  EXPECT_EQ(gains[0].first, mic->key);
  EXPECT_EQ(gains[0].second, 0.0F);
  EXPECT_EQ(gains[1].second, 0.6F) << "an id without a hub is local";
}

}  // namespace
}  // namespace zelmor::plane::switches_test
