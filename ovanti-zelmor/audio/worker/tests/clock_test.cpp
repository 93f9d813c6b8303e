#include "ovanti-zelmor/audio/worker/clock.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelmor::worker {
namespace {

constexpr double kFrameNs = 1e9 / 48000;

struct Looker {
  DevicePace pace{256, 48000, 0};
  std::vector<std::uint64_t> stamps;
  std::optional<std::uint64_t> end;

  bool look(std::optional<Observation> o, double now, std::optional<double> hint = std::nullopt) {
    return pace.look(
        o, hint.has_value(), hint.value_or(0), [&](std::uint64_t s) { stamps.push_back(s); }, now, end);
  }
};

TEST(DevicePace, CountsDeviceFramesInHubFramesCarryingTheFraction) {
  Looker l;
  std::uint64_t frames = 0;
  double host = 1e9;
  // 44100 device frames in callbacks of 441 give 48000 hub frames.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(l.look(Observation{frames, frames + 441, static_cast<std::uint64_t>(host), 44100}, host));
    frames += 441;
    host += 1e7;
  }
  const double emitted =
      static_cast<double>(l.stamps.size()) * 256 + static_cast<double>(l.pace.pending) + l.pace.carry;
  EXPECT_NEAR(emitted, 48000, 1e-6);
  EXPECT_EQ(l.stamps.size(), 48000u / 256);
}

TEST(DevicePace, StaleOrMissingObservationsFallBackAndForget) {
  Looker l;
  const Observation o{0, 512, 1'000'000'000, 48000};
  // Stale once older than 2 × 512 frames + 3 ms, about 24.33 ms.
  EXPECT_TRUE(l.look(o, 1e9 + 24.3e6));
  EXPECT_TRUE(l.pace.primed);
  EXPECT_FALSE(l.look(o, 1e9 + 24.4e6));
  EXPECT_FALSE(l.pace.primed);
  EXPECT_EQ(l.pace.pending, 0);
  EXPECT_FALSE(l.look(std::nullopt, 1e9));
}

TEST(DevicePace, SameEndChangesNothing) {
  Looker l;
  const Observation o{0, 512, 1'000'000'000, 48000};
  ASSERT_TRUE(l.look(o, 1e9));
  const double next = l.pace.next;
  const std::int64_t pending = l.pace.pending;
  const std::size_t emitted = l.stamps.size();
  EXPECT_TRUE(l.look(o, 1e9 + 1e6));
  EXPECT_EQ(l.pace.next, next);
  EXPECT_EQ(l.pace.pending, pending);
  EXPECT_EQ(l.stamps.size(), emitted);
}

TEST(DevicePace, FirstLineStartsAtANearHintAndIgnoresAFarOne) {
  // Without a hint: next = target = host + 512 frames − pending frames.
  Looker far, near, plain;
  const Observation o{0, 512, 1'000'000'000, 48000};
  ASSERT_TRUE(plain.look(o, 1e9));
  const double target = 1e9 + 512 * kFrameNs - 512 * kFrameNs;  // before emitting
  EXPECT_NEAR(plain.stamps.at(0), target, 1);

  ASSERT_TRUE(near.look(o, 1e9, target - 2e6));
  EXPECT_NEAR(near.stamps.at(0), target - 2e6, 1);
  // 512 counted + 96 for the 2 ms: two blocks out, 96 left.
  EXPECT_EQ(near.stamps.size(), 2u);
  EXPECT_EQ(near.pace.pending, 96);

  ASSERT_TRUE(far.look(o, 1e9, target - 150e6));
  EXPECT_NEAR(far.stamps.at(0), target, 1);
}

TEST(DevicePace, CorrectionIsASixteenthCappedAtAFraction) {
  for (double away : {5e6, 2e3}) {
    Looker l;
    Observation o{0, 512, 1'000'000'000, 48000};
    ASSERT_TRUE(l.look(o, 1e9));
    // The next observation's target, with the line moved `away` earlier.
    l.pace.next -= away;
    const double before = l.pace.next;
    o = {512, 1024, 1'000'000'000 + static_cast<std::uint64_t>(512 * kFrameNs), 48000};
    ASSERT_TRUE(l.look(o, static_cast<double>(o.host_time)));
    // Two blocks went out in between: next advanced by them.
    const double moved = l.pace.next - before - 2 * 256 * kFrameNs;
    const double expected = away == 5e6 ? 512 * kFrameNs * 0.0005 : away / 16;
    EXPECT_NEAR(moved, expected, 0.1) << away;
  }
}

TEST(HostPace, SteadyBlocksFollowTheLineAndALateWakeReanchors) {
  const double period = 256 * kFrameNs, lead = 10e6;
  HostPace pace(period, lead);
  // First block: wake at once, stamped now − lead.
  double wake = pace.wake_time(1e9, std::nullopt);
  EXPECT_EQ(wake, 1e9);
  std::uint64_t stamp = pace.stamp(wake, std::nullopt);
  EXPECT_EQ(stamp, 1e9 - lead);
  // Then each block is stamped where the previous ended, released `lead` after its start.
  for (int i = 0; i < 3; ++i) {
    const double t = static_cast<double>(stamp) + period;
    wake = pace.wake_time(wake, t);
    EXPECT_NEAR(wake, t + lead, 1e-3);
    stamp = pace.stamp(wake, t);
    EXPECT_NEAR(static_cast<double>(stamp), t, 1);
  }
  // A wake 150 ms late restarts the line at the wake minus the lead.
  const double t = static_cast<double>(stamp) + period;
  const double late = t + lead + 150e6;
  EXPECT_EQ(pace.stamp(late, t), static_cast<std::uint64_t>(late - lead));
}

TEST(HostPace, AReferenceThatDidNotMoveKeepsTheCadence) {
  const double period = 256 * kFrameNs, lead = 10e6;
  HostPace pace(period, lead);
  const double t = 2e9;
  const double w1 = pace.wake_time(t, t);
  EXPECT_EQ(pace.stamp(w1, t), static_cast<std::uint64_t>(t));
  // The sink lost the block: the reference stayed; the next wake is a period on.
  const double w2 = pace.wake_time(w1, t);
  EXPECT_NEAR(w2, w1 + period, 1e-3);
  EXPECT_NEAR(static_cast<double>(pace.stamp(w2, t)), w2 - lead, 1);
}

TEST(DeviceClock, ReadsOnlyTheOwnersObservations) {
  DeviceClock clock;
  EXPECT_FALSE(clock.read());
  clock.write(7, {0, 512, 100, 48000});
  EXPECT_FALSE(clock.read());  // no owner yet
  clock.set_owner(7);
  clock.write(8, {0, 512, 100, 48000});
  EXPECT_FALSE(clock.read());
  clock.write(7, {0, 512, 100, 48000});
  EXPECT_EQ(clock.read(), (Observation{0, 512, 100, 48000}));
  clock.set_owner(0);
  EXPECT_FALSE(clock.read());
}

}  // namespace
}  // namespace zelmor::worker
