/*
 * Checks how a configuration becomes the hub state that pages read, and what a store built from
 * that configuration says of removal, beat follow, limiters, output rows and dirty files. The
 * projection cases mostly go through `project`, which derives a Sync, a Setup and the hubs from
 * one config and hands them to `model::project_with`; the store cases go through `store_for`,
 * which gives the same pieces to `Store::make`. Most cases share `hub_config`, so its channel
 * order, gains and destination names are what the expected indexes and texts rest on. Model and
 * store are called directly, with no plane between.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/model.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"

namespace zelmor::plane::model_test {
namespace {

namespace st = zelmor_api::state;

// An audio channel gets a source; the other kinds keep the field's default, so one helper serves
// mic, pads and the device channel `lights`.
config::ChannelConfig channel(std::string name, config::InputKind kind) {
  config::ChannelConfig c;
  c.name = std::move(name);
  c.kind = kind;
  if (kind == config::InputKind::audio) c.source = "Interface in 1";
  return c;
}

// Sets the name alone. A case that wants ports or an audio output adds them itself, and whatever
// else shows up in the state comes from defaults.
config::DestConfig dest(std::string name) {
  config::DestConfig d;
  d.name = std::move(name);
  return d;
}

// Two audio channels and an OSC one on this machine, and the destinations
// the cases below look at.
config::Config hub_config() {
  config::Config c;
  config::InputConfig local;
  local.name = "local";
  // The push order carries through: the gains of `main` are later read by index, mic at 0 and bass
  // at 1.
  local.channel.push_back(channel("mic", config::InputKind::audio));
  local.channel.push_back(channel("bass", config::InputKind::audio));
  local.channel.push_back(channel("pads", config::InputKind::osc));
  c.input.push_back(local);
  config::MixConfig main;
  main.name = "main";
  // The keys are bare channel names, while the projection gives them back as ids: `mic` here is
  // `local·mic` in the state.
  main.gains = {{"mic", 1.0F}, {"bass", 0.5F}};
  c.mix.push_back(main);
  config::MixConfig stage;
  stage.name = "stage";
  stage.gains = {{"bass", 0.25F}};
  c.mix.push_back(stage);

  // Five ways to set up a destination: the name alone, an RTP port alone, both ports, the name
  // `monitor` alone, and an audio output. In that order they come out sending osc, audio, both,
  // osc and audio.
  c.dest.push_back(dest("td"));
  auto rtp_only = dest("rtp-only");
  rtp_only.rtp_port = 5004;
  c.dest.push_back(rtp_only);
  auto both = dest("both");
  both.port = 9000;
  both.rtp_port = 5006;
  c.dest.push_back(both);
  c.dest.push_back(dest("monitor"));
  auto speakers = dest("monitor-out");
  speakers.audio_out = "Speakers";
  c.dest.push_back(speakers);
  return c;
}

// A `setup` without destinations counts as none given and is replaced whole by the one read from
// `c`, so any other field set in it is lost as well. The 7 passed on is the revision, which comes
// back as `s.rev`.
st::HubState project(const config::Config& c, Setup setup = {}) {
  const Sync sync = Sync::from_config(c);
  if (setup.dests.empty()) setup = Setup::from_config(c);
  // The hubs are built from the inputs the sync already holds, so both arguments of the projection
  // speak of one channel list.
  const channels::Hubs hubs = setup.hubs_with(sync.router.inputs);
  return model::project_with(setup, sync, hubs, 7, {});
}

// Hands back a reference into `s`, so the state has to be kept in a variable for as long as the
// mix is looked at. A name without a mix throws, which gtest reports as a failure of the running
// case.
const st::Mix& mix(const st::HubState& s, std::string_view name) {
  for (const st::Mix& m : s.mixes)
    if (m.name == name) return m;
  throw std::runtime_error("no mix");
}

TEST(Projection, MixesLimitersAndGains) {
  const st::HubState s = project(hub_config());
  // The configuration names `main` and `stage`; `local` and `replays` are added between them. An
  // index in the state is therefore not an index in the configuration.
  ASSERT_EQ(s.mixes.size(), 4u);
  EXPECT_EQ(s.mixes[0].name, "main");
  EXPECT_EQ(s.mixes[1].name, "local");
  EXPECT_EQ(s.mixes[2].name, "replays");
  EXPECT_EQ(s.mixes[3].name, "stage");
  // Without a saved limiter `main` is limited at 0 dBFS, 72 samples ahead at
  // 48 kHz; the others have none; `local` is internal with every field zero.
  EXPECT_EQ(mix(s, "main").limiter, st::MixLimiter::at(true, 0.0F, 48000));
  // 72 samples at 48000 a second are 1.5 ms. The number is checked apart because the line above
  // gets its expected value from `MixLimiter::at` too and would agree with whatever latency that
  // function gave.
  EXPECT_EQ(mix(s, "main").limiter.latency_samples, 72u);
  EXPECT_FALSE(mix(s, "replays").limiter.on);
  EXPECT_FALSE(mix(s, "stage").limiter.on);
  EXPECT_EQ(mix(s, "local").limiter, st::MixLimiter{});
  EXPECT_TRUE(mix(s, "local").internal);

  // Every audio channel crosses into `main`; the OSC one does not.
  const auto& main = mix(s, "main").gains;
  // Three channels are configured and two gains come out: `pads` is left out altogether and not
  // carried along with a gain of zero.
  ASSERT_EQ(main.size(), 2u);
  EXPECT_EQ(main[0], (st::MixGain{"local·mic", 1.0F, false}));
  EXPECT_EQ(main[1], (st::MixGain{"local·bass", 0.5F, false}));
  // A user mix lists only the channels with a gain of their own in it.
  ASSERT_EQ(mix(s, "stage").gains.size(), 1u);
  EXPECT_EQ(mix(s, "stage").gains[0].channel, "local·bass");
  EXPECT_EQ(s.rev, 7u);
}

// `td` and `monitor` are configured alike except for the name and still get different presets, so
// the name `monitor` takes part in the choice. `monitor-out`, with its audio output, gets the
// `engine` preset.
TEST(Projection, WhatADestinationSendsAndItsPreset) {
  const st::HubState s = project(hub_config());
  struct Case {
    const char* name;
    st::Sends send;
    st::Preset preset;
  };
  for (const Case& c :
       {Case{"td", st::Sends::osc, st::Preset::td}, Case{"rtp-only", st::Sends::audio, st::Preset::td},
        Case{"both", st::Sends::both, st::Preset::td}, Case{"monitor", st::Sends::osc, st::Preset::monitor},
        Case{"monitor-out", st::Sends::audio, st::Preset::engine}}) {
    const st::Destination* d = s.destination(c.name);
    // ASSERT and not EXPECT, since the next lines read through `d`. The name is streamed into each
    // check because all rows share these lines.
    ASSERT_NE(d, nullptr) << c.name;
    EXPECT_EQ(d->send, c.send) << c.name;
    EXPECT_EQ(d->preset, c.preset) << c.name;
    EXPECT_EQ(d->modes, (std::vector<std::string>{"run", "replay", "mesh"})) << c.name;
  }
  // No mix is configured for either destination. One that sends audio takes `main`; one that sends
  // OSC alone has no mix, so the field stays empty.
  EXPECT_EQ(s.destination("rtp-only")->mix, "main");
  EXPECT_FALSE(s.destination("td")->mix);
}

TEST(Projection, HiddenAnnouncedDevicesTakeTheirChannelsAlong) {
  config::Config c = hub_config();
  // Built once, before the flag changes, while the Sync is made anew in each pass. The flag thus
  // reaches the projection by way of the Sync and not the setup.
  const plane::Setup setup = plane::Setup::from_config(c);
  for (bool hide : {false, true}) {
    c.hide_announced = hide;
    const Sync sync = Sync::from_config(c);
    channels::Hubs hubs = setup.hubs_with(sync.router.inputs);
    // The device announces itself under the name of the configured channel `pads`, so hiding it
    // has to take away both the destination row and `local·pads`. `local·mic`, which no device
    // announced, stays in both passes. The address goes in as one text and its host comes out
    // apart.
    hubs.local().set_devices({{"pads", "10.0.0.5:9000"}});
    const st::HubState s = model::project_with(setup, sync, hubs, 0, {});
    const st::Destination* announced = s.destination("pads");
    EXPECT_EQ(announced != nullptr, !hide);
    if (announced != nullptr) {
      EXPECT_TRUE(announced->announced);
      EXPECT_EQ(announced->target.host, "10.0.0.5");
    }
    EXPECT_EQ(s.channel("local·pads").second != nullptr, !hide);
    EXPECT_NE(s.channel("local·mic").second, nullptr);
  }
}

TEST(Projection, PresentFactsReachTheChannelRows) {
  st::HubState s = project(hub_config());
  Present present;
  // Present facts go by bare channel name and have to find the rows that go by id, `pads` landing
  // on `local·pads`. This note carries true and its row comes out paused.
  present.notes.emplace_back("pads", Note{"port 9000 is busy", true});
  present.notes.emplace_back("mic", Note{"Interface isn't plugged in", false});
  present.unplugged.push_back("mic");
  present.heard_nothing.push_back("bass");
  model::name_present(s, present);
  // `channel` gives a pair whose second is a pointer to the row inside `s`, so it is taken after
  // `name_present` has done its work. `std::get` throws for a row of another kind, which makes
  // each status check a check of the kind too.
  const st::Channel* pads = s.channel("local·pads").second;
  EXPECT_EQ(std::get<st::OscKind>(pads->kind).status, "port 9000 is busy");
  EXPECT_TRUE(pads->paused);
  const st::Channel* mic = s.channel("local·mic").second;
  EXPECT_TRUE(mic->unplugged);
  EXPECT_EQ(std::get<st::AudioKind>(mic->kind).status, "Interface isn't plugged in");
  EXPECT_TRUE(std::get<st::AudioKind>(s.channel("local·bass").second->kind).heard_nothing);

  // Two looks with nothing changed are equal: the store commits nothing.
  EXPECT_EQ(Present::now({}, plane::Setup{}), Present::now({}, plane::Setup{}));
}

// An OSC input whose port another app holds says so in its row: its own
// port's note, or the hub's port's for one that shares it.
TEST(Projection, AnOscInputsPortThatCannotListenIsItsStatus) {
  plane::Setup setup;
  // The hub's port is the one an input without a port of its own listens on; `claims` below is
  // such an input.
  setup.osc_port = 9000;
  const std::string busy = "cannot listen on :9310: another app is using the port; trying again";
  const std::string shared = "cannot listen on :9000: not allowed; trying again";
  setup.io->board.set_port(9310, Note{busy, false});
  auto osc = [](std::string name, std::optional<std::uint16_t> port) {
    inputs::InputChannel c = inputs::InputChannel::make(std::move(name), inputs::InputKind::osc);
    c.port = port;
    return c;
  };
  inputs::InputChannel off = osc("off", 9310);
  // It has the same busy port as `td` but is switched off, so it gets no note. If it did, the
  // count below would be two instead of one.
  off.enabled = false;
  const std::vector<inputs::InputChannel> channels{osc("td", 9310), osc("free", 9320),
                                                   osc("claims", std::nullopt), off};
  Present present = Present::now(channels, setup);
  // `free` has a port without trouble, and `claims` stays quiet until the hub's port 9000 gets a
  // note of its own.
  ASSERT_EQ(present.notes.size(), 1u);
  EXPECT_EQ(present.notes[0], (std::pair<std::string, Note>{"td", Note{busy, false}}));

  setup.io->board.set_port(9000, Note{shared, true});
  present = Present::now(channels, setup);
  ASSERT_EQ(present.notes.size(), 2u);
  // Notes keep the order of the channel list: `td` at 0, `claims` at 1.
  EXPECT_EQ(present.notes[1], (std::pair<std::string, Note>{"claims", Note{shared, true}}));
  st::HubState s = project(hub_config());
  // The projected configuration has no channel called `claims`, so the note is renamed to one that
  // exists before it is laid on the rows.
  present.notes.back().first = "pads";
  model::name_present(s, present);
  EXPECT_EQ(std::get<st::OscKind>(s.channel("local·pads").second->kind).status, shared);
}

TEST(Projection, AnEnvironmentOverrideWinsOverTheFolderSetting) {
  plane::Setup setup;
  setup.folder_paths.vibes = "/srv/vibes";
  setup.folder_defaults.vibes = "/home/me/vibes";
  setup.folder_defaults.vibes_env = "/srv/vibes";
  config::FoldersConfig set;
  set.vibes = "/elsewhere";
  // The environment's folder is both the override and the path in use, while the configuration
  // asks for another. The result keeps the two apart: `path` is what counts now, `set` what the
  // user asked for, and `overridden` the sentence that explains the difference.
  const auto f = model::folders(setup, set);
  EXPECT_EQ(f.vibes.path, "/srv/vibes");
  EXPECT_EQ(f.vibes.set, "/elsewhere");
  EXPECT_EQ(f.vibes.overridden, "$ZELMOR_VIBES_DIR is set (/srv/vibes): it wins over the setting");
  EXPECT_FALSE(f.vibes.next);  // the override is the folder in use
  EXPECT_FALSE(f.routing.overridden);
}

TEST(Statics, ASetupFromDestinationNamesTakesTheDefaults) {
  // The port 9100 and the rate 44100 are passed in; the other values checked here are defaults.
  // `from_file` is false, as no configuration file was read for this setup.
  const plane::Setup s = plane::Setup::from_statics({dest("td")}, 9100, 44100);
  EXPECT_TRUE(s.mcp);
  EXPECT_EQ(s.mcp_port, 9097);
  EXPECT_FALSE(s.oscquery);
  EXPECT_EQ(s.oscquery_port, 9099);
  EXPECT_EQ(s.ndi_max_fps, 30u);
  EXPECT_EQ(s.buffer_frames, 512u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.link.tempo, 120.0);
  EXPECT_EQ(s.link.quantum, 4.0);
  EXPECT_EQ(s.osc_port, 9100);
  EXPECT_EQ(s.sample_rate, 44100u);
  EXPECT_FALSE(s.from_file);
  ASSERT_EQ(s.dests.size(), 1u);
}

// ---------------------------------------------------------------------------
// The store's hooks, through a store built as start-up builds it.

std::unique_ptr<Store> store_for(const config::Config& c, bool from_file = true) {
  // The sync comes from the configuration either way; `from_file` decides the setup alone. Without
  // it, just the destinations are carried over, with OSC port 9000 and 48000 Hz.
  StoreInit init;
  init.sync = Sync::from_config(c);
  init.setup = from_file ? Setup::from_config(c) : Setup::from_statics(c.dest, 9000, 48000);
  return Store::make(std::move(init));
}

TEST(Removable, SentencesForRowsThatStay) {
  // False gives the setup made from destination names, which is why `td` can't be edited. Channels
  // aren't held by that: `mic` has an empty `not_removable`, so it may be removed.
  auto store = store_for(hub_config(), false);
  const st::HubState& s = store->state();
  EXPECT_FALSE(s.channel("local·mic").second->not_removable);
  EXPECT_EQ(s.destination("td")->not_removable,
            "this console was started with destination names only: they can't be edited here");

  // An announced device stays until it says bye, and has a row of its own
  // only when one was configured.
  store->observe_devices({dest_table::DeviceInfo{"lights", {}, {}, 0}});
  // Read again after the observation, so that the checks don't depend on the earlier reference
  // showing the new rows.
  const st::HubState& after = store->state();
  EXPECT_EQ(after.channel("local·lights").second->not_removable,
            "an announced device: it goes when it says bye or times out");
  EXPECT_FALSE(after.channel("local·lights").second->resettable);
  EXPECT_EQ(after.destination("lights")->not_removable,
            "it announced itself: it would announce again (it goes when it says bye or times out)");
}

TEST(Removable, ResetInputTakesAnAnnouncedDeviceBackToItsPlainSettings) {
  config::Config c = hub_config();
  auto lights = channel("lights", config::InputKind::device);
  // A configured row with a setting of its own and an announcement under the same name: that pair
  // is what a reset works on. The setting goes, while the announced row would stay.
  lights.offset_ms = 40;
  c.input[0].channel.push_back(lights);
  auto store = store_for(c);
  store->observe_devices({dest_table::DeviceInfo{"lights", {}, {}, 0}});
  EXPECT_TRUE(store->state().channel("local·lights").second->resettable);
  auto patch = store->reset_input("lights");
  ASSERT_TRUE(patch) << patch.error().message;
  EXPECT_FALSE(patch->changes.empty());
  // The first reset took the settings away, so a second finds none and is refused. `mic` is
  // refused for another reason: nobody announced it, so removing it is the way to be rid of it.
  auto again = store->reset_input("lights");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "lights has nothing to reset: it has no settings of its own");
  auto removable = store->reset_input("mic");
  ASSERT_FALSE(removable);
  EXPECT_EQ(removable.error().message, "mic has nothing to reset: it can be removed instead");
}

TEST(BeatFollow, TheFollowerFollowsTheSettingOnEveryCommit) {
  auto store = store_for(hub_config());
  EXPECT_FALSE(store->link().follower()->source().what);
  // Two kinds of refusal: `pads` exists but is an OSC input and carries no audio, while `nobody`
  // is no channel at all.
  auto refused = store->set_beat_follow("pads", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "local·pads is not an audio input: follow `main` or an audio input");
  EXPECT_FALSE(store->set_beat_follow("nobody", std::nullopt));

  // Blanks round the name are cut off before it is looked up. A name made of blanks alone, as
  // further down, is left empty and means to follow nothing.
  ASSERT_TRUE(store->set_beat_follow("  main ", std::nullopt));
  EXPECT_EQ(store->link().follower()->source().what, "main");
  EXPECT_FALSE(store->link().follower()->proposes());
  EXPECT_EQ(store->state().beat_follow, (st::BeatFollow{"main", false}));

  // The bare name is turned into the id before it reaches the follower. The follower is read
  // straight after the call, without a wait, because the commit within the call has already
  // updated it.
  ASSERT_TRUE(store->set_beat_follow("mic", true));
  EXPECT_EQ(store->link().follower()->source().what, "local·mic");
  EXPECT_TRUE(store->link().follower()->source().key);
  // Without `proposes` the stored flag stays.
  ASSERT_TRUE(store->set_beat_follow(" ", std::nullopt));
  EXPECT_FALSE(store->link().follower()->source().what);
  EXPECT_TRUE(store->link().follower()->proposes());
}

TEST(Chains, LimitersAndDelaysBesideTheChains) {
  auto store = store_for(hub_config());
  const ovanti_mix::ChainLayout layout = store->layout_beside();
  // `main`, then `replays` and the user mix by their slots; `local` has none.
  ASSERT_EQ(layout.limiters.size(), 3u);
  EXPECT_EQ(layout.limiters[0].at, ovanti_mix::InsertAt::main());
  EXPECT_TRUE(layout.limiters[0].on);
  // The layout's ceiling is a linear factor and not decibels: 0 dBFS is 10^(0/20) = 1.0.
  EXPECT_FLOAT_EQ(layout.limiters[0].ceiling, 1.0F);
  // `main` has a place of its own, so the numbered mix slots begin at 0 with `replays`.
  EXPECT_EQ(layout.limiters[1].at, ovanti_mix::InsertAt::mix(0));
  EXPECT_FALSE(layout.limiters[2].on);
  // Whether a limiter works is told by `on`; a ceiling of 0.0 here belongs to one that is off.
  EXPECT_EQ(layout.limiters[2].ceiling, 0.0F);
  EXPECT_TRUE(layout.delays.empty());
}

TEST(Outputs, ADestinationOnADeviceShowsItsOutputRow) {
  auto store = store_for(hub_config());
  const st::Destination* d = store->state().destination("monitor-out");
  ASSERT_TRUE(d->output);
  EXPECT_EQ(d->output->device, "Speakers");
  EXPECT_FALSE(store->state().destination("td")->output);
}

TEST(Commit, PlaceholderRowEditsSetNoDirtyMark) {
  // A destination the routing names but the hub lacks shows as a `missing`
  // row; a change of it alone is nobody's file.
  auto store = store_for(hub_config());
  // A copy, so the placeholder doesn't get into the store. It is added before the second copy is
  // made: both states hold `ghost`, and the diff is the one changed field instead of a whole new
  // row.
  st::HubState before = store->state();
  st::add_placeholder(before, "dest", "ghost");
  st::HubState after = before;
  for (st::Destination& d : after.destinations)
    if (d.name == "ghost") d.disabled = true;
  const auto changes = st::diff(before, after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].path, "destinations/ghost/disabled");
  // Both states are passed beside the paths, since the text of a path can't tell a placeholder row
  // from a configured one.
  EXPECT_FALSE(touches(Owner::outputs_file, changes, after, before));
  // The same edit of a configured destination is the outputs file's.
  for (st::Destination& d : after.destinations)
    if (d.name == "td") d.disabled = true;
  // `after` still holds the edit of `ghost`, so this diff has two paths; one path that counts is
  // enough.
  EXPECT_TRUE(touches(Owner::outputs_file, st::diff(before, after), after, before));
}

}  // namespace
}  // namespace zelmor::plane::model_test

namespace zelmor::plane::model_test {
namespace {

// Which files the commit counts one changed path against: the owner of the
// path, and for the mixes the configuration too, whose `[[mix]]` tables keep
// gains beside the routing's; live and observed parts count for none.
TEST(Commit, EachPathCountsAgainstTheFilesThatKeepIt) {
  struct Case {
    std::string_view path;
    std::vector<Owner> files;
  };
  // The owner goes by field and not by row: for `mic` the offset is the inputs file's, the mute
  // the routing's, and the status nobody's. Under `replay` the same `offset_ms` counts for no
  // file.
  const std::vector<Case> cases = {
      {"controllers", {Owner::inputs_file}},
      {"inputs/local/channels/mic/offset_ms", {Owner::inputs_file}},
      {"inputs/local/channels/mic/mute", {Owner::routing_file}},
      {"inputs/local/channels/mic/status", {}},
      {"inputs/replay/channels/audio/offset_ms", {}},
      {"mixes/main/gains/local\u00B7mic", {Owner::machine, Owner::routing_file}},
      {"mixes/main/gains/replay\u00B7audio", {}},
      {"mixes/main/limiter/latency_ms", {}},
      {"destinations/td/target", {Owner::outputs_file}},
      {"destinations/td/filter", {Owner::routing_file}},
      {"destinations/td/unplugged", {}},
      {"destinations/td/output/mute", {Owner::outputs_file}},
      {"destinations/td/output/level", {}},
      {"video_mixes/v/inputs", {Owner::routing_file}},
      {"video_mixes/v/shaders/glow/params/size", {Owner::vibe_file}},
      {"video_mixes/v/swaps/0", {}},
      {"plugins/eq/bypass", {Owner::routing_file}},
      {"plugins/eq/status", {}},
      {"oscquery/enabled", {Owner::machine}},
      {"oscquery/endpoint", {}},
      {"layers/vibe/current", {Owner::machine}},
      {"layers/vibe/dirty", {}},
      {"signal_delay_ms", {Owner::outputs_file}},
      {"rev", {}},
  };
  // Empty on both sides and the same value for each path, so differences between the rows come
  // from the path's text alone.
  const st::HubState state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::vector<PathValue> changes{PathValue{std::string(c.path), nlohmann::json(1)}};
    std::vector<Owner> counted;
    // The owners are asked in this fixed order and the result is compared as a list, so a row with
    // two files has to name `machine` before `routing_file`.
    for (Owner file : {Owner::machine, Owner::inputs_file, Owner::outputs_file, Owner::routing_file, Owner::vibe_file})
      if (touches(file, changes, state, state)) counted.push_back(file);
    EXPECT_EQ(counted, c.files);
  }
}

}  // namespace
}  // namespace zelmor::plane::model_test
