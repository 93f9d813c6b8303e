#include "ovanti-osc/recv.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using ovanti_osc::recv::Listener;
using ovanti_osc::recv::UdpSocket;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Packet;
using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SockAddr;

// A UDP socket on 127.0.0.1 that sends to one listener.
class Sender {
 public:
  explicit Sender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(port);
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Sender() { ::close(fd_); }

  void send(const Bytes& data) {
    ASSERT_EQ(::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof to_),
              static_cast<ssize_t>(data.size()));
  }
  void send(const Message& message) { send(*message.encode()); }

  std::uint16_t port() const {
    sockaddr_in self{};
    socklen_t length = sizeof self;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&self), &length);
    return ntohs(self.sin_port);
  }

 private:
  int fd_;
  sockaddr_in to_{};
};

Listener bind_loopback() {
  auto listener = Listener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener) << listener.error().to_string();
  return std::move(*listener);
}

// Waits for a count that the receive thread raises; a bound, not a timing.
void wait_for_dropped(const Listener& listener, std::uint64_t count) {
  for (int i = 0; i < 500 && listener.dropped() < count; ++i) std::this_thread::sleep_for(10ms);
}

TEST(UdpSocket, TellsEachDatagramsSenderAndWhatTheSystemDroppedBeforeIt) {
  // The system's least receive buffer holds a few datagrams of a burst.
  auto socket = UdpSocket::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0}, 1);
  ASSERT_TRUE(socket) << std::strerror(socket.error());
  auto local = socket->local();
  ASSERT_TRUE(local);
  ASSERT_NE(local->port, 0);
  std::vector<std::uint8_t> buffer(ovanti_osc::recv::max_datagram);
  auto quiet = socket->receive(buffer);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet);

  // Nobody reads during the burst. The socket reads bytes as they come:
  // these are no OSC.
  Sender sender(local->port);
  constexpr std::uint64_t burst = 200;
  for (std::uint64_t i = 0; i < burst; ++i) sender.send(Bytes(1000, 'x'));
  std::uint64_t read = 0, dropped = 0;
  for (;;) {
    auto got = socket->receive(buffer);
    ASSERT_TRUE(got);
    if (!*got) break;
    ASSERT_TRUE((*got)->from);
    EXPECT_EQ((*got)->from->to_string(), "127.0.0.1:" + std::to_string(sender.port()));
    EXPECT_EQ((*got)->bytes.size(), 1000u);
    dropped += (*got)->kernel_dropped;
    ++read;
  }
  // The system's count rides on the next datagram read: one more, into an
  // empty buffer, tells the rest.
  sender.send(Bytes{'e', 'n', 'd'});
  auto last = socket->receive(buffer);
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->bytes.size(), 3u);
  dropped += (*last)->kernel_dropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(read + dropped, burst);
}

// Datagrams that wait are read a batch at a time, in the order they came,
// each whole and with its sender; what the system dropped is told on the
// datagram read after the drop, inside a batch as across batches.
TEST(UdpSocket, ReadsWhatWaitsInBatchesInOrderWholeWithTheDropsBeforeEach) {
  using ovanti_osc::recv::Batch;
  auto socket = UdpSocket::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0});
  ASSERT_TRUE(socket) << std::strerror(socket.error());
  Sender sender(socket->local()->port);
  Batch batch;
  auto quiet = socket->receive(batch);
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->empty());

  // More than a batch holds, one of them as long as UDP allows.
  constexpr std::uint8_t waiting = 40, long_one = 20;
  for (std::uint8_t i = 0; i < waiting; ++i) sender.send(Bytes(i == long_one ? 60000 : 4, i));
  std::vector<std::size_t> sizes;
  std::uint8_t next = 0;
  while (next < waiting) {
    auto got = socket->receive(batch);
    ASSERT_TRUE(got);
    ASSERT_FALSE(got->empty());
    sizes.push_back(got->size());
    for (const auto& datagram : *got) {
      ASSERT_EQ(datagram.bytes.size(), next == long_one ? 60000u : 4u);
      EXPECT_EQ(datagram.bytes.front(), next);
      EXPECT_EQ(datagram.bytes.back(), next);
      ASSERT_TRUE(datagram.from);
      EXPECT_EQ(datagram.from->port, sender.port());
      EXPECT_EQ(datagram.kernel_dropped, 0u);
      ++next;
    }
  }
  EXPECT_EQ(sizes.front(), Batch::slots);
  EXPECT_LE(std::ranges::max(sizes), Batch::slots);

  // The system's least receive buffer overflows in a burst nobody reads.
  auto small = UdpSocket::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0}, 1);
  ASSERT_TRUE(small);
  Sender burster(small->local()->port);
  constexpr std::uint64_t burst = 200;
  std::uint64_t read = 0, dropped = 0;
  for (int round = 0; round < 2; ++round) {
    for (std::uint64_t i = 0; i < burst / 2; ++i) burster.send(Bytes(1000, 'x'));
    for (;;) {
      auto got = small->receive(batch);
      ASSERT_TRUE(got);
      if (got->empty()) break;
      read += got->size();
      for (const auto& datagram : *got) dropped += datagram.kernel_dropped;
    }
  }
  burster.send(Bytes{'e', 'n', 'd'});
  auto last = small->receive(batch);
  ASSERT_TRUE(last);
  ASSERT_EQ(last->size(), 1u);
  dropped += last->front().kernel_dropped;
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(read + dropped, burst);
}

