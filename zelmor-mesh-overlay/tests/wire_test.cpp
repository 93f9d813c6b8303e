// Endpoints in two hub namespaces of the test network (tests/support/
// test_net.sh), through a wire with delay and jitter and with datagrams
// dropped on arrival.
#include <gtest/gtest.h>

#include <thread>

#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/tests/overlay_support.hpp"
#include "zelmor-mesh-overlay/ticket.hpp"

namespace {

using namespace zelmor_mesh_overlay;
using namespace zelmor_mesh_overlay::testing;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using zelmor_mesh::Medium;
using Endpoint = std::shared_ptr<OverlayEndpoint>;

// A socket belongs to the network namespace it is opened in, so the endpoint is made inside the
// hub's. A failed bind gives null, which callers must check; port 0 lets the system choose.
Endpoint bind(const TestNet& net, int hub, std::string name, std::uint16_t port = 0,
              HubKey key = HubKey::generate()) {
  return net.in_hub(hub, [&]() -> Endpoint {
    auto bound = OverlayEndpoint::bind(key, name, hub_ip(hub), port);
    return bound ? *bound : nullptr;
  });
}

// Takes the caller's pointer by reference and empties it, so that if it is the last owner the
// endpoint is destroyed inside its own namespace.
void drop(const TestNet& net, int hub, Endpoint& endpoint) {
  net.in_hub(hub, [&] {
    endpoint.reset();
    return 0;
  });
}

using Dialled = std::shared_ptr<std::expected<std::unique_ptr<Link>, MeshError>>;

// The result holds a `unique_ptr` and cannot be copied; the shared pointer around it can be. A
// failed dial is therefore a non-null pointer to an error, and callers must test `*result`, not
// `result`.
Dialled dial(const TestNet& net, int hub, OverlayEndpoint& from, const PeerId& to) {
  return net.in_hub(hub, [&] { return std::make_shared<Dialled::element_type>(from.connect(to)); });
}

// Sends `count` numbered datagrams a millisecond apart and counts those
// that arrive, in any order.
int datagrams_through(Link& from, Link& to, int count) {
  std::vector<bool> seen(static_cast<std::size_t>(count));
  int arrived = 0;
  std::vector<std::uint8_t> buffer(1200);
  const auto take = [&] {
    while (true) {
      // Both a failed link and an empty queue end the draining. A broken link thus shows up as a
      // low count, not as an error here.
      auto got = to.try_recv_datagram(buffer);
      if (!got || !*got) return;
      // The first two bytes carry the number, high byte first: 0x01 0x2C is 300. Duplicates and
      // numbers out of range are not counted, so the result cannot exceed `count`.
      const std::size_t index = buffer[0] << 8 | buffer[1];
      if (index < seen.size() && !seen[index]) {
        seen[index] = true;
        ++arrived;
      }
    }
  };
  for (int i = 0; i < count; ++i) {
    std::vector<std::uint8_t> unit(1100, 0x33);
    unit[0] = static_cast<std::uint8_t>(i >> 8);
    unit[1] = static_cast<std::uint8_t>(i);
    EXPECT_TRUE(from.send_datagram(Medium::Audio, unit));
    std::this_thread::sleep_for(1ms);
    take();
  }
  // Half a second more of draining, well beyond the 30 ± 10 ms of delay, so that datagrams still
  // on the wire are not taken for lost.
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(1ms);
    take();
  }
  return arrived;
}

