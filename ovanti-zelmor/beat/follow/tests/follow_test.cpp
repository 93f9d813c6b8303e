#include "ovanti-zelmor/beat/follow/follow.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace zelmor::follow {
namespace {

TEST(Follow, SetClearsWhatAnotherSourceGave) {
  Follow f;
  EXPECT_EQ(f.following().kind, Kind::off);
  f.publish(Heard{120, 1, 0, 0, 0.9f, true});
  EXPECT_FALSE(f.heard());  // off: nothing, whatever the cell holds
  f.set(Kind::main, 0, false);
  EXPECT_FALSE(f.heard());  // cleared on the change
  f.publish(Heard{120, 1, 0, 0, 0.9f, true});
  EXPECT_TRUE(f.heard());
  f.set(Kind::main, 5, true);  // the same source: kept
  EXPECT_TRUE(f.heard());
  EXPECT_TRUE(f.proposes());
  f.set(Kind::input, 7, true);
  EXPECT_FALSE(f.heard());
}

TEST(Follow, CommandsAreBoundedAndRefusedOnceClosed) {
  Follow f;
  for (std::size_t i = 0; i < Follow::kCommands; ++i) EXPECT_TRUE(f.send(Tap{double(i)}));
  EXPECT_FALSE(f.send(Nudge{0.1}));
  auto first = f.take();
  ASSERT_TRUE(first);
  EXPECT_EQ(std::get<Tap>(*first).at, 0.0);
  EXPECT_TRUE(f.send(Scale{2}));
  f.close();
  EXPECT_FALSE(f.send(Scale{2}));
}

// Blocks as the tracker thread gets them, without the thread.
struct Collect {
  std::vector<Block> blocks;
};

TEST(FollowFeed, CutsInterleavedAudioIntoMonoBlocks) {
  auto follow = std::make_shared<Follow>();
  follow->set(Kind::main, 0, false);
  FollowFeed feed(48000, follow);
  ASSERT_TRUE(feed.running());
  std::vector<float> stereo(600, 0.0f);
  for (std::size_t i = 0; i < stereo.size(); i += 2) stereo[i] = 1.0f;  // left 1, right 0
  EXPECT_TRUE(feed.push({Kind::main, 0}, stereo, 2, 5e9, true));
  std::vector<float> odd(513, 0.0f);
  EXPECT_TRUE(feed.push({Kind::main, 0}, odd, 2, -3, true));
  EXPECT_TRUE(feed.push({Kind::main, 0}, {}, 2, 0, false));
}

TEST(FollowFeed, ChunkingAndStamps) {
  // The same cutting, seen through a tracker thread's handling.
  auto follow = std::make_shared<Follow>();
  follow->set(Kind::main, 0, false);
  Hearing hearing(48000, follow);
  Block b;
  b.source = {Kind::main, 0};
  b.time_ns = 2'000'000'000;
  b.len = 256;
  hearing.block(b);
  EXPECT_DOUBLE_EQ(hearing.tracker->clock(), 2.0 + 256.0 / 48000);
  b.time_ns = 0;
  b.len = 44;
  hearing.block(b);
  EXPECT_DOUBLE_EQ(hearing.tracker->clock(), 2.0 + 300.0 / 48000);
  // Another source restarts the tracker from nothing.
  b.source = {Kind::input, 9};
  hearing.block(b);
  EXPECT_DOUBLE_EQ(hearing.tracker->clock(), 44.0 / 48000);
}

TEST(Hearing, CommandsWaitForABlockAndPublishOnlyForTheFollowedSource) {
  auto follow = std::make_shared<Follow>();
  follow->set(Kind::main, 0, false);
  Hearing hearing(48000, follow);
  ASSERT_TRUE(follow->send(Tap{10.0}));
  ASSERT_TRUE(follow->send(Tap{10.5}));
  EXPECT_FALSE(follow->heard());
  Block b;
  b.source = {Kind::main, 0};
  b.time_ns = 11'000'000'000;
  b.len = 256;
  hearing.block(b);
  auto heard = follow->heard();
  ASSERT_TRUE(heard);
  EXPECT_DOUBLE_EQ(heard->tempo, 120.0);
  EXPECT_DOUBLE_EQ(heard->time, 11.0 + 256.0 / 48000);

  follow->set(Kind::input, 3, false);
  hearing.block(b);  // a main block while an input is followed: not published
  EXPECT_FALSE(follow->heard());
}

TEST(Driver, OwnTimelineCreepsOrJumps) {
  const Line line{500'000, 0, 0, 0};  // 120 BPM, beat 0 at time 0
  const Setting own{ClockMode::own, false, false, 0};
  // A heard beat 0.3 beat before the line's whole beat: the line is behind.
  Driver d;
  const std::int64_t now = 10'000'000;  // beat 20
  auto a = d.step(now, HeardOn{120, now - 150'000, true}, own, line);
  ASSERT_TRUE(std::holds_alternative<NewTimeline>(a));
  EXPECT_NEAR(std::get<NewTimeline>(a).beat, 20.0 + 0.3, 1e-9);

  Driver creep;
  (void)creep.step(now - 100'000, std::nullopt, own, line);
  a = creep.step(now, HeardOn{120, now - 50'000, true}, own, line);  // 0.1 beat off, dt 0.1 s
  ASSERT_TRUE(std::holds_alternative<NewTimeline>(a));
  EXPECT_NEAR(std::get<NewTimeline>(a).beat, 20.0 + 0.01, 1e-9);

  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.step(now, HeardOn{120, now, false}, own, line)));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.step(now, HeardOn{120, now, true}, own, line)));
}

TEST(Driver, ProposalsIntoASession) {
  const Line line{500'000, 0, 0, 0};
  Setting joined{ClockMode::session, false, false, 2};
  Driver d;
  const std::int64_t now = 10'000'000;
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.step(now, HeardOn{125, now, true}, joined, line)));
  joined.proposes = true;
  EXPECT_TRUE(std::holds_alternative<Proposal>(d.step(now, HeardOn{125, now, true}, joined, line)));
  // At most one every 0.5 s.
  EXPECT_TRUE(
      std::holds_alternative<std::monostate>(d.step(now + 400'000, HeardOn{125, now, true}, joined, line)));
  EXPECT_TRUE(std::holds_alternative<Proposal>(d.step(now + 500'000, HeardOn{125, now, true}, joined, line)));
  // A small difference is left alone.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      d.step(now + 1'100'000, HeardOn{120.01, now, true}, joined, line)));
  // A session the hub founded and nobody else is in follows without proposes.
  Driver alone;
  EXPECT_TRUE(std::holds_alternative<Proposal>(
      alone.step(now, HeardOn{125, now, true}, Setting{ClockMode::session, true, false, 0}, line)));
}

}  // namespace
}  // namespace zelmor::follow
