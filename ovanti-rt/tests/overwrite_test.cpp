#include "ovanti-rt/overwrite.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ovanti-rt/once.hpp"

namespace ovanti_rt {
namespace {

TEST(OverwriteRing, AFullRingLosesItsOldestItem) {
  OverwriteRing<std::unique_ptr<int>> ring(3);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(ring.force_push(std::make_unique<int>(i)), 0u);
  EXPECT_EQ(ring.force_push(std::make_unique<int>(4)), 1u);
  EXPECT_EQ(ring.force_push(std::make_unique<int>(5)), 1u);
  for (int i = 3; i <= 5; ++i) EXPECT_EQ(**ring.pop(), i);
  EXPECT_EQ(ring.pop(), std::nullopt);
  // Positions run on past the capacity.
  for (int i = 0; i < 1000; ++i) {
    ring.force_push(std::make_unique<int>(i));
    EXPECT_EQ(**ring.pop(), i);
  }
}

// A ring asked for one slot gets two, and an empty one answers at once.
TEST(OverwriteRing, TheSmallestRingHasTwoSlots) {
  for (std::size_t asked : {0u, 1u}) {
    OverwriteRing<int> ring(asked);
    EXPECT_EQ(ring.capacity(), 2u);
    EXPECT_EQ(ring.pop(), std::nullopt);
    for (int i = 0; i < 5; ++i) ring.force_push(int{i});
    EXPECT_EQ(ring.pop(), 3);
    EXPECT_EQ(ring.pop(), 4);
    EXPECT_EQ(ring.pop(), std::nullopt);
  }
}

// Several pushers into a small ring while one thread drains: every item is
// either drained once or counted as replaced, and each pusher's items come
// out in its own order.
TEST(OverwriteRing, PushersAndADrainerLoseNothingUncounted) {
  constexpr int kPushers = 4, kEach = 20000;
  OverwriteRing<std::uint64_t> ring(64);
  std::atomic<std::uint64_t> replaced{0};
  std::atomic<int> done{0};
  std::vector<std::thread> pushers;
  for (int p = 0; p < kPushers; ++p)
    pushers.emplace_back([&, p] {
      for (std::uint64_t i = 0; i < kEach; ++i)
        replaced.fetch_add(ring.force_push(std::uint64_t(p) << 32 | i), std::memory_order_relaxed);
      done.fetch_add(1);
    });
  std::uint64_t drained = 0;
  std::vector<std::int64_t> last(kPushers, -1);
  auto take = [&](std::uint64_t v) {
    const auto p = v >> 32;
    const auto i = static_cast<std::int64_t>(v & 0xFFFFFFFF);
    EXPECT_GT(i, last[p]);
    last[p] = i;
    ++drained;
  };
  while (done.load() < kPushers)
    while (auto v = ring.pop()) take(*v);
  for (auto& t : pushers) t.join();
  while (auto v = ring.pop()) take(*v);
  EXPECT_EQ(drained + replaced.load(), std::uint64_t(kPushers) * kEach);
}

TEST(SetOnce, TheFirstValueStays) {
  SetOnce<std::string> cell;
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_TRUE(cell.set("first"));
  EXPECT_FALSE(cell.set("second"));
  EXPECT_EQ(*cell.get(), "first");
}

TEST(SetOnce, ReadersSeeNothingOrTheWholeValue) {
  SetOnce<std::vector<int>> cell;
  std::atomic<bool> seen{false};
  std::thread reader([&] {
    while (!seen.load()) {
      if (const auto* v = cell.get()) {
        EXPECT_EQ(v->size(), 1000u);
        seen.store(true);
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) writers.emplace_back([&cell, w] { cell.set(std::vector<int>(1000, w)); });
  for (auto& t : writers) t.join();
  reader.join();
}

}  // namespace
}  // namespace ovanti_rt
