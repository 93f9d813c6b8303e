#include "ovanti-zelmor/audio/worker/statics.hpp"

#include <gtest/gtest.h>

#include "ovanti-rt/alloc_count.hpp"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace zelmor::worker {
namespace {

using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;

SockAddr loopback(std::uint16_t port) {
  return SockAddr{*IpAddr::parse("127.0.0.1"), port};
}

TEST(StaticStreams, CollidingIdentitiesEndUnlikeAndAKeptTargetKeepsItsStream) {
  StaticPlan fresh;
  fresh.push_back(std::make_unique<StaticStream>(StaticTarget{loopback(1)}, 48000, 2, 128, 42));
  fresh.push_back(std::make_unique<StaticStream>(StaticTarget{loopback(2)}, 48000, 2, 128, 42));
  StaticPlan none;
  hand_over(fresh, none, 7);
  // The first collides with the second and is stepped; the second is then alone.
  EXPECT_EQ(fresh[0]->packetizer.ssrc(), 42u + 0x9E3779B9u);
  EXPECT_EQ(fresh[1]->packetizer.ssrc(), 42u);

  // The worker's own SSRC is avoided too.
  StaticPlan lone;
  lone.push_back(std::make_unique<StaticStream>(StaticTarget{loopback(3)}, 48000, 2, 128, 7));
  hand_over(lone, none, 7);
  EXPECT_EQ(lone[0]->packetizer.ssrc(), 7u + 0x9E3779B9u);

  // A new plan with the same address keeps the identity, sequence and all.
  std::vector<float> block(256, 0.25f);
  fresh[1]->packetizer.packet_into(block, 2, fresh[1]->packet);
  StaticPlan next;
  next.push_back(std::make_unique<StaticStream>(StaticTarget{loopback(2)}, 48000, 2, 128, 99));
  hand_over(next, fresh, 0);
  EXPECT_EQ(next[0]->packetizer.ssrc(), 42u);
  EXPECT_EQ(next[0]->packetizer.sequence(), fresh[1]->packetizer.sequence() + 1);
}

TEST(StaticStreams, IdentityIsTheFinalisedWallClock) {
  // SplitMix64's first output for seed 0 is the finaliser of the golden ratio.
  EXPECT_EQ(static_identity(0), 0xe220a8397b1dcdafULL);
}

struct Mixes {
  std::vector<float> main = std::vector<float>(256, 1.0f);
  std::vector<float> slot = std::vector<float>(256, -1.0f);
  std::vector<float> other = std::vector<float>(256, 0.5f);
  std::array<std::span<const float>, 16> slots{};
  MixBlocks blocks() {
    slots[3] = slot;
    slots[4] = other;
    return {main, slots};
  }
};

// Each switch as the hub makes it: a plan of one stream built off the
// worker, handed over on the worker, the old plan freed off it afterwards.
struct Switches {
  StaticPlan in_force;
  std::vector<StaticPlan> retired;
  void to(StaticTarget target) {
    StaticPlan fresh;
    fresh.push_back(std::make_unique<StaticStream>(std::move(target), 48000, 2, 128, 1));
    hand_over(fresh, in_force, 0);
    retired.push_back(std::exchange(in_force, std::move(fresh)));
  }
  StaticStream& stream() { return *in_force[0]; }
};

TEST(StaticStreams, SwitchingMixesCrossfadesAndASwitchBackReversesWithoutAJump) {
  Mixes m;
  Switches s;
  s.to(StaticTarget{loopback(1), "main"});
  EXPECT_EQ(run_stream(s.stream(), m.blocks(), 2)[0], 1.0f);
  s.to(StaticTarget{loopback(1), "band", 3});
  std::span<const float> out = run_stream(s.stream(), m.blocks(), 2);
  // 480 frames of fade: the first block starts all `main` and leans towards the band.
  EXPECT_NEAR(out[0], 1.0f, 1e-3);
  EXPECT_LT(out[2 * 127], out[0]);
  const float last = out[2 * 127];
  // Back to `main` mid-fade: the next frame goes on from where it was.
  s.to(StaticTarget{loopback(1), "main"});
  out = run_stream(s.stream(), m.blocks(), 2);
  EXPECT_NEAR(out[0], last, 0.05f);
  // A new plan for the same mix (another delay) lets the fade run on.
  s.to(StaticTarget{loopback(1), "main", std::nullopt, 5});
  EXPECT_TRUE(s.stream().plays.fading());
  for (int i = 0; i < 8; ++i) out = run_stream(s.stream(), m.blocks(), 2);
  EXPECT_FALSE(s.stream().plays.fading());
  EXPECT_EQ(out[0], 1.0f);
  // An unknown mix plays silence.
  s.to(StaticTarget{loopback(1), "nowhere"});
  for (int i = 0; i < 8; ++i) out = run_stream(s.stream(), m.blocks(), 2);
  EXPECT_EQ(out[0], 0.0f);
}

TEST(StaticStreams, ARenamedMixPlaysOnAsItWas) {
  Mixes m;
  Switches s;
  s.to(StaticTarget{loopback(1), "band", 3});
  (void)run_stream(s.stream(), m.blocks(), 2);
  // The mix keeps its slot under its new name: not one frame louder.
  s.to(StaticTarget{loopback(1), "crew", 3});
  for (const float v : run_stream(s.stream(), m.blocks(), 2)) ASSERT_EQ(v, -1.0f);
  // Another mix in another slot still fades in, from the renamed one.
  s.to(StaticTarget{loopback(1), "keys", 4});
  std::span<const float> out = run_stream(s.stream(), m.blocks(), 2);
  EXPECT_NEAR(out[0], -1.0f, 1e-3);
  EXPECT_GT(out[2 * 127], out[0]);
  // Renamed mid-fade (from `keys` to `band`), the fade runs on from where it
  // stood: never a crossfade of the mix with itself (up to -1.41).
  for (int i = 0; i < 8; ++i) (void)run_stream(s.stream(), m.blocks(), 2);
  s.to(StaticTarget{loopback(1), "band", 3});
  const float last = run_stream(s.stream(), m.blocks(), 2)[2 * 127];
  s.to(StaticTarget{loopback(1), "crew", 3});
  out = run_stream(s.stream(), m.blocks(), 2);
  EXPECT_NEAR(out[0], last, 0.05f);
  for (int i = 0; i < 8; ++i, out = run_stream(s.stream(), m.blocks(), 2))
    for (const float v : out) ASSERT_GE(v, -1.0f);
  EXPECT_EQ(out[0], -1.0f);
}

// The worker's part of a switch between mixes whose names the strings keep
// on the heap: it neither allocates nor frees, fading or not.
TEST(StaticStreams, TheWorkerSwitchesMixesWithoutAllocatingOrFreeing) {
  Mixes m;
  Switches s;
  const std::string drummer = "monitor-for-the-drummer", singer = "monitor-for-the-singer";
  s.to(StaticTarget{loopback(1), drummer, 3});
  s.retired.reserve(16);
  for (int i = 0; i < 6; ++i) {
    StaticPlan fresh;
    fresh.push_back(std::make_unique<StaticStream>(
        StaticTarget{loopback(1), i % 2 == 0 ? singer : drummer, i % 2 == 0 ? 4u : 3u}, 48000, 2, 128, 1));
    const std::uint64_t allocations = ovanti_rt::allocations(), frees = ovanti_rt::frees();
    hand_over(fresh, s.in_force, 0);
    // Mid-fade on odd turns, the fade over on even ones.
    for (int b = 0; b < (i % 2 == 0 ? 1 : 6); ++b) (void)run_stream(*fresh[0], m.blocks(), 2);
    const std::uint64_t allocated = ovanti_rt::allocations() - allocations,
                        freed = ovanti_rt::frees() - frees;
    EXPECT_EQ(allocated, 0u) << "switch " << i;
    EXPECT_EQ(freed, 0u) << "switch " << i;
    s.retired.push_back(std::exchange(s.in_force, std::move(fresh)));
  }
}

TEST(StaticStreams, ADelayedStreamPlaysItsMixLate) {
  Mixes m;
  StaticStream s(StaticTarget{loopback(1), "main", std::nullopt, 10}, 48000, 2, 128, 1);
  // 10 ms is 480 frames: the first 3 blocks and 96 frames are silent.
  std::vector<float> heard;
  for (int i = 0; i < 5; ++i) {
    auto out = run_stream(s, m.blocks(), 2);
    heard.insert(heard.end(), out.begin(), out.end());
  }
  EXPECT_EQ(heard[2 * 479], 0.0f);
  EXPECT_EQ(heard[2 * 480], 1.0f);
}

}  // namespace
}  // namespace zelmor::worker
