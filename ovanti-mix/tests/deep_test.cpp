#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ovanti-mix/deep.hpp"
#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_mix {
namespace {

using namespace ovanti_mix::testing;
using ovanti_tape::audio::PlaceLimits;

// Frame f of every test stream holds f / 100000 on both channels: each
// block says where on its tape it was read.
float value_of(std::uint64_t frame) {
  return static_cast<float>(frame % 100000) / 100000.0f;
}
std::vector<float> ramp(std::uint64_t first, std::size_t frames) {
  std::vector<float> b(frames * 2);
  for (std::size_t f = 0; f < frames; ++f) b[2 * f] = b[2 * f + 1] = value_of(first + f);
  return b;
}

const PlaceLimits kLimits{kRate * 0.002, static_cast<double>(kRate), 0.001};

TEST(Deep, ReadsTheReadKeptBlocksBackAtMostARingLess) {
  auto [feed, tape] = testing::tape(2);
  feed.writer.push(ramp(0, 64 * kBlock), host_of(0));
  tape.pump();
  // Room for 3 blocks back.
  Deep deep(ovanti_tape::Read{}, kBlock, 2, 3);
  ASSERT_EQ(deep.ring_size(), 4u);
  auto push = [&](std::optional<double> pos, std::size_t back) {
    std::optional<Deep::Record> r;
    if (pos) r = Deep::Record{*pos, 1.0, false, 0};
    deep.push_and_read(r, back, &tape, kLimits, 1.0);
    return deep.produced() ? std::optional<float>(deep.block()[0]) : std::nullopt;
  };
  // Ten blocks back is as far as the ring goes: three.
  for (int b = 0; b < 3; ++b) EXPECT_EQ(push(b * kBlock, 10), std::nullopt) << b;
  EXPECT_EQ(push(3 * kBlock, 10), value_of(0));
  EXPECT_EQ(push(4 * kBlock, 10), value_of(kBlock));
  // A block where the channel was not located is read as nothing, in its turn.
  EXPECT_EQ(push(std::nullopt, 1), value_of(4 * kBlock));
  EXPECT_EQ(push(6 * kBlock, 1), std::nullopt);
  EXPECT_EQ(push(7 * kBlock, 1), value_of(6 * kBlock));
  // Reset forgets every kept read.
  deep.reset();
  EXPECT_EQ(push(8 * kBlock, 1), std::nullopt);
  EXPECT_EQ(push(9 * kBlock, 1), value_of(8 * kBlock));
  // No tape: nothing read, nothing allocated.
  const std::uint64_t before = ovanti_rt::allocations();
  deep.push_and_read(Deep::Record{0, 1, true, 0}, 1, nullptr, kLimits, 1.0);
  EXPECT_FALSE(deep.produced());
  EXPECT_EQ(ovanti_rt::allocations(), before);
}

// Another hub's stream in step with the clock, carrying the ramp.
struct DeepPeer {
  DeepPeer() {
    auto [f, r] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
    feed.emplace(std::move(f));
    end.emplace(std::move(r));
  }
  void feed_to(std::uint64_t frames) {
    for (; written < frames; written += kBlock) feed->audio().push(ramp(written, kBlock), host_of(written));
  }
  std::uint64_t written = 0;
  std::optional<RemoteFeed> feed;
  std::optional<Remote> end;
};

struct Heard {
  std::vector<float> live;
  std::optional<std::vector<float>> deep;
};

TEST(Deep, ARemoteChannelIsHeardAgainTheDeepDepthLater) {
  Rig rig(2, 0.0f);
  MixInput peer_in;
  peer_in.source = MixSource::remote("peer");
  peer_in.slot = 4;
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), peer_in}, {}});
  ASSERT_TRUE(rig.mixer.channels()[1].deep);
  EXPECT_FALSE(rig.mixer.channels()[0].deep);  // only remote channels read deep
  DeepPeer first;
  rig.mixer.add_remote("peer", std::move(*first.end));
  DeepPeer* peer = &first;

  auto run = [&](int blocks) {
    std::vector<Heard> heard;
    for (int b = 0; b < blocks; ++b) {
      peer->feed_to(rig.clock.frames + 4 * kBlock);
      rig.block();
      const Channel& c = rig.mixer.channels()[1];
      Heard h{c.buffer, std::nullopt};
      if (c.deep->produced()) h.deep.emplace(c.deep->block().begin(), c.deep->block().end());
      heard.push_back(std::move(h));
    }
    return heard;
  };
  // Depth 0: the deep reader reads nothing.
  for (const Heard& h : run(4)) EXPECT_FALSE(h.deep);

  // Three blocks deep: each block holds what the channel read live three blocks before.
  rig.mixer.set_deep_depth(3 * kBlock);
  std::vector<Heard> heard = run(12);
  for (int b = 0; b < 3; ++b) EXPECT_FALSE(heard[b].deep) << b;
  for (std::size_t b = 3; b < heard.size(); ++b) {
    ASSERT_TRUE(heard[b].deep) << b;
    EXPECT_EQ(*heard[b].deep, heard[b - 3].live) << b;
    EXPECT_NEAR((*heard[b].deep)[0], heard[b].live[0] - value_of(3 * kBlock), 1e-6) << b;
  }

  // A new depth starts the readers afresh: one block deep.
  rig.mixer.set_deep_depth(kBlock);
  heard = run(4);
  EXPECT_FALSE(heard[0].deep);
  for (std::size_t b = 1; b < heard.size(); ++b) EXPECT_EQ(*heard[b].deep, heard[b - 1].live) << b;

  // A stream of the same name that replaces it empties the reader's ring.
  DeepPeer second;
  second.written = first.written;
  rig.mixer.add_remote("peer", std::move(*second.end));
  peer = &second;
  heard = run(3);
  EXPECT_FALSE(heard[0].deep);
  EXPECT_TRUE(heard[2].deep);

  // Reading deep allocates nothing.
  std::uint64_t allocated = 0;
  for (int b = 0; b < 20; ++b) {
    peer->feed_to(rig.clock.frames + 4 * kBlock);
    rig.clock.constant(kBlock, 0.0f);
    const std::uint64_t before = ovanti_rt::allocations();
    rig.poll_now();
    allocated += ovanti_rt::allocations() - before;
  }
  EXPECT_EQ(allocated, 0u);
  EXPECT_TRUE(rig.mixer.channels()[1].deep->produced());
}

}  // namespace
}  // namespace ovanti_mix
