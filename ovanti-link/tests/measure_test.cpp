#include "ovanti-link/measure.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "ovanti-link/net.hpp"

namespace ovanti_link::measure {
namespace {

using wire::Bytes;
using wire::NodeId;

NodeId id(char c) {
  NodeId n;
  n.bytes.fill(static_cast<std::uint8_t>(c));
  return n;
}

TEST(Measure, PingPongAndSample) {
  const Bytes p = ping(1000);
  EXPECT_EQ(p.size(), 25u);
  auto answer = pong(p, id('S'), 5000);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size(), 57u);
  EXPECT_EQ(sample(*answer, id('S'), 1000, 1100), 5000 - 1050);
  EXPECT_EQ(sample(*answer, id('S'), 1000, 1000 + 50'000), 5000 - 26000);
  EXPECT_EQ(sample(*answer, id('S'), 1000, 1000 + 50'001), std::nullopt);
  EXPECT_EQ(sample(*answer, id('S'), 1000, 999), std::nullopt);  // negative round trip
  EXPECT_EQ(sample(*answer, id('T'), 1000, 1100), std::nullopt);  // the member moved on
  EXPECT_EQ(sample(p, id('S'), 1000, 1100), std::nullopt);        // a ping is no answer
  EXPECT_EQ(pong(*answer, id('S'), 1), std::nullopt);             // a pong gets none

  // Unknown entries of a ping come back after the session time, byte for byte.
  Bytes odd = wire::measurement(kPing, {wire::entry::Unknown{wire::key("abcd"), {7, 8, 9}}, wire::entry::PingTime{4}});
  auto echoed = pong(odd, id('S'), 9);
  ASSERT_TRUE(echoed.has_value());
  const Bytes tail(odd.begin() + wire::kMeasurementHeader, odd.end());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), echoed->end() - static_cast<std::ptrdiff_t>(tail.size())));

  // A pong without session time gives nothing.
  const Bytes bare = wire::measurement(kPong, {wire::entry::Session{id('S')}, wire::entry::PingTime{1000}});
  EXPECT_EQ(sample(bare, id('S'), 1000, 1100), std::nullopt);
  Bytes too_long = *answer;
  too_long.resize(513, 0);
  EXPECT_EQ(pong(too_long, id('S'), 1), std::nullopt);
}

TEST(Measure, Median) {
  EXPECT_EQ(median({10, 30, 20, 40}), 25);
  EXPECT_EQ(median({-3, -2}), -2);
  EXPECT_EQ(median({5, 1, 3}), 3);
  EXPECT_EQ(median({}), std::nullopt);
}

// A responder on 127.0.0.1 that answers the pings `answer` picks, each
// answer preceded by whatever `before` returns.
class FakeMember {
 public:
  FakeMember(std::function<bool(int)> answer, std::function<std::optional<Bytes>(int)> before = {})
      : answer_(std::move(answer)), before_(std::move(before)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    timeval tv{0, 100'000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeMember() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  wire::Endpoint4 endpoint() const { return {{127, 0, 0, 1}, port_}; }

 private:
  void run() {
    std::uint8_t buf[512];
    for (int k = 0; !stop_;) {
      sockaddr_in from{};
      socklen_t n = sizeof from;
      const ssize_t got = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
      if (got < 0) continue;
      const int index = k++;
      if (before_) {
        if (auto extra = before_(index))
          ::sendto(fd_, extra->data(), extra->size(), 0, reinterpret_cast<sockaddr*>(&from), n);
      }
      if (!answer_(index)) continue;
      auto reply = pong(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(got)), id('S'), 1'000'000'000);
      ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), n);
    }
  }

  std::function<bool(int)> answer_;
  std::function<std::optional<Bytes>(int)> before_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::optional<std::int64_t> burst_against(const FakeMember& member, const clock::HostClock& c) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  auto result = net::burst(fd, member.endpoint(), id('S'), c);
  ::close(fd);
  return result;
}

TEST(Burst, NeedsFiveAnsweredPings) {
  const clock::HostClock c;
  {
    // A loaded machine may hold one of the five answers past the 50 ms a
    // round waits, and then four are left: such a stall does not repeat
    // three times running, a burst that counts wrong does.
    std::optional<std::int64_t> offset;
    for (int attempt = 0; attempt < 3 && !offset; ++attempt) {
      FakeMember five([](int k) { return k < 5; });
      offset = burst_against(five, c);
    }
    ASSERT_TRUE(offset.has_value());
    // Session time 1e9 µs against a clock that started just now.
    EXPECT_NEAR(static_cast<double>(*offset), 1e9 - static_cast<double>(c.now()), 2e6);
  }
  FakeMember four([](int k) { return k < 4; });
  EXPECT_EQ(burst_against(four, c), std::nullopt);
}

TEST(Burst, SkipsTheLateAnswerOfAnEarlierPing) {
  const clock::HostClock c;
  // Before every answer comes a stale pong of a ping long gone, with a
  // session time that would spoil the median if it were taken.
  FakeMember member([](int) { return true; },
                    [](int) -> std::optional<Bytes> {
                      return wire::measurement(kPong, {wire::entry::Session{id('S')}, wire::entry::SessionTime{-7},
                                                       wire::entry::PingTime{-123}});
                    });
  auto offset = burst_against(member, c);
  ASSERT_TRUE(offset.has_value());
  EXPECT_GT(*offset, 0);
}

}  // namespace
}  // namespace ovanti_link::measure
