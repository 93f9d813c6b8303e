// The program the worker hands the mesh: which sum, with which stamp, and
// what happens when the mesh does not keep up or changes its feed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "ovanti-mix/tests/rig.hpp"
#include "ovanti-time/host_time.hpp"
#include "ovanti-zelmor/audio/worker/worker.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::worker {
namespace {

using namespace std::chrono_literals;
using namespace ovanti_mix::testing;
using ovanti_base::Duration;

TEST(MeshFeed, TheProgramGoesOutStampedWithItsSourceTimeLessTheClocksUpstream) {
  struct Case {
    const char* name;
    Duration clock_upstream;
    bool with_peer;
    float expected_main;
    float expected_sent;
  };
  const Case cases[] = {
      {"main as it is", Duration::from_millis(5), false, 0.5f, 0.5f},
      {"an upstream longer than the time itself", Duration::from_secs(5), false, 0.5f, 0.5f},
      // A peer is heard in `main` but never sent back to the mesh.
      {"main without the remote feeds", Duration::zero(), true, 0.75f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(2, 0.5f);
    ovanti_mix::MixInput clock = clock_in(1.0f);
    clock.upstream = c.clock_upstream;
    ovanti_mix::MixPlan plan{{clock}, {}};
    std::optional<ovanti_mix::RemoteFeed> peer;
    if (c.with_peer) {
      ovanti_mix::MixInput in;
      in.source = ovanti_mix::MixSource::remote("peer");
      in.slot = 1;
      plan.inputs.push_back(in);
    }
    rig.mixer.set_plan(plan);
    if (c.with_peer) {
      auto [feed, end] = ovanti_mix::remote(kRate, 2, 6 * kRate, ovanti_time::timeline::Timeline{});
      std::vector<float> b(kBlock * 2, 0.25f);
      for (std::uint64_t f = 0; f < kRate; f += kBlock) feed.audio().push(b, host_of(f));
      rig.mixer.add_remote("peer", std::move(end));
      peer.emplace(std::move(feed));
    }

    auto [feed, rx] = mesh::feed(2);
    std::vector<float> out(2 * 4096);
    for (int b = 0; b < 20; ++b) {
      const std::uint64_t at = rig.mixer.position();
      for (int tries = 0; !rig.step(); ++tries) ASSERT_LT(tries, 100);
      ASSERT_TRUE(feed_mesh(*feed, rig.mixer));
      auto sent = rx.pop(out, 2);
      ASSERT_TRUE(sent);
      const double source = static_cast<double>(host_of(at));
      const double expected = std::max(0.0, source - static_cast<double>(c.clock_upstream.as_nanos()));
      ASSERT_NEAR(static_cast<double>(sent->host), expected, 100.0) << b;
      ASSERT_EQ(sent->samples, kBlock * 2);
      if (b < 10) continue;  // past the first ramps
      EXPECT_NEAR(out[2 * 7], c.expected_sent, 1e-6);
      EXPECT_NEAR(rig.mixer.main()[2 * 7], c.expected_main, 1e-6);
    }
  }
}

TEST(MeshFeed, ABlockWithoutASourceTimeIsNotSent) {
  // The clock tape has blocks but no stamps: its clock never locks.
  Rig rig(2, 0.5f);
  std::vector<float> b(kBlock * 2, 0.5f);
  rig.clock.writer.push(b, 0);
  rig.mixer.pump();
  ASSERT_TRUE(rig.mixer.poll(host_of(kBlock)));
  auto [feed, rx] = mesh::feed(2);
  std::vector<float> out(2 * 4096);
  EXPECT_FALSE(feed_mesh(*feed, rig.mixer));
  EXPECT_FALSE(rx.pop(out, 2));
}

using zelmor_testing::eventually;

TEST(MeshFeed, TheWorkerFillsTheMeshsFeedUntilItIsFullAndFollowsANewOne) {
  auto mesh = std::make_shared<mesh::Mesh>();
  auto [first, rx] = mesh::feed(2);
  mesh->set_feed(first);
  Worker::Options o;
  o.settings.block = 128;
  o.mesh = mesh;
  auto started = Worker::start(std::move(o));
  ASSERT_TRUE(started) << started.error().to_string();

  // Nobody takes the blocks: the ring fills and then refuses, and the worker goes on.
  ASSERT_TRUE(eventually([&] { return first->refused() > 0; }, 20s, 10ms));
  const std::uint64_t blocks = (*started)->blocks_mixed();
  EXPECT_TRUE(eventually([&] { return (*started)->blocks_mixed() > blocks + 10; }, 20s, 10ms));
  // The 64 blocks that filled it (the worker may put a later one in as
  // soon as the first is taken out).
  std::vector<float> out(2 * 4096);
  std::vector<mesh::FeedRx::Block> got;
  for (int i = 0; i < 64; ++i) {
    auto b = rx.pop(out, 2);
    ASSERT_TRUE(b) << i;
    got.push_back(*b);
  }
  const double period = 128 * 1e9 / 48000;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].samples, 256u);
    // Consecutive blocks, each stamped with its own time on the host clock.
    if (i > 0) {
      EXPECT_NEAR(static_cast<double>(got[i].host - got[i - 1].host), period, period * 0.01);
    }
  }
  EXPECT_LT(got.back().host, ovanti_time::HostTime::now().nanos);

  // A new feed: the worker moves to it and gives the old one back to the mesh.
  auto [second, second_rx] = mesh::feed(2);
  std::weak_ptr<mesh::Feed> old = first;
  mesh->set_feed(second);
  first.reset();
  EXPECT_TRUE(eventually([&] { return second_rx.pop(out, 2).has_value(); }, 20s, 10ms));
  EXPECT_FALSE(old.expired());  // held by the mesh, not freed on the worker
  mesh->set_feed(nullptr);
  EXPECT_TRUE(old.expired());
  (*started)->stop();
}

}  // namespace
}  // namespace zelmor::worker