TEST(OverlayTestNetwork, ThroughDelayAndLossFramesArriveWholeInOrderAndDatagramsAsInjected) {
  TestNet net(2);
  net.shell("impair " + net.dir() + " 30 10 0");
  net.shell("drop " + net.dir() + " 1 'meta l4proto udp' 5");
  net.shell("drop " + net.dir() + " 2 'meta l4proto udp' 5");
  Endpoint a = bind(net, 1, "Hub A");
  Endpoint b = bind(net, 2, "Hub B");
  ASSERT_TRUE(a && b);
  const std::string invitation = *a->invite("jam");
  EXPECT_NE(invitation.find("@10.77.0.1:"), std::string::npos);

  auto forged = ticket::parse(invitation);
  // One flipped bit leaves a ticket that still parses and is admitted by B; the refusal comes only
  // when A is dialled and sees the token.
  forged->token.bytes[3] ^= 0x40;
  ASSERT_TRUE(b->admit(ticket::make(*forged)));
  const auto refused = dial(net, 2, *b, a->id());
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), MeshError::bad_token("jam"));

  // The true ticket for the same peer must work after the forged one was refused.
  ASSERT_TRUE(b->admit(invitation));
  const auto mine = dial(net, 2, *b, a->id());
  ASSERT_TRUE(*mine) << (*mine).error().message();
  auto theirs = accepted(*a);
  ASSERT_TRUE(theirs);
  // Three steps: the shared pointer, the expected, the `unique_ptr`. The reference is good only
  // until the link is reset at the end of the test.
  Link& sender = ***mine;

  constexpr int kFrames = 300;
  for (int i = 0; i < kFrames; ++i) {
    // Lengths climb by 37 and wrap at 5000: with the two number bytes added, frame 0 has 2 bytes,
    // frame 135 has 4997 and frame 136 has 34. Many are too long for one 1500-byte packet and must
    // be split and rejoined.
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(i * 37 % 5000), static_cast<std::uint8_t>(i));
    frame.insert(frame.begin(), {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
    ASSERT_TRUE(sender.send_control(frame));
    std::this_thread::sleep_for(1ms);
  }
  int next = 0;
  for (int tries = 0; tries < 10000 && next < kFrames; ++tries) {
    auto got = theirs->try_recv_control();
    // An error means the link died and ends the test, whereas an empty result only means that
    // nothing has come yet.
    ASSERT_TRUE(got);
    if (!*got) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    const auto& frame = **got;
    // The expected length follows from the count so far, so a lost, repeated or reordered frame
    // shows up at once, not just in the final count.
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(next * 37 % 5000) + 2);
    EXPECT_EQ(frame[0] << 8 | frame[1], next);
    ++next;
  }
  EXPECT_EQ(next, kFrames);

  // 5% dropped on arrival, each way: about 50 of 1000 lost.
  const int there = datagrams_through(sender, *theirs, 1000);
  const int back = datagrams_through(*theirs, sender, 1000);
  // The lower bound leaves room for chance around the expected 950. The upper one matters as well:
  // near 1000 would mean that the drop rule was not working or that datagrams were being sent
  // again.
  EXPECT_GE(there, 900);
  EXPECT_LE(there, 985);
  EXPECT_GE(back, 900);
  EXPECT_LE(back, 985);

  (*mine)->reset();
  theirs.reset();
  drop(net, 1, a);
  drop(net, 2, b);
}

TEST(OverlayTestNetwork, AHubThatMovedIsFoundAcrossTheWireAndTheTailnetIsProbed) {
  TestNet net(3);
  net.shell("impair " + net.dir() + " 20 5 0");
  HubKey key = HubKey::generate();
  Endpoint a;
  // The port follows from the key's id and may already be taken, so a new key is drawn until one
  // binds. A must listen on one of its fallback ports for B to find it from an outdated ticket.
  while (!a) {
    key = HubKey::generate();
    a = bind(net, 1, "Hub A", fallback_ports(key.id())[0], key);
  }
  Endpoint b = bind(net, 2, "Hub B");
  Endpoint c = bind(net, 3, "Hub C");
  ASSERT_TRUE(b && c);
  auto parsed = ticket::parse(*a->invite("jam"));
  parsed->addr.port = 1;  // where it listened before
  const std::string old_ticket = ticket::make(*parsed);
  ASSERT_TRUE(b->admit(old_ticket));
  // The status lists the addresses of hubs 3 and 1, in that order, and C's port serves as the mesh
  // port to probe.
  b->with_tailnet([] { return std::optional(status_of({"10.77.0.3", "10.77.0.1"})); }, c->bound().port);
  const auto link = dial(net, 2, *b, a->id());
  ASSERT_TRUE(*link) << (*link).error().message();
  EXPECT_TRUE(accepted(*a));
  EXPECT_EQ(ticket::parse(*b->readdressed(old_ticket))->addr, a->bound());

  // Hub C listens on the mesh port; A does not.
  const auto found = net.in_hub(2, [&] { return b->discover(); });
  std::vector<PeerInfo> expected = {{"Hub A", a->id()}, {"Hub C", c->id()}};
  // The keys are random, so the order of the two hubs differs from run to run; the comparison
  // below needs both lists sorted by key.
  std::sort(expected.begin(), expected.end(),
            [](const PeerInfo& x, const PeerInfo& y) { return x.key < y.key; });
  EXPECT_EQ(found, expected);
  (*link)->reset();
  drop(net, 1, a);
  drop(net, 2, b);
  drop(net, 3, c);
}

}  // namespace
