/*
 * Pins down the clock's OSC messages, its count of microseconds from the epoch, and the command
 * channel. The message tests compare whole messages, address and argument together, so a changed
 * argument type fails as well as a changed value. The channel test uses one small queue from first
 * send to close, and its steps depend on that order.
 */
#include "ovanti-zelmor/beat/link/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "ovanti-zelmor/beat/link/commands.hpp"

namespace zelmor::link {
namespace {

using ovanti_osc::types::Message;

TEST(ClockSignals, SampleAndOnbeatMessages) {
  // Messages are picked by index, so their order is part of what is checked: bpm, beat, phase,
  // running.
  const auto m = Sample{120.0, 7.25, 0.25, true}.messages();
  EXPECT_EQ(m[0], Message("/zelmor/local/clock/bpm").arg(120.0f));
  EXPECT_EQ(m[1], Message("/zelmor/local/clock/beat").arg(7.25f));
  EXPECT_EQ(m[2], Message("/zelmor/local/clock/phase").arg(0.25f));
  EXPECT_EQ(m[3], Message("/zelmor/local/clock/running").arg(1.0f));
  const auto stopped = Sample{120.0, 7.25, 0.25, false}.messages();
  EXPECT_EQ(stopped[3], Message("/zelmor/local/clock/running").arg(0.0f));
  // A phase a hair below 1 (in 64 bits, or 1 itself from a beat a hair
  // below a whole one) is sent below 1.
  const Message below_one = Message("/zelmor/local/clock/phase").arg(std::nextafter(1.0f, 0.0f));
  // Near 1 the floats below it are about 0.00000006 apart, so 0.99999999 would round up to 1.0f
  // when narrowed. Both phases must come out as the largest float below 1.
  for (const double phase : {0.99999999, 1.0})
    EXPECT_EQ((Sample{120.0, 7.99999999, phase, true}.messages()[2]), below_one) << phase;
  EXPECT_EQ(onbeat(0), Message("/zelmor/local/clock/onbeat").arg(0));
  EXPECT_EQ(onbeat(-1), Message("/zelmor/local/clock/onbeat").arg(-1));
}

TEST(ClockSignals, HubMicrosCountFromTheEpoch) {
  const ovanti_link::clock::HostClock clock;
  const ovanti_time::HostTime epoch = ovanti_time::epoch();
  const std::int64_t at_epoch = clock.micros(epoch.instant());
  // A time one second before the epoch is held at 0 and does not go negative or wrap.
  EXPECT_EQ(hub_us(clock, at_epoch - 1'000'000), 0u);
  // 1 500 999 ns after the epoch: 1500 µs (the clock's own micros, then truncation).
  const auto later = ovanti_time::HostTime{epoch.nanos + 1'500'999}.instant();
  EXPECT_NEAR(static_cast<double>(hub_us(clock, clock.micros(later))), 1500.0, 1.0);
}

TEST(Commands, TextAndRefusals) {
  EXPECT_EQ(text(LinkCmd{cmd::Tempo{128.0}}), "Tempo(128.0)");
  EXPECT_EQ(text(LinkCmd{cmd::Playing{true}}), "Playing(true)");
  auto [tx, rx] = channel(2);
  // Refused values take no room: after these two, the queue of 2 still has space for both commands
  // that follow.
  EXPECT_FALSE(tx.try_send(cmd::Tempo{NAN}));
  EXPECT_FALSE(tx.try_send(cmd::OwnTempo{INFINITY}));
  EXPECT_TRUE(tx.try_send(cmd::Tempo{90}));
  EXPECT_TRUE(tx.try_send(cmd::Start{}));
  EXPECT_FALSE(tx.try_send(cmd::Start{}));  // full: never waits
  EXPECT_EQ(rx.drain(), (std::vector<LinkCmd>{cmd::Tempo{90}, cmd::Start{}}));
  EXPECT_FALSE(rx.closed());
  { auto gone = std::move(tx); }
  // The block above moved the sender into gone, which was destroyed at the closing brace. That,
  // and not the draining, closes the channel.
  EXPECT_TRUE(rx.closed());
}

}  // namespace
}  // namespace zelmor::link
