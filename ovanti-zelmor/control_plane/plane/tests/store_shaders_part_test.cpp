// The video-mix service's part on its own: the engine is held while a
// picture is read and for 2 s after, a plane turn asks for an apply only
// when the hold or a missing engine calls for one, a switch-off settles the
// hold at once, and nothing is shown on the wall before the window shares
// the engine's device.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_shaders.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"

namespace zelmor::plane::store_shaders_part_test {
namespace {

using namespace std::chrono_literals;

// With `gpu` as start-up opened it (none: opened when an engine first needs one).
parts::Shaders made(std::optional<std::expected<zelmor_video::gpu::Gpu, std::string>> gpu = std::nullopt) {
  parts::Shaders shaders;
  shaders.make(zelmor_video::live::Live::make(), nullptr, std::move(gpu));
  return shaders;
}

video_mixes::Readers reading(bool picture) {
  video_mixes::Readers r;
  r.picture = picture;
  return r;
}

TEST(ShadersPart, TheEngineIsHeldTwoWholeSecondsAfterTheLastPicture) {
  parts::Shaders shaders = made();
  const auto t0 = std::chrono::steady_clock::now();
  shaders.settle_hold(true, t0);
  EXPECT_TRUE(shaders.service().picture);
  shaders.settle_hold(false, t0);
  shaders.settle_hold(false, t0 + 1999ms);
  EXPECT_TRUE(shaders.service().picture);
  shaders.settle_hold(false, t0 + 2s);
  EXPECT_FALSE(shaders.service().picture);
  EXPECT_FALSE(shaders.service().idle_since);
}

TEST(ShadersPart, ATurnAppliesOnlyWhenTheHoldOrAMissingEngineCallsForIt) {
  // No device could be opened, so no engine starts.
  parts::Shaders shaders = made(std::unexpected(std::string("no device")));
  ASSERT_EQ(shaders.service().engine_error, "no device");
  const auto t0 = std::chrono::steady_clock::now();
  // Nothing read, nothing held: nothing to do.
  EXPECT_FALSE(shaders.follow(reading(false), t0));
  // A picture read with no engine running: apply, and the engine is held.
  EXPECT_TRUE(shaders.follow(reading(true), t0));
  EXPECT_TRUE(shaders.service().picture);
  // A failed start waits for its retry instead of being applied every turn.
  EXPECT_FALSE(shaders.follow(reading(true), t0));
  EXPECT_FALSE(shaders.follow(reading(false), t0 + 1s));
  EXPECT_TRUE(shaders.follow(reading(false), t0 + 3s));
  EXPECT_FALSE(shaders.service().picture);

  // Switching off lets go of the hold at once.
  shaders.settle_hold(true, t0);
  EXPECT_TRUE(shaders.settle_switched_off(reading(false)));
  EXPECT_FALSE(shaders.service().picture);
  EXPECT_FALSE(shaders.settle_switched_off(reading(false)));
}

TEST(ShadersPart, TheWallAndTheTapesStayEmptyWithoutTheirSources) {
  parts::Shaders shaders = made();
  zelmor_api::shaders::VideoMix wall;
  wall.name = "wall";
  zelmor_api::shaders::VideoOutput beamer;
  beamer.name = "beamer";
  beamer.mix = "wall";
  const auto [outputs, mixes] = shaders.wall_rings({wall}, {beamer});
  EXPECT_TRUE(outputs.empty());
  EXPECT_TRUE(mixes.empty());
  mixes::Crossings crossings;
  shaders.hear_mixes({{"wall", {}, "booth"}}, crossings);
  EXPECT_TRUE(shaders.service().hear.empty());
  EXPECT_EQ(shaders.depth(), nullptr);
}

TEST(ShadersPart, AQuantumInBeatsBecomesTheClipsBar) {
  parts::Shaders shaders = made();
  const double before = clips::quantum();
  shaders.hand_feeds({}, 120, 3);
  EXPECT_EQ(clips::quantum(), 3);
  // No number of beats: the clips keep their bar.
  shaders.hand_feeds({}, 120, 0);
  EXPECT_EQ(clips::quantum(), 3);
  clips::set_quantum(before);
}

}  // namespace
}  // namespace zelmor::plane::store_shaders_part_test
