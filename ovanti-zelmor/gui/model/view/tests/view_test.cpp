/*
 * Checks how a hub state and its snapshots become the rows of a view, and how mesh lists and
 * running apps are then laid over those rows. The projection tests build a small hub with the
 * shared helpers, project it and compare single fields or whole views, several of them through a
 * table of cases. The mesh and app tests project first, since with_meshes and name_apps change
 * rows that must already be there.
 */
#include "ovanti-zelmor/gui/model/view/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ovanti-zelmor/gui/model/view/tests/hub.hpp"

namespace zelmor::gui::view {
namespace {

using namespace test;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Without snapshots there are no destination statuses, so a destination that is not missing reads
// as pending.
View project(const state::HubState& hub, const Snapshots& snapshots = {}) { return View::project(hub, snapshots); }

// Throws when the id is unknown, so a lost row fails the test with its id instead of reading
// through a null. The reference points into v and lasts no longer than its channels.
const ChannelRow& row(const View& v, std::string_view id) {
  for (const auto& r : v.channels)
    if (r.id == id) return r;
  throw std::runtime_error("no row " + std::string(id));
}

TEST(Project, AnEmptyHubHasNoRowsAndOnlyTheMainFollowSource) {
  const View v = project(state::HubState{});
  EXPECT_TRUE(v.channels.empty());
  EXPECT_TRUE(v.dests.empty());
  EXPECT_TRUE(v.replays.empty());
  EXPECT_TRUE(v.limiters.empty());
  EXPECT_TRUE(v.mix_rows.empty());
  EXPECT_EQ(v.follow_sources, (Pairs{{"main", "main"}}));
  EXPECT_FALSE(v.messages_tab);
  EXPECT_TRUE(v.replay_video);
  EXPECT_EQ(v.mesh_glance, MeshGlance{});
  EXPECT_EQ(v.mesh, mesh::MeshPeers{});
  EXPECT_EQ(v.login.state, LoginStatus::State::other);
  EXPECT_EQ(v.login.other, "");
  // Two projections of equal hubs must compare equal, which also shows that no field is left with
  // a stray value.
  EXPECT_EQ(v, project(state::HubState{}));
}

TEST(Project, FollowSourcesLeaveOutAbsentMissingReplayAndNonAudioChannels) {
  state::HubState hub;
  auto missing = audio("local", "gone");
  missing.missing = true;
  auto absent = audio("local", "away");
  absent.absent = true;
  // Nine channels go in and eight get a row. As follow sources, replay and replay-2 count as
  // replay hubs and drop out, while replay- and replay-x do not and stay. Local channels are
  // labelled by name, those of other hubs by their whole id.
  hub.inputs = {input("local", {audio("local", "mic"), missing, absent, osc("local", "knobs")}),
                input("band", {audio("band", "bass")}),
                input("replay", {audio("replay", "mic")}),
                input("replay-2", {audio("replay-2", "mic")}),
                input("replay-", {audio("replay-", "mic")}),
                input("replay-x", {audio("replay-x", "mic")})};
  const View v = project(hub);
  EXPECT_EQ(v.follow_sources, (Pairs{{"main", "main"},
                                     {"local\u00b7mic", "mic"},
                                     {"band\u00b7bass", "band\u00b7bass"},
                                     {"replay-\u00b7mic", "replay-\u00b7mic"},
                                     {"replay-x\u00b7mic", "replay-x\u00b7mic"}}));
  // The absent channel has no row, the missing one has.
  ASSERT_EQ(v.channels.size(), 8u);
  EXPECT_TRUE(row(v, "local\u00b7gone").missing);
  EXPECT_EQ(row(v, "local\u00b7knobs").kind, RowKind::signals);
}

TEST(Project, InternalMixesHaveNoLimiterNoMixRowAndAreNoChannelMix) {
  state::HubState hub;
  hub.inputs = {input("local", {audio("local", "mic")})};
  const state::MixGain mic{"local\u00b7mic", 0.5f, false};
  // Cue holds the same mic as the other two, so its internal flag alone keeps it out. The band mix
  // also names a channel that no input has: the mix row still lists that entry, which makes its
  // gain count 2.
  hub.mixes = {mix("main", {mic}), mix("cue", {mic}, true), mix("band", {mic, {"band\u00b7x", 2.0f, true}})};
  const View v = project(hub);
  ASSERT_EQ(v.limiters.size(), 2u);
  EXPECT_EQ(v.limiters[0].first, "main");
  EXPECT_EQ(v.limiters[1].first, "band");
  ASSERT_EQ(v.mix_rows.size(), 2u);
  EXPECT_EQ(v.mix_rows[1].name, "band");
  EXPECT_EQ(v.mix_rows[1].gain_count, 2u);
  EXPECT_EQ(v.mix_rows[1].gains[1], (MixEntry{"band\u00b7x", 2.0f, true}));
  EXPECT_EQ(v.channels[0].mixes, (std::vector<std::string>{"main", "band"}));
  EXPECT_EQ(v.channels[0].main_gain, 0.5f);
}

// The last part is what follows the last dot with a space on each side, and it must match as a
// whole. "all-except:this,y" is a longer word, and "app:x·all-except:this" has no spaces and so is
// one single part.
TEST(Project, AllButThisLooksAtTheSourcesLastPart) {
  const struct {
    const char* source;
    bool all_but_this;
  } cases[] = {
      {"app:x \u00b7 all-except:this", true},
      {"all-except:this", true},
      {"app:x \u00b7 all-except:this,y", false},
      {"all-except:this \u00b7 app:x", false},
      {"app:x\u00b7all-except:this", false},
  };
  for (const auto& c : cases) {
    state::HubState hub;
    // The first channel never matches, so a true result shows that the search goes on past it.
    hub.inputs = {input("local", {audio("local", "a", "default"), audio("local", "b", c.source)})};
    EXPECT_EQ(project(hub).all_but_this, c.all_but_this) << c.source;
  }
}

TEST(ChannelRows, AReplayShowsItsIdAndTheStateOfItsTake) {
  const struct {
    state::ReplayState state;
    std::optional<std::string> error;
    std::optional<std::string> status;
  } cases[] = {
      {state::ReplayState::preparing, std::nullopt, "preparing"},
      {state::ReplayState::playing, std::nullopt, "live"},
      {state::ReplayState::failed, std::nullopt, "failed: not started"},
      {state::ReplayState::failed, "no audio", "failed: no audio"},
  };
  for (const auto& c : cases) {
    state::HubState hub;
    auto ch = audio("replay-1", "mic", "take:x");
    // The channel's own status is live in each case. It shows through while the take plays, but
    // preparing and failed replace it, and a failure without an error text reads "not started".
    std::get<state::AudioKind>(ch.kind).status = "live";
    state::input_source::Replay replay;
    replay.take = "2026-01-02T10-20-30";
    replay.state = c.state;
    replay.error = c.error;
    hub.inputs = {input("replay-1", {ch}, replay)};
    const View v = project(hub);
    ASSERT_EQ(v.channels.size(), 1u);
    EXPECT_EQ(v.channels[0].status, c.status);
    // A replay's source is its channel id, so the "take:x" given above does not appear.
    EXPECT_EQ(v.channels[0].source, "replay-1\u00b7mic");
    EXPECT_EQ(v.channels[0].replay, "replay-1");
    EXPECT_EQ(v.replays, (Pairs{{"replay-1", "2026-01-02T10-20-30"}}));
  }
}

// The short text is the source's last part, or the channel's name when the source has no dot. It
// is joined to the label when there is one: "camera:0" with "HD" gives "cam · HD". Without a label
// the whole source stays, though the short text is still "Front". An empty source falls back to
// the name.
TEST(ChannelRows, SourcesOfVideoAndOtherChannels) {
  const struct {
    state::Channel channel;
    std::string source;
    std::optional<std::string> short_;
  } cases[] = {
      {video_channel("local", "cam", "camera:0 \u00b7 Front", "HD"), "Front \u00b7 HD", "Front"},
      {video_channel("local", "cam", "camera:0", "HD"), "cam \u00b7 HD", "cam"},
      {video_channel("local", "cam", "camera:0 \u00b7 Front", std::nullopt), "camera:0 \u00b7 Front", "Front"},
      {audio("local", "mic", "default"), "default", std::nullopt},
      {audio("local", "mic", ""), "mic", std::nullopt},
  };
  for (const auto& c : cases) {
    state::HubState hub;
    hub.inputs = {input("local", {c.channel})};
    const View v = project(hub);
    EXPECT_EQ(v.channels[0].source, c.source);
    EXPECT_EQ(v.channels[0].video ? std::optional(v.channels[0].video->short_) : std::nullopt, c.short_);
  }
}

// The gain of 0.25 in main beats the kind's 0.5. NaN is not finite, so the kind's value is passed
// over and the gain is 1.
TEST(ChannelRows, MainGainComesFromTheMainMixThenTheKindThenOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::optional<float> in_main;
    std::optional<float> kind;
    float want;
  } cases[] = {
      {std::nullopt, std::nullopt, 1.0f},
      {0.25f, 0.5f, 0.25f},
      {std::nullopt, 0.5f, 0.5f},
      {std::nullopt, nan, 1.0f},
  };
  for (const auto& c : cases) {
    state::HubState hub;
    auto ch = audio("local", "mic");
    std::get<state::AudioKind>(ch.kind).main_gain = c.kind;
    hub.inputs = {input("local", {ch, osc("local", "knobs")})};
    hub.mixes = {mix("main")};
    if (c.in_main) hub.mixes[0].gains.push_back({"local\u00b7mic", *c.in_main, false});
    const View v = project(hub);
    EXPECT_EQ(v.channels[0].main_gain, c.want);
    // Signals have no gain at all, not a gain of 1.
    EXPECT_EQ(v.channels[1].main_gain, std::nullopt);
  }
}

TEST(ChannelRows, KindsAndSourcesTheViewDoesNotKnowReadAsAnyOther) {
  state::HubState hub;
  auto odd = audio("far", "thing");
  odd.kind = ovanti_serial::UnknownKind{"hologram", {}};
  // The mute is set through the reference emplace_back returns, within the same statement, because
  // the push_back on the next line may move the inputs.
  std::get<state::AudioKind>(hub.inputs.emplace_back(input("x", {audio("x", "a")})).channels[0].kind).mute = true;
  hub.inputs.push_back(input("far", {odd}, ovanti_serial::UnknownTag{"satellite"}));
  const View v = project(hub);
  ASSERT_EQ(v.channels.size(), 2u);
  EXPECT_TRUE(v.channels[0].muted);
  const auto& r = v.channels[1];
  EXPECT_EQ(r.kind, RowKind::signals);
  EXPECT_EQ(r.status, std::nullopt);
  EXPECT_EQ(r.main_gain, std::nullopt);
  EXPECT_FALSE(r.muted);
  // A mesh source is what clears this flag, so an unknown source leaves it set.
  EXPECT_TRUE(r.not_mesh);
  EXPECT_FALSE(r.replay);
  EXPECT_FALSE(r.mesh);
}

// A live mute of false is still a value: it overrides the kind's true, and live_mute_set tells it
// apart from having none.
TEST(ChannelRows, LiveMuteWinsOverTheKindsMute) {
  state::HubState hub;
  auto ch = audio("local", "mic");
  ch.live_mute = false;
  std::get<state::AudioKind>(ch.kind).mute = true;
  hub.inputs = {input("local", {ch})};
  const View v = project(hub);
  EXPECT_FALSE(v.channels[0].muted);
  EXPECT_TRUE(v.channels[0].live_mute_set);
  EXPECT_TRUE(v.channels[0].local_device);
}

// Four destinations share one target and differ in how they name their mixes: not at all, through
// a list, or through the single mix field. Both hub mixes are live, so each liveness result
// depends on the destination alone.
TEST(DestRows, WordsReachMixesAndLiveness) {
  state::HubState hub;
  state::Destination plain;
  plain.name = "td";
  plain.target.host = "127.0.0.1";
  plain.target.port = 9000;
  state::Destination gone = plain;
  gone.name = "old";
  gone.missing = true;
  state::Destination mixed = plain;
  mixed.name = "phones";
  mixed.mixes = {{"main", -3.0f}, {"cue", 0.0f}};
  state::Destination named = plain;
  named.name = "cue-only";
  named.mix = "cue";
  hub.destinations = {plain, gone, mixed, named};
  hub.mixes = {mix("main"), mix("cue", {}, true)};
  hub.mixes[0].timing = monitor::MixTiming::live;
  hub.mixes[1].timing = monitor::MixTiming::live;
  Snapshots snapshots;
  // The missing destination gets a good status on purpose: its warning has to win over "ok". The
  // first and last destinations get no status at all.
  for (const auto& [name, reach, detail] : {std::tuple{"old", "ok", "fine"}, std::tuple{"phones", "ok", "sent"}}) {
    state::DestinationStatus status;
    status.name = name;
    status.state = reach;
    status.detail = detail;
    snapshots.dests.push_back(status);
  }
  const View v = project(hub, snapshots);
  ASSERT_EQ(v.dests.size(), 4u);

  EXPECT_EQ(v.dests[0].words, "127.0.0.1:9000");
  EXPECT_EQ(v.dests[0].state, "pending");
  EXPECT_EQ(v.dests[0].detail, "");
  EXPECT_EQ(v.dests[0].mix.str(), "main");
  // With neither a list nor a mix named, the row shows main at 0, an entry made up for display.
  EXPECT_EQ(v.dests[0].mixes, (std::vector<monitor::OutputMix>{{"main", 0.0f}}));
  EXPECT_FALSE(v.dests[0].live) << "the made-up main entry never counts";
  EXPECT_TRUE(v.dests[0].raw);

  EXPECT_EQ(v.dests[1].words, "missing on this machine");
  EXPECT_EQ(v.dests[1].state, "warn");
  EXPECT_EQ(v.dests[1].detail, "the routing names old: missing on this machine");

  EXPECT_EQ(v.dests[2].state, "ok");
  EXPECT_EQ(v.dests[2].detail, "sent");
  EXPECT_TRUE(v.dests[2].live) << "internal mixes count too";

  EXPECT_EQ(v.dests[3].mix.str(), "cue");
  // The single mix field becomes a one-entry list at 0, and since the destination named it itself,
  // it does count for liveness.
  EXPECT_EQ(v.dests[3].mixes, (std::vector<monitor::OutputMix>{{"cue", 0.0f}}));
  EXPECT_TRUE(v.dests[3].live);
}

mesh::MeshPeers a_mesh(std::string name, std::string id, std::vector<mesh::MeshPeer> peers, bool enabled = true) {
  mesh::MeshPeers m;
  m.mesh = std::move(name);
  m.id = std::move(id);
  m.peers = std::move(peers);
  m.enabled = enabled;
  m.transport = "quic";
  return m;
}

mesh::MeshPeer a_peer(std::string id, std::string name) {
  mesh::MeshPeer p;
  p.id = std::move(id);
  p.name = std::move(name);
  return p;
}

// Peer p2 is in both enabled meshes and counts once, and p4 belongs to a disabled mesh, so p1, p2
// and p3 make 3. Transport, error and the enabled flag come from the first mesh. With the disabled
// one in front the flag turns false, yet the count is still 2.
TEST(MeshGlance, CountsEachPeerOfTheEnabledMeshesOnce) {
  EXPECT_EQ(MeshGlance::of({}), MeshGlance{});
  auto first = a_mesh("", "me", {a_peer("p1", "Ann"), a_peer("p2", "Bo")});
  first.error = "slow";
  const auto second = a_mesh("band", "me2", {a_peer("p2", "Bo"), a_peer("p3", "Cy")});
  const auto off = a_mesh("off", "me3", {a_peer("p4", "Di")}, false);
  const MeshGlance g = MeshGlance::of({first, second, off});
  EXPECT_EQ(g.peers, 3u);
  EXPECT_EQ(g.transport, "quic");
  EXPECT_EQ(g.error, "slow");
  EXPECT_TRUE(g.enabled);
  EXPECT_EQ(MeshGlance::of({off, first}).enabled, false);
  EXPECT_EQ(MeshGlance::of({off, first}).peers, 2u);
}

// Each of the four rows takes another way to its peer. The mic matches the input of one of Ann's
// streams, gtr matches Bo's own input, keys matches neither and falls back to the row's peer id
// p1, and x on p9 finds nobody.
TEST(WithMeshes, RowsFindTheirPeerByStreamThenInputThenId) {
  state::HubState hub;
  hub.inputs = {input("p1", {audio("p1", "mic"), audio("p1", "gtr"), audio("p1", "keys")},
                      state::input_source::Mesh{"p1", mesh::MeshEdge::follow}),
                input("p9", {audio("p9", "x")}, state::input_source::Mesh{"p9", mesh::MeshEdge::return_})};
  auto ann = a_peer("p1", "Ann");
  ann.rtt_ms = 30.4;
  ann.codec = "l16";
  ann.net = mesh::NetStats{1, 2, 0, 0, 0};
  mesh::MeshStream mic;
  mic.id = 7;
  mic.name = "Ann's mic";
  mic.codec = "opus";
  mic.input = "mic";
  mic.late = 2;
  // Two entries make this a relayed stream. The first hop takes the stream's name, "Ann's mic",
  // although a peer with id p0 is listed below; the second is looked up and reads "Ann".
  mic.provenance = {"p0", "p1"};
  ann.streams = {mic};
  auto bo = a_peer("p2", "Bo");
  bo.input = "gtr";
  auto first = a_mesh("", "me", {ann});
  first.delay_ms = 12;
  auto second = a_mesh("band", "me2", {bo, a_peer("p0", "Zed")});
  mesh::MeshStream onward = mic;
  // The same path with the second mesh's own id added at the end is what marks the stream as
  // passed on to band.
  onward.provenance = {"p0", "p1", "me2"};
  second.published = {onward};
  View v = project(hub);
  v.with_meshes({first, second});

  const auto& by_stream = *v.channels[0].mesh;
  EXPECT_EQ(by_stream.peer_name, "Ann");
  EXPECT_EQ(by_stream.stream_id, 7);
  EXPECT_EQ(by_stream.late, 2u);
  EXPECT_EQ(by_stream.codec, "opus");
  EXPECT_EQ(by_stream.mesh_name, "default");
  EXPECT_EQ(by_stream.mesh_names, (std::vector<std::string>{"default"}));
  EXPECT_EQ(by_stream.hops, (std::vector<std::string>{"Ann's mic", "Ann"}));
  EXPECT_EQ(by_stream.passed_on, (std::vector<std::string>{"band"}));
  EXPECT_FALSE(v.channels[0].net) << "a relayed stream's net is not the peer's";

  const auto& by_input = *v.channels[1].mesh;
  // Bo is found although the row's source names p1: a matching input goes before the id.
  EXPECT_EQ(by_input.peer_name, "Bo");
  EXPECT_EQ(by_input.mesh_name, "band");
  EXPECT_EQ(by_input.hops, (std::vector<std::string>{"Bo"}));
  // The delay comes from the mesh where the peer was found, so Bo's row does not take the first
  // mesh's 12.
  EXPECT_EQ(by_input.delay_ms, 0);

  const auto& by_id = *v.channels[2].mesh;
  EXPECT_EQ(by_id.peer_name, "Ann");
  EXPECT_EQ(by_id.codec, "l16");
  EXPECT_EQ(by_id.rtt_ms, 30.4);
  EXPECT_EQ(by_id.delay_ms, 12);
  EXPECT_EQ(v.channels[2].net, ann.net);

  const auto& lost = *v.channels[3].mesh;
  EXPECT_EQ(lost.peer_name, std::nullopt);
  EXPECT_TRUE(lost.edge);
  EXPECT_TRUE(lost.hops.empty());
  // Without a peer the row falls back to the first mesh, whose empty name reads as "default".
  EXPECT_EQ(lost.mesh_name, "default");

  EXPECT_EQ(v.mesh, first);
  EXPECT_EQ(v.meshes.size(), 2u);
}

// All three rows have a tap mute, so the source text decides. "app:org.radio" matches the running
// app, "app:nobody" is a tap without one, and "hw:1" is no tap and stays as it is.
TEST(NameApps, AnAppTapRowShowsTheAppsNameAndTheNextProjectionStartsAgain) {
  state::HubState hub;
  auto tap = audio("local", "music", "Music \u00b7 app:org.radio");
  std::get<state::AudioKind>(tap.kind).tap_mute = state::TapMute::unmuted;
  auto bare = audio("local", "sound", "app:nobody");
  std::get<state::AudioKind>(bare.kind).tap_mute = state::TapMute::unmuted;
  auto device = audio("local", "mic", "Mic \u00b7 hw:1");
  std::get<state::AudioKind>(device.kind).tap_mute = state::TapMute::unmuted;
  hub.inputs = {input("local", {tap, bare, device})};
  state::AppInfo radio;
  radio.name = "Radio";
  radio.bundle = "org.radio";
  radio.source = "app:org.radio";
  View v = project(hub);
  v.name_apps({radio});
  EXPECT_EQ(v.channels[0].source, "Music \u00b7 Radio");
  EXPECT_EQ(v.channels[1].source, "sound") << "no running app: the first part alone";
  EXPECT_EQ(v.channels[2].source, "Mic \u00b7 hw:1");
  // Names are written into the view's rows and not into the hub, so they must be laid on again
  // after each projection.
  EXPECT_EQ(project(hub).channels[0].source, "Music \u00b7 app:org.radio");
}

TEST(OutMix, DebugForms) {
  EXPECT_EQ(debug(OutMix{OutMix::Existing{"main"}}), "Existing(\"main\")");
  EXPECT_EQ(debug(OutMix{OutMix::New{"cue", {"local\u00b7mic", "x"}}}),
            "New { name: \"cue\", inputs: [\"local\u00b7mic\", \"x\"] }");
}

}  // namespace
}  // namespace zelmor::gui::view
