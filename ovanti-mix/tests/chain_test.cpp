#include "ovanti-mix/chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_mix {
namespace {

constexpr std::uint32_t kRate = 48000;

NewInserts one(std::uint64_t tag, float gain) {
  NewInserts n;
  n.emplace_back(tag, std::make_unique<FixtureInsert>(tag, gain));
  return n;
}

// Runs the point a whole crossfade and a block more, block by block.
void settle(Chains& c, InsertAt at) {
  std::vector<float> block(256, 1.0f);
  for (int b = 0; b < 5; ++b) {
    c.run(at, block);
    c.end_block();
  }
}

const FixtureInsert* at_main(const Chains& c, std::size_t i = 0) {
  for (const ChainLine& line : c.lines()) {
    if (line.at == InsertAt::main() && i < line.entries.size())
      return static_cast<const FixtureInsert*>(line.entries[i].insert.get());
  }
  return nullptr;
}

TEST(Chains, FollowKeepsReplacesAndRetiresInsertsByTag) {
  Chains chains(kRate, 2);
  ChainLayout layout;
  layout.push(InsertAt::main(), 7, false);
  chains.apply(layout, one(7, 0.5f));
  const FixtureInsert* first = at_main(chains);
  ASSERT_NE(first, nullptr);
  std::vector<float> block(256, 1.0f);
  EXPECT_TRUE(chains.run(InsertAt::main(), block));
  EXPECT_EQ(block[0], 0.5f);
  EXPECT_EQ(first->processed(), 256u);

  // Listed again without a new instance: the very same one, state and all.
  ChainLayout again = layout;
  again.push(InsertAt::mix(3), 9, false);  // a tag nobody holds is left out
  chains.follow(Prepared::make(again, kRate, 2, chains.entry_count(), 0), {});
  EXPECT_EQ(at_main(chains), first);
  chains.run(InsertAt::main(), block);
  EXPECT_EQ(first->processed(), 512u);
  EXPECT_TRUE(chains.retired().empty());
  EXPECT_FALSE(chains.active(InsertAt::mix(3)));
  EXPECT_TRUE(chains.spent().has_value());

  // A new instance with the same tag replaces it; the old one is retired
  // once the new one has faded in.
  chains.follow(Prepared::make(layout, kRate, 2, chains.entry_count(), 1), one(7, 2.0f));
  EXPECT_TRUE(chains.retired().empty());
  settle(chains, InsertAt::main());
  ASSERT_EQ(chains.retired().size(), 1u);
  EXPECT_EQ(chains.retired()[0].get(), first);
  EXPECT_NE(at_main(chains), first);

  // Bypassed: kept in the line but not run.
  ChainLayout bypassed;
  bypassed.push(InsertAt::main(), 7, true);
  const FixtureInsert* second = at_main(chains);
  chains.follow(Prepared::make(bypassed, kRate, 2, chains.entry_count(), 0), {});
  settle(chains, InsertAt::main());
  std::fill(block.begin(), block.end(), 1.0f);
  EXPECT_FALSE(chains.run(InsertAt::main(), block));
  EXPECT_EQ(block[0], 1.0f);
  EXPECT_EQ(at_main(chains), second);
  EXPECT_FALSE(chains.active(InsertAt::main()));

  // Dropped from the layout: retired; an insert moves between points by tag.
  ChainLayout moved;
  moved.push(InsertAt::channel(4), 7, false);
  chains.follow(Prepared::make(moved, kRate, 2, chains.entry_count(), 0), {});
  EXPECT_EQ(at_main(chains), nullptr);
  EXPECT_TRUE(chains.active(InsertAt::channel(4)));
  chains.follow(Prepared::make({}, kRate, 2, chains.entry_count(), 0), {});
  settle(chains, InsertAt::channel(4));
  EXPECT_EQ(chains.retired().size(), 2u);
}

// A change of what runs at a point of the path (an insert that comes, goes,
// is bypassed, comes back or is replaced) fades from the old sound to the
// new over 10 ms, from the first frame of the block it takes effect in,
// linearly: the two carry the same sound. What goes is handed back once it
// has faded out. Nothing is allocated meanwhile.
TEST(Chains, WhatComesOrGoesAtAPointCrossfadesOverTenMilliseconds) {
  using Steps = std::vector<ChainLayout::Step>;
  struct Case {
    const char* what;
    Steps before;
    std::vector<std::pair<std::uint64_t, float>> made_before;
    Steps after;
    std::vector<std::pair<std::uint64_t, float>> made_after;
    float from, to;
    std::size_t handed_back;
  };
  const Case cases[] = {
      {"comes", {}, {}, {{1, false}}, {{1, 0.5f}}, 1.0f, 0.5f, 0},
      {"goes", {{1, false}}, {{1, 0.5f}}, {}, {}, 0.5f, 1.0f, 1},
      {"bypassed", {{1, false}}, {{1, 0.5f}}, {{1, true}}, {}, 0.5f, 1.0f, 0},
      {"back from bypass", {{1, true}}, {{1, 0.5f}}, {{1, false}}, {}, 1.0f, 0.5f, 0},
      {"replaced by a new instance", {{1, false}}, {{1, 0.5f}}, {{1, false}}, {{1, 2.0f}}, 0.5f, 2.0f, 1},
      {"one of two goes", {{1, false}, {2, false}}, {{1, 0.5f}, {2, 0.5f}}, {{2, false}}, {}, 0.25f, 0.5f, 1},
  };
  constexpr std::size_t kFade = kRate / 100;  // 480 frames
  constexpr std::size_t kFrames = 128;
  for (const InsertAt at : {InsertAt::channel(3), InsertAt::main(), InsertAt::mix(2), InsertAt::output(9)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " at a point of kind " << static_cast<int>(at.kind));
      const auto layout_of = [&](const Steps& steps) {
        ChainLayout layout;
        for (const ChainLayout::Step& step : steps) layout.push(at, step.tag, step.bypass);
        return layout;
      };
      const auto made = [](const std::vector<std::pair<std::uint64_t, float>>& gains) {
        NewInserts n;
        for (auto [tag, gain] : gains) n.emplace_back(tag, std::make_unique<FixtureInsert>(tag, gain));
        return n;
      };
      Chains chains(kRate, 2);
      chains.apply(layout_of(c.before), made(c.made_before));
      std::vector<float> block(2 * kFrames, 1.0f);
      chains.run(at, block);
      ASSERT_EQ(block[0], c.from);  // the first layout is in force at once

      Prepared next = Prepared::make(layout_of(c.after), kRate, 2, chains.entry_count(), c.made_after.size());
      NewInserts fresh = made(c.made_after);
      std::vector<float> heard;
      heard.reserve(kFade + 2 * kFrames);
      const std::uint64_t allocated = ovanti_rt::allocations();
      chains.follow(std::move(next), std::move(fresh));
      for (std::size_t b = 0; b * kFrames < kFade + kFrames; ++b) {
        if (b * kFrames < kFade) EXPECT_TRUE(chains.busy()) << b;
        std::fill(block.begin(), block.end(), 1.0f);
        chains.run(at, block);
        chains.end_block();
        for (std::size_t f = 0; f < kFrames; ++f) heard.push_back(block[2 * f]);
      }
      EXPECT_EQ(ovanti_rt::allocations(), allocated);
      for (std::size_t f = 0; f < heard.size(); ++f) {
        const float x = static_cast<float>(std::min(f + 1, kFade)) / kFade;
        ASSERT_NEAR(heard[f], c.from + (c.to - c.from) * x, 1e-5) << "frame " << f;
      }
      EXPECT_EQ(chains.retired().size(), c.handed_back);
      EXPECT_EQ(chains.active(at), c.to != 1.0f);
      EXPECT_EQ(chains.busy(), c.to != 1.0f);
    }
  }
}

