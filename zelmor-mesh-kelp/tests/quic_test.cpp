// Endpoints of the QUIC platform on loopback inside the test's own network
// namespace: keys proven both ways, streams under flow control, datagrams,
// closing, and the run time's blocking bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>

#include <boost/asio/post.hpp>

#include "tests/support/thread_names.hpp"
#include "tests/support/udp.hpp"
#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh-kelp/quic_state.hpp"
#include "zelmor-mesh-kelp/real.hpp"
#include "zelmor-mesh-kelp/tests/udp_blocked.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using quic::Failure;
using zelmor_mesh::HubKey;
using zelmor_mesh::MeshError;
using Kind = Failure::Kind;
using zelmor_testing::threads_named;

quic::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

struct Hub {
  HubKey key = HubKey::generate();
  std::shared_ptr<real::Rt> rt;
  std::shared_ptr<quic::Endpoint> endpoint;

  explicit Hub(std::optional<quic::SocketAddr> listen = quic::SocketAddr::v4(127, 0, 0, 1, 0)) {
    auto made = real::Rt::make();
    EXPECT_TRUE(made);
    rt = *made;
    auto bound = quic::Endpoint::bind(rt, key, listen);
    EXPECT_TRUE(bound) << bound.error().text;
    endpoint = *bound;
  }
  std::vector<quic::SocketAddr> addrs() const { return endpoint->local_addrs(); }
};

// A dialled connection and the one the far side accepted.
struct Pair {
  std::shared_ptr<quic::Connection> near;
  std::shared_ptr<quic::Connection> far;
};

// UDP datagrams this network namespace has sent.
std::uint64_t udp_sent() {
  std::ifstream snmp("/proc/net/snmp");
  std::string line;
  std::vector<std::string> names;
  while (std::getline(snmp, line)) {
    if (!line.starts_with("Udp: ")) continue;
    std::istringstream fields(line.substr(5));
    std::vector<std::string> row{std::istream_iterator<std::string>(fields), {}};
    if (names.empty()) {
      names = row;
      continue;
    }
    const auto at = std::find(names.begin(), names.end(), "OutDatagrams") - names.begin();
    return static_cast<std::size_t>(at) < row.size() ? std::stoull(row[static_cast<std::size_t>(at)]) : 0;
  }
  return 0;
}

Pair linked(Hub& a, Hub& b) {
  auto near = a.endpoint->connect(b.key.id(), b.addrs(), in(3000ms));
  EXPECT_TRUE(near) << near.error().text;
  auto far = b.endpoint->accept(in(3000ms));
  EXPECT_TRUE(far && *far);
  if (!near || !far || !*far) return {};
  return {*near, **far};
}

TEST(QuicPlatform, EachEndSeesTheOthersKeyAndAWrongKeyIsRefusedWhileAcceptingGoesOn) {
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near && pair.far);
  EXPECT_EQ(pair.near->remote_key(), b.key.id());
  EXPECT_EQ(pair.far->remote_key(), a.key.id());
  EXPECT_EQ(pair.near->path().remote, b.addrs()[0]);
  EXPECT_FALSE(pair.near->path().relay);

  const auto other = HubKey::generate().id();
  auto wrong = a.endpoint->connect(other, b.addrs(), in(3000ms));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, Kind::Authentication) << wrong.error().text;
  EXPECT_EQ(real::refused(other, wrong.error()), MeshError::forged(other.segment()));
  // The far side saw one failed handshake, and still accepts.
  auto failed = b.endpoint->accept(in(3000ms));
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
  EXPECT_TRUE(linked(a, b).near);
}

TEST(QuicPlatform, SixtyFourUnclaimedConnectionsWaitAndTheNextIsClosed) {
  Hub a, b;
  std::vector<std::shared_ptr<quic::Connection>> dialled;
  for (int i = 0; i < 65; ++i) {
    auto conn = a.endpoint->connect(b.key.id(), b.addrs(), in(3000ms));
    ASSERT_TRUE(conn) << conn.error().text;
    dialled.push_back(*conn);
  }
  // Which one the far side finishes last is the network's choice.
  auto closed_now = [&] {
    return std::count_if(dialled.begin(), dialled.end(), [](auto& conn) { return conn->closed(in(0ms)).has_value(); });
  };
  for (int i = 0; i < 500 && closed_now() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_now(), 1);
  for (int i = 0; i < 64; ++i) {
    auto waiting = b.endpoint->accept(in(100ms));
    ASSERT_TRUE(waiting && *waiting) << i;
  }
  auto extra = b.endpoint->accept(in(10ms));
  EXPECT_FALSE(extra);
  if (extra && !*extra) ADD_FAILURE() << extra->error().text;
}

