// The running core and the senders on their own: the hubs follow the input
// rows they are given, and commands go to the router and to Link only where
// there is one to take them.
#include <algorithm>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_running.hpp"
#include "ovanti-zelmor/control_plane/plane/store_senders.hpp"

namespace zelmor::plane::parts {
namespace {

// Rows are pushed without a key, and number_keys runs after the last push so that it sees the
// whole table. An empty list gives a table without channels, which is how a test takes the rows
// away again.
inputs::Inputs rows(std::initializer_list<const char*> names) {
  inputs::Inputs table;
  for (const char* name : names) table.channels.push_back({.name = name, .kind = inputs::InputKind::audio});
  table.number_keys();
  return table;
}

// Names come out in the order the hub lists them. A missing "local" input and one without channels
// both give an empty vector, so an empty result does not tell the two apart.
std::vector<std::string> local_channels(const Running& core) {
  std::vector<std::string> names;
  for (const auto& input : core.hubs().inputs())
    if (input.name == "local")
      for (const auto& channel : input.channels) names.push_back(channel.name);
  return names;
}

TEST(RunningPart, TheHubsFollowTheInputRowsFromStartToEveryPut) {
  Running core;
  plane::Sync sync;
  sync.router.inputs = rows({"mic"});
  plane::Setup setup;
  setup.osc_port = 9100;
  core.start(setup, sync);
  EXPECT_EQ(core.setup().osc_port, 9100);
  EXPECT_EQ(local_channels(core), std::vector<std::string>{"mic"});

  // The table given replaces the one before it, so "mic" has to be named again to stay.
  core.put_inputs(rows({"mic", "synth"}));
  EXPECT_EQ(core.sync().router.inputs.channels.size(), 2U);
  EXPECT_EQ(local_channels(core), (std::vector<std::string>{"mic", "synth"}));
  // Each row has its ring key, and the two differ.
  const auto mic = core.hubs().key_of("local\u00B7mic");
  // key_of gives an optional, so both keys are asserted before they are read and compared.
  const auto synth = core.hubs().key_of("local\u00B7synth");
  ASSERT_TRUE(mic && synth);
  EXPECT_NE(*mic, *synth);

  core.put_inputs(rows({}));
  EXPECT_TRUE(local_channels(core).empty());
}

// A row's key is the one the hub lists for its channel, whatever came
// between: a MIDI device keyed before the rows added after it, a row
// removed before another is added. The mix worker's slot, the meter
// `levels` reads and the frames the window maps all go by it.
TEST(RunningPart, EveryRowCarriesTheKeyTheHubHoldsForItsChannel) {
  Running core;
  plane::Sync sync;
  sync.router.inputs = rows({"vocals"});
  core.start(plane::Setup{}, sync);
  // The device is set on the hubs directly, not through put_inputs, and takes its key before
  // "guitar" has a row. From here on a row's position no longer tells its key.
  core.edit_hubs().set_midi({{"fake-midi", "fake MIDI"}});
  core.stamp_keys();
  // Starts from the inputs the core holds, so all but the channel rows carries over. The rows are
  // built anew and no key is copied from the old ones.
  auto table = [](const Running& c, std::initializer_list<const char*> names) {
    inputs::Inputs next = c.sync().router.inputs;
    next.channels.clear();
    for (const char* name : names) next.channels.push_back({.name = name, .kind = inputs::InputKind::audio});
    next.number_keys();
    return next;
  };
  // "guitar" is the second row here and the first after the next put, when "vocals" goes. "bass"
  // then arrives after that gap. A key counted from the position alone would drift from the hub's.
  core.put_inputs(table(core, {"vocals", "guitar", "keys"}));
  core.put_inputs(table(core, {"guitar", "keys"}));
  core.put_inputs(table(core, {"guitar", "keys", "bass"}));

  // Starting with the device's key makes a row that shares it fail, as two rows sharing one would.
  std::vector<std::uint32_t> seen{*core.hubs().key_of("local\u00B7fake-midi")};
  for (const inputs::InputChannel& row : core.sync().router.inputs.channels) {
    ASSERT_TRUE(row.key) << row.name;
    EXPECT_EQ(row.key, core.hubs().key_of("local\u00B7" + row.name)) << row.name;
    // The count comes before the push; the other way round each row would find its own key.
    EXPECT_EQ(std::ranges::count(seen, *row.key), 0) << row.name << " shares key " << *row.key;
    seen.push_back(*row.key);
  }
}

// Each destination tests one condition: "speakers" has an audio output and the mix "fx", "td"
// names a mix but has no audio output, and "hall" has the output but plays "main". Only "fx" is
// left.
TEST(RunningPart, TheDestinationsMixesFollowOnlyWhenAskedAndLeaveMainOut) {
  plane::Setup setup;
  config::DestConfig speakers;
  speakers.name = "speakers";
  speakers.audio_out = "Built-in Output";
  speakers.mix = "fx";
  config::DestConfig osc_only;
  osc_only.name = "td";
  osc_only.mix = "band";
  // Copied from "speakers", so it has the same audio output and only its mix can be what leaves it
  // out.
  config::DestConfig main_out = speakers;
  main_out.name = "hall";
  main_out.mix = "main";
  setup.dests = {speakers, osc_only, main_out};
  Running core;
  core.start(setup, plane::Sync{});
  EXPECT_TRUE(core.sync().router.dest_mixes.empty());  // until asked
  core.follow_dests_mixes();
  EXPECT_EQ(core.sync().router.dest_mixes, std::vector<std::string>{"fx"});
  core.edit_setup().dests.clear();
  // The list is made afresh from the destinations there are now, so "fx" goes with the last one
  // that named it.
  core.follow_dests_mixes();
  EXPECT_TRUE(core.sync().router.dest_mixes.empty());
}

TEST(RunningPart, AFollowSettingIsSetDroppedAndCarriedThroughARename) {
  using config::DeviceFollow;
  Running core;
  core.put_follows({{"speakers", DeviceFollow::td}});
  core.set_follow("phones", DeviceFollow::music);
  // "speakers" already follows td; setting it again overwrites the row, while "phones" above gets
  // a new one.
  core.set_follow("speakers", DeviceFollow::music);
  EXPECT_EQ(core.sync().router.follow,
            (Running::Follows{{"phones", DeviceFollow::music}, {"speakers", DeviceFollow::music}}));
  // The setting moves to the new name with its value: "phones" following music becomes "cans"
  // following music.
  core.rename_follow("phones", "cans");
  core.rename_follow("nobody", "somebody");  // nothing to carry
  // An empty setting takes the row out, and for a name without a row it does nothing.
  core.set_follow("speakers", std::nullopt);
  core.set_follow("gone", std::nullopt);
  EXPECT_EQ(core.sync().router.follow, (Running::Follows{{"cans", DeviceFollow::music}}));
}

TEST(RunningPart, TheConfigurationFileIsNoneUntilOneIsSet) {
  Running core;
  EXPECT_FALSE(core.config());
  core.set_config(config::ConfigFile{.path = "/tmp/zelmor.toml", .source = config::Source::CommandLine});
  ASSERT_TRUE(core.config());
  EXPECT_EQ(core.config()->path, "/tmp/zelmor.toml");
  core.set_config(std::nullopt);
  EXPECT_FALSE(core.config());
}

TEST(SendersPart, CommandsReachOnlyASenderThereIsAndOnlyWhileThereIsRoom) {
  const Senders none;
  EXPECT_FALSE(none.has_router());
  EXPECT_FALSE(none.has_link());
  EXPECT_FALSE(none.to_router(router::command::Resolve{}));
  EXPECT_FALSE(none.to_link(link::cmd::Start{}));

  // Room for one command and nobody receiving yet, so the second send below finds the queue full.
  auto [router_tx, router_rx] = ovanti_rt::locked_queue<router::RouterCmd>(1, nullptr);
  auto [link_tx, link_rx] = ovanti_rt::locked_queue<link::LinkCmd>(1, nullptr);
  const Senders both(router_tx, link_tx);
  EXPECT_TRUE(both.has_router() && both.has_link());
  EXPECT_TRUE(both.to_router(router::command::Resolve{}));
  EXPECT_FALSE(both.to_router(router::command::Resolve{}));  // full
  // Link has its own queue, so a full router queue does not hold this command back.
  EXPECT_TRUE(both.to_link(link::cmd::Tempo{100}));
  auto to_router = router_rx.try_recv();
  ASSERT_TRUE(to_router);
  EXPECT_TRUE(std::holds_alternative<router::command::Resolve>(*to_router));
  auto to_link = link_rx.try_recv();
  ASSERT_TRUE(to_link);
  EXPECT_TRUE(std::holds_alternative<link::cmd::Tempo>(*to_link));
  // The refused second command was dropped, not kept for later: after the one received above the
  // queue is empty.
  EXPECT_FALSE(router_rx.try_recv());
}

}  // namespace
}  // namespace zelmor::plane::parts
