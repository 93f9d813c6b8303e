/*
 * Builds sync states by hand and checks what the router derives from them: the mix plan's order,
 * slots, gains and lateness, the mixes the monitor sums, the strips, and which targets an audio
 * stream goes to. The later tests check the sync state itself: how it limits gains and delays,
 * which followers it keeps and which addresses count as plain. A state needs its channels in place
 * before `number_keys()` runs, since the plan's slots come from those keys. Expected figures are
 * sums of offsets and latencies set in the same test, so changing an input in `band()` moves the
 * results of each test that starts from it.
 */
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/live/router/rtp_targets/rtp_targets.hpp"
#include "ovanti-zelmor/osc/dest_table/router.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/vibes/vibes.hpp"
#include "zelmor-api/shaders/mixes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace zelmor::router {
namespace {

using ovanti_base::Duration;
using zelmor_api::state::InputKind;

// Leaves the channel's key alone: a caller runs `number_keys()` over the whole table or, for a
// replay's channels, sets the key by hand.
inputs::InputChannel channel(std::string name, InputKind kind, std::optional<std::string> source,
                             std::uint32_t offset_ms = 0) {
  inputs::InputChannel c = inputs::InputChannel::make(std::move(name), kind);
  c.set_source(std::move(source));
  c.offset_ms = offset_ms;
  return c;
}

// A drum machine on the network, a microphone on a device, an OSC port.
SyncState band() {
  SyncState s;
  s.inputs.channels.push_back(channel("drums", InputKind::audio, "rtp:9000", 20));
  s.inputs.channels.push_back(channel("knobs", InputKind::osc, std::nullopt));
  s.inputs.channels.push_back(channel("mic", InputKind::audio, "Desk Mic", 5));
  s.inputs.channels.back().mute = true;
  // Numbers by position once all three are in: drums 0, knobs 1, mic 2.
  s.inputs.number_keys();
  // 9.0 lies above the limit of 4, so reading it back shows the clamp; 0.5 passes through
  // unchanged.
  s.main_gains = {{"local·drums", 9.0f}, {"local·mic", 0.5f}};
  // With its offset of 5 this makes the microphone 35 ms late, later than the drums at 20,
  // although its offset alone is the smaller.
  s.path_latency = {{"local·mic", 30}};
  return s;
}

// Three channels give two entries, because the OSC port carries no audio and has no source. The
// slots still follow the keys of the full table, so they may have gaps.
TEST(Plans, TheMixPlanReadsEveryAudioChannelWithASourceAtItsOffset) {
  const ovanti_mix::MixPlan plan = mix_plan(band());
  ASSERT_EQ(plan.inputs.size(), 2u);
  const ovanti_mix::MixInput& drums = plan.inputs[0];
  EXPECT_EQ(drums.source, ovanti_mix::MixSource::tape("rtp:9000"));
  EXPECT_EQ(drums.label, "local·drums");
  EXPECT_EQ(drums.upstream, Duration::from_millis(20));
  EXPECT_EQ(drums.slot, 0);
  EXPECT_EQ(drums.gain, 4.0f);  // a gain above 4 reads as 4
  EXPECT_TRUE(drums.main);
  EXPECT_FALSE(drums.muted);
  const ovanti_mix::MixInput& mic = plan.inputs[1];
  EXPECT_EQ(mic.label, "local·mic");
  EXPECT_EQ(mic.slot, 2);                              // the OSC port between them holds ring key 1
  EXPECT_EQ(mic.upstream, Duration::from_millis(35));  // its offset and its chain's latency
  EXPECT_EQ(mic.gain, 0.5f);
  EXPECT_TRUE(mic.muted);
  // The slowest offset alone is 20 (the drums); the microphone's entry at 5 + 30 raises the delay
  // to 35.
  EXPECT_EQ(plan.delay, Duration::from_millis(35));
}

TEST(Plans, AChannelSwitchedOffIsLeftOutOfTheMix) {
  SyncState s = band();
  s.inputs.channels[0].enabled = false;
  const ovanti_mix::MixPlan plan = mix_plan(s);
  ASSERT_EQ(plan.inputs.size(), 1u);
  EXPECT_EQ(plan.inputs[0].label, "local·mic");
}

TEST(Plans, TheSignalDelayDoesNotDelayTheMix) {
  SyncState s = band();
  // 80 is above the 35 ms of the latest entry, so it would show in the delay if it counted.
  s.signal_delay_ms = 80;
  EXPECT_EQ(mix_plan(s).delay, Duration::from_millis(35));
}

TEST(Plans, MonitorSumsTakeTheGainsOfTheOtherStateAndLeaveOutSilence) {
  SyncState s = band();
  // The crossing must exist before the plan is made, since a mix unknown to the other state gets
  // no entry; the assertion also covers the slot read further down.
  ASSERT_TRUE(s.crossings.make("stage", {{"local·drums", 0.0f}, {"local·mic", 0.7f}}));
  s.dest_mixes = {"replays", "stage", "gone"};
  const ovanti_mix::MonitorPlan plan = monitor_plan_with(s, s);
  ASSERT_EQ(plan.entries.size(), 3u);  // `gone` is no mix of the other state
  // `main` comes first and has no sum of its own; the entries after it carry one.
  EXPECT_EQ(plan.entries[0].mix, "main");
  EXPECT_FALSE(plan.entries[0].sum);
  // `replays`: the network player at 1.0, the microphone left out (0 by default).
  ASSERT_TRUE(plan.entries[1].sum);
  EXPECT_EQ(plan.entries[1].sum->gains, (std::vector<std::pair<std::int32_t, float>>{{0, 1.0f}}));
  EXPECT_EQ(plan.entries[1].sum->mix_slot, 0u);
  // A gain of 0 leaves the entry out rather than summing silence.
  ASSERT_TRUE(plan.entries[2].sum);
  // The first number of each pair is the entry's slot, not its position: the microphone stands at
  // index 1 of the plan but has slot 2.
  EXPECT_EQ(plan.entries[2].sum->gains, (std::vector<std::pair<std::int32_t, float>>{{2, 0.7f}}));
  EXPECT_EQ(plan.entries[2].sum->mix_slot, *s.crossings.slot("stage"));

  // The first state still names `stage` among its destinations' mixes, but the second no longer
  // has it, so only `main` and `replays` remain.
  SyncState without = s;
  without.crossings.unmake("stage");
  EXPECT_EQ(monitor_plan_with(s, without).entries.size(), 2u);
}

// The mixes always summed come first, then those the destinations play,
// then those a video mix's looks hear: each once, where first named.
TEST(Plans, TheMonitorSumsTheMixesAVideoMixHears) {
  SyncState s = band();
  for (const char* mix : {"band", "stage", "wings"})
    ASSERT_TRUE(s.crossings.make(mix, {{"local·mic", 0.7f}}));
  // `wings` is named here and again by the destinations; it keeps this first place and is not
  // repeated.
  s.monitor_mixes = {"wings"};
  s.dest_mixes = {"stage", "wings"};
  std::vector<zelmor_api::shaders::VideoMix> video(3);
  video[0].name = "front";
  // The spaces around the name are dropped, so this hears the mix `band`.
  video[0].audio = " band ";
  video[1].name = "back";
  video[1].audio = "stage";
  // This one names no audio and so adds no mix.
  video[2].name = "side";
  s.video = control::swap::VideoSetup::of(video, {}, {});
  EXPECT_EQ(monitored_mixes(s), (std::vector<std::string>{"wings", "stage", "band"}));
  std::vector<std::string> summed;
  // The plan has the same order as `monitored_mixes`, with `main` put in front.
  for (const auto& e : monitor_plan_with(s, s).entries) summed.push_back(e.mix);
  EXPECT_EQ(summed, (std::vector<std::string>{"main", "wings", "stage", "band"}));
}

TEST(Plans, DestinationsNameEachMixTheyPlayOnce) {
  // Makes a destination that plays the given mixes; an `rtp` of 0 means it has no audio target.
  auto dest = [](std::vector<std::string> mixes, std::uint16_t rtp) {
    config::DestConfig d;
    d.rtp_port = rtp;
    for (auto& m : mixes) d.mixes.push_back({std::move(m), 0});
    return d;
  };
  // `main` is left out of the list, and ` band ` counts as the `band` already met once its spaces
  // are gone.
  EXPECT_EQ(dest_mixes({dest({"main", "band"}, 9000), dest({" band ", "main"}, 9001)}),
            std::vector<std::string>{"band"});
  // A destination without an audio target plays nothing.
  EXPECT_TRUE(dest_mixes({dest({"band"}, 0)}).empty());
}

// A stream whose mix was taken out is silent: it gets neither a stream of
// its own nor the program in its place.
TEST(Plans, AStreamThatPlaysNoMixIsSentNothing) {
  // The first destination sets no mix and gets the program only. The second plays `band` and is in
  // both results. The third, on port 5002, is in neither.
  std::vector<config::DestConfig> dests(3);
  std::vector<dest_table::StaticDest> table(3);
  const std::array<std::optional<std::string>, 3> mixes{std::nullopt, "band", ""};
  for (std::size_t i = 0; i < 3; ++i) {
    // Both lists describe the same destinations, so name and audio port have to agree entry by
    // entry.
    dests[i].name = table[i].name = "d" + std::to_string(i);
    dests[i].host = "127.0.0.1";
    dests[i].rtp_port = table[i].rtp_port = static_cast<std::uint16_t>(5000 + i);
    dests[i].mix = mixes[i];
    // Port 9000 here differs from the audio ports on purpose of the check below: the targets come
    // back with 5000 and 5001, taken from `rtp_port`.
    table[i].addr = ovanti_platform::host::SockAddr{ovanti_platform::host::IpAddr::v4(127, 0, 0, 1), 9000};
    table[i].resolved = table[i].sends_rtp = true;
  }
  mixes::Crossings crossings;
  ASSERT_TRUE(crossings.make("band", {}));
  // Answers each host with a fixed address, so no name lookup takes part.
  const auto statics = static_targets(dests, crossings, [](const config::DestConfig&) {
    return std::optional(ovanti_platform::host::IpAddr::v4(127, 0, 0, 1));
  });
  ASSERT_EQ(statics.size(), 1u);
  EXPECT_EQ(statics[0].mix, "band");
  const auto program = program_targets(table, dests);
  std::vector<std::uint16_t> ports;
  for (const RtpTarget& t : program) ports.push_back(t.addr.port);
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{5000, 5001}));
}

