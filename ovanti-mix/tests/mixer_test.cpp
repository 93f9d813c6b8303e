#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-mix/link.hpp"
#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_mix {
namespace {

using namespace ovanti_mix::testing;

// A mixer that plays one tape, "a", on slot 1, beside a silent clock; the tape's feed.
Feed play_one_tape(Rig& rig) {
  auto [feed, tape] = testing::tape(2);
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(tape));
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), tape_in("a", 1)}, {}}, std::move(tapes));
  return std::move(feed);
}

// Reads the tape on for `blocks` blocks, a block of its frames fed before each.
void read_on(Rig& rig, Feed& feed, int blocks) {
  for (int b = 0; b < blocks; ++b) {
    feed.constant(kBlock, 1.0f);
    rig.block();
  }
}

// The tape's sender pauses for two seconds, the read running on past the
// tape's end, and comes back with half a second of frames 40 ms ahead of the
// clock, going on from its last.
void pause_and_come_back(Rig& rig, Feed& feed) {
  rig.extra_ns = 30'000'000;  // no wait for the paused tape
  for (int b = 0; b < 2 * static_cast<int>(kRate / kBlock); ++b) rig.block();
  std::vector<float> more(2 * kRate / 2, 1.0f);
  feed.writer.push(more, rig.now() + 40'000'000);
  feed.frames += kRate / 2;
}

float left(const std::vector<float>& block, std::size_t frame) {
  return block[2 * frame];
}

TEST(Mixer, AnEmptyPlanMixesTheClockWhenItsBlockIsWritten) {
  Rig rig(2, 0.25f);
  EXPECT_FALSE(rig.poll_now());  // nothing written yet
  rig.clock.constant(kBlock - 1, 0.25f);
  EXPECT_FALSE(rig.poll_now());
  rig.clock.constant(1, 0.25f);
  EXPECT_TRUE(rig.poll_now());  // exactly position + block
  ASSERT_EQ(rig.mixer.channels().size(), 1u);
  EXPECT_EQ(rig.mixer.channels()[0].slot, kDefaultClockSlot);
  for (float s : rig.mixer.main()) ASSERT_EQ(s, 0.25f);
  EXPECT_FALSE(rig.poll_now());  // at most one block per poll, and only when due
  EXPECT_EQ(rig.mixer.position(), kBlock);
  EXPECT_EQ(*rig.mixer.last_block_end(), host_of(kBlock));

  // The lead follows the read delay, capped at five seconds.
  rig.mixer.set_plan(MixPlan{{clock_in()}, Duration::from_millis(10)});
  EXPECT_EQ(rig.mixer.lead(), 480u);
  rig.mixer.set_plan(MixPlan{{clock_in()}, Duration::from_secs(6)});
  EXPECT_EQ(rig.mixer.lead(), 5u * kRate);

  // A plan of tapes only gets a silent clock channel in front.
  rig.mixer.set_plan(MixPlan{{tape_in("a", 0)}, {}});
  ASSERT_EQ(rig.mixer.channels().size(), 2u);
  EXPECT_EQ(rig.mixer.channels()[0].kind, MixSource::Kind::clock);
  EXPECT_TRUE(rig.mixer.channels()[0].muted);
}

TEST(Mixer, GainChangesRampOver10msOnceRunningAndJumpBefore) {
  Rig rig(2, 1.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.5f)}, {}});  // before the first block: a jump
  EXPECT_EQ(left(rig.block(), 0), 0.5f);

  rig.mixer.set_plan(MixPlan{{clock_in(0.0f)}, {}});
  ASSERT_EQ(rig.mixer.ramp_frames(), 480u);
  std::vector<float> all;
  for (int b = 0; b < 4; ++b) {
    const auto block = rig.block();
    for (std::size_t f = 0; f < kBlock; ++f) all.push_back(left(block, f));
  }
  for (std::size_t i : {0, 1, 120, 240, 300, 479}) {
    const double theta = static_cast<double>(i) / 480 * std::numbers::pi / 2;
    EXPECT_NEAR(all[i], 0.5 * std::cos(theta), 1e-6) << i;
  }
  EXPECT_EQ(all[480], 0.0f);
  EXPECT_EQ(all[511], 0.0f);
}

TEST(Mixer, PanGlidesAcrossTheBlockAfterTheChange) {
  Rig rig(2, 1.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(1.0f, -1.0f)}, {}});
  rig.block();
  auto block = rig.block();
  EXPECT_NEAR(block[0], std::numbers::sqrt2, 1e-6);
  EXPECT_NEAR(block[1], 0.0f, 1e-6);
  rig.mixer.set_plan(MixPlan{{clock_in(1.0f, 0.0f)}, {}});
  block = rig.block();
  EXPECT_NEAR(block[0], std::numbers::sqrt2, 1e-6);
  EXPECT_NEAR(block[2 * 64], (std::numbers::sqrt2 + 1) / 2, 1e-6);
  EXPECT_NEAR(block[2 * 64 + 1], 0.5, 1e-6);
  block = rig.block();
  EXPECT_EQ(block[0], 1.0f);
  EXPECT_EQ(block[1], 1.0f);

  Rig mono(1, 1.0f);
  mono.mixer.set_plan(MixPlan{{clock_in(1.0f, -1.0f)}, {}});
  mono.block();
  EXPECT_EQ(mono.block()[0], 1.0f);
}