// A reader held up while datagrams came knows when each came in: the
// system's stamp, on the host's monotonic clock, not the one read that took
// them all. Both reads of the socket stamp alike.
TEST(UdpSocket, StampsEachDatagramWithItsArrival) {
  using ovanti_osc::recv::Batch;
  auto socket = UdpSocket::bind(SockAddr{IpAddr::v4(127, 0, 0, 1), 0});
  ASSERT_TRUE(socket) << std::strerror(socket.error());
  Sender sender(socket->local()->port);
  const auto host_ns = [] {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
  };
  const std::uint64_t before = host_ns();
  sender.send(Bytes{'a'});
  // The gap the datagrams came apart by, before anything reads them.
  std::this_thread::sleep_for(300ms);
  sender.send(Bytes{'b'});
  sender.send(Bytes{'c'});
  Batch batch;
  std::vector<std::uint64_t> stamps;
  while (stamps.size() < 3) {
    auto got = socket->receive(batch);
    ASSERT_TRUE(got);
    for (const auto& datagram : *got) stamps.push_back(datagram.arrived_ns);
  }
  sender.send(Bytes{'d'});
  std::vector<std::uint8_t> buffer(16);
  auto last = socket->receive(buffer);
  ASSERT_TRUE(last && *last);
  stamps.push_back((*last)->arrived_ns);
  const std::uint64_t after = host_ns();
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_GE(stamps[0], before);
  EXPECT_GE(stamps[1] - stamps[0], 300'000'000u);
  EXPECT_GE(stamps[2], stamps[1]);
  EXPECT_GE(stamps[3], stamps[2]);
  EXPECT_LE(stamps[3], after);
}

TEST(Listener, DeliversPacketsWithTheirSender) {
  Listener listener = bind_loopback();
  EXPECT_NE(listener.local_address().port, 0);
  EXPECT_EQ(listener.local_address().ip.to_string(), "127.0.0.1");

  Sender sender(listener.local_address().port);
  Message message = Message("/zelmor/x").arg(0.5f).arg("hi");
  sender.send(message);
  auto inbound = listener.recv_timeout(5s);
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->packet, Packet(message));
  EXPECT_EQ(inbound->from.port, sender.port());
  EXPECT_EQ(inbound->from.to_string(), "127.0.0.1:" + std::to_string(sender.port()));
  EXPECT_EQ(listener.dropped(), 0u);
  EXPECT_FALSE(listener.recv_timeout(1ms));
}

TEST(Listener, CountsWhatDoesNotParse) {
  Listener listener = bind_loopback();
  Sender sender(listener.local_address().port);
  sender.send(Bytes{'h', 'e', 'l', 'l', 'o'});
  sender.send(Bytes{'/', 'a', 0, 0, ',', 'i', 0, 0, 1});
  sender.send(Message("/after"));
  auto inbound = listener.recv_timeout(5s);
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->packet, Packet(Message("/after")));
  EXPECT_EQ(listener.dropped(), 2u);
}