TEST(QuicPlatform, AnIncomingHandshakeLeftHalfWayFailsAfterFiveSeconds) {
  Hub a, b;
  // A socket that takes the first packet of a dial to it and plays it to B,
  // which then answers a caller that never goes on.
  const zelmor_testing::LoopbackUdp trap;
  const std::vector<quic::SocketAddr> trapped{quic::SocketAddr::v4(127, 0, 0, 1, trap.port)};
  EXPECT_FALSE(a.endpoint->connect(b.key.id(), trapped, in(20ms)));
  const auto packet = trap.recv(1000ms);
  ASSERT_TRUE(packet);
  const auto began = std::chrono::steady_clock::now();
  trap.send(b.addrs()[0].port, *packet);
  // The wait is long and its bound loose: on two busy cores the failure came
  // 8.4 s on. Ending well before the wait does, it is the handshake's own.
  auto failed = b.endpoint->accept(in(30000ms));
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(failed);
  EXPECT_FALSE(*failed);
  EXPECT_GT(took, 4500ms);
  EXPECT_LT(took, 20s);
}

TEST(QuicPlatform, FailuresToDialAreToldApartByKind) {
  const auto peer = HubKey::generate().id();
  struct Case {
    Failure failure;
    MeshError expected;
  };
  const Case cases[] = {
      {Failure::of(Kind::Authentication, "x"), MeshError::forged(peer.segment())},
      {Failure::of(Kind::Tls, "the peer ended the handshake: x"), MeshError::forged(peer.segment())},
      {Failure::of(Kind::TimedOut, "timed out"), MeshError::unreachable(peer.segment(), "timed out")},
      {Failure::of(Kind::Io, "binding: no"), MeshError::unreachable(peer.segment(), "binding: no")},
  };
  for (const auto& c : cases) EXPECT_EQ(real::refused(peer, c.failure), c.expected) << c.failure.text;
  EXPECT_EQ(real::io(Failure::of(Kind::Stream, "the stream ended early")),
            MeshError::io("the stream ended early"));

  // Nobody at the address: the dial runs out of time.
  Hub a;
  const auto nobody = quic::SocketAddr::v4(127, 0, 0, 1, 9);
  auto dial = a.endpoint->connect(peer, std::span(&nobody, 1), in(300ms));
  ASSERT_FALSE(dial);
  EXPECT_EQ(dial.error().kind, Kind::TimedOut);
}

TEST(QuicPlatform, ADialReachesAHubThatStartsWhileItWaits) {
  // A port where nothing listens until the hub dialled starts, 5 s into
  // the dial (a hub killed and started again): its handshake answers well
  // before the dial's own resends, spaced out to seconds by then, come.
  std::uint16_t port = 0;
  {
    Hub first;
    port = first.addrs().at(0).port;
  }
  Hub a;
  const HubKey late_key = HubKey::generate();
  const auto at = quic::SocketAddr::v4(127, 0, 0, 1, port);
  auto dial = std::async(std::launch::async,
                         [&] { return a.endpoint->connect(late_key.id(), std::span(&at, 1), in(10000ms)); });
  std::this_thread::sleep_for(5000ms);
  auto rt = real::Rt::make();
  ASSERT_TRUE(rt);
  auto late = quic::Endpoint::bind(*rt, late_key, at);
  ASSERT_TRUE(late) << late.error().text;
  const auto started = std::chrono::steady_clock::now();
  auto near = dial.get();
  ASSERT_TRUE(near) << near.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ((*near)->remote_key(), late_key.id());
  auto far = (*late)->accept(in(3000ms));
  EXPECT_TRUE(far && *far);
}

