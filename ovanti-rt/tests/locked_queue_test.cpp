#include "ovanti-rt/locked_queue.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ovanti-rt/alloc_count.hpp"

namespace ovanti_rt {
namespace {

TEST(LockedQueue, InOrderUntilFullThenRefusedAndDropped) {
  auto [tx, rx] = locked_queue<std::unique_ptr<int>>(2, nullptr);
  EXPECT_EQ(tx.send(std::make_unique<int>(1)), Sent::sent);
  EXPECT_EQ(tx.send(std::make_unique<int>(2)), Sent::sent);
  EXPECT_EQ(tx.send(std::make_unique<int>(3)), Sent::full);
  EXPECT_EQ(**rx.try_recv(), 1);
  EXPECT_EQ(tx.send(std::make_unique<int>(4)), Sent::sent);
  EXPECT_EQ(**rx.try_recv(), 2);
  EXPECT_EQ(**rx.try_recv(), 4);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_TRUE(rx.empty());
}

TEST(LockedQueue, DroppingTheReceiverClosesItForEverySender) {
  auto [tx, rx] = locked_queue<int>(0, nullptr);
  const Sender<int> other = tx;
  {
    Receiver<int> gone = std::move(rx);
    EXPECT_EQ(other.send(1), Sent::sent);
  }
  EXPECT_EQ(tx.send(2), Sent::closed);
  EXPECT_EQ(other.send(3), Sent::closed);
  EXPECT_EQ(Sender<int>().send(4), Sent::closed);
}

// Moving a string in and out allocates nothing once the queue is made.
TEST(LockedQueue, SendAndReceiveAllocateNothing) {
  auto [tx, rx] = locked_queue<std::string>(4, nullptr);
  std::string text(100, 'x');
  const std::uint64_t before = allocations();
  ASSERT_EQ(tx.send(std::move(text)), Sent::sent);
  std::optional<std::string> out = rx.try_recv();
  EXPECT_EQ(allocations(), before);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 100u);
}

}  // namespace
}  // namespace ovanti_rt