// A burst is read in batches: each packet arrives once, in the order sent,
// and a datagram that does not parse is counted without losing the ones
// beside it in its batch.
TEST(Listener, ABurstArrivesInOrderWithWhatDoesNotParseCounted) {
  Listener listener = bind_loopback();
  Sender sender(listener.local_address().port);
  constexpr int kBurst = 100;
  for (int i = 0; i < kBurst; ++i) {
    if (i % 10 == 9)
      sender.send(Bytes{'n', 'o', 'p', 'e'});
    else
      sender.send(Message("/n").arg(i));
  }
  for (int i = 0; i < kBurst; ++i) {
    if (i % 10 == 9) continue;
    auto inbound = listener.recv_timeout(5s);
    ASSERT_TRUE(inbound) << i;
    ASSERT_EQ(inbound->packet, Packet(Message("/n").arg(i)));
    EXPECT_EQ(inbound->from.port, sender.port());
  }
  EXPECT_FALSE(listener.recv_timeout(20ms));
  EXPECT_EQ(listener.dropped(), 10u);
}

TEST(Listener, FullQueueDropsTheNewestAndKeepsOrder) {
  Listener listener = bind_loopback();
  Sender sender(listener.local_address().port);
  const int total = static_cast<int>(Listener::queue_capacity) + 6;
  for (int i = 0; i < total; ++i) {
    sender.send(Message("/n").arg(i));
    // Small bursts, so the kernel's socket buffer never overflows first.
    if (i % 32 == 31) std::this_thread::sleep_for(5ms);
  }
  wait_for_dropped(listener, 6);
  EXPECT_EQ(listener.dropped(), 6u);
  for (int i = 0; i < static_cast<int>(Listener::queue_capacity); ++i) {
    auto inbound = listener.recv_timeout(1s);
    ASSERT_TRUE(inbound) << i;
    ASSERT_EQ(inbound->packet, Packet(Message("/n").arg(i)));
  }
  EXPECT_FALSE(listener.recv_timeout(1ms));
}

TEST(Listener, PortInUseIsRefused) {
  Listener first = bind_loopback();
  auto second = Listener::bind("127.0.0.1", first.local_address().port);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), std::string(std::strerror(EADDRINUSE)));
}

TEST(Listener, UnresolvableHostIsRefused) {
  EXPECT_FALSE(Listener::bind("not an address", 0));
}

// The receive thread's kernel id, found by its (cut) name.
pid_t find_thread(const std::string& kernel_name) {
  DIR* dir = ::opendir("/proc/self/task");
  pid_t found = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == kernel_name) found = std::atoi(entry->d_name);
  }
  ::closedir(dir);
  return found;
}

TEST(Listener, InterruptedReadKeepsListening) {
  struct sigaction action {};
  action.sa_handler = [](int) {};
  action.sa_flags = 0;  // no SA_RESTART: the read returns EINTR
  struct sigaction previous {};
  ::sigaction(SIGUSR1, &action, &previous);

  Listener listener = bind_loopback();
  // The thread names itself as it starts.
  pid_t thread = 0;
  for (int i = 0; i < 500 && thread == 0; ++i) {
    thread = find_thread("ovanti-osc list");
    if (thread == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(thread, 0);
  for (int i = 0; i < 5; ++i) {
    ::syscall(SYS_tgkill, ::getpid(), thread, SIGUSR1);
    std::this_thread::sleep_for(2ms);
  }
  Sender sender(listener.local_address().port);
  sender.send(Message("/still/here"));
  auto inbound = listener.recv_timeout(5s);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(inbound);
  EXPECT_EQ(inbound->packet, Packet(Message("/still/here")));
}

TEST(Listener, MovedListenerKeepsReceiving) {
  Listener first = bind_loopback();
  Listener moved = std::move(first);
  Sender sender(moved.local_address().port);
  sender.send(Message("/m"));
  ASSERT_TRUE(moved.recv_timeout(5s));
}

}  // namespace