TEST(QuicPlatform, AStreamEchoesAMebibyteAndAStalledReaderStallsItsWriter) {
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  auto out = pair.near->open_bi();
  ASSERT_TRUE(out);
  std::vector<std::uint8_t> sent(1 << 20);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  ASSERT_TRUE(out->write_all(sent));
  auto in_far = pair.far->accept_bi(in(3000ms));
  ASSERT_TRUE(in_far) << in_far.error().text;
  std::vector<std::uint8_t> got(sent.size());
  ASSERT_TRUE(in_far->read_exact(got));
  ASSERT_TRUE(in_far->write_all(got));
  std::vector<std::uint8_t> back(sent.size());
  ASSERT_TRUE(out->read_exact(back));
  EXPECT_EQ(back, sent);

  // Nobody reads the far end: the writer stops within its window and
  // buffer, and goes on once the reader does.
  std::atomic<std::size_t> written{0};
  const std::size_t total = 32 << 20;
  std::thread writer([&] {
    std::vector<std::uint8_t> chunk(64 << 10, 0x5a);
    while (written < total) {
      if (!out->write_all(chunk)) return;
      written += chunk.size();
    }
  });
  std::this_thread::sleep_for(500ms);
  const std::size_t stalled = written;
  EXPECT_LT(stalled, std::size_t{16} << 20);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(written, stalled);
  std::vector<std::uint8_t> drain(total);
  ASSERT_TRUE(in_far->read_exact(drain));
  writer.join();
  EXPECT_EQ(written, total);

  // The end: a finished stream reads to its end, then fails a further read;
  // the writer learns the peer has it all.
  ASSERT_TRUE(out->finish());
  EXPECT_TRUE(out->stopped(in(3000ms)));
  std::uint8_t one;
  auto after = in_far->read_exact(std::span(&one, 1));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, Kind::Stream);
}

TEST(QuicPlatform, DatagramsOfElevenHundredAndOneBytesGoBothWaysAndLargerOnesAreRefused) {
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  std::vector<std::uint8_t> big(quic::kMaxDatagram, 0xab);
  std::vector<std::uint8_t> area(2000);
  for (auto [from, to] : {std::pair{pair.near, pair.far}, std::pair{pair.far, pair.near}}) {
    ASSERT_TRUE(from->send_datagram(big));
    auto got = to->recv_datagram(area, in(3000ms));
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, big.size());
    std::vector<std::uint8_t> over(quic::kMaxDatagram + 1);
    auto refused = from->send_datagram(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), quic::DatagramError::TooLarge);
  }
  // A datagram longer than the area is skipped for the next.
  ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(200, 1)));
  ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(50, 2)));
  std::vector<std::uint8_t> small(100);
  auto got = pair.far->recv_datagram(small, in(3000ms));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 50u);
  EXPECT_EQ(small[0], 2);
}

TEST(QuicPlatform, ADatagramIsAcknowledgedByTheNextPacketOfTheFarEndAndAloneWhenNoneGoes) {
  // Two ends trade datagrams as a mesh does, each taking them without
  // waiting: a datagram's acknowledgement rides on the answer, not in a
  // packet of its own, and the last one, with nothing to ride on, still
  // goes (else the far end would probe for it and send more).
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  std::this_thread::sleep_for(100ms);
  const auto take = [](quic::Connection& conn) {
    std::vector<std::uint8_t> area(2000);
    const auto until = std::chrono::steady_clock::now() + 3000ms;
    while (std::chrono::steady_clock::now() < until) {
      auto got = conn.recv_datagram(area, std::chrono::steady_clock::time_point::min());
      if (!got) return false;
      if (*got) return true;
      std::this_thread::yield();
    }
    return false;
  };
  constexpr int kRounds = 10;
  const std::uint64_t before = udp_sent();
  std::uint64_t answered = before;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(1101, 1)));
    ASSERT_TRUE(take(*pair.far));
    ASSERT_TRUE(pair.far->send_datagram(std::vector<std::uint8_t>(1101, 2)));
    ASSERT_TRUE(take(*pair.near));
    answered = udp_sent();
    if (round + 1 < kRounds) std::this_thread::sleep_for(40ms);
  }
  // Each round: the datagram, the answer with its acknowledgement, and the
  // answer's acknowledgement alone; a packet of its own for every
  // acknowledgement would make four. An acknowledgement alone waits for its
  // delay, which a loaded machine may stretch past the pause: then it rides
  // on the next round's datagram, one packet fewer. The last one has
  // nothing to ride on and still goes.
  const auto settled = std::chrono::steady_clock::now() + 3000ms;
  const auto last_went = [&] { return udp_sent() > answered || udp_sent() - before >= 3u * kRounds; };
  while (!last_went() && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(5ms);
  const std::uint64_t sent = udp_sent() - before;
  EXPECT_TRUE(last_went()) << sent;
  EXPECT_GE(sent, 2u * kRounds + 1);
  EXPECT_LT(sent, 7u * kRounds / 2);
}

