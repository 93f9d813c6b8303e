// Mesh sessions over overlay links between two hub namespaces of the test
// network, each polled on its own thread at 1 ms on the real clock, as the
// mesh thread polls them: linking, a kept peer across a pulled cable, and
// parting.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>

#include "ovanti-time/host_time.hpp"
#include "tests/support/eventually.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"
#include "zelmor-mesh-overlay/tests/overlay_support.hpp"
#include "zelmor-mesh/session.hpp"

namespace {

using namespace zelmor_mesh_overlay;
using namespace zelmor_mesh_overlay::testing;
using namespace std::chrono_literals;
using zelmor_mesh::HubKey;
using zelmor_mesh::session::Keeping;
using zelmor_mesh::session::Session;
using zelmor_testing::eventually;

// One hub's mesh thread inside its namespace: the endpoint is bound, the
// session made, polled and dropped there, and whatever the test asks runs
// between two polls.
class MeshThread {
 public:
  MeshThread(const TestNet& net, int hub, std::string name) : key_(HubKey::generate()) {
    std::promise<bool> bound;
    thread_ = std::thread([&, hub, name] {
      net.enter(hub);
      auto endpoint = OverlayEndpoint::bind(key_, name, hub_ip(hub), 0);
      if (!endpoint) {
        bound.set_value(false);
        return;
      }
      endpoint_ = *endpoint;
      session_ = std::make_unique<Session>(endpoint_, std::make_shared<ovanti_time::RealClock>(),
                                           ovanti_time::timeline::Timeline());
      bound.set_value(true);
      run();
      session_.reset();
      endpoint_.reset();
    });
    ok_ = bound.get_future().get();
  }
  ~MeshThread() {
    stop_ = true;
    thread_.join();
  }

  bool ok() const { return ok_; }
  PeerId id() const { return key_.id(); }
  OverlayEndpoint& endpoint() { return *endpoint_; }

  // Runs `f` on the mesh thread and waits for its answer.
  template <typename F>
  auto on(F f) {
    std::packaged_task<decltype(f(std::declval<Session&>()))(Session&)> task(std::move(f));
    auto answer = task.get_future();
    {
      const std::lock_guard held(lock_);
      jobs_.emplace_back([&task](Session& session) { task(session); });
    }
    return answer.get();
  }
  bool linked(const PeerId& peer) {
    return on([&](Session& session) { return session.linked(peer); });
  }
  std::optional<Keeping> keeping(const PeerId& peer) {
    return on([&](Session& session) -> std::optional<Keeping> {
      std::vector<zelmor_mesh::session::Kept> rows;
      session.kept(rows);
      for (const auto& row : rows)
        if (row.key == peer) return row.state;
      return std::nullopt;
    });
  }

 private:
  void run() {
    while (!stop_) {
      session_->poll([](const zelmor_mesh::session::ReceivedUnit&) {});
      std::vector<std::function<void(Session&)>> jobs;
      {
        const std::lock_guard held(lock_);
        jobs.swap(jobs_);
      }
      for (auto& job : jobs) job(*session_);
      std::this_thread::sleep_for(1ms);
    }
  }

  HubKey key_;
  std::shared_ptr<OverlayEndpoint> endpoint_;
  std::unique_ptr<Session> session_;
  std::mutex lock_;
  std::vector<std::function<void(Session&)>> jobs_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::thread thread_;
};

class SessionsOverTheTestNetwork : public ::testing::TestWithParam<std::string> {};

TEST_P(SessionsOverTheTestNetwork, LinkKeepAcrossAPulledCableAndPart) {
  TestNet net(2);
  if (!GetParam().empty()) net.shell("impair " + net.dir() + " " + GetParam());
  MeshThread a(net, 1, "Hub A");
  MeshThread b(net, 2, "Hub B");
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string invitation = *a.endpoint().invite("jam");
  ASSERT_TRUE(b.endpoint().admit(invitation));

  b.on([&](Session& session) {
    session.keep(a.id(), false);
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return b.linked(a.id()) && a.linked(b.id()); }));
  EXPECT_EQ(b.keeping(a.id())->state, Keeping::State::Linked);

  // Hub A's cable is pulled. What B sends meanwhile is never acknowledged,
  // so B finds the link dead and dials on its back-off, in vain while the
  // cable is out.
  net.shell("hub " + net.dir() + " 1 ip link set eth0 down");
  b.on([&](Session& session) {
    session.publish(zelmor_mesh::stream::StreamDesc::audio(1, 2, 48'000, 2, b.id(), "mix"));
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return b.keeping(a.id())->state == Keeping::State::Failing; }, 20s));
  EXPECT_FALSE(b.linked(a.id()));
  // A sends nothing, yet finds its silent link dead as well.
  EXPECT_TRUE(eventually([&] { return !a.linked(b.id()); }));
  net.shell("hub " + net.dir() + " 1 ip link set eth0 up");

  // Back in: the next dial links, and A hears B's stream described on the
  // new link.
  ASSERT_TRUE(eventually([&] { return b.keeping(a.id())->state == Keeping::State::Linked; }, 40s));
  ASSERT_TRUE(eventually(
      [&] { return a.on([&](Session& session) { return session.stream(b.id(), 1) != nullptr; }); }));

  // A parts: B drops the link at once and keeps A no more; A closes its
  // side about a second later.
  a.on([&](Session& session) {
    session.part(b.id(), 0);
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return !b.linked(a.id()); }));
  EXPECT_FALSE(b.keeping(a.id()));
  ASSERT_TRUE(eventually([&] { return !a.linked(b.id()); }, 5s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(b.linked(a.id()));
  EXPECT_FALSE(a.linked(b.id()));
}

// A clean bridge, and 30 ± 10 ms each way through vde-wirefilter.
INSTANTIATE_TEST_SUITE_P(Wires, SessionsOverTheTestNetwork, ::testing::Values("", "30 10 0"),
                         [](const auto& info) { return info.param.empty() ? "Clean" : "Delayed"; });

}  // namespace