// An insert taken back as it fades out fades in again from where it stands,
// the same instance; one whose point stops running goes as it stands.
TEST(Chains, AnInsertFadingOutIsTakenBackOrLetGoWhereNothingRuns) {
  Chains chains(kRate, 1);
  ChainLayout layout;
  layout.push(InsertAt::main(), 4, false);
  chains.apply(layout, one(4, 0.5f));
  const FixtureInsert* insert = at_main(chains);
  std::vector<float> block(120, 1.0f);  // a quarter of the fade
  chains.follow(Prepared::make({}, kRate, 1, chains.entry_count(), 0), {});
  chains.run(InsertAt::main(), block);
  EXPECT_NEAR(block.back(), 0.625f, 1e-5);
  chains.follow(Prepared::make(layout, kRate, 1, chains.entry_count(), 0), {});
  EXPECT_EQ(at_main(chains), insert);
  std::fill(block.begin(), block.end(), 1.0f);
  chains.run(InsertAt::main(), block);
  EXPECT_NEAR(block[0], 0.625f - 0.125f / 480, 1e-5);  // from there, over a whole fade again
  EXPECT_TRUE(chains.retired().empty());

  chains.follow(Prepared::make({}, kRate, 1, chains.entry_count(), 0), {});
  for (int b = 0; b < 3; ++b) chains.end_block();
  EXPECT_TRUE(chains.retired().empty());
  EXPECT_TRUE(chains.active(InsertAt::main()));
  chains.end_block();
  ASSERT_EQ(chains.retired().size(), 1u);
  EXPECT_EQ(chains.retired()[0].get(), insert);
  EXPECT_FALSE(chains.busy());
}

