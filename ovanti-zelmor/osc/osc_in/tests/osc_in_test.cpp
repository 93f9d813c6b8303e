#include "ovanti-zelmor/osc/osc_in/osc_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "tests/support/udp.hpp"

namespace zelmor::osc_in {
namespace {

using namespace std::chrono_literals;
using ovanti_osc::types::Bundle;
using ovanti_osc::types::Bytes;
using ovanti_osc::types::Message;
using ovanti_osc::types::Packet;

Bytes bytes_of(const Message& m) {
  return *m.encode();
}

Bytes bundle_of(const std::vector<Message>& messages) {
  Bytes out{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (const Message& m : messages) {
    Bytes b = bytes_of(m);
    std::uint32_t n = htonl(static_cast<std::uint32_t>(b.size()));
    auto* p = reinterpret_cast<std::uint8_t*>(&n);
    out.insert(out.end(), p, p + 4);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Sends from an unbound socket; `bind_free` when the test needs its port.
struct Udp : zelmor_testing::LoopbackUdp {
  Udp() : LoopbackUdp(Bound::no) {}
  std::uint16_t bind_any() { return bind_free(); }
};

template <typename T>
std::optional<T> wait_for(ovanti_rt::Receiver<T>& rx, std::chrono::milliseconds limit = 2000ms) {
  auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (auto item = rx.try_recv()) return item;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

// A free loopback UDP port, released again.
std::uint16_t free_port() {
  Udp probe;
  return probe.bind_any();
}

struct PortsTest : ::testing::Test {
  std::shared_ptr<ovanti_rt::Parker> wake = std::make_shared<ovanti_rt::Parker>();
  std::pair<ovanti_rt::Sender<Inbound>, ovanti_rt::Receiver<Inbound>> inbound =
      ovanti_rt::locked_queue<Inbound>(queue_capacity, wake);
  std::pair<ovanti_rt::Sender<Tagged>, ovanti_rt::Receiver<Tagged>> tagged =
      ovanti_rt::locked_queue<Tagged>(queue_capacity, wake);
  std::shared_ptr<Health> health = std::make_shared<Health>();
  Ports::Options options{"127.0.0.1", 20ms, nullptr};

  std::shared_ptr<Ports> opened;

  std::pair<std::shared_ptr<Ports>, SockAddr> open(std::uint16_t port = 0) {
    auto made = Ports::open(port, inbound.first, tagged.first, health, options);
    opened = made.first;
    return made;
  }
  // The shared port's next packet, taken as the router takes it.
  std::optional<Inbound> next(std::chrono::milliseconds limit = 2000ms) {
    auto got = wait_for(inbound.second, limit);
    if (got) opened->backlog()->taken();
    return got;
  }
};

TEST_F(PortsTest, SharedPortHandsWholePacketsAndCountsWhatDoesNotParse) {
  auto [ports, addr] = open();
  ASSERT_NE(addr.port, 0);
  Udp peer;
  std::uint16_t peer_port = peer.bind_any();
  Message a("/a", {1}), b("/b", {"x"});
  peer.send(addr.port, bundle_of({a, b}));
  auto got = next();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->packet, (Packet(Bundle{1, {Packet(a), Packet(b)}})));
  EXPECT_EQ(got->from.port, peer_port);

  peer.send(addr.port, Bytes{'n', 'o', 'p', 'e'});
  auto until = Clock::now() + 2s;
  while (ports->drops()->malformed.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ports->drops()->malformed.load(), 1u);
  EXPECT_EQ(ports->drops()->overflow.load(), 0u);
}

TEST_F(PortsTest, OwnPortTagsEachMessageWithOneStampAndItsKey) {
  auto [ports, addr] = open();
  std::uint16_t own = free_port();
  ports->follow({{own, 77}}, Clock::now());
  ASSERT_TRUE(ports->listening(own));
  Udp peer;
  peer.send(own, bundle_of({Message("/1"), Message("/2"), Message("/3")}));
  std::vector<Tagged> got;
  while (got.size() < 3) {
    auto t = wait_for(tagged.second);
    ASSERT_TRUE(t);
    got.push_back(*t);
  }
  EXPECT_EQ(got[0].message.address, "/1");
  EXPECT_EQ(got[2].message.address, "/3");
  for (const Tagged& t : got) {
    EXPECT_EQ(t.key, 77u);
    EXPECT_EQ(t.at, got[0].at);
    ASSERT_TRUE(t.from);
  }
}

TEST_F(PortsTest, AFullInputQueueCountsOneOverflowPerDatagramNotAMalformedOne) {
  auto small = ovanti_rt::locked_queue<Tagged>(2, wake);
  auto [ports, addr] = Ports::open(0, inbound.first, small.first, health, options);
  std::uint16_t own = free_port();
  ports->follow({{own, 1}}, Clock::now());
  Udp peer;
  peer.send(own, bundle_of({Message("/1"), Message("/2"), Message("/3")}));
  auto until = Clock::now() + 2s;
  while (ports->drops()->overflow.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ports->drops()->overflow.load(), 1u);
  EXPECT_EQ(ports->drops()->malformed.load(), 0u);
  EXPECT_EQ(small.second.try_recv()->message.address, "/1");
  EXPECT_EQ(small.second.try_recv()->message.address, "/2");
  EXPECT_FALSE(small.second.try_recv());
}

// A burst is read as it waits, several datagrams at a time: the router gets
// every good one in the order sent, the bad ones among them only counted.
TEST_F(PortsTest, ABurstReachesTheRouterInOrderPastTheDatagramsThatDoNotParse) {
  auto [ports, addr] = open();
  Udp peer;
  constexpr int burst = 300;
  for (int i = 0; i < burst; ++i) {
    if (i % 10 == 5)
      peer.send(addr.port, Bytes{'n', 'o', 'p', 'e'});
    else
      peer.send(addr.port, bytes_of(Message("/n", {i})));
  }
  std::vector<int> got;
  while (got.size() < burst - burst / 10) {
    auto in = next();
    ASSERT_TRUE(in) << got.size() << " arrived";
    ASSERT_TRUE(in->packet.message());
    got.push_back(std::get<std::int32_t>(in->packet.message()->args.at(0)));
  }
  std::vector<int> sent;
  for (int i = 0; i < burst; ++i)
    if (i % 10 != 5) sent.push_back(i);
  EXPECT_EQ(got, sent);
  EXPECT_EQ(ports->drops()->malformed.load(), burst / 10u);
  EXPECT_EQ(ports->drops()->overflow.load(), 0u);
  EXPECT_EQ(ports->drops()->kernel.load(), 0u);
}

// Datagrams that find an input's queue full count once each, however many
// messages they carry and however they were read; a bad one among them is
// counted as malformed, and the queue takes messages again once emptied.
TEST_F(PortsTest, DatagramsPastAFullInputQueueCountOnceEachInOrder) {
  struct Case {
    std::size_t capacity;
    std::uint64_t overflow;
  };
  // Datagrams: (/1 /2) bad (/3 /4 /5) (/6 /7) (/8).
  for (const Case& c : {Case{5, 2}, Case{4, 3}, Case{2, 3}}) {
    SCOPED_TRACE(c.capacity);
    auto small = ovanti_rt::locked_queue<Tagged>(c.capacity, wake);
    auto [ports, addr] = Ports::open(0, inbound.first, small.first, health, options);
    const std::uint16_t own = free_port();
    ports->follow({{own, 9}}, Clock::now());
    ASSERT_TRUE(ports->listening(own));
    Udp peer;
    peer.send(own, bundle_of({Message("/1"), Message("/2")}));
    peer.send(own, Bytes{'n', 'o', 'p', 'e'});
    peer.send(own, bundle_of({Message("/3"), Message("/4"), Message("/5")}));
    peer.send(own, bundle_of({Message("/6"), Message("/7")}));
    peer.send(own, bytes_of(Message("/8")));
    const Drops& drops = *ports->drops();
    const auto until = Clock::now() + 2s;
    while (drops.overflow.load() + drops.malformed.load() < c.overflow + 1 && Clock::now() < until)
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(drops.overflow.load(), c.overflow);
    EXPECT_EQ(drops.malformed.load(), 1u);
    for (std::size_t i = 1; i <= c.capacity; ++i)
      EXPECT_EQ(small.second.try_recv()->message.address, "/" + std::to_string(i));
    EXPECT_FALSE(small.second.try_recv());
    peer.send(own, bytes_of(Message("/9")));
    auto again = wait_for(small.second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message.address, "/9");
    EXPECT_EQ(again->key, 9u);
  }
}

TEST_F(PortsTest, DatagramsTheSystemDroppedAreCountedSoEveryDatagramIsAccountedFor) {
  // A receive buffer at the system's minimum holds about one datagram: a
  // burst overruns it while the receive thread wakes.
  options.receive_buffer = 1;
  auto [ports, addr] = open();
  Udp peer;
  const std::string payload(900, 'x');
  const Bytes datagram = bytes_of(Message("/burst", {std::string_view(payload)}));
  constexpr std::uint64_t burst = 2000;
  const Drops& drops = *ports->drops();
  std::uint64_t sent = 0, delivered = 0, lasts = 0;
  // A burst that happened to be read in time drops nothing: another one.
  for (int round = 0; round < 5 && drops.kernel.load() == 0; ++round) {
    for (std::uint64_t i = 0; i < burst; ++i) peer.send(addr.port, datagram);
    sent += burst;
    // The system's count rides on the next datagram read: a last one, sent
    // again until one gets through, closes the burst.
    bool closed = false;
    for (int tries = 0; !closed && tries < 20; ++tries) {
      peer.send(addr.port, bytes_of(Message("/last")));
      ++lasts;
      while (auto got = next(500ms)) {
        if (got->packet == Packet(Message("/last"))) {
          closed = true;
          --lasts;
          break;
        }
        ++delivered;
      }
    }
    ASSERT_TRUE(closed);
  }
  // Every datagram of the bursts was read or counted; a last one that was
  // not read may have been dropped too.
  const std::uint64_t accounted = delivered + drops.kernel.load() + drops.overflow.load();
  EXPECT_GE(accounted, sent);
  EXPECT_LE(accounted, sent + lasts);
  EXPECT_EQ(drops.malformed.load(), 0u);
}

TEST_F(PortsTest, APortInUseWaitsOnTheBoardAndListensOnceFreed) {
  auto blocker = std::make_unique<Udp>();
  std::uint16_t taken = blocker->bind_any();
  auto [ports, addr] = open(taken);
  EXPECT_EQ(addr.port, taken);
  EXPECT_FALSE(ports->listening(taken));
  auto note = health->of(taken);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text,
            fmt::format("cannot listen on :{}: another app is using the port; trying again", taken));

  blocker.reset();
  auto now = Clock::now();
  ports->retry(now);  // the first retry is a second away
  EXPECT_FALSE(ports->listening(taken));
  ports->retry(now + 1s);
  EXPECT_TRUE(ports->listening(taken));
  EXPECT_FALSE(health->of(taken));
}

TEST_F(PortsTest, APortLetGoAndWantedAgainWaitsForItsOldThreadInsteadOfFailing) {
  auto [ports, addr] = open();
  std::uint16_t own = free_port();
  ports->follow({{own, 1}}, Clock::now());
  ASSERT_TRUE(ports->listening(own));
  ports->follow({}, Clock::now());
  ports->follow({{own, 2}}, Clock::now());
  EXPECT_FALSE(health->of(own)) << health->of(own)->text;
  auto until = Clock::now() + 2s;
  while (!ports->listening(own) && Clock::now() < until) {
    std::this_thread::sleep_for(5ms);
    ports->retry(Clock::now());
  }
  EXPECT_TRUE(ports->listening(own));
  EXPECT_FALSE(health->of(own));
}

// With a starter (the hub's main loop), `follow` and `retry` start no
// thread: they hand one job over, which starts what is due where it runs.
TEST_F(PortsTest, FollowAndRetryHandTheStartsToTheStarter) {
  std::vector<std::function<void()>> jobs;
  options.starter = [&jobs](std::function<void()> job) { jobs.push_back(std::move(job)); };
  auto blocker = std::make_unique<Udp>();
  const std::uint16_t taken = blocker->bind_any();
  auto [ports, addr] = open();
  ASSERT_TRUE(ports->listening(addr.port));
  const std::uint16_t own = free_port();
  const auto now = Clock::now();
  EXPECT_TRUE(ports->follow({{own, 3}, {taken, 4}}, now));
  EXPECT_FALSE(ports->listening(own));
  ASSERT_EQ(jobs.size(), 1u);
  // While that job waits, nothing more is handed over.
  EXPECT_TRUE(ports->retry(now + 5s));
  EXPECT_EQ(jobs.size(), 1u);
  std::thread(std::exchange(jobs, {})[0]).join();
  EXPECT_TRUE(ports->listening(own));
  EXPECT_FALSE(ports->listening(taken));
  ASSERT_TRUE(health->of(taken));

  // The port in use is retried through the starter once its back-off allows.
  blocker.reset();
  EXPECT_TRUE(ports->retry(now));
  EXPECT_TRUE(jobs.empty());
  EXPECT_TRUE(ports->retry(Clock::now() + 2s));
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_FALSE(ports->listening(taken));
  std::exchange(jobs, {})[0]();
  EXPECT_TRUE(ports->listening(taken));

  // A job that runs after the ports are gone does nothing.
  EXPECT_TRUE(ports->follow({}, Clock::now()));
  EXPECT_TRUE(ports->follow({{own, 5}}, Clock::now()));
  ASSERT_EQ(jobs.size(), 1u);
  ports.reset();
  jobs[0]();
}

TEST_F(PortsTest, AnOwnPortEqualToTheSharedPortGetsNoSecondSocket) {
  auto [ports, addr] = open();
  ports->follow({{addr.port, 5}}, Clock::now());
  EXPECT_TRUE(ports->listening(addr.port));
  EXPECT_FALSE(health->of(addr.port));
  Udp peer;
  peer.send(addr.port, bytes_of(Message("/x")));
  EXPECT_TRUE(next());
}

// One sender of great bundles holds its share of the shared port's queue,
// another sender keeps its room, and the queue's whole bound holds for many.
TEST(Backlog, ASenderHoldsItsShareAndTheQueueItsBound) {
  Backlog backlog(4);
  const SockAddr flood{*ovanti_platform::host::IpAddr::parse("10.0.0.66"), 50000};
  const SockAddr other{*ovanti_platform::host::IpAddr::parse("10.0.0.7"), 50000};
  const Weight bundle{3000, 60'000}, small{1, 32};
  // A bundle past its share still goes in when its sender holds nothing.
  EXPECT_TRUE(backlog.may_read(flood));
  EXPECT_TRUE(backlog.admit(flood, bundle));
  EXPECT_FALSE(backlog.may_read(flood));
  EXPECT_FALSE(backlog.admit(flood, small));
  EXPECT_TRUE(backlog.may_read(other));
  EXPECT_TRUE(backlog.admit(other, small));
  EXPECT_EQ(backlog.held_by(other).messages, 1u);
  // Taken by the router: the flood's bundle left first.
  backlog.taken();
  EXPECT_EQ(backlog.held_by(flood).messages, 0u);
  EXPECT_EQ(backlog.held().messages, 1u);
  EXPECT_TRUE(backlog.admit(flood, bundle));
  // A packet admitted that did not fit the queue is let go again.
  backlog.unsent(1);
  EXPECT_EQ(backlog.held().messages, 1u);

  // Many senders of bundles: the queue holds its bound and no more.
  Backlog many(64);
  std::size_t admitted = 0;
  for (std::uint16_t port = 1; port <= 20; ++port)
    if (many.admit(SockAddr{flood.ip, port}, bundle)) ++admitted;
  EXPECT_EQ(admitted, queue_bound.messages / bundle.messages);
  EXPECT_LE(many.held().messages, queue_bound.messages);
  EXPECT_TRUE(many.admit(other, small));
  // Every slot of the queue counts too.
  Backlog slots(2);
  EXPECT_TRUE(slots.admit(flood, small));
  EXPECT_TRUE(slots.admit(other, small));
  EXPECT_FALSE(slots.may_read(SockAddr{other.ip, 1}));
}

// A sender flooding the shared port with bundles is refused past its share
// before its datagrams are read; another sender's message gets through.
TEST_F(PortsTest, AFloodOfBundlesLeavesRoomForAnotherSender) {
  auto [ports, addr] = open();
  Udp flood, other;
  std::vector<Message> many;
  for (int i = 0; i < 1500; ++i) many.push_back(Message("/f", {i}));
  const Bytes bundle = bundle_of(many);
  for (int i = 0; i < 50; ++i) flood.send(addr.port, bundle);
  other.send(addr.port, bytes_of(Message("/other")));
  std::size_t bundles = 0;
  bool heard_other = false;
  while (!heard_other) {
    auto got = wait_for(inbound.second);
    ASSERT_TRUE(got) << bundles << " bundles arrived";
    if (got->packet.bundle()) ++bundles;
    heard_other = got->packet == Packet(Message("/other"));
    // Nothing taken is counted taken yet: the queue holds the flood's share.
    EXPECT_LE(bundles, 1u);
  }
  // Every other bundle was refused, unread, or dropped by the system first.
  const Drops& drops = *ports->drops();
  auto until = Clock::now() + 2s;
  while (drops.overflow.load() + drops.kernel.load() < 49 && Clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(drops.overflow.load() + drops.kernel.load(), 49u);
  EXPECT_EQ(drops.malformed.load(), 0u);
}

TEST(CannotListen, NamesTheReasonInTheHubsWords) {
  EXPECT_EQ(cannot_listen(9000, EACCES), "cannot listen on :9000: not allowed; trying again");
  EXPECT_EQ(cannot_listen(9000, EADDRINUSE),
            "cannot listen on :9000: another app is using the port; trying again");
}

}  // namespace
}  // namespace zelmor::osc_in