TEST(Mixer, AnArmedPlanLandsAtItsFrame) {
  struct Case {
    std::int64_t at_frame;  // relative to the next block's start
    bool reported;          // taken by `poll` (an armed time already past is installed at once)
    int ramp_from;          // -1: not in force in that block
  };
  for (const Case& c :
       {Case{100, true, 100}, Case{0, true, 0}, Case{-100, false, 0}, Case{2 * kBlock, false, -1}}) {
    Rig rig(2, 1.0f);
    auto loud = std::make_shared<const MixPlan>(MixPlan{{clock_in(1.0f)}, {}});
    auto quiet = std::make_shared<const MixPlan>(MixPlan{{clock_in(0.0f)}, {}});
    auto monitor = std::make_shared<const MonitorPlan>();
    NamedTapes none;
    rig.mixer.follow(loud, monitor, std::nullopt, none, rig.now());
    rig.block();
    rig.block();
    const auto next = static_cast<std::int64_t>(rig.mixer.position());
    const std::uint64_t at =
        host_of(static_cast<std::uint64_t>(next + c.at_frame)) + (c.at_frame == 0 ? 1 : 0);
    rig.mixer.follow(loud, monitor, Armed{quiet, monitor, at}, none, rig.now());
    const auto block = rig.block();
    EXPECT_EQ(rig.mixer.taken_plan().has_value(), c.reported) << c.at_frame;
    if (c.reported) {
      EXPECT_EQ(*rig.mixer.taken_plan(), at);
    }
    if (c.ramp_from < 0) {
      EXPECT_EQ(left(block, kBlock - 1), 1.0f);
      continue;
    }
    const auto from = static_cast<std::size_t>(c.ramp_from);
    for (std::size_t f = 0; f <= from; ++f) ASSERT_EQ(left(block, f), 1.0f) << c.at_frame << " " << f;
    EXPECT_NEAR(left(block, from + 1), std::cos(std::numbers::pi / 2 / 480), 1e-6) << c.at_frame;
    EXPECT_LT(left(block, kBlock - 1), 1.0f);
  }
}

TEST(Mixer, ALeavingChannelFadesOutAndCanBeRevivedWithoutAGap) {
  Rig rig(2, 0.0f);
  auto [feed, tape] = testing::tape(2);
  feed.constant(kRate, 1.0f);  // a second written ahead
  const MixPlan with{{clock_in(0.0f), tape_in("a", 1)}, {}};
  const MixPlan without{{clock_in(0.0f)}, {}};
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(tape));
  rig.mixer.set_plan(with, std::move(tapes));
  rig.block();
  EXPECT_NEAR(left(rig.block(), 10), 1.0f, 1e-3);

  EXPECT_TRUE(rig.mixer.set_plan(without).empty());  // the leaving channel still reads it
  ASSERT_EQ(rig.mixer.leaving().size(), 1u);
  auto block = rig.block();
  EXPECT_NEAR(left(block, 0), 1.0f, 1e-3);
  EXPECT_LT(left(block, kBlock - 1), 0.99f);
  // Revived mid-fade: it ramps back up from where it stands.
  rig.mixer.set_plan(with);
  EXPECT_TRUE(rig.mixer.leaving().empty());
  float lowest = 1;
  for (int b = 0; b < 6; ++b) {
    block = rig.block();
    for (std::size_t f = 0; f < kBlock; ++f) lowest = std::min(lowest, left(block, f));
  }
  EXPECT_GT(lowest, 0.9f);
  EXPECT_NEAR(left(block, kBlock - 1), 1.0f, 1e-3);

  // Dropped for good: silent after 10 ms, kept until the next change, then
  // gone with its tape.
  rig.mixer.set_plan(without);
  for (int b = 0; b < 4; ++b) rig.block();
  EXPECT_EQ(left(rig.block(), 0), 0.0f);
  ASSERT_EQ(rig.mixer.leaving().size(), 1u);
  EXPECT_FALSE(rig.mixer.leaving()[0].sounds());
  EXPECT_EQ(rig.mixer.set_plan(without).size(), 1u);
  EXPECT_TRUE(rig.mixer.leaving().empty());
}

TEST(Mixer, LateTapeDataIsWaitedFor20msAtMost) {
  for (const std::uint64_t late_ms : {10u, 30u}) {
    Rig rig(2, 0.0f);
    Feed feed = play_one_tape(rig);
    feed.constant(kBlock + 64, 1.0f);
    rig.block();  // block 0: the tape holds it and its look-ahead
    // Block 1 is due now but the tape lacks its last 64 frames.
    rig.clock.constant(kBlock, 0.0f);
    const std::uint64_t due = rig.now();
    rig.mixer.pump();
    EXPECT_FALSE(rig.mixer.poll(due));
    EXPECT_FALSE(rig.mixer.poll(due + 9'000'000));
    if (late_ms == 10) {
      feed.constant(kBlock, 1.0f);
      rig.mixer.pump();
      EXPECT_TRUE(rig.mixer.poll(due + 10'000'000));
      EXPECT_FALSE(rig.mixer.channels()[1].missing);
      EXPECT_EQ(rig.mixer.underruns(), 0u);
      continue;
    }
    EXPECT_FALSE(rig.mixer.poll(due + 19'999'999));
    EXPECT_TRUE(rig.mixer.poll(due + 20'000'000));
    EXPECT_TRUE(rig.mixer.channels()[1].missing);
    EXPECT_EQ(rig.mixer.underruns(), 1u);
    // The status the hub reads: the count, the channel's events and when they
    // rose. The channel's block counts once its frames come.
    MixStatus status;
    status.copy(rig.mixer, 5);
    EXPECT_EQ(status.underruns(), 1u);
    const std::int32_t slot = rig.mixer.channels()[1].slot;
    EXPECT_EQ(status.channel(slot), (MixStatus::ChannelStatus{0, 0}));
    // Once missing it is not waited for again; its data coming back ends that.
    feed.constant(4 * kBlock, 1.0f);
    rig.extra_ns = 30'000'000;
    EXPECT_TRUE(rig.step());
    EXPECT_FALSE(rig.mixer.channels()[1].missing);
    status.copy(rig.mixer, 7);
    status.copy(rig.mixer, 9);  // no new event: the time stays
    EXPECT_EQ(status.channel(slot), (MixStatus::ChannelStatus{1, 7}));
    EXPECT_EQ(status.channel(slot + 64), std::nullopt);
    // What the state shows: the channel and its count while the last event is at most 10 s old.
    using Recent = std::vector<std::pair<std::int32_t, std::uint64_t>>;
    EXPECT_EQ(status.recent(7 + 10'000'000, 10'000'000), (Recent{{slot, 1}}));
    EXPECT_EQ(status.recent(3, 10'000'000), (Recent{{slot, 1}}));
    EXPECT_EQ(status.recent(7 + 10'000'001, 10'000'000), Recent{});
  }
}

