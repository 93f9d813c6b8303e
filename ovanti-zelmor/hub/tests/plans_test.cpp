#include "ovanti-zelmor/hub/plans.hpp"

#include <gtest/gtest.h>

namespace zelmor::hub {
namespace {

using ovanti_base::Duration;
using zelmor_api::state::InputKind;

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
  s.inputs.number_keys();
  s.main_gains = {{"local·drums", 9.0f}, {"local·mic", 0.5f}};
  s.path_latency = {{"local·mic", 30}};
  return s;
}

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
  EXPECT_EQ(plan.delay, Duration::from_millis(35));
}

TEST(Plans, TheSignalDelayDoesNotDelayTheMix) {
  SyncState s = band();
  s.signal_delay_ms = 80;
  EXPECT_EQ(mix_plan(s).delay, Duration::from_millis(35));
}

TEST(Plans, MonitorSumsTakeTheGainsOfTheOtherStateAndLeaveOutSilence) {
  SyncState s = band();
  ASSERT_TRUE(s.crossings.make("stage", {{"local·drums", 0.0f}, {"local·mic", 0.7f}}));
  s.dest_mixes = {"replays", "stage", "gone"};
  const ovanti_mix::MonitorPlan plan = monitor_plan_with(s, s);
  ASSERT_EQ(plan.entries.size(), 3u);  // `gone` is no mix of the other state
  EXPECT_EQ(plan.entries[0].mix, "main");
  EXPECT_FALSE(plan.entries[0].sum);
  // `replays`: the network player at 1.0, the microphone left out (0 by default).
  ASSERT_TRUE(plan.entries[1].sum);
  EXPECT_EQ(plan.entries[1].sum->gains, (std::vector<std::pair<std::int32_t, float>>{{0, 1.0f}}));
  EXPECT_EQ(plan.entries[1].sum->mix_slot, 0u);
  // A gain of 0 leaves the entry out rather than summing silence.
  ASSERT_TRUE(plan.entries[2].sum);
  EXPECT_EQ(plan.entries[2].sum->gains, (std::vector<std::pair<std::int32_t, float>>{{2, 0.7f}}));
  EXPECT_EQ(plan.entries[2].sum->mix_slot, *s.crossings.slot("stage"));

  SyncState without = s;
  without.crossings.unmake("stage");
  EXPECT_EQ(monitor_plan_with(s, without).entries.size(), 2u);
}

TEST(Plans, DestinationsNameEachMixTheyPlayOnce) {
  auto dest = [](std::vector<std::string> mixes, std::uint16_t rtp) {
    config::DestConfig d;
    d.rtp_port = rtp;
    for (auto& m : mixes) d.mixes.push_back({std::move(m), 0});
    return d;
  };
  EXPECT_EQ(dest_mixes({dest({"main", "band"}, 9000), dest({" band ", "main"}, 9001)}),
            std::vector<std::string>{"band"});
  // A destination without an audio target plays nothing.
  EXPECT_TRUE(dest_mixes({dest({"band"}, 0)}).empty());
}

}  // namespace
}  // namespace zelmor::hub