TEST(Plans, AppsFollowTheirTapThenReplaysThenOtherHubs) {
  SyncState s;
  s.inputs.channels = {channel("apps", InputKind::audio, "app:org.music,org.chat", 40),
                       channel("music", InputKind::audio, std::nullopt, 5),
                       channel("chat", InputKind::audio, std::nullopt, 0),
                       channel("mic", InputKind::audio, "Desk Mic")};
  // `of` ties an app's channel to its tap. Neither app channel has a source; they enter the plan
  // through `app_routes`.
  s.inputs.channels[1].of = "apps";
  s.inputs.channels[2].of = "apps";
  s.inputs.number_keys();
  // The number comes back as the entry's slot and the last flag as its mute, so `music` has slot 7
  // and `chat` is muted.
  s.app_routes = {{"music", "apps", "org.music", 7, false}, {"chat", "apps", "org.chat", 8, true}};
  s.split_taps = {"apps"};
  Playing replay;
  replay.hub = "replay";
  replay.channels = {channel("mic", InputKind::audio, "Desk Mic", 12)};
  // `number_keys()` above covered only the local table, so the replay's key is set here.
  replay.channels[0].key = 3;
  replay.swaps = {"mic"};
  replay.gains = {{"replay·mic", 0.25f}};
  s.replays = {replay};
  s.path_latency = {{"replay·mic", 3}};
  // The second to fourth values name the remote stream, the fifth is its slot and the sixth its
  // mute: the second stream reads `a/b/2` at slot 21, muted.
  s.mesh_inputs = {
      {"anna", "a", "b", 1, 20, false}, {"anna", "a", "b", 2, 21, true}, {"ben", "c", "d", 1, 22, false}};

  const ovanti_mix::MixPlan plan = mix_plan(s);
  std::vector<std::string> ids;
  for (const auto& in : plan.inputs) ids.push_back(in.label);
  EXPECT_EQ(ids, (std::vector<std::string>{"local·apps", "local·music", "local·chat", "local·mic",
                                           "replay·mic", "anna·audio", "anna·audio-2", "ben·audio"}));
  EXPECT_FALSE(plan.inputs[0].main);  // a split tap is heard through its apps
  // The source joins tap and app with the byte 1f. The escape ends only because `o` is no hex
  // digit; an app id starting with one, such as `a`, would be read as part of the escape.
  EXPECT_EQ(plan.inputs[1].source, ovanti_mix::MixSource::tape("app-channel:apps\x1forg.music"));
  EXPECT_EQ(plan.inputs[1].upstream, Duration::from_millis(45));  // the tap's offset and its own
  EXPECT_EQ(plan.inputs[1].slot, 7);
  EXPECT_TRUE(plan.inputs[2].muted);
  // The replay's channel names a device, yet its entry is pulled rather than read from that
  // device.
  EXPECT_EQ(plan.inputs[4].source, ovanti_mix::MixSource::pull());
  // Its offset of 12 plus 3 ms of path latency.
  EXPECT_EQ(plan.inputs[4].upstream, Duration::from_millis(15));
  EXPECT_EQ(plan.inputs[4].gain, 0.25f);
  EXPECT_EQ(plan.inputs[6].source, ovanti_mix::MixSource::remote("a/b/2"));
  EXPECT_TRUE(plan.inputs[6].muted);
  EXPECT_EQ(plan.inputs[6].slot, 21);
  // `music` is the latest entry at 40 + 5; the replay at 15 does not raise it.
  EXPECT_EQ(plan.delay, Duration::from_millis(45));

  // Only the split tap drops out. The muted `chat` and `audio-2` stay, since a mute does not take
  // an entry out of `main`.
  EXPECT_EQ(strips(s), (std::vector<std::string>{"local·music", "local·chat", "local·mic", "replay·mic",
                                                 "anna·audio", "anna·audio-2", "ben·audio"}));
}