// A tape whose frames stop coming is read short block after block. Those
// blocks count once frames come again, within two seconds: they came late.
// A stream away for longer stopped (its row's status says so), and never
// counts, whether it comes back or not.
TEST(Mixer, ABlockReadShortCountsWhenItsFramesComeAndAStoppedStreamNever) {
  struct Case {
    const char* what;
    int away_ms;
    bool back;
    bool counted;
  };
  for (const Case c : {Case{"late 100 ms", 100, true, true}, Case{"back after 3 s", 3000, true, false},
                       Case{"stopped", 3000, false, false}}) {
    SCOPED_TRACE(c.what);
    Rig rig(2, 0.0f);
    Feed feed = play_one_tape(rig);
    feed.constant(kRate / 50, 1.0f);
    read_on(rig, feed, 450);
    ASSERT_EQ(rig.mixer.underruns(), 0u);
    rig.extra_ns = 30'000'000;  // no wait for the missing frames
    const int blocks = c.away_ms * static_cast<int>(kRate) / 1000 / static_cast<int>(kBlock);
    for (int b = 0; b < blocks; ++b) rig.block();
    const std::uint64_t short_blocks = rig.mixer.underruns();
    EXPECT_GT(short_blocks, 0u);
    if (c.back && c.counted) {
      // The frames it owed come late, with those due since.
      feed.constant(static_cast<std::size_t>(blocks + 20) * kBlock, 1.0f);
    } else if (c.back) {
      std::vector<float> more(2 * kRate / 2, 1.0f);
      feed.writer.push(more, rig.now() + 40'000'000);  // its new timing
      feed.frames += kRate / 2;
    }
    for (int b = 0; b < 8; ++b) rig.block();
    const Channel& read = rig.mixer.channels()[1];
    EXPECT_EQ(read.shorts.blocks(), c.counted ? short_blocks : 0u);
    if (c.back) {
      EXPECT_FALSE(read.missing);
    }
  }
}

// A tape whose timing moves (a network input that now plays its frames 20 ms
// later, or earlier) moves the channel's read: back over frames it played,
// which it plays again, or ahead over frames it skips. The channel and the
// status the hub reads count both.
TEST(Mixer, AReadThatMovesCountsTheFramesItSkipsOrPlaysAgain) {
  for (const std::int64_t later_ms : {20, -20}) {
    SCOPED_TRACE(later_ms);
    Rig rig(2, 0.0f);
    Feed feed = play_one_tape(rig);
    feed.constant(kRate / 2, 1.0f);
    // Read on past the 20 ms it may go back, and past its first second, in
    // which a stream settles onto its buffer.
    read_on(rig, feed, 450);
    MixStatus status;
    status.copy(rig.mixer, 5);
    EXPECT_EQ(status.moved(5, 10'000'000), std::vector<MixStatus::Moved>{});
    std::vector<float> more(2 * kRate / 2, 1.0f);
    const auto at = static_cast<std::int64_t>(host_of(feed.frames)) + later_ms * 1'000'000;
    feed.writer.push_moved(more, static_cast<std::uint64_t>(at));
    feed.frames += kRate / 2;
    for (int b = 0; b < 8; ++b) rig.block();
    const Channel& c = rig.mixer.channels()[1];
    const std::uint64_t moved = kRate / 50;  // 20 ms of frames
    EXPECT_EQ(later_ms > 0 ? c.moves.again() : c.moves.skipped(), moved);
    EXPECT_EQ(later_ms > 0 ? c.moves.skipped() : c.moves.again(), 0u);
    status.copy(rig.mixer, 7);
    const MixStatus::Moved shown{c.slot, c.moves.skipped(), c.moves.again()};
    EXPECT_EQ(status.moved(7 + 10'000'000, 10'000'000), std::vector<MixStatus::Moved>{shown});
    EXPECT_EQ(status.moved(7 + 10'000'001, 10'000'000), std::vector<MixStatus::Moved>{});
  }
}