// An insert moved to another point fades out where it was, then in where it
// goes: one instance never runs at two points in one block, and neither
// point steps.
TEST(Chains, AnInsertMovedFadesOutWhereItWasThenInWhereItGoes) {
  Chains chains(kRate, 1);
  const InsertAt from = InsertAt::channel(0), to = InsertAt::channel(1);
  ChainLayout before, after;
  before.push(from, 4, false);
  after.push(to, 4, false);
  chains.apply(before, one(4, 0.5f));
  const Insert* insert = chains.lines()[0].entries[0].insert.get();
  chains.follow(Prepared::make(after, kRate, 1, chains.entry_count(), 0), {});
  std::vector<float> heard_from, heard_to;
  for (int b = 0; b < 6; ++b) {
    std::vector<float> a(240, 1.0f), c(240, 1.0f);
    chains.run(from, a);
    chains.run(to, c);
    chains.end_block();
    heard_from.insert(heard_from.end(), a.begin(), a.end());
    heard_to.insert(heard_to.end(), c.begin(), c.end());
  }
  for (const auto* heard : {&heard_from, &heard_to}) {
    float step = std::abs((*heard)[0] - (heard == &heard_from ? 0.5f : 1.0f));
    for (std::size_t i = 1; i < heard->size(); ++i) step = std::max(step, std::abs((*heard)[i] - (*heard)[i - 1]));
    EXPECT_LE(step, 0.5f / 480 + 1e-5) << (heard == &heard_from ? "where it was" : "where it goes");
  }
  EXPECT_NEAR(heard_from[479], 1.0f, 1e-5);
  EXPECT_NEAR(heard_to[479], 1.0f, 1e-5);  // not yet in while it still ran where it was
  EXPECT_NEAR(heard_to.back(), 0.5f, 1e-5);
  EXPECT_EQ(heard_from.back(), 1.0f);
  ASSERT_EQ(chains.lines().size(), 1u);
  EXPECT_EQ(chains.lines()[0].at, to);
  EXPECT_EQ(chains.lines()[0].entries[0].insert.get(), insert);
  EXPECT_TRUE(chains.retired().empty());
  EXPECT_FALSE(chains.active(from));
}

TEST(Chains, AnEmptyPointIsUntouched) {
  Chains chains(kRate, 2);
  std::vector<float> block{0.25f, -0.5f};
  EXPECT_FALSE(chains.run(InsertAt::output(1), block));
  EXPECT_EQ(block, (std::vector<float>{0.25f, -0.5f}));
  EXPECT_FALSE(chains.active(InsertAt::output(1)));
  EXPECT_FALSE(chains.busy());
}

std::vector<float> ramp_signal(std::size_t from, std::size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), static_cast<float>(from));
  return v;
}

TEST(Chains, CompensationDelayCrossfadesLinearlyAndKeepsHistory) {
  Chains chains(kRate, 1);
  ChainLayout layout;
  layout.delays.push_back({InsertAt::mix(2), 0});
  chains.apply(layout, {});
  // A delay of 0 still records, so the next delay starts from real history.
  std::vector<float> block = ramp_signal(0, 1000);
  EXPECT_FALSE(chains.run(InsertAt::mix(2), block));
  EXPECT_EQ(block[999], 999.0f);

  layout.delays[0].frames = 64;
  chains.follow(Prepared::make(layout, kRate, 1, 0, 0), {});
  block = ramp_signal(1000, 1000);
  EXPECT_TRUE(chains.run(InsertAt::mix(2), block));
  // Frame i: x = i / 480 of the new delay, the rest of the old (0).
  for (std::size_t i : {0, 1, 240, 479}) {
    const float x = static_cast<float>(i) / 480;
    const float want = x * (1000.0f + i - 64) + (1 - x) * (1000.0f + i);
    EXPECT_NEAR(block[i], want, 1e-2) << i;
  }
  EXPECT_EQ(block[600], 1600.0f - 64);

  layout.delays[0].frames = 128;
  chains.follow(Prepared::make(layout, kRate, 1, 0, 0), {});
  block = ramp_signal(2000, 1000);
  chains.run(InsertAt::mix(2), block);
  EXPECT_NEAR(block[240], 0.5f * (2240 - 128) + 0.5f * (2240 - 64), 1e-2);
  EXPECT_EQ(block[480], 2480.0f - 128);

  // More than a second is cut to a second.
  layout.delays[0].frames = 3 * kRate;
  chains.follow(Prepared::make(layout, kRate, 1, 0, 0), {});
  EXPECT_EQ(chains.delay(InsertAt::mix(2))->frames(), kRate);
}

