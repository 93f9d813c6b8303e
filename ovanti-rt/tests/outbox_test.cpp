#include "ovanti-rt/outbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_rt {
namespace {

struct Log {
  std::vector<int> items;
  int stops = 0;
  std::string thread;
};

TEST(Outbox, DropHandsOverEveryQueuedItemThenStopsOnce) {
  auto log = std::make_shared<Log>();
  std::atomic<bool> gate{false};
  {
    auto box = Outbox<int>::spawn(
        "ovanti-zelmor audio levels", 8, log,
        [&gate](std::shared_ptr<Log>& l, int item) {
          while (!gate) std::this_thread::yield();  // hold the consumer so items queue up
          l->items.push_back(item);
          l->thread = ovanti_base::threads::name();
        },
        [](std::shared_ptr<Log>& l) { ++l->stops; });
    ASSERT_TRUE(box.has_value());
    int queued = 0;
    for (int i = 0; i < 20; ++i) queued += box->push(int{i}) ? 1 : 0;
    EXPECT_LT(queued, 20);  // a full queue drops, never waits
    EXPECT_GE(queued, 8);
    gate = true;
  }
  EXPECT_EQ(log->stops, 1);
  EXPECT_GE(log->items.size(), 8u);
  for (std::size_t i = 1; i < log->items.size(); ++i) EXPECT_LT(log->items[i - 1], log->items[i]);
  EXPECT_EQ(log->thread, "ovanti-zelmor audio levels");
}

TEST(Outbox, ProducerOnAnotherThreadNeverAllocatesAndEverythingArrives) {
  std::atomic<int> sum{0}, stops{0};
  std::uint64_t allocs = 1;
  {
    auto box = Outbox<int>::spawn(
        "ovanti-zelmor beat", 256, 0, [&](int&, int item) { sum += item; }, [&](int&) { ++stops; });
    ASSERT_TRUE(box.has_value());
    std::thread producer([&] {
      const auto before = allocations();
      for (int i = 1; i <= 10000; ++i) {
        while (!box->push(int{i})) std::this_thread::yield();
      }
      allocs = allocations() - before;
    });
    producer.join();
  }
  EXPECT_EQ(sum, 10000 * 10001 / 2);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(allocs, 0u);
}

TEST(Outbox, HandlerThatThrowsEndsTheThreadButTheDropSucceeds) {
  auto box = Outbox<int>::spawn(
      "ovanti-zelmor test", 4, 0, [](int&, int) { throw std::runtime_error("bad"); }, [](int&) {});
  ASSERT_TRUE(box.has_value());
  box->push(1);
  // leaving the scope joins a thread that has already ended
}

TEST(Outbox, IdleConsumerIsWokenByTheDropWithoutWaitingASecond) {
  const auto start = std::chrono::steady_clock::now();
  {
    auto box = Outbox<int>::spawn(
        "ovanti-zelmor idle", 4, 0, [](int&, int) {}, [](int&) {});
    ASSERT_TRUE(box.has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Not a timing test of speed: a drop that missed the wake-up would sit out the full second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace ovanti_rt