TEST(QuicPlatform, ReceivedDatagramsWaitInTheConnectionsOwnBuffersAndAFullSetDropsTheNewest) {
  quic::DatagramRing ring;
  const std::vector<std::uint8_t> unit(quic::kMaxDatagram, 7);
  // Before the handshake made the buffers, nothing is kept.
  EXPECT_FALSE(ring.push(unit));
  ring.make();
  for (std::size_t k = 0; k < quic::kDatagramQueue; ++k)
    ASSERT_TRUE(ring.push(std::vector<std::uint8_t>(1 + k % 100, static_cast<std::uint8_t>(k)))) << k;
  EXPECT_FALSE(ring.push(unit));
  std::array<std::uint8_t, quic::kMaxDatagram> area{};
  // The oldest comes first; the buffer it frees takes the next datagram.
  EXPECT_EQ(ring.pop(area), 1u);
  EXPECT_EQ(area[0], 0);
  EXPECT_TRUE(ring.push(unit));
  EXPECT_FALSE(ring.push(unit));
  EXPECT_FALSE(ring.push(std::vector<std::uint8_t>(quic::kMaxDatagram + 1)));
  // One that does not fit the reader's area is dropped and frees its buffer.
  std::array<std::uint8_t, 1> tiny{};
  EXPECT_EQ(ring.pop(tiny), std::nullopt);
  std::size_t left = 0;
  std::optional<std::size_t> last;
  while (!ring.empty()) {
    last = ring.pop(area);
    ++left;
  }
  EXPECT_EQ(left, quic::kDatagramQueue - 1);
  EXPECT_EQ(last, quic::kMaxDatagram);
  EXPECT_TRUE(ring.push(unit));
}

TEST(QuicPlatform, ACloseCarriesItsCodeAndReasonAndEndsWhatWaits) {
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  auto stream = pair.near->open_bi();
  ASSERT_TRUE(stream);
  pair.far->close(0, "bye");
  auto seen = pair.near->closed(in(3000ms));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->kind, Kind::Closed);
  EXPECT_EQ(seen->code, 0u);
  EXPECT_EQ(seen->reason, "bye");
  EXPECT_EQ(pair.near->send_datagram(std::vector<std::uint8_t>(10)).error(), quic::DatagramError::ConnectionLost);
  std::uint8_t byte;
  EXPECT_EQ(stream->read_exact(std::span(&byte, 1)).error().reason, "bye");
  std::vector<std::uint8_t> area(10);
  EXPECT_FALSE(pair.near->recv_datagram(area, in(100ms)));

  // The endpoint's close reaches every peer, and it accepts no more.
  auto again = linked(a, b);
  ASSERT_TRUE(again.near);
  b.endpoint->close(7, "going", in(2000ms));
  auto told = again.near->closed(in(3000ms));
  ASSERT_TRUE(told);
  EXPECT_EQ(told->code, 7u);
  EXPECT_EQ(told->reason, "going");
  EXPECT_FALSE(b.endpoint->accept(in(100ms)));
  EXPECT_FALSE(a.endpoint->connect(b.key.id(), b.addrs(), in(300ms)));

  // Both ends closing at once trade their closes a few times, not for the
  // whole closing period. Each end closes on a thread of its own, a few
  // times over so that the two closes cross at least once: a handshake and
  // the closes take a dozen datagrams, answering every late close with
  // one's own took hundreds.
  Hub c, d;
  const auto before = udp_sent();
  constexpr int kTimes = 10;
  for (int i = 0; i < kTimes; ++i) {
    auto both = linked(c, d);
    ASSERT_TRUE(both.near);
    std::thread far([&] { both.far->close(0, ""); });
    both.near->close(0, "");
    far.join();
  }
  std::this_thread::sleep_for(300ms);
  const auto sent = udp_sent() - before;
  EXPECT_LT(sent, 40u * kTimes);
}