// What a network input's read does that is no fault of its stream moves it
// without a count: a sender that pauses for two seconds and comes back (its
// read ran on past the tape's end, playing silence, and goes back over that
// silence, not over anything it had played), and a stream that settles
// onto its buffer in its first second (here 29 ms earlier, as an RTP input
// starts at 40 ms and comes down to its least buffer).
TEST(Mixer, AReadThatMovesOverAPauseOrAsItsStreamSettlesCountsNothing) {
  for (const bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "paused" : "settling");
    Rig rig(2, 0.0f);
    Feed feed = play_one_tape(rig);
    feed.constant(kRate / 5, 1.0f);
    if (pause) {
      read_on(rig, feed, 450);
      pause_and_come_back(rig, feed);
    } else {
      for (int b = 0; b < 12; ++b) rig.block();
      std::vector<float> more(2 * kRate / 2, 1.0f);
      feed.writer.push_moved(more, host_of(feed.frames) - 29'000'000);
      feed.frames += kRate / 2;
    }
    for (int b = 0; b < 8; ++b) rig.block();
    const Channel& c = rig.mixer.channels()[1];
    // Not the two seconds of silence: at most the little it is set back
    // onto frames it had played as the tape's clock takes the new timing.
    EXPECT_LE(c.moves.again(), pause ? kRate / 5 : 0u);
    EXPECT_EQ(c.moves.skipped(), 0u);
  }
}

// A tape that takes the place of a channel's own under its name (a device
// opened again) is read from its start afresh: its own first second is its
// settling, and a move after that counts, whatever the tape before it did
// (here its sender paused and came back, which put the old one's settling
// past where the new one's frames have come to).
TEST(Mixer, ATapeThatReplacesAChannelsOwnCountsItsMovesAfresh) {
  Rig rig(2, 0.0f);
  Feed feed = play_one_tape(rig);
  feed.constant(kRate / 5, 1.0f);
  read_on(rig, feed, 450);
  pause_and_come_back(rig, feed);
  for (int b = 0; b < 8; ++b) rig.block();

  auto [fresh, tape] = testing::tape(2);
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(tape));
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), tape_in("a", 1)}, {}}, std::move(tapes));
  // Its frames are stamped from 40 ms ahead of the clock on; a second and
  // a half of them, a block at a time.
  const std::uint64_t start = rig.now() + 40'000'000;
  const auto stamp = [&] {
    return start + static_cast<std::uint64_t>(std::llround(static_cast<double>(fresh.frames) * 1e9 / kRate));
  };
  const std::vector<float> block(2 * kBlock, 1.0f);
  for (int b = 0; b < 560; ++b) {
    fresh.writer.push(block, stamp());
    fresh.frames += kBlock;
    rig.block();
  }
  const Channel& c = rig.mixer.channels()[1];
  const std::uint64_t again = c.moves.again();
  const std::vector<float> more(2 * kRate / 2, 1.0f);
  fresh.writer.push_moved(more, stamp() + 20'000'000);
  fresh.frames += kRate / 2;
  for (int b = 0; b < 8; ++b) rig.block();
  EXPECT_EQ(c.moves.again() - again, kRate / 50);
  EXPECT_EQ(c.moves.skipped(), 0u);
}

TEST(Mixer, AChannelIsFlaggedClippedInTheBlockThatReadsItsTapesFullScaleRun) {
  // Two channels on tape "a", one of them not watched, and one on the quiet
  // tape "b": three full-scale samples on "a" flag only its watched channel,
  // and only in the block that reads them. The run is split across two
  // pumps, and "a" wraps its short buffer inside it.
  Rig rig(2, 0.0f);
  auto [a_feed, a_tape] = testing::tape(2, 400);
  auto [b_feed, b_tape] = testing::tape(2);
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(a_tape));
  tapes.emplace_back("b", std::move(b_tape));
  MixInput unwatched = tape_in("a", 3);
  unwatched.clips_unwatched = true;
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), tape_in("a", 1), tape_in("b", 2), unwatched}, {}},
                     std::move(tapes));
  auto clipped = [&] {
    std::vector<bool> out;
    for (const Channel& c : rig.mixer.channels()) out.push_back(c.clipped);
    return out;
  };
  // The tapes run 64 frames ahead of the blocks, so none waits for its look-ahead.
  a_feed.constant(64, 0.1f);
  b_feed.constant(64, 0.1f);
  for (int b = 0; b < 2; ++b) {
    a_feed.constant(kBlock, 0.1f);
    b_feed.constant(kBlock, 0.1f);
    ASSERT_TRUE(rig.step());
  }
  EXPECT_EQ(clipped(), (std::vector<bool>{false, false, false, false}));
  std::vector<float> loud(2 * kBlock, 0.1f);
  loud[2 * 126] = loud[2 * 127] = 1.0f;  // frames 446, 447 of "a", channel 0
  a_feed.writer.push(loud, testing::host_of(a_feed.frames));
  a_feed.frames += kBlock;
  b_feed.constant(kBlock, 0.1f);
  rig.mixer.pump();
  loud.assign(2 * kBlock, 0.1f);
  loud[0] = -1.0f;  // frame 448: the third in a row
  a_feed.writer.push(loud, testing::host_of(a_feed.frames));
  a_feed.frames += kBlock;
  b_feed.constant(kBlock, 0.1f);
  ASSERT_TRUE(rig.step());  // block 2: frames 256..383
  EXPECT_EQ(clipped(), (std::vector<bool>{false, false, false, false}));
  ASSERT_TRUE(rig.step());  // block 3: frames 384..511
  EXPECT_EQ(clipped(), (std::vector<bool>{false, true, false, false}));
  a_feed.constant(kBlock, 0.1f);
  b_feed.constant(kBlock, 0.1f);
  ASSERT_TRUE(rig.step());
  EXPECT_EQ(clipped(), (std::vector<bool>{false, false, false, false}));
}