TEST(Limiter, HoldsASquareWaveUnderItsCeilingLookingAhead) {
  // 1.5 ms at 48 kHz is 72 frames of lookahead; the window is 10 ms (480).
  Limiter lim(kRate, 2);
  EXPECT_EQ(lim.lookahead(), 72u);
  lim.configure(true, 0.5f);
  std::vector<float> in(2 * 4800);
  for (std::size_t f = 0; f < 4800; ++f) in[2 * f] = in[2 * f + 1] = (f / 100) % 2 ? -1.0f : 1.0f;
  std::vector<float> out = in;
  lim.run(out);
  float peak = 0;
  for (float s : out) peak = std::max(peak, std::abs(s));
  EXPECT_LE(peak, 0.5f);
  for (std::size_t f = 0; f < 72; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;  // the audio waits L frames
  // When the first peak leaves the delay the gain is already down: the
  // smoothed gain has fallen along L + 1 frames and reached the target.
  EXPECT_NEAR(out[2 * 72], 0.5f, 1e-6);
  EXPECT_NEAR(lim.gain(), 0.5, 1e-9);
  EXPECT_LT(lim.lowest(), 0.51f);
  EXPECT_TRUE(lim.engaged());
}

// A plug-in that gives back NaN or infinite samples is silence at its
// point: what follows it (here the limiter) keeps its state, and once the
// plug-in is replaced, while the bad one fades out and after, what is
// heard is numbers, back to full level.
TEST(Chains, WhatAPlugInGivesBackThatIsNoNumberIsSilence) {
  for (const float bad : {NAN, INFINITY}) {
    SCOPED_TRACE(bad);
    Chains chains(kRate, 2);
    ChainLayout layout;
    layout.push(InsertAt::main(), 1, false);
    layout.limiters.push_back({InsertAt::main(), true, 0.5f});
    chains.apply(layout, one(1, bad));
    std::vector<float> block(2 * 256);
    std::vector<float> heard;
    const auto run = [&](int blocks) {
      for (int b = 0; b < blocks; ++b) {
        std::fill(block.begin(), block.end(), 0.25f);
        chains.run(InsertAt::main(), block);
        chains.end_block();
        heard.insert(heard.end(), block.begin(), block.end());
      }
    };
    run(4);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(chains.limiter(InsertAt::main())->gain(), 1.0);

    chains.follow(Prepared::make(layout, kRate, 2, chains.entry_count(), 1), one(1, 1.0f));
    heard.clear();
    run(8);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](float s) { return std::isfinite(s); }));
    EXPECT_FLOAT_EQ(heard.back(), 0.25f);
  }
}

// The line copies a steady block in stretches; the samples must be those of
// the line run frame by frame, whatever the delay against the block and the
// ring, across the ring's end and through a change that fades mid-block.
TEST(Delay, ABlockGivesTheSamplesOfTheLineRunFrameByFrame) {
  struct Case {
    std::uint32_t channels, ring, delay, block, changed_to;
  };
  const Case cases[] = {
      {2, 300, 0, 128, 0},    {2, 300, 72, 128, 0},  {2, 300, 299, 128, 0}, {1, 4096, 1000, 256, 0},
      {2, 300, 150, 77, 0},   {2, 300, 72, 128, 10}, {3, 50, 20, 33, 49},
  };
  for (const Case& c : cases) {
    Delay by_block(c.channels, c.ring, c.delay), by_frame(c.channels, c.ring, c.delay);
    std::vector<float> a(static_cast<std::size_t>(c.block) * c.channels), b(a.size());
    for (int n = 0; n < 40; ++n) {
      if (n == 7 && c.changed_to != 0) {
        by_block.change(c.changed_to, true);
        by_frame.change(c.changed_to, true);
      }
      for (std::size_t i = 0; i < a.size(); ++i) a[i] = b[i] = std::sin(0.37f * static_cast<float>(n * 1000 + i));
      by_block.run(a);
      for (std::size_t f = 0; f < c.block; ++f) by_frame.run_frame(b.data() + f * c.channels);
      ASSERT_EQ(a, b) << "delay " << c.delay << ", ring " << c.ring << ", block " << n;
    }
  }
}

