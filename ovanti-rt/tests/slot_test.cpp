#include "ovanti-rt/slot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_rt {
namespace {

// Counts live instances so that every free is seen exactly once.
struct Tracked {
  static inline std::atomic<int> live{0};
  int value = 0;
  explicit Tracked(int v) : value(v) { ++live; }
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  Tracked(Tracked&& o) noexcept : value(o.value) { ++live; }
  ~Tracked() { --live; }
};

TEST(Slot, HandsOverValuesAndParksTheOldOne) {
  Tracked::live = 0;
  {
    auto [writer, reader, retired] = slot(Tracked(1));
    int carried = 0;
    auto carry = [&](Tracked& old, Tracked&) { carried = old.value; };

    // nothing pending: the current value, no carry
    EXPECT_EQ(reader.load_with(carry).value, 1);
    EXPECT_EQ(carried, 0);
    EXPECT_FALSE(retired.collect());

    // two publishes before a load: the second wins, the first freed by the writer
    writer.publish(Tracked(2));
    writer.publish(Tracked(3));
    EXPECT_EQ(Tracked::live, 2);  // current + pending
    EXPECT_EQ(reader.load_with(carry).value, 3);
    EXPECT_EQ(carried, 1);

    // the retired value blocks the next change until it is collected
    writer.publish(Tracked(4));
    EXPECT_EQ(reader.load().value, 3);
    EXPECT_TRUE(retired.collect());
    EXPECT_FALSE(retired.collect());
    EXPECT_EQ(reader.load().value, 4);

    // leave one pending and one retired for the drop
    writer.publish(Tracked(5));
    EXPECT_EQ(Tracked::live, 3);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(Slot, ReaderNeitherAllocatesNorFrees) {
  auto [writer, reader, retired] = slot(std::vector<int>(8, 0));
  writer.publish(std::vector<int>(8, 1));
  std::uint64_t allocs = 1;
  int seen = 0;
  std::thread([&, &reader = reader] {
    const std::uint64_t before = allocations();
    seen = reader.load()[0];
    reader.load();
    allocs = allocations() - before;
  }).join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(allocs, 0u);
}

TEST(Slot, StressWriterReaderCollector) {
  Tracked::live = 0;
  {
    auto [writer, reader, retired] = slot(Tracked(0));
    std::atomic<bool> done{false};
    std::thread w([&, &writer = writer] {
      for (int i = 1; i <= 20000; ++i) writer.publish(Tracked(i));
      done = true;
    });
    std::thread c([&, &retired = retired] {
      while (!done) retired.collect();
    });
    int last = 0;
    bool ordered = true;
    while (!done || last != 20000) {
      const int v = reader.load().value;
      ordered = ordered && v >= last;
      last = v;
      if (done) retired.collect();  // the collector may have stopped first
    }
    w.join();
    c.join();
    EXPECT_TRUE(ordered);
    retired.collect();
  }
  EXPECT_EQ(Tracked::live, 0);
}

}  // namespace
}  // namespace ovanti_rt