TEST(Plans, AnAppWhoseTapReadsNothingStandsBeforeTheReplays) {
  SyncState s;
  s.inputs.channels = {channel("mic", InputKind::audio, "Desk Mic"),
                       channel("apps", InputKind::audio, std::nullopt)};
  s.inputs.number_keys();
  s.app_routes = {{"music", "apps", "org.music", 7, false}};
  Playing replay;
  replay.hub = "replay";
  replay.channels = {channel("drums", InputKind::audio, "rtp:9000")};
  replay.channels[0].key = 9;
  s.replays = {replay};
  const ovanti_mix::MixPlan plan = mix_plan(s);
  ASSERT_EQ(plan.inputs.size(), 3u);
  EXPECT_EQ(plan.inputs[1].label, "local·music");
  EXPECT_EQ(plan.inputs[2].label, "replay·drums");
}

TEST(SyncState, GainsOfReplaysAndOtherHubs) {
  SyncState s = band();
  Playing replay;
  replay.hub = "replay";
  // One gain above the limit and one that is no number: the first reads as 4, the second as 0, so
  // neither reaches a sum as it stands.
  replay.gains = {{"replay·loud", 9.0f}, {"replay·nan", std::nanf("")}};
  s.replays = {replay};
  s.mesh_inputs = {{"anna", "a", "b", 1, 20, false}};
  // No gain is set under this id yet, so it reads as unity.
  EXPECT_EQ(s.gain("replay·audio"), 1.0f);
  EXPECT_EQ(s.gain("replay·loud"), 4.0f);
  EXPECT_EQ(s.gain("replay·nan"), 0.0f);
  EXPECT_EQ(s.gain("local·mic"), 0.5f);
  ASSERT_TRUE(s.replay("replay"));
  // Writes into the state's own replay, not a copy, as the next reading shows.
  s.replay("replay")->gains["replay·audio"] = 0.5f;
  EXPECT_EQ(s.gain("replay·audio"), 0.5f);
  EXPECT_FALSE(s.replay("replay-2"));
  // Replays, other hubs and network players sound in `replays`; this machine's own instruments do not.
  EXPECT_EQ(s.replays_default("anna·audio"), 1.0f);
  EXPECT_EQ(s.replays_default("replay·x"), 1.0f);
  // The drums count as a network player because their source is `rtp:9000`; the microphone reads a
  // device and gets 0.
  EXPECT_EQ(s.replays_default("drums"), 1.0f);
  EXPECT_EQ(s.replays_default("mic"), 0.0f);
  // No mesh input or replay belongs to `bob`, so the id gets the silent default.
  EXPECT_EQ(s.replays_default("bob·audio"), 0.0f);
}