TEST(QuicPlatform, AReaderWaitingOnItsConnectionLeavesTheEndpointsOtherWorkServed) {
  // B holds two connections on one socket, and a thread of B waits to read
  // the first: it reads B's socket itself meanwhile.
  Hub a, b, c;
  auto first = linked(a, b);
  auto second = linked(c, b);
  ASSERT_TRUE(first.near && second.near);
  auto out = first.near->open_bi();
  ASSERT_TRUE(out && out->write_all(std::vector<std::uint8_t>{9}));
  auto in_far = first.far->accept_bi(in(3000ms));
  ASSERT_TRUE(in_far);
  std::uint8_t one;
  ASSERT_TRUE(in_far->read_exact(std::span(&one, 1)));
  std::promise<std::vector<std::uint8_t>> read;
  std::thread reader([&] {
    std::vector<std::uint8_t> four(4);
    read.set_value(in_far->read_exact(four) ? four : std::vector<std::uint8_t>{});
  });
  std::this_thread::sleep_for(50ms);

  // The other connection's datagrams and stream, and a new connection's
  // handshake, all go on while it waits.
  std::vector<std::uint8_t> area(2000);
  ASSERT_TRUE(second.near->send_datagram(std::vector<std::uint8_t>(1101, 4)));
  auto got = second.far->recv_datagram(area, in(3000ms));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 1101u);
  auto out2 = second.near->open_bi();
  ASSERT_TRUE(out2);
  std::vector<std::uint8_t> mebibyte(1 << 20, 6);
  ASSERT_TRUE(out2->write_all(mebibyte));
  auto in2 = second.far->accept_bi(in(3000ms));
  ASSERT_TRUE(in2);
  std::vector<std::uint8_t> whole(mebibyte.size());
  ASSERT_TRUE(in2->read_exact(whole));
  EXPECT_EQ(whole, mebibyte);
  Hub d;
  auto third = linked(d, b);
  EXPECT_TRUE(third.near && third.far);

  // Its own bytes end its wait.
  auto done = read.get_future();
  EXPECT_EQ(done.wait_for(0ms), std::future_status::timeout);
  ASSERT_TRUE(out->write_all(std::vector<std::uint8_t>{1, 2, 3, 4}));
  ASSERT_EQ(done.wait_for(3000ms), std::future_status::ready);
  EXPECT_EQ(done.get(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
  reader.join();

  // A reader that gets what it waited for and does not answer still has
  // it acknowledged: the writer learns the peer has it all.
  ASSERT_TRUE(out->write_all(std::vector<std::uint8_t>(100, 5)));
  ASSERT_TRUE(out->finish());
  std::vector<std::uint8_t> hundred(100);
  ASSERT_TRUE(in_far->read_exact(hundred));
  EXPECT_TRUE(out->stopped(in(1000ms)));

  // A close, by the peer or by this end from another thread, ends a wait
  // on the socket at once.
  auto out3 = third.near->open_bi();
  ASSERT_TRUE(out3 && out3->write_all(std::vector<std::uint8_t>{9}));
  auto in3 = third.far->accept_bi(in(3000ms));
  ASSERT_TRUE(in3 && in3->read_exact(std::span(&one, 1)));
  for (auto [stream, closer] : {std::pair{&*in2, second.near}, std::pair{&*in3, third.far}}) {
    std::promise<std::optional<Failure>> ended;
    std::thread waiter([&, stream = stream] {
      std::uint8_t byte;
      auto r = stream->read_exact(std::span(&byte, 1));
      ended.set_value(r ? std::nullopt : std::optional(r.error()));
    });
    std::this_thread::sleep_for(50ms);
    const auto start = std::chrono::steady_clock::now();
    closer->close(0, "bye");
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(3000ms), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    auto failure = f.get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, Kind::Closed);
    EXPECT_EQ(failure->reason, "bye");
    waiter.join();
  }
}

