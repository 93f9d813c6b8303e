// The hub's own beat follows the beat the tracker hears in the music.
#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/beat/tracker/tests/clicks.hpp"
#include "ovanti-zelmor/beat/follow/follow.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "ovanti-zelmor/beat/link/tests/fake_session.hpp"

namespace zelmor::link {
namespace {

// Host seconds at a Link time of the session's clock.
double host_seconds(const ovanti_link::clock::HostClock& clock, std::int64_t micros) {
  return static_cast<double>(host_time(clock, micros).nanos) / 1e9;
}

TEST(FollowTheMusic, TheOwnBeatMovesOntoAClickTrackTheTrackerHears) {
  testing::FakeSession link;
  Turns turns(LinkConfig{}, link, [](Stamped) { return true; });
  auto follow = std::make_shared<follow::Follow>();
  follow->set(follow::Kind::main, 0, false);
  turns.follow_with(follow);

  // 16 s of clicks at 100 BPM, heard as the mix worker hands them over; the
  // track's first click at Link time 0.25 s.
  const auto made = beat::testing::make({.bpm = 100, .seconds = 16});
  follow::Hearing hearing(48000, follow);
  const double start = host_seconds(link.clock(), 0);
  for (std::size_t at = 0; at < made.samples.size(); at += 256) {
    follow::Block b;
    b.source = {follow::Kind::main, 0};
    b.len = static_cast<std::uint16_t>(std::min<std::size_t>(256, made.samples.size() - at));
    std::copy_n(made.samples.begin() + static_cast<std::ptrdiff_t>(at), b.len, b.samples.begin());
    b.time_ns = static_cast<std::uint64_t>(std::llround((start + static_cast<double>(at) / 48000) * 1e9));
    hearing.block(b);
  }
  ASSERT_TRUE(follow->heard());
  ASSERT_TRUE(follow->heard()->locked);

  // The link thread's turns at 60 a second for a while after the track.
  link.t = 16'000'000;
  turns.turn({}, false);
  for (int i = 0; i < 60; ++i) {
    link.t += 16'667;
    turns.turn({}, false);
  }
  EXPECT_NEAR(tempo_of(turns.own()), 100.0, 1.0);
  // Beats of the own timeline fall on the track's clicks (within 25 ms).
  const double beat = beat_at(turns.own(), 16'000'000);
  const double from_click = (16.0 - 0.25) * 100.0 / 60.0;  // beats since the first click
  const double error_beats = std::abs((beat - std::round(beat)) - (from_click - std::round(from_click)));
  EXPECT_LT(std::min(error_beats, 1 - error_beats) * 0.6, 0.025);
}

TEST(FollowTheMusic, AnEstimateOlderThanTwoSecondsIsNotHeard) {
  testing::FakeSession link;
  follow::Follow follow;
  follow.set(follow::Kind::main, 0, false);
  link.t = 10'000'000;
  follow.publish(follow::Heard{100, host_seconds(link.clock(), 9'000'000), 0,
                               host_seconds(link.clock(), 7'900'000), 0.9f, true});
  EXPECT_FALSE(heard_on(follow, link.clock(), link.t));
  follow.publish(follow::Heard{100, host_seconds(link.clock(), 9'000'000), 0,
                               host_seconds(link.clock(), 8'500'000), 0.9f, true});
  const auto heard = heard_on(follow, link.clock(), link.t);
  ASSERT_TRUE(heard);
  EXPECT_NEAR(static_cast<double>(heard->beat_at), 9'000'000.0, 2.0);
  EXPECT_TRUE(heard->locked);
}

}  // namespace
}  // namespace zelmor::link
