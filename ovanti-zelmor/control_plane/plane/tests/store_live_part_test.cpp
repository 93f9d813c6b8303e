// What the hub observes live, on its own: a report counts as news only when
// it differs from the one kept, the kept swaps reach the running mixes, the
// meters handed are those `levels` reads, and the window's hook is asked or
// the hub says it is headless.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_live.hpp"

namespace zelmor::plane::store_live_part_test {
namespace {

TEST(LivePart, OnlyAChangedReportIsNewsAndTheSwapsReachTheMixes) {
  parts::Live live;
  control::swap::VideoLive snapshot;
  snapshot.swaps.push_back({"wall", {"glow", "edge"}, "edge"});
  EXPECT_FALSE(live.swaps_seen(control::swap::VideoLive{}));
  EXPECT_TRUE(live.swaps_seen(snapshot));
  EXPECT_FALSE(live.swaps_seen(snapshot));

  std::vector<zelmor_api::shaders::VideoMix> mixes(2);
  mixes[0].name = "wall";
  mixes[1].name = "side";
  mixes[1].swaps.push_back({{"stale"}, std::nullopt});
  live.swaps_onto(mixes);
  ASSERT_EQ(mixes[0].swaps.size(), 1u);
  EXPECT_EQ(mixes[0].swaps[0].running, "edge");
  EXPECT_TRUE(mixes[1].swaps.empty());
}

TEST(LivePart, LevelsReadTheMetersHandedAndTheLinkAsksTheWindow) {
  parts::Live live;
  const std::vector<MeteredChannel> channels{{"local·mic", 3, true}};
  EXPECT_EQ(live.levels(1'000'000, channels, {}).channels.at(0).peak, 0.0F);
  MeterSource meters;
  meters.audio = [](std::uint32_t key) {
    MeterReading r;
    if (key == 3) {
      r.peak = 0.5F;
      r.at = 1'000'000;
    }
    return r;
  };
  live.set_meters(std::move(meters));
  EXPECT_FLOAT_EQ(live.levels(1'000'000, channels, {}).channels.at(0).peak, 0.5F);

  const auto refused = live.open_link("https://example.invalid/x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("this hub runs headless"), std::string::npos);
  std::vector<std::string> asked;
  live.set_open_link([&](std::string link) { asked.push_back(std::move(link)); });
  EXPECT_TRUE(live.open_link("https://example.invalid/y"));
  EXPECT_EQ(asked, std::vector<std::string>{"https://example.invalid/y"});
}

}  // namespace
}  // namespace zelmor::plane::store_live_part_test