TEST(QuicPlatform, AWaitOnTheSocketEndsWhenTheSystemDropsWhatWouldWakeIt) {
  // A thread of B blocks reading B's socket for its stream; B's close from
  // another thread wakes it with an empty datagram to the socket. With
  // UDP refused or lost by the system, the wait still ends soon after.
  for (const std::string hook : {"output", "input"}) {
    SCOPED_TRACE(hook);
    Hub a, b;
    auto pair = linked(a, b);
    ASSERT_TRUE(pair.near);
    auto out = pair.near->open_bi();
    ASSERT_TRUE(out && out->write_all(std::vector<std::uint8_t>{9}));
    auto in_far = pair.far->accept_bi(in(3000ms));
    std::uint8_t one;
    ASSERT_TRUE(in_far && in_far->read_exact(std::span(&one, 1)));
    std::promise<std::optional<Failure>> ended;
    std::thread waiter([&] {
      std::uint8_t byte;
      auto r = in_far->read_exact(std::span(&byte, 1));
      ended.set_value(r ? std::nullopt : std::optional(r.error()));
    });
    std::this_thread::sleep_for(50ms);
    const tests::UdpBlocked blocked(hook);
    const auto start = std::chrono::steady_clock::now();
    pair.far->close(0, "bye");
    auto f = ended.get_future();
    ASSERT_EQ(f.wait_for(3000ms), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    auto failure = f.get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->reason, "bye");
    waiter.join();
  }
}

TEST(QuicPlatform, ASocketItsReaderLeftIsServedWhileNoCallerWaits) {
  // B's reader takes a datagram and goes: B's socket, kept for that
  // reader's next wait, goes back to the run time, which acknowledges A's
  // stream and answers a third hub's handshake while nothing on B waits.
  Hub a, b, c;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  std::optional<std::size_t> got;
  std::thread reader([&] {
    std::vector<std::uint8_t> area(2000);
    got = pair.far->recv_datagram(area, in(3000ms)).value_or(std::nullopt);
  });
  // The reader waits on B's socket before the datagram comes.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(100, 1)));
  reader.join();
  ASSERT_EQ(got, 100u);
  auto out = pair.near->open_bi();
  ASSERT_TRUE(out && out->write_all(std::vector<std::uint8_t>(1000, 2)) && out->finish());
  EXPECT_TRUE(out->stopped(in(1000ms)));
  auto dialled = c.endpoint->connect(b.key.id(), b.addrs(), in(1000ms));
  EXPECT_TRUE(dialled) << dialled.error().text;
}

TEST(QuicPlatform, DatagramsThatCameTogetherReachAReaderThatTakesThemOneAtATime) {
  // The reader's wait ends with the first packet; the rest wait on B's
  // socket for its next wait, or for the run time once it lingers.
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  std::vector<std::uint8_t> first;
  std::thread reader([&] {
    std::vector<std::uint8_t> area(2000);
    const auto got = pair.far->recv_datagram(area, in(3000ms)).value_or(std::nullopt);
    if (got) first.assign(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(*got));
  });
  std::this_thread::sleep_for(50ms);
  for (std::uint8_t k = 0; k < 6; ++k) ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(300 + k, k)));
  reader.join();
  ASSERT_EQ(first, std::vector<std::uint8_t>(300, 0));
  std::vector<std::uint8_t> area(2000);
  for (std::uint8_t k = 1; k < 6; ++k) {
    // The first without waiting: the run time read them once the reader
    // lingered.
    if (k == 1) std::this_thread::sleep_for(20ms);
    const auto got = pair.far->recv_datagram(area, in(k == 1 ? 0ms : 3000ms));
    ASSERT_TRUE(got && *got) << "datagram " << int(k);
    EXPECT_EQ(**got, 300u + k);
    EXPECT_EQ(area[0], k);
  }
}

