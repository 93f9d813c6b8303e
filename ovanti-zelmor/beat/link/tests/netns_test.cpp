// The generator over a real Link endpoint. Run only through
// ovanti-link/tests/in_netns.sh: the tests skip unless loopback is the only
// interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include "ovanti-link/net.hpp"
#include "ovanti-zelmor/beat/link/generator.hpp"
#include "tests/support/eventually.hpp"

namespace zelmor::link {
namespace {

using namespace std::chrono_literals;

using zelmor_testing::eventually;

// Holds just the newest status, each one overwriting the last. The mutex lets the test read while
// a status is being stored.
class LastStatus final : public StatusTap {
 public:
  bool has_receivers() const override { return true; }
  Sent try_send(zelmor_api::state::LinkStatus status) override {
    std::lock_guard lock(mutex_);
    last_ = std::move(status);
    return Sent::Sent;
  }
  // Returns a copy made under the lock, so it stays whole when a newer status lands. Two calls in
  // a row may see different statuses.
  zelmor_api::state::LinkStatus last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  mutable std::mutex mutex_;
  zelmor_api::state::LinkStatus last_;
};

TEST(HubBeat, KeepsItsOwnBeatUntilASessionIsHeardThenJoinsIt) {
  if (!ovanti_link::net::loopback_only())
    GTEST_SKIP() << "needs a private network namespace with loopback alone";
  auto [tx, rx] = channel();
  auto tap = std::make_shared<LastStatus>();
  std::mutex sent_mutex;
  std::vector<std::string> sent;
  // The callback writes to sent, so sent and its mutex are declared before running and are
  // destroyed after it.
  auto running = LinkGenerator(LinkConfig{90.0, 4.0, "", false}, std::move(rx), tap).start([&](Stamped s) {
    std::lock_guard lock(sent_mutex);
    sent.push_back(s.message.address);
    return true;
  });
  ASSERT_TRUE(running.has_value()) << running.error().to_string();
  using zelmor_api::state::LinkMode;
  ASSERT_TRUE(eventually([&] { return now_cell().read().has_value(); }));
  // Half a second with no other session about: time for a wrong join or a tempo drift to show
  // before the checks.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(tap->last().mode, LinkMode::waiting);
  EXPECT_FALSE(now_cell().read()->record.joined);
  EXPECT_NEAR(tempo_of(now_cell().read()->record), 90.0, 0.01);

  {
    // This peer lives only inside the block. Leaving the block is what takes the founder away for
    // the waiting check below.
    auto other = ovanti_link::net::Link::join(engine_config(140));
    ASSERT_TRUE(other.has_value());
    other->found(140, 0);
    ASSERT_TRUE(eventually([&] { return tap->last().mode == LinkMode::joined; }));
    // The hub began at 90, so a tempo of 140 can only have come from the session. It is waited for
    // apart from the mode, as the two are read from different places.
    ASSERT_TRUE(eventually([] { return std::abs(tempo_of(now_cell().read()->record) - 140.0) < 0.01; }));
    EXPECT_EQ(tap->last().peers, 1u);
    ASSERT_EQ(tap->last().peer_list.size(), 1u);
    EXPECT_TRUE(tap->last().peer_list[0].founder);
    EXPECT_TRUE(tap->last().peer_list[0].local);

    // A tempo set on the hub reaches the session.
    ASSERT_TRUE(tx.try_send(cmd::Tempo{100}));
    // Read from the other peer's own state, which shows that the change crossed the session and
    // did not just alter the hub's record.
    ASSERT_TRUE(eventually([&] { return std::abs(other->state().timeline.bpm() - 100.0) < 0.01; }));
  }
  // The founder has gone: the hub leaves and keeps the session's beat going.
  ASSERT_TRUE(eventually([&] { return tap->last().mode == LinkMode::waiting; }));
  // 100 is the last tempo of the session, neither the configured 90 nor the founder's 140.
  EXPECT_NEAR(tempo_of(now_cell().read()->record), 100.0, 0.01);
  auto was_sent = [&](const char* address) {
    std::lock_guard lock(sent_mutex);
    return std::find(sent.begin(), sent.end(), address) != sent.end();
  };
  EXPECT_TRUE(was_sent("/zelmor/local/clock/bpm"));
  // At 100 bpm a beat lasts 600 ms, so 2000 ms spans three of them. The list is never cleared, so
  // an onbeat sent earlier will do as well.
  EXPECT_TRUE(eventually([&] { return was_sent("/zelmor/local/clock/onbeat"); }, 2000ms));
}

}  // namespace
}  // namespace zelmor::link