TEST(SyncState, ReplaysCountTowardTheSlowestOffset) {
  SyncState s;
  s.signal_delay_ms = 10;
  Playing replay;
  replay.hub = "replay";
  // An OSC channel counts too, although it would have no place in the mix plan: 70 + 5 gives 75,
  // above the signal delay of 10.
  replay.channels = {channel("late", InputKind::osc, std::nullopt, 70)};
  s.replays = {replay};
  s.path_latency = {{"replay·late", 5}};
  EXPECT_EQ(s.aligned_ms(), 75u);
}

// What the mesh is told to play its peers' signals at: the slowest local
// offset held to 5000 ms, then the path compensation, all held to 5000 ms.
TEST(SyncState, TheAlignmentDelayIsHeldTo5000ms) {
  // The signal delay is a floor under the offset, not an addition: 30 with a signal delay of 80
  // gives 80, and the path's 20 makes 100. For 4990 the offset wins over 100, and 5010 is held to
  // 5000.
  struct Case {
    std::uint32_t offset, signal_delay, path, aligned;
  };
  for (const Case c : {Case{7000, 100, 20, 5000}, Case{0, 80, 0, 80}, Case{4990, 100, 20, 5000},
                       Case{30, 80, 20, 100}}) {
    SyncState s;
    s.inputs.channels.push_back(channel("knobs", InputKind::osc, std::nullopt, c.offset));
    s.signal_delay_ms = c.signal_delay;
    s.path_latency_ms = c.path;
    EXPECT_EQ(s.aligned_ms(), c.aligned) << c.offset << " " << c.signal_delay << " " << c.path;
  }
}

TEST(SyncState, OnlyMusicFollowersAreKept) {
  using config::DeviceFollow;
  // Both delays are held to 5000, and the `td` entry is dropped rather than kept as a default.
  SyncState s = SyncState::make({{"lights", DeviceFollow::td}, {"screen", DeviceFollow::music}}, 9000, 7000);
  EXPECT_EQ(s.signal_delay_ms, 5000u);
  EXPECT_EQ(s.device_delay_ms, 5000u);
  EXPECT_EQ(s.follow, (std::map<std::string, DeviceFollow, std::less<>>{{"screen", DeviceFollow::music}}));
}

TEST(SyncState, PlainAddresses) {
  // A plain address starts with a slash and has no space or pattern character; commas and letters
  // outside ASCII are fine.
  for (std::string_view plain : {"/a", "/synth/1/cc,7", "/é/x"}) EXPECT_TRUE(is_plain(plain)) << plain;
  for (std::string_view not_plain : {"", "a/b", "/a b", "/a#", "/a*", "/a?", "/a[1]", "/a{b}"})
    EXPECT_FALSE(is_plain(not_plain)) << not_plain;
}

}  // namespace
}  // namespace zelmor::router