TEST(MixStatus, ChannelsWhoseSlotsShareAnEntrysHomeKeepTheirOwnEntries) {
  // Two tapes whose slots lie one table apart; only the second plays short.
  Rig rig(2, 0.0f);
  auto [feed_a, tape_a] = testing::tape(2);
  auto [feed_b, tape_b] = testing::tape(2);
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(tape_a));
  tapes.emplace_back("b", std::move(tape_b));
  constexpr std::int32_t kA = 3, kB = kA + static_cast<std::int32_t>(MixStatus::kChannels);
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), tape_in("a", kA), tape_in("b", kB)}, {}}, std::move(tapes));
  feed_a.constant(8 * kBlock, 1.0f);
  feed_b.constant(kBlock + 64, 1.0f);
  rig.block();
  rig.clock.constant(kBlock, 0.0f);
  const std::uint64_t due = rig.now();
  rig.mixer.pump();
  ASSERT_FALSE(rig.mixer.poll(due));
  ASSERT_TRUE(rig.mixer.poll(due + 20'000'000));
  ASSERT_EQ(rig.mixer.underruns(), 1u);
  feed_b.constant(4 * kBlock, 1.0f);  // its frames come, late: the short block counts
  ASSERT_TRUE(rig.step());
  // Block after block without a new event: each keeps its own count and time.
  MixStatus status;
  for (const std::uint64_t stamp : {7u, 9u, 11u}) status.copy(rig.mixer, stamp);
  EXPECT_EQ(status.channel(kA), (MixStatus::ChannelStatus{0, 0}));
  EXPECT_EQ(status.channel(kB), (MixStatus::ChannelStatus{1, 7}));
  using Recent = std::vector<std::pair<std::int32_t, std::uint64_t>>;
  EXPECT_EQ(status.recent(7 + 10'000'001, 10'000'000), Recent{});
}

// Another hub's stream, fed in step with the clock: every frame of it
// stamped at the same host time as the clock's.
struct Peer {
  explicit Peer(float v) : value(v) {
    auto [f, r] = remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
    feed.emplace(std::move(f));
    end.emplace(std::move(r));
  }
  void feed_to(std::uint64_t frames) {
    std::vector<float> b(kBlock * 2, value);
    for (; written < frames; written += kBlock) feed->audio().push(b, host_of(written));
  }
  float value;
  std::uint64_t written = 0;
  std::optional<RemoteFeed> feed;
  std::optional<Remote> end;
};

TEST(Mixer, ARemoteIsReadAtItsTimeReplacedInPlaceAndLetGoWithItsLastChannel) {
  Rig rig(2, 0.0f);
  MixInput peer_in;
  peer_in.source = MixSource::remote("peer");
  peer_in.slot = 1;
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), peer_in}, {}});
  auto run = [&](Peer& peer, int blocks) {
    std::vector<float> last;
    for (int b = 0; b < blocks; ++b) {
      peer.feed_to(rig.clock.frames + 4 * kBlock);
      last = rig.block();
    }
    return last;
  };
  // Named but not there yet: the channel reads nothing.
  Peer first(0.5f);
  EXPECT_EQ(left(run(first, 2), 0), 0.0f);
  rig.mixer.add_remote("peer", std::move(*first.end));
  ASSERT_EQ(rig.mixer.remotes().size(), 1u);
  const auto heard = run(first, 8);
  for (std::size_t f = 0; f < kBlock; ++f) ASSERT_NEAR(left(heard, f), 0.5f, 1e-6) << f;
  EXPECT_TRUE(rig.mixer.channels()[1].read_time.has_value());

  // A new stream of the same name takes its place; the old one is let go off the block path.
  Peer second(0.25f);
  second.written = first.written;
  rig.mixer.add_remote("peer", std::move(*second.end));
  EXPECT_EQ(rig.mixer.remotes().size(), 1u);
  EXPECT_EQ(rig.mixer.retired_remotes().size(), 1u);
  const auto replaced = run(second, 8);
  for (std::size_t f = 0; f < kBlock; ++f) ASSERT_NEAR(left(replaced, f), 0.25f, 1e-6) << f;

  // Its channel leaves, fading out while it still reads; once no channel
  // reads it, the next plan change lets it go.
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f)}, {}});
  EXPECT_EQ(rig.mixer.remotes().size(), 1u);
  EXPECT_EQ(left(run(second, 8), 0), 0.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f)}, {}});
  EXPECT_TRUE(rig.mixer.remotes().empty());
  EXPECT_EQ(rig.mixer.retired_remotes().size(), 2u);
}

// A voice that renders a constant and rings out for two blocks once stopped.
class Voice final : public ovanti_tape::audio::PullSource {
 public:
  explicit Voice(float value) : value_(value) {}
  bool render(std::span<float> out, double, double) override {
    std::fill(out.begin(), out.end(), stopping_ < 0 ? value_ : (stopping_ > 0 ? value_ : 0.0f));
    if (stopping_ > 0) --stopping_;
    return done();
  }
  void stop() override { stopping_ = 2; }
  bool done() const override { return stopping_ == 0; }

 private:
  float value_;
  int stopping_ = -1;
};

VoiceIn voice(std::uint64_t id, std::int32_t slot, bool unclaimed, float value) {
  return VoiceIn{std::make_unique<PullTape>(std::make_unique<Voice>(value)), id, slot, unclaimed};
}

