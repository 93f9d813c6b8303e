// Link endpoints on the multicast group. Run only through in_netns.sh: every
// test here skips unless loopback is the machine's only interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "ovanti-link/net.hpp"
#include "tests/support/eventually.hpp"

namespace ovanti_link::net {
namespace {

using namespace std::chrono_literals;
using session::EngineConfig;

class Group : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loopback_only()) GTEST_SKIP() << "needs a private network namespace with loopback alone";
  }
};

using zelmor_testing::eventually;

// The session beat of `link` at the present instant.
double beat_now(const Link& link, std::chrono::steady_clock::time_point at) {
  const session::SessionState s = link.state();
  return s.timeline.beat_at(link.clock().micros(at) + s.offset);
}

EngineConfig config(double tempo) {
  EngineConfig c;
  c.tempo = tempo;
  return c;
}

TEST_F(Group, TwoEndpointsShareOneSession) {
  auto a = Link::join(config(120));
  ASSERT_TRUE(a.has_value()) << a.error().to_string();
  auto b = Link::join(config(90));
  ASSERT_TRUE(b.has_value()) << b.error().to_string();
  EXPECT_EQ(a->joined().front().address, (Ip4{127, 0, 0, 1}));
  EXPECT_EQ(a->state().status, session::Status::Searching);

  a->found(128, 0);
  ASSERT_TRUE(eventually([&] { return b->state().joined; }));
  EXPECT_EQ(b->state().session, a->node());
  EXPECT_FALSE(b->state().founder);
  EXPECT_TRUE(a->state().founder);
  ASSERT_TRUE(eventually([&] { return a->state().peers == 1 && b->state().peers == 1; }));
  EXPECT_DOUBLE_EQ(b->state().timeline.bpm(), 128.0);
  const auto now = std::chrono::steady_clock::now();
  // Measured over loopback the two agree on the beat to well under a millisecond.
  EXPECT_LT(std::abs(beat_now(*a, now) - beat_now(*b, now)) * 60'000.0 / 128.0, 1.0);

  // A change on either side reaches the other.
  b->propose_tempo(b->clock().now(), 100);
  ASSERT_TRUE(eventually([&] { return std::abs(a->state().timeline.bpm() - 100.0) < 1e-9; }));
  a->propose_start_stop(true, a->clock().now());
  ASSERT_TRUE(eventually([&] { return b->state().start_stop && b->state().start_stop->playing; }));

  // The peer rows name the other endpoint, on loopback.
  const auto rows = a->peers();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].node, b->node());
  EXPECT_TRUE(rows[0].in_session);
  ASSERT_FALSE(rows[0].endpoints.empty());
  EXPECT_TRUE(rows[0].endpoints[0].second.loopback());

  // A handle that left searches again and finds the session still there.
  b->leave();
  EXPECT_TRUE(a->state().joined);
  ASSERT_TRUE(eventually([&] { return b->state().joined && b->state().session == a->node(); }));
}

TEST_F(Group, DroppingAJoinedHandleSaysGoodbye) {
  auto a = Link::join(config(120));
  ASSERT_TRUE(a.has_value());
  {
    auto b = Link::join(config(120));
    ASSERT_TRUE(b.has_value());
    b->found(120, 0);
    ASSERT_TRUE(eventually([&] { return a->state().joined && a->state().peers == 1; }));
    const auto before = std::chrono::steady_clock::now();
    b = ovanti_base::fail("dropped");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  }
  ASSERT_TRUE(eventually([&] { return a->peers().empty(); }, 1000ms));
}

TEST_F(Group, TheSmallerSessionWinsWithinHalfASecond) {
  auto a = Link::join(config(120));
  auto b = Link::join(config(120));
  ASSERT_TRUE(a && b);
  a->found(120, 0);
  b->found(130, 0);
  // Both founded within a few milliseconds: their session times are close, so
  // both end in the session with the smaller id.
  const wire::NodeId smaller = std::min(a->node(), b->node());
  ASSERT_TRUE(eventually([&] { return a->state().session == smaller && b->state().session == smaller; }));
}

TEST_F(Group, NoInterfaceWouldJoin) {
  NetConfig c;
  c.interface = {192, 0, 2, 1};  // not an address of this namespace
  auto link = Link::join_on(config(120), c);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().to_string(), "no interface would join 224.76.78.75");
}

}  // namespace
}  // namespace ovanti_link::net
