#include "ovanti-zelmor/audio/worker/rtp_out.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace zelmor::worker {
namespace {

using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;

SockAddr at(std::uint16_t port) {
  return SockAddr{*IpAddr::parse("127.0.0.1"), port};
}

TEST(Packetizer, WritesL16WithTheIdentityAndMovesOn) {
  Packetizer p(0x0000'1234'5678'9abcULL);
  EXPECT_EQ(p.ssrc(), 0x56789abcu);
  EXPECT_EQ(p.timestamp(), 0x12345678u);
  EXPECT_EQ(p.sequence(), 0x1234u);
  std::vector<std::uint8_t> out;
  out.reserve(64);
  const std::vector<float> samples{0.0f, 1.0f, -1.0f, 2.0f, -0.5f, 0.5f};  // 3 stereo frames
  p.packet_into(samples, 2, out);
  const std::vector<std::uint8_t> want{0x80, 96,   0x12, 0x34, 0x12, 0x34, 0x56, 0x78,
                                       0x56, 0x78, 0x9a, 0xbc, 0x00, 0x00, 0x7f, 0xff,
                                       0x80, 0x01, 0x7f, 0xff, 0xc0, 0x00, 0x40, 0x00};
  EXPECT_EQ(out, want);
  EXPECT_EQ(p.sequence(), 0x1235u);
  EXPECT_EQ(p.timestamp(), 0x12345678u + 3);
  // The sequence wraps.
  Packetizer w(0xffffULL << 32);
  w.packet_into(samples, 2, out);
  EXPECT_EQ(w.sequence(), 0u);
}

// Every sample rounds half away from zero, as lround does, halves and the
// values either side of them included; out of range clamps, NaN is silence.
TEST(Packetizer, RoundsEverySampleAsLround) {
  std::vector<float> samples;
  for (int k = -32767; k <= 32767; k += 7) {
    const float v = static_cast<float>(k) / 32767.0f;
    const float half = (static_cast<float>(k) + 0.5f) / 32767.0f;
    samples.insert(samples.end(), {v, half, std::nextafter(half, 0.0f), std::nextafter(half, 2.0f), -half});
  }
  samples.insert(
      samples.end(),
      {0.5f / 32767.0f, -0.5f / 32767.0f, 1e-30f, -0.0f, 1.5f, -7.0f, std::numeric_limits<float>::infinity(),
       -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()});
  if (samples.size() % 2 != 0) samples.push_back(0.25f);
  Packetizer p(0);
  std::vector<std::uint8_t> out;
  out.reserve(Packetizer::kHeader + 2 * samples.size());
  p.packet_into(samples, 2, out);
  ASSERT_EQ(out.size(), Packetizer::kHeader + 2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float s = samples[i];
    const long want = std::isnan(s) ? 0 : std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f);
    const auto got = static_cast<std::int16_t>(static_cast<std::uint16_t>(
        out[Packetizer::kHeader + 2 * i] << 8 | out[Packetizer::kHeader + 2 * i + 1]));
    ASSERT_EQ(got, want) << "sample " << i << " = " << s;
  }
}

TEST(Identity, SplitMixIsTheReferenceSequence) {
  std::uint64_t state = 0;
  EXPECT_EQ(splitmix64(state), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(splitmix64(state), 0x6e789e6aa1b965f4ULL);
}

TEST(History, HoldsFiveSecondsAndAFewBlocks) {
  EXPECT_EQ(History::entries_for(256, 48000), 979u);
  EXPECT_EQ(History::entries_for(1, 48000), 50532u);  // 0.1 ms at least
}

struct SendRig {
  History history{256, 48000, 2};
  Packetizer packetizer{1};
  std::vector<float> block = std::vector<float>(512, 0.25f);
  void mix(std::uint64_t time) { history.record(time, block, 2, packetizer); }
  std::vector<std::uint64_t> sent(const Target& t, std::uint64_t now) {
    std::vector<std::uint64_t> times;
    send_due(history, t, now, [&](const History::Entry& e) { times.push_back(e.time); });
    return times;
  }
};

// Blocks mixed while no target reads the history make no packets, yet the
// first packet a target gets afterwards is the one it would have got had
// every block been packetized: same bytes, sequence and timestamp moved on.
TEST(History, BlocksWithoutTargetsKeepTheStreamGoing) {
  SendRig skipping, every;
  for (std::uint64_t i = 0; i < 3; ++i) {
    skipping.history.record(i, skipping.block, 2, skipping.packetizer, false);
    every.mix(i);
  }
  EXPECT_EQ(skipping.history.written(), 0u);
  skipping.block[0] = every.block[0] = -0.5f;
  skipping.mix(3);
  every.mix(3);
  ASSERT_EQ(skipping.history.written(), 1u);
  const std::span<const std::uint8_t> got = skipping.history.at(0).packet, want = every.history.at(3).packet;
  EXPECT_TRUE(std::ranges::equal(got, want));
  EXPECT_EQ(skipping.history.at(0).samples, 512u);
  EXPECT_EQ(skipping.history.newest()[0], -0.5f);
}

TEST(DelayedSends, SendWhenDueDropWhenLateResumeAtTheOldest) {
  SendRig r;
  Target t{at(5004), std::make_shared<SendTally>(), {}, 0};
  t.read.delay = ovanti_base::Duration::from_millis(100);
  for (std::uint64_t i = 0; i < 4; ++i) r.mix(1'000'000'000 + i * 10'000'000);
  EXPECT_TRUE(r.sent(t, 1'050'000'000).empty());  // none due yet
  EXPECT_EQ(r.sent(t, 1'115'000'000), (std::vector<std::uint64_t>{1'000'000'000, 1'010'000'000}));
  EXPECT_EQ(t.cursor, 2);
  EXPECT_EQ(t.tally->dropped_at.load(), 0);
  // 60 ms after the rest fell due: more than 50 ms late, dropped, and when.
  const std::int64_t before = std::chrono::steady_clock::now().time_since_epoch().count();
  EXPECT_TRUE(r.sent(t, 1'190'000'000).empty());
  EXPECT_EQ(t.cursor, 4);
  EXPECT_EQ(t.tally->dropped.load(), 2u);
  EXPECT_GE(t.tally->dropped_at.load(), before);

  // A cursor behind the ring resumes at the oldest entry kept.
  Target behind{at(5006), std::make_shared<SendTally>(), {}, 0};
  for (std::size_t i = 0; i < r.history.size(); ++i) r.mix(2'000'000'000 + i);
  (void)r.sent(behind, 2'000'000'000);
  EXPECT_EQ(behind.cursor, static_cast<std::int64_t>(r.history.written() - r.history.size() + 1));
  // What the ring no longer held was never sent.
  EXPECT_EQ(behind.tally->dropped.load(), r.history.written() - r.history.size());
}

TEST(DelayedSends, NewValuesKeepPlacesByAddressAndNewTargetsStartNow) {
  Readers old{Target{at(1), {}, {}, 5}, Target{at(2), {}, {}, 7}};
  Readers fresh{Target{at(2), {}, {}, -1}, Target{at(3), {}, {}, -1}};
  carry_cursors(old, fresh, 42);
  EXPECT_EQ(fresh[0].cursor, 7);
  EXPECT_EQ(fresh[1].cursor, 42);
}

// Halves an output's blocks while it is on.
struct Halving final : OutputChains {
  bool on = true;
  int runs = 0;
  bool run(std::uint64_t, std::span<float> block) override {
    if (!on) return false;
    ++runs;
    for (float& s : block) s *= 0.5f;
    return true;
  }
};

TEST(DelayedSends, AnOutputsBlocksAreChainedWhenMixedAndKeptUntilSent) {
  SendRig r;
  Halving chain;
  Target t{at(7), {}, {}, 0};
  t.output = 9;
  t.read.delay = ovanti_base::Duration::from_millis(20);
  make_chained_room(t, r.history.size(), 256, 48000, 2);
  ASSERT_EQ(t.chained_of.size(), 4u + 64u);  // 20 ms is 4 blocks of 256 frames
  r.mix(1);
  keep_chained(t, r.history, chain);
  chain.on = false;
  r.mix(2);
  keep_chained(t, r.history, chain);
  EXPECT_EQ(chain.runs, 1);
  const auto first = chained_block(t, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)[0], 0.125f);
  // A block mixed while the chain was off goes out as it was mixed.
  EXPECT_FALSE(chained_block(t, 1));
  // A new value of the targets takes the blocks still to be sent along.
  Readers old{std::move(t)};
  Target again{at(7), {}, {}, -1};
  again.output = 9;
  again.read.delay = ovanti_base::Duration::from_millis(20);
  make_chained_room(again, r.history.size(), 256, 48000, 2);
  Readers fresh{std::move(again)};
  carry_cursors(old, fresh, 2);
  EXPECT_EQ(fresh[0].cursor, 0);
  ASSERT_TRUE(chained_block(fresh[0], 0));
  // Once its slot is taken by a later block, an entry has no chained block.
  chain.on = true;
  for (int i = 0; i < 68; ++i) {
    r.mix(3 + static_cast<std::uint64_t>(i));
    keep_chained(fresh[0], r.history, chain);
  }
  EXPECT_FALSE(chained_block(fresh[0], 0));
  EXPECT_TRUE(chained_block(fresh[0], 68));
}

}  // namespace
}  // namespace zelmor::worker