TEST(Mixer, VoicesPlayThroughTheirChannelsAndRingOutWhenStopped) {
  Rig rig(2, 0.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), pull_in(3, 0.5f)}, {}});
  rig.mixer.add_voice(voice(1, 3, false, 0.8f));
  rig.mixer.add_voice(voice(2, 9, true, 0.1f));   // no channel: unity everywhere
  rig.mixer.add_voice(voice(3, 9, false, 0.1f));  // neither: silent
  rig.block();
  EXPECT_NEAR(left(rig.block(), 5), 0.5f * 0.8f + 0.1f, 1e-6);
  EXPECT_TRUE(rig.mixer.aux_computed());

  // Stopped while it sounds: frozen gain until the source is done.
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), pull_in(3, 0.25f)}, {}});
  rig.mixer.stop_voice(1);
  EXPECT_EQ(rig.mixer.tail_voices(), 1u);
  EXPECT_NEAR(left(rig.block(), 5), 0.5f * 0.8f + 0.1f, 1e-6);  // the gain change did not reach the tail
  EXPECT_NEAR(left(rig.block(), 5), 0.5f * 0.8f + 0.1f, 1e-6);
  EXPECT_EQ(rig.mixer.tail_voices(), 0u);
  EXPECT_EQ(rig.mixer.retired_sources().size(), 1u);

  // The unclaimed voice stopped rings out at unity; the silent one retires at once.
  rig.mixer.stop_voice(3);
  EXPECT_EQ(rig.mixer.retired_sources().size(), 2u);
  rig.mixer.stop_voice(2);
  EXPECT_NEAR(left(rig.block(), 5), 0.1f, 1e-6);
  rig.block();
  EXPECT_EQ(left(rig.block(), 5), 0.0f);
  EXPECT_EQ(rig.mixer.retired_sources().size(), 3u);

  // A voice whose channel is silent is retired at once.
  rig.mixer.set_plan(MixPlan{{clock_in(0.0f), pull_in(4, 0.0f)}, {}});
  rig.mixer.add_voice(voice(4, 4, false, 1.0f));
  rig.block();
  rig.mixer.stop_voice(4);
  EXPECT_EQ(rig.mixer.tail_voices(), 0u);
  EXPECT_EQ(rig.mixer.retired_sources().size(), 4u);
}

MonitorPlan monitor_of(std::uint64_t mix_slot, std::int32_t channel_slot, float gain) {
  MonitorSum sum;
  sum.gains = {{channel_slot, gain}};
  sum.mix_slot = mix_slot;
  return MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"mine", sum}}};
}

TEST(Mixer, SlotMixesSumTheirGainsAndLingerASecondWhenDropped) {
  Rig rig(2, 1.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.5f)}, {}});
  rig.mixer.set_monitor(monitor_of(3, kDefaultClockSlot, 0.25f));
  rig.block();
  EXPECT_TRUE(rig.mixer.mix_active(3));
  EXPECT_EQ(rig.mixer.mix(3)[0], 0.25f);
  EXPECT_EQ(rig.mixer.main()[0], 0.5f);

  rig.mixer.set_monitor(MonitorPlan{{MonitorEntry{"main", std::nullopt}}});
  const std::size_t second = kRate / kBlock;  // 375 blocks
  for (std::size_t b = 0; b + 1 < second; ++b) {
    rig.block();
    ASSERT_TRUE(rig.mixer.mix_active(3)) << b;
  }
  EXPECT_EQ(rig.mixer.mix(3)[0], 0.25f);
  rig.block();
  EXPECT_FALSE(rig.mixer.mix_active(3));
}

// A channel whose levels and pans have long stood still is left alone at
// the end of its blocks; a new gain or pan in a slot mix, or in `main`,
// still ramps and glides from where it stood.
TEST(Mixer, AChannelThatStoodStillFollowsNewGainsAndPans) {
  Rig rig(2, 1.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(0.5f)}, {}});
  rig.mixer.set_monitor(monitor_of(3, kDefaultClockSlot, 0.25f));
  for (int b = 0; b < 8; ++b) rig.block();
  ASSERT_TRUE(rig.mixer.channels()[0].settled);
  EXPECT_EQ(rig.mixer.mix(3)[0], 0.25f);

  MonitorPlan louder = monitor_of(3, kDefaultClockSlot, 1.0f);
  louder.entries[1].sum->pans = {{kDefaultClockSlot, -1.0f}};
  rig.mixer.set_monitor(louder);
  rig.block();
  const std::vector<float> first(rig.mixer.mix(3).begin(), rig.mixer.mix(3).end());
  EXPECT_EQ(first[0], 0.25f);                        // both start where they stood
  EXPECT_GT(first[2 * (kBlock - 1)], 0.25f);         // the gain ramps up
  EXPECT_LT(first[2 * (kBlock - 1) + 1], first[1]);  // the right side glides away
  for (int b = 0; b < 4; ++b) rig.block();           // past the 480-frame ramp
  EXPECT_NEAR(rig.mixer.mix(3)[0], std::numbers::sqrt2, 1e-6);
  EXPECT_NEAR(rig.mixer.mix(3)[1], 0.0f, 1e-6);

  rig.mixer.set_plan(MixPlan{{clock_in(0.25f, 1.0f)}, {}});
  rig.block();
  EXPECT_EQ(rig.mixer.main()[0], 0.5f);
  EXPECT_LT(rig.mixer.main()[2 * (kBlock - 1)], 0.5f);
  for (int b = 0; b < 4; ++b) rig.block();
  EXPECT_NEAR(rig.mixer.main()[0], 0.0f, 1e-6);
  EXPECT_NEAR(rig.mixer.main()[1], 0.25f * std::numbers::sqrt2, 1e-6);
}

