// Endpoints in the two hub namespaces of the test network, across its wire
// with 30 ms ± 10 ms of delay and 5 % loss each way: handshakes complete,
// streams arrive whole, and datagrams are lost as the wire loses them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/test_net.hpp"
#include "zelmor-mesh-kelp/quic.hpp"
#include "zelmor-mesh-kelp/real.hpp"

namespace {

using namespace zelmor_mesh_kelp;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using zelmor_testing::TestNet;

quic::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

struct WiredHub {
  HubKey key = HubKey::generate();
  std::shared_ptr<real::Rt> rt = *real::Rt::make();
  std::shared_ptr<quic::Endpoint> endpoint;
  WiredHub(const TestNet& net, int hub) {
    endpoint = net.in_hub(hub, [&] {
      auto bound = quic::Endpoint::bind(rt, key, quic::SocketAddr::v4(10, 77, 0, static_cast<std::uint8_t>(hub), 0));
      EXPECT_TRUE(bound) << bound.error().text;
      return bound ? *bound : nullptr;
    });
  }
};

TEST(KelpTestNetwork, ThroughDelayJitterAndLossHandshakesStreamsAndDatagramsHold) {
  TestNet net(2);
  net.shell("impair " + net.dir() + " 30 10 5");
  WiredHub a(net, 1), b(net, 2);
  ASSERT_TRUE(a.endpoint && b.endpoint);
  std::shared_ptr<quic::Connection> near, far;
  // A handshake whose last flight the wire loses waits out a retransmit
  // timer that doubles each time: on a busy machine (two cores) the far end
  // once took longer than 5 s to count one in, so each gets 15.
  for (int i = 0; i < 3; ++i) {
    auto dialled = a.endpoint->connect(b.key.id(), b.endpoint->local_addrs(), in(15000ms));
    ASSERT_TRUE(dialled) << dialled.error().text;
    auto accepted = b.endpoint->accept(in(15000ms));
    ASSERT_TRUE(accepted && *accepted);
    EXPECT_EQ((**accepted)->remote_key(), a.key.id());
    near = *dialled;
    far = **accepted;
  }

  auto out = near->open_bi();
  ASSERT_TRUE(out);
  std::vector<std::uint8_t> sent(256 << 10);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
  ASSERT_TRUE(out->write_all(sent));
  ASSERT_TRUE(out->finish());
  auto in_far = far->accept_bi(in(5000ms));
  ASSERT_TRUE(in_far);
  std::vector<std::uint8_t> got(sent.size());
  ASSERT_TRUE(in_far->read_exact(got));
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(out->stopped(in(5000ms)));

  // Paced well under the wire's rate, so the wire alone loses them.
  const int count = 300;
  std::atomic<bool> all_sent{false};
  std::thread sender([&] {
    std::vector<std::uint8_t> datagram(quic::kMaxDatagram, 0x77);
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(near->send_datagram(datagram));
      std::this_thread::sleep_for(5ms);
    }
    all_sent = true;
  });
  // Counted until a second passes without one after the last was sent.
  int arrived = 0;
  std::vector<std::uint8_t> area(2000);
  for (;;) {
    auto one = far->recv_datagram(area, in(1000ms));
    if (one && *one) {
      ++arrived;
      continue;
    }
    if (!one || all_sent) break;
  }
  sender.join();
  EXPECT_GT(arrived, count * 88 / 100);
  EXPECT_LT(arrived, count);
}

}  // namespace
