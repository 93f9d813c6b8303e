/*
 * Checks the event tape, which one writer fills and several readers empty at their own pace, each
 * event falling due at its stamp plus the reader's wait. A reader's position moves only when it
 * reads, so the slowest reader decides when the tape must grow or, at its largest size, drop. The
 * last test merges several keyed tapes into one order. Times are plain numbers passed in, so
 * nothing here depends on a real clock.
 */
#include "ovanti-tape/signal.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_tape::signal {
namespace {

Duration ms(std::uint64_t v) {
  return Duration::from_millis(v);
}
constexpr std::uint64_t kMs = 1'000'000;

struct Event {
  int n = 0;
  std::string address;
};

SignalTape<Event> tape_of(std::vector<Read> readers, std::size_t initial, std::size_t largest) {
  return SignalTape<Event>(readers, initial, largest);
}

void write(SignalTape<Event>& t, std::uint64_t stamp, int n) {
  t.write(stamp, [n](Event& e) {
    e.n = n;
    e.address = "/zelmor/local/clock/beat";
  });
}

// Reads whatever is due for one reader at `now` and returns the payloads; this moves the reader
// on, so a second call does not see them again.
std::vector<int> drain(SignalTape<Event>& t, std::size_t reader, std::uint64_t now) {
  std::vector<int> got;
  t.read_due(reader, now, [&](const Event& e, std::uint64_t) { got.push_back(e.n); });
  return got;
}

TEST(SignalTape, CapacitiesArePowersOfTwo) {
  EXPECT_EQ(tape_of({Read{}}, 5, 0).capacity(), 8u);
  // Both sizes round up to a power of two, 20 to 32 here, and a size of 0 becomes 1.
  EXPECT_EQ(tape_of({Read{}}, 8, 20).max(), 32u);
  EXPECT_EQ(tape_of({Read{}}, 0, 0).capacity(), 1u);
  EXPECT_EQ(tape_of({Read{}}, 0, 1).max(), 1u);
}

TEST(SignalTape, GrowsForALaggingReaderKeepingEventNumbers) {
  auto t = tape_of({Read{}, Read{}}, 8, 16);
  for (int i = 0; i < 11; ++i) write(t, 0, i);  // wraps: lag of reader 1 would pass 8
  // up to 8 written, the ninth grew the tape once
  EXPECT_EQ(t.capacity(), 16u);
  EXPECT_EQ(drain(t, 0, 0).size(), 11u);
  std::vector<int> r1;
  t.read_due(1, 0, [&](const Event& e, std::uint64_t) { r1.push_back(e.n); });
  EXPECT_EQ(r1, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(SignalTape, GrowKeepsReadersAtTheirPositions) {
  auto t = tape_of({Read{}, Read{}}, 8, 16);
  for (int i = 0; i < 3; ++i) write(t, 0, i);
  drain(t, 0, 0);
  drain(t, 1, 0);
  for (int i = 3; i < 11; ++i) write(t, 0, i);
  // reader 0 at 3, reader 1 reads up to 10
  for (int i = 0; i < 7; ++i) t.read_due(1, 0, [](const Event&, std::uint64_t) {});
  ASSERT_EQ(t.readers()[0].pos, 3u);
  ASSERT_EQ(t.end(), 11u);
  // Eleven events were written, but the slowest reader lags by 11 - 3 = 8, which just fits: lag
  // counts, not the total.
  EXPECT_EQ(t.capacity(), 8u);
  write(t, 0, 11);  // lag is 8 = capacity: grows
  EXPECT_EQ(t.capacity(), 16u);
  EXPECT_EQ(drain(t, 0, 0), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(SignalTape, FullAtMaxDropsAndTheLaggardStillReadsInOrder) {
  auto t = tape_of({Read{}, Read{}}, 4, 4);
  for (int i = 0; i < 10; ++i) write(t, 0, i);
  // The first 4 events stay and the 6 later ones are refused; each counts once, although both
  // readers lag.
  EXPECT_EQ(t.dropped(), 6u);
  EXPECT_EQ(drain(t, 1, 0), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(drain(t, 0, 0), (std::vector<int>{0, 1, 2, 3}));
  // without readers a tape keeps no history and never drops
  auto lone = tape_of({}, 2, 2);
  for (int i = 0; i < 5; ++i) write(lone, 0, i);
  EXPECT_EQ(lone.dropped(), 0u);
  EXPECT_EQ(lone.capacity(), 2u);
}

TEST(SignalTape, DeliversInWrittenOrderAndStopsAtTheFirstNotDue) {
  auto t = tape_of({Read{ms(10), {}, Duration::max(), false}}, 8, 8);
  write(t, 100 * kMs, 1);
  write(t, 100 * kMs, 2);  // equal stamps: written order
  write(t, 130 * kMs, 3);
  write(t, 105 * kMs, 4);  // due earlier than 3, but behind it
  EXPECT_EQ(t.next_due(0), 110 * kMs);
  EXPECT_EQ(drain(t, 0, 109 * kMs), std::vector<int>{});
  // Event 4 was due at 115 ms, yet it waits behind event 3, due at 140 ms.
  EXPECT_EQ(drain(t, 0, 120 * kMs), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.next_due(), 140 * kMs);
  EXPECT_EQ(drain(t, 0, 140 * kMs), (std::vector<int>{3, 4}));
  EXPECT_EQ(t.next_due(0), std::nullopt);
  EXPECT_TRUE(t.drained());
}

TEST(SignalTape, RisingUpstreamMakesSubtractingReadersEarlier) {
  auto t = tape_of({Read{ms(50), {}, Duration::max(), true}, Read{ms(50), {}, Duration::max(), false}}, 4, 4);
  write(t, 1000 * kMs, 1);
  EXPECT_EQ(t.next_due(0), 1050 * kMs);
  t.upstream().set(ms(30));
  // The event was written before the upstream changed, so the due time is worked out when asked
  // for: 1000 + 50 - 30 ms.
  EXPECT_EQ(t.next_due(0), 1020 * kMs);
  EXPECT_EQ(t.next_due(1), 1050 * kMs);
}

TEST(SignalTape, SteadyWritingReusesSlotStorage) {
  auto t = tape_of({Read{}}, 4, 4);
  // Two passes over the 4 slots, so each already holds a string, though a shorter one than the
  // loop below assigns.
  for (int i = 0; i < 8; ++i) {
    write(t, 0, i);
    drain(t, 0, 0);
  }
  const auto before = ovanti_rt::allocations();
  for (int i = 0; i < 100; ++i) {
    t.write(0, [](Event& e) { e.address.assign("/zelmor/local/clock/phase-long-enough-to-allocate"); });
    t.read_due(0, 0, [](const Event&, std::uint64_t) {});
  }
  // only the first pass over each of the 4 slots grows its string
  EXPECT_LE(ovanti_rt::allocations() - before, 4u);
}

TEST(SignalTapeSet, OrdersAcrossTapesByDueThenArrivalThenKey) {
  std::map<std::uint32_t, SignalTape<Event>> set;
  const std::vector<Read> readers{Read{}, Read{ms(5), {}, Duration::max(), false}};
  for (std::uint32_t key : {7u, 3u, 9u}) set.emplace(key, SignalTape<Event>(readers, 4, 4));
  // The sequence number is both the arrival order used to break ties and the payload.
  auto put = [&](std::uint32_t key, std::uint64_t stamp, std::uint64_t seq) {
    set.at(key).write(stamp, seq, [seq](Event& e) { e.n = static_cast<int>(seq); });
  };
  put(7, 100, 2);
  put(3, 100, 5);
  put(9, 100, 2);
  put(9, 50, 8);  // behind an event of its own tape
  std::vector<std::uint32_t> order;
  while (auto key = first_due(set, 0)) {
    order.push_back(*key);
    // Empties the chosen tape for reader 0 up to time 100, so its key cannot come up again and the
    // loop ends.
    set.at(*key).read_due(0, 100, [](const Event&, std::uint64_t) {});
  }
  // 7 and 9 tie on due and arrival: the smaller key first; 9 delivers both its events
  EXPECT_EQ(order, (std::vector<std::uint32_t>{7, 9, 3}));
  // The second argument is an upper bound on the answer: the largest value leaves the true due
  // time, while 10 below wins over it.
  EXPECT_EQ(next_due(set, ~0ull), 100 + 5 * kMs);  // reader 1 has not read anything
  EXPECT_EQ(next_due(set, 10), 10u);
}

}  // namespace
}  // namespace ovanti_tape::signal