TEST(Mixer, TheMainLimiterKeepsEverySampleWithinItsCeiling) {
  Rig rig(2, 1.0f);
  rig.mixer.set_plan(MixPlan{{clock_in(1.7f, 0.6f)}, {}});
  ChainLayout layout;
  layout.limiters.push_back({InsertAt::main(), true, 1.0f});
  rig.mixer.chains().apply(layout, {});
  float peak = 0;
  for (int b = 0; b < 20; ++b) {
    for (float s : rig.block()) peak = std::max(peak, std::abs(s));
  }
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.99f);
  EXPECT_LT(rig.mixer.chains().limiter(InsertAt::main())->lowest(), 0.6f);
  // The recorder's dry main is the sum before the limiter.
  EXPECT_GT(rig.mixer.dry_main()[1], 1.0f);

  // Without a take nobody hears the dry main: it is not summed, and `main`
  // comes out the same.
  Rig heard(2, 1.0f), unheard(2, 1.0f);
  unheard.mixer.set_dry_heard(false);
  for (Rig* r : {&heard, &unheard}) {
    r->mixer.set_plan(MixPlan{{clock_in(1.7f, 0.6f)}, {}});
    r->mixer.chains().apply(layout, {});
  }
  for (int b = 0; b < 20; ++b) {
    ASSERT_EQ(unheard.block(), heard.block()) << b;
    EXPECT_TRUE(heard.mixer.dry_computed());
    EXPECT_FALSE(unheard.mixer.dry_computed());
  }
}

TEST(Mixer, ArmedChainsTakeEffectAtTheStartOfTheirBlock) {
  Rig rig(2, 1.0f);
  rig.block();
  ChainLayout layout;
  layout.push(InsertAt::main(), 5, false);
  NewInserts inserts;
  inserts.emplace_back(5, std::make_unique<FixtureInsert>(5, 0.5f));
  const std::uint64_t at = host_of(rig.mixer.position() + kBlock + 60);
  rig.mixer.arm_chains(ArmedChains{Prepared::make(layout, kRate, 2, 0, 1), std::move(inserts), at});
  EXPECT_EQ(rig.block().back(), 1.0f);
  // From frame 0 of the block its time falls in, fading in over 10 ms.
  const auto block = rig.block();
  EXPECT_NEAR(block[0], 1.0f - 0.5f / 480, 1e-6);
  EXPECT_NEAR(block[2 * kBlock - 1], 1.0f - 0.5f * kBlock / 480, 1e-5);
  for (int b = 0; b < 3; ++b) rig.block();
  EXPECT_EQ(rig.block()[0], 0.5f);
}

TEST(Mixer, TheBlockPathAllocatesNothing) {
  Rig rig(2, 0.1f);
  auto [feed, tape] = testing::tape(2);
  feed.constant(kRate / 2, 0.3f);
  NamedTapes tapes;
  tapes.emplace_back("a", std::move(tape));
  MixInput held = pull_in(2, 0.7f);
  held.held_out = true;
  rig.mixer.set_plan(MixPlan{{clock_in(1.0f, -0.3f), tape_in("a", 1, 0.8f), held}, {}}, std::move(tapes));
  rig.mixer.set_monitor(monitor_of(4, 1, 0.5f));
  rig.mixer.add_voice(voice(1, 2, false, 0.2f));
  rig.mixer.add_voice(voice(2, 7, true, 0.05f));
  ChainLayout layout;
  layout.push(InsertAt::channel(1), 11, false);
  layout.push(InsertAt::main(), 12, false);
  layout.limiters.push_back({InsertAt::main(), true, 0.5f});
  layout.limiters.push_back({InsertAt::mix(4), true, 0.5f});
  layout.delays.push_back({InsertAt::mix(4), 32});
  NewInserts inserts;
  inserts.emplace_back(11, std::make_unique<FixtureInsert>(11, 1.5f));
  inserts.emplace_back(12, std::make_unique<FixtureInsert>(12, 1.1f));
  rig.mixer.chains().apply(layout, std::move(inserts));
  rig.mixer.set_plan(MixPlan{{clock_in(1.0f, 0.3f), tape_in("a", 1, 0.9f), held}, {}});  // a ramp and a glide
  rig.block();

  std::uint64_t allocated = 0;
  int made = 0;
  for (int b = 0; b < 100; ++b) {
    rig.clock.constant(kBlock, 0.1f);  // the test's own writing allocates; the mixer's work must not
    const std::uint64_t before = ovanti_rt::allocations();
    made += rig.poll_now() ? 1 : 0;
    allocated += ovanti_rt::allocations() - before;
  }
  EXPECT_EQ(allocated, 0u);
  EXPECT_EQ(made, 100);
  EXPECT_TRUE(rig.mixer.aux_computed());
  EXPECT_LE(*std::max_element(rig.mixer.main().begin(), rig.mixer.main().end()), 0.5f);
}

