#include "ovanti-rt/locked_queue.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Items that wrapped past the last slot keep their order, an emptied queue
// takes its full capacity again, and dropping the queue frees what it holds.
TEST(LockedQueue, KeepsOrderAcrossTheWrapAndFreesWhatItHoldsWhenDropped) {
  auto held = std::make_shared<int>(0);
  {
    auto [tx, rx] = locked_queue<std::shared_ptr<int>>(3, nullptr);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(tx.send(std::make_shared<int>(i)), Sent::sent);
    EXPECT_EQ(*rx.try_recv().value(), 0);
    for (int i = 2; i < 4; ++i) ASSERT_EQ(tx.send(std::make_shared<int>(i)), Sent::sent);
    EXPECT_EQ(tx.send(held), Sent::full);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(*rx.try_recv().value(), i);
    EXPECT_FALSE(rx.try_recv());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(tx.send(held), Sent::sent);
    EXPECT_EQ(tx.send(held), Sent::full);
    EXPECT_EQ(rx.try_recv().value(), held);
    ASSERT_EQ(tx.send(held), Sent::sent);
    EXPECT_EQ(held.use_count(), 4);
  }
  EXPECT_EQ(held.use_count(), 1);
}

// A batch goes in in order as far as there is room; what did not fit stays
// with the sender, a closed queue takes none, and a parked consumer is woken.
TEST(LockedQueue, ABatchGoesInInOrderAsFarAsThereIsRoom) {
  auto wake = std::make_shared<Parker>();
  auto [tx, rx] = locked_queue<std::unique_ptr<int>>(4, wake);
  ASSERT_EQ(tx.send(std::make_unique<int>(0)), Sent::sent);
  std::vector<std::unique_ptr<int>> batch;
  for (int i = 1; i <= 5; ++i) batch.push_back(std::make_unique<int>(i));
  // Woken, not timed out: the wait is far longer than the test may take.
  std::chrono::steady_clock::duration parked{};
  std::thread consumer([&, wake = wake] {
    const auto from = std::chrono::steady_clock::now();
    wake->park_for(std::chrono::seconds(120));
    parked = std::chrono::steady_clock::now() - from;
  });
  const SentSome sent = tx.send_some(batch);
  consumer.join();
  EXPECT_LT(parked, std::chrono::seconds(60));
  EXPECT_EQ(sent.sent, 3u);
  EXPECT_FALSE(sent.closed);
  for (std::size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i] == nullptr, i < 3) << i;
  EXPECT_EQ(*batch[3], 4);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(**rx.try_recv(), i);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(tx.send_some(std::span(batch).subspan(3)).sent, 2u);
  EXPECT_EQ(**rx.try_recv(), 4);
  EXPECT_EQ(**rx.try_recv(), 5);

  std::vector<std::unique_ptr<int>> late;
  late.push_back(std::make_unique<int>(6));
  { Receiver<std::unique_ptr<int>> gone = std::move(rx); }
  const SentSome refused = tx.send_some(late);
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.sent, 0u);
  EXPECT_NE(late[0], nullptr);
}

// A consumer parked with a watched socket wakes when a datagram arrives,
// once per arrival and not again for the same unread one, still wakes on
// every unpark, and no longer wakes by the socket once it is unwatched.
TEST(Parker, AWatchedSocketEndsAParkOncePerArrival) {
  using namespace std::chrono_literals;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  socklen_t length = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  auto send_one = [&] {
    const char byte = 'x';
    ASSERT_EQ(::sendto(fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&at), sizeof at), 1);
  };
  // Woken, not timed out: these waits are far longer than the test may take.
  auto parks = [](Parker& parker) {
    const auto from = std::chrono::steady_clock::now();
    const bool data = parker.park_for(120s);
    EXPECT_LT(std::chrono::steady_clock::now() - from, 60s);
    return data;
  };

  Parker parker;
  ASSERT_TRUE(parker.watch(fd));
  send_one();
  EXPECT_TRUE(parks(parker));
  EXPECT_FALSE(parker.park_for(30ms));  // the same datagram, still unread
  // Each unpark of a parked consumer wakes it, the first as the later ones.
  for (int round = 0; round < 3; ++round) {
    std::thread later([&] {
      std::this_thread::sleep_for(20ms);
      parker.unpark();
    });
    EXPECT_FALSE(parks(parker));
    later.join();
  }
  send_one();
  EXPECT_TRUE(parks(parker));
  parker.unwatch(fd);
  send_one();
  EXPECT_FALSE(parker.park_for(30ms));
  ::close(fd);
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

// Moving strings in, alone or as a batch, and out allocates nothing once
// the queue is made.
TEST(LockedQueue, SendAndReceiveAllocateNothing) {
  auto [tx, rx] = locked_queue<std::string>(4, nullptr);
  std::string text(100, 'x');
  std::array<std::string, 2> batch{std::string(100, 'y'), std::string(100, 'z')};
  const std::uint64_t before = allocations();
  ASSERT_EQ(tx.send(std::move(text)), Sent::sent);
  std::optional<std::string> out = rx.try_recv();
  ASSERT_EQ(tx.send_some(batch).sent, 2u);
  std::optional<std::string> y = rx.try_recv();
  EXPECT_EQ(allocations(), before);
  EXPECT_EQ(y, std::string(100, 'y'));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 100u);
}

}  // namespace
}  // namespace ovanti_rt
