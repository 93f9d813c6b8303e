/*
 * Checks two rings that join one producer to one consumer: one passes single items, the other
 * whole blocks. Each test gets both ends from one call. The short tests drive both ends from the
 * same thread, so the fill level is known at every step; the stress tests put the producer on a
 * thread of its own and check the order on arrival.
 */
#include "ovanti-rt/spsc.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "ovanti-rt/runs.hpp"

namespace ovanti_rt {
namespace {

TEST(Spsc, CapacityZeroIsOneSlot) {
  auto [p, c] = spsc<int>(0);
  EXPECT_EQ(p.capacity(), 1u);
  EXPECT_FALSE(p.push(1).has_value());
  // An empty optional from push means the item went in; a full ring returns the item itself, so
  // the result compares equal to 2.
  EXPECT_EQ(p.push(2), 2);
  EXPECT_EQ(c.pop(), 1);
  EXPECT_EQ(c.pop(), std::nullopt);
}

TEST(Spsc, FullRingHandsTheItemBack) {
  auto [p, c] = spsc<std::unique_ptr<int>>(2);
  EXPECT_FALSE(p.push(std::make_unique<int>(1)).has_value());
  EXPECT_FALSE(p.push(std::make_unique<int>(2)).has_value());
  auto back = p.push(std::make_unique<int>(3));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(**back, 3);
  EXPECT_EQ(**c.pop(), 1);
  EXPECT_FALSE(p.push(std::make_unique<int>(4)).has_value());
  EXPECT_EQ(**c.pop(), 2);
  EXPECT_EQ(**c.pop(), 4);
}

TEST(Spsc, CountersRunPastTheCapacity) {
  auto [p, c] = spsc<int>(3);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_FALSE(p.push(int{i}).has_value());
    ASSERT_EQ(c.pop(), i);
  }
  EXPECT_EQ(p.pushed(), 1000u);
  // 1000 is 333 * 3 + 1, hence the remainder of 1.
  EXPECT_EQ(c.popped() % 3, 1u);
}

TEST(Spsc, DroppingTheRingFreesQueuedItems) {
  auto counter = std::make_shared<int>(0);
  {
    auto [p, c] = spsc<std::shared_ptr<int>>(4);
    p.push(counter);
    p.push(counter);
    // The test's own reference plus the two queued copies.
    EXPECT_EQ(counter.use_count(), 3);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

TEST(Spsc, StressKeepsOrderWithoutAllocating) {
  auto [p, c] = spsc<std::uint64_t>(64);
  constexpr std::uint64_t kItems = 200'000;
  // Starts at 1 so that the final check for 0 passes only if the producer stored its result.
  std::uint64_t producer_allocs = 1;
  std::thread producer([&, &p = p] {
    // Read inside the thread, so what std::thread allocates before starting it is left out.
    const auto before = allocations();
    // The index moves on only after a push that went in, so a refused value is tried again.
    for (std::uint64_t i = 0; i < kItems;) {
      if (!p.push(std::uint64_t{i}).has_value()) {
        ++i;
      } else {
        std::this_thread::yield();
      }
    }
    producer_allocs = allocations() - before;
  });
  std::uint64_t expect = 0;
  bool ordered = true;
  while (expect < kItems) {
    if (auto v = c.pop()) {
      ordered = ordered && (*v == expect++);
    } else {
      std::this_thread::yield();
    }
  }
  // Joining first makes the producer's write to producer_allocs visible here.
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(producer_allocs, 0u);
}

TEST(RunRing, WritesAndReadsInTwoRunsAcrossTheWrap) {
  auto [p, c] = run_ring<float>(5);
  const float a[] = {1, 2, 3, 4};
  EXPECT_EQ(p.write(a), 4u);
  c.advance(3);
  const float b[] = {5, 6, 7, 8, 9};
  // Value 4 is still unread, so 5 to 8 go in and 9 is left out.
  EXPECT_EQ(p.write(b), 4u);  // room for 4 only
  ASSERT_EQ(c.available(), 5u);
  auto [r1, r2] = c.runs(5);
  std::vector<float> got(r1.begin(), r1.end());
  got.insert(got.end(), r2.begin(), r2.end());
  EXPECT_EQ(got, (std::vector<float>{4, 5, 6, 7, 8}));
  EXPECT_EQ(r1.size(), 2u);  // slots 3 and 4, then from slot 0
}

TEST(RunRing, StressBlocksArriveWhole) {
  auto [p, c] = run_ring<std::uint32_t>(1000);
  constexpr std::uint32_t kValues = 300'000;
  std::thread producer([&, &p = p] {
    std::uint32_t block[97];
    for (std::uint32_t next = 0; next < kValues;) {
      const std::uint32_t n = std::min<std::uint32_t>(97, kValues - next);
      for (std::uint32_t i = 0; i < n; ++i) block[i] = next + i;
      // Moves on by the number accepted, so the next block starts at the first value left out.
      next += static_cast<std::uint32_t>(p.write(std::span<const std::uint32_t>(block, n)));
    }
  });
  std::uint32_t expect = 0;
  bool ordered = true;
  while (expect < kValues) {
    const std::size_t n = c.available();
    auto [r1, r2] = c.runs(n);
    for (auto v : r1) ordered = ordered && v == expect++;
    for (auto v : r2) ordered = ordered && v == expect++;
    // Comes after both runs are read, because it gives their slots back to the producer.
    c.advance(n);
  }
  producer.join();
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace ovanti_rt