// Plan changes land on the worker, at a sync or armed inside `poll`; what
// they make was made when they were handed over, so the worker's side of
// each pass (sync, hand-back, pump, poll) allocates nothing.
TEST(Mixer, APlanChangeAllocatesNothingOnTheWorker) {
  Rig rig(2, 0.1f);
  AudioLink link(kRate, 2, [&] { return rig.now(); });
  std::vector<Feed> feeds;
  auto tape_of = [&](std::string name, float value) {
    auto [feed, tape] = testing::tape(2);
    feed.constant(kRate, value);
    feeds.push_back(std::move(feed));
    NamedTapes tapes;
    tapes.emplace_back(std::move(name), std::move(tape));
    return tapes;
  };
  auto sum_of = [](std::uint64_t mix_slot, std::vector<std::pair<std::int32_t, float>> gains, bool apart) {
    MonitorSum sum;
    sum.gains = std::move(gains);
    sum.mix_slot = mix_slot;
    sum.apart = apart;
    return sum;
  };
  std::uint64_t allocated = 0;
  auto pass = [&] {
    rig.clock.constant(kBlock, 0.1f);
    const std::uint64_t before = ovanti_rt::allocations();
    if (link.changed()) {
      EXPECT_TRUE(link.sync(rig.mixer, rig.now()));
    }
    link.hand_back(rig.mixer);
    rig.mixer.pump();
    const bool made = rig.mixer.poll(rig.now());
    allocated += ovanti_rt::allocations() - before;
    link.collect();  // the capture side's turn, off the worker
    return made;
  };
  auto names = [](const std::vector<Channel>& list) {
    std::vector<std::string> out;
    for (const Channel& c : list) out.push_back(c.name);
    return out;
  };

  // Under way: the first sync tells the link what the mixer is like.
  link.add_tapes(tape_of("a", 0.25f));
  ASSERT_FALSE(link.mix_with(MixPlan{{clock_in(0.0f), tape_in("a", 1)}, {}}, false).has_value());
  ASSERT_FALSE(link.monitor_with(MonitorPlan{{MonitorEntry{"main", std::nullopt},
                                              MonitorEntry{"shared", sum_of(2, {{1, 1.0f}}, false)}}},
                                 false)
                   .has_value());
  for (int b = 0; b < 10; ++b) pass();
  allocated = 0;

  // Synced: a channel added, and the tape of another replaced.
  NamedTapes both = tape_of("a", 0.5f);
  both.push_back(std::move(tape_of("b", 0.125f)[0]));
  link.add_tapes(std::move(both));
  ASSERT_FALSE(link.mix_with(MixPlan{{clock_in(0.0f), tape_in("a", 1), tape_in("b", 2)}, {}}, false).has_value());
  for (int b = 0; b < 5; ++b) pass();
  EXPECT_EQ(names(rig.mixer.channels()), (std::vector<std::string>{"", "a", "b"}));
  EXPECT_NEAR(rig.mixer.main()[0], 0.625f, 1e-6);

  // Synced: a channel removed, another hub's stream added and heard in a
  // mix of its own (a tap head) and in one that shares the program delay.
  auto peer = remote(kRate, 2, kRate, ovanti_time::timeline::Timeline{});
  link.add_remote("peer", std::move(peer.second));
  MixInput peer_in;
  peer_in.source = MixSource::remote("peer");
  peer_in.slot = 3;
  ASSERT_FALSE(link.mix_with(MixPlan{{clock_in(0.0f), tape_in("b", 2), peer_in}, {}}, false).has_value());
  ASSERT_FALSE(link.monitor_with(
      MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"shared", sum_of(2, {{2, 1.0f}, {3, 1.0f}}, false)},
                   MonitorEntry{"apart", sum_of(3, {{3, 1.0f}}, true)}}},
      false).has_value());
  for (int b = 0; b < 5; ++b) pass();
  EXPECT_EQ(names(rig.mixer.channels()), (std::vector<std::string>{"", "b", "peer"}));
  EXPECT_EQ(names(rig.mixer.leaving()), (std::vector<std::string>{"a"}));  // fading out
  ASSERT_NE(rig.mixer.program_delay(), nullptr);
  EXPECT_TRUE(rig.mixer.channels()[2].heads->taps[3].has_value());
  EXPECT_TRUE(rig.mixer.mix_active(3));

  // Armed two blocks ahead: a new tape channel in place of b, and a third mix.
  link.add_tapes(tape_of("c", 0.75f));
  const std::uint64_t at = host_of(rig.mixer.position() + rig.mixer.lead() + 2 * kBlock + 40);
  ASSERT_FALSE(link.arm_with(
      ArmedPlans{MixPlan{{clock_in(0.0f), peer_in, tape_in("c", 4)}, {}},
                 MonitorPlan{{MonitorEntry{"main", std::nullopt}, MonitorEntry{"shared", sum_of(2, {{4, 1.0f}}, false)},
                              MonitorEntry{"third", sum_of(4, {{4, 0.5f}}, false)}}},
                 at},
      false).has_value());
  std::optional<std::uint64_t> taken;
  for (int b = 0; b < 8; ++b) {
    pass();
    if (auto& line = rig.mixer.taken_plan(); line) {
      taken = line;
      line.reset();
    }
  }
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, at);
  link.took_line(at);
  for (int b = 0; b < 6; ++b) pass();
  EXPECT_EQ(names(rig.mixer.channels()), (std::vector<std::string>{"", "peer", "c"}));
  EXPECT_EQ(names(rig.mixer.leaving()), (std::vector<std::string>{"b"}));  // a, silent, was let go
  EXPECT_TRUE(rig.mixer.mix_active(4));
  EXPECT_NEAR(rig.mixer.mix(4)[0], 0.375f, 1e-6);
  EXPECT_NEAR(rig.mixer.main()[0], 0.75f, 1e-6);

  EXPECT_EQ(allocated, 0u);
}

}  // namespace
}  // namespace ovanti_mix