TEST(Limiter, AtRestItOnlyDelaysThenMeetsAPeak) {
  Limiter lim(kRate, 1);
  lim.configure(true, 1.0f);
  std::vector<float> x(512);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.9f * std::sin(0.05f * i);
  std::vector<float> y = x;
  lim.run(y);
  for (std::size_t i = 72; i < y.size(); ++i) ASSERT_EQ(y[i], x[i - 72]) << i;
  EXPECT_EQ(lim.lowest(), 1.0f);
  // The next block's peak is met as if the limiter had run frame by frame.
  std::vector<float> peak(256, 0.0f);
  peak[100] = 4.0f;
  lim.run(peak);
  EXPECT_NEAR(lim.lowest(), 0.25f, 1e-6);
  EXPECT_EQ(peak[171], 0.0f);
  EXPECT_NEAR(peak[172], 1.0f, 1e-6);  // out of the delay L frames later, already reduced

  // A peak in the last sample of a block of no whole number of lanes is met too.
  Limiter tail(kRate, 1);
  tail.configure(true, 1.0f);
  std::vector<float> odd(13, 0.1f);
  odd[12] = 4.0f;
  tail.run(odd);
  EXPECT_LT(tail.lowest(), 1.0f);
}

TEST(Limiter, ABurstIsHeldForTheWindowThenReleased) {
  Limiter lim(kRate, 1);
  lim.configure(true, 1.0f);
  // 2 ms at twice full scale, then a quiet tone at 0.1.
  std::vector<float> x(kRate / 2, 0.1f);
  std::fill(x.begin(), x.begin() + 96, 2.0f);
  std::vector<float> y = x;
  lim.run(y);
  const auto gain_at = [&](std::size_t out_frame) { return y[out_frame] / x[out_frame - 72]; };
  EXPECT_NEAR(gain_at(72 + 200), 0.5f, 1e-3);                 // held
  EXPECT_NEAR(gain_at(72 + 96 + 400), 0.5f, 1e-3);            // still inside the 10 ms window
  const float released = gain_at(72 + 96 + 480 + 73 + 4800);  // 100 ms of release later
  EXPECT_GT(released, 0.75f);
  EXPECT_LT(released, 0.95f);
  EXPECT_GT(gain_at(y.size() - 1), 0.99f);
}

TEST(Limiter, IdleIsBitIdenticalAndSwitchingOnFadesTheLookaheadIn) {
  Chains chains(kRate, 1);
  ChainLayout layout;
  layout.limiters.push_back({InsertAt::main(), false, 1.0f});
  chains.apply(layout, {});
  std::vector<float> block = ramp_signal(0, 1024);
  const std::vector<float> same = block;
  EXPECT_FALSE(chains.run(InsertAt::main(), block));
  EXPECT_EQ(block, same);
  EXPECT_FALSE(chains.active(InsertAt::main()));

  layout.limiters[0].on = true;
  layout.limiters[0].ceiling = 1e6f;
  chains.follow(Prepared::make(layout, kRate, 1, 0, 0), {});
  block = ramp_signal(1024, 1024);
  EXPECT_TRUE(chains.run(InsertAt::main(), block));
  EXPECT_NEAR(block[240], 0.5f * (1024 + 240) + 0.5f * (1024 + 240 - 72), 1e-1);
  EXPECT_EQ(block[500], 1024.0f + 500 - 72);

  // A ceiling that is not a positive finite number keeps the limiter off.
  for (float bad : {0.0f, -1.0f, INFINITY, NAN}) {
    layout.limiters[0].ceiling = bad;
    chains.follow(Prepared::make(layout, kRate, 1, 0, 0), {});
    EXPECT_FALSE(chains.limiter(InsertAt::main())->on()) << bad;
  }
}

}  // namespace
}  // namespace ovanti_mix