TEST(QuicPlatform, TriesEveryMillisecondReadTheSocketAndTheStreamsReaderIsServedWhileTheyRunAndAfter) {
  // B's owner tries for datagrams every millisecond, as the mesh thread
  // does, and reads B's socket itself; B's stream reader meanwhile waits on
  // its connection, woken by what those tries read. Once the tries stop the
  // socket goes back to the run time, which serves the reader alone.
  Hub a, b;
  auto pair = linked(a, b);
  ASSERT_TRUE(pair.near);
  auto out = pair.near->open_bi();
  ASSERT_TRUE(out && out->write_all(std::vector<std::uint8_t>(10, 0)));
  auto far = pair.far->accept_bi(in(3000ms));
  ASSERT_TRUE(far) << far.error().text;
  std::vector<std::uint8_t> opening(10);
  ASSERT_TRUE(far->read_exact(opening));

  std::atomic<bool> trying{true};
  std::atomic<int> datagrams{0};
  std::thread turns([&] {
    std::vector<std::uint8_t> area(2000);
    while (trying) {
      while (pair.far->recv_datagram(area, std::chrono::steady_clock::time_point::min()).value_or(std::nullopt))
        ++datagrams;
      std::this_thread::sleep_for(1ms);
    }
  });
  // Each read of 100 bytes, as the far end's reader waits for it.
  std::atomic<int> reads{0};
  std::thread reader([&] {
    std::vector<std::uint8_t> got(100);
    while (far->read_exact(got)) ++reads;
  });
  const auto until = [](auto done) {
    for (int k = 0; k < 200 && !done(); ++k) std::this_thread::sleep_for(5ms);
    return done();
  };
  for (int k = 0; k < 20; ++k) {
    ASSERT_TRUE(pair.near->send_datagram(std::vector<std::uint8_t>(100, static_cast<std::uint8_t>(k))));
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_TRUE(out->write_all(std::vector<std::uint8_t>(100, 1)));
  EXPECT_TRUE(until([&] { return reads == 1; })) << "read while the tries run";
  EXPECT_TRUE(until([&] { return datagrams == 20; })) << datagrams << " of 20 datagrams";

  trying = false;
  turns.join();
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(out->write_all(std::vector<std::uint8_t>(100, 2)));
  EXPECT_TRUE(until([&] { return reads == 2; })) << "read once the tries stopped";
  pair.near->close(0, "bye");
  reader.join();
}

TEST(QuicPlatform, TheRunTimeHasTwoWorkersAndItsBridgeNeverBlocksOne) {
  // The run times of the tests before have let their workers go.
  for (int i = 0; i < 3000 && threads_named("mesh-kelp") > 0; ++i) std::this_thread::sleep_for(10ms);
  const int before = threads_named("mesh-kelp");
  EXPECT_EQ(before, 0);
  auto rt = real::Rt::make();
  ASSERT_TRUE(rt);
  for (int i = 0; i < 100 && threads_named("mesh-kelp") < before + 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("mesh-kelp"), before + 2);

  using Result = std::expected<std::thread::id, MeshError>;
  const auto here = (*rt)->block([] { return Result(std::this_thread::get_id()); });
  EXPECT_EQ(here, Result(std::this_thread::get_id()));

  std::promise<std::pair<Result, std::thread::id>> inside;
  std::promise<Result> failed;
  boost::asio::post((*rt)->io(), [&] {
    auto got = (*rt)->block([] { return Result(std::this_thread::get_id()); });
    inside.set_value({got, std::this_thread::get_id()});
    failed.set_value((*rt)->block([]() -> Result { throw std::runtime_error("lost"); }));
  });
  auto [got, worker] = inside.get_future().get();
  ASSERT_TRUE(got);
  EXPECT_NE(*got, worker);
  EXPECT_NE(*got, std::this_thread::get_id());
  EXPECT_EQ(failed.get_future().get(), std::unexpected(MeshError::io("the kelp call panicked")));

  rt->reset();
  for (int i = 0; i < 100 && threads_named("mesh-kelp") > before; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(threads_named("mesh-kelp"), before);
}

TEST(QuicPlatform, WithoutAListeningAddressBothFamiliesAreBound) {
  Hub hub(std::nullopt);
  const auto addrs = hub.addrs();
  ASSERT_GE(addrs.size(), 1u);
  EXPECT_FALSE(addrs[0].v6);
  EXPECT_NE(addrs[0].port, 0);
  Hub dialler;
  auto conn = dialler.endpoint->connect(hub.key.id(), std::vector{quic::SocketAddr::v4(127, 0, 0, 1, addrs[0].port)},
                                        in(3000ms));
  EXPECT_TRUE(conn) << conn.error().text;
  auto bad = quic::Endpoint::bind(dialler.rt, dialler.key, quic::SocketAddr::v4(192, 0, 2, 1, 0));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::Io);
}

}  // namespace
