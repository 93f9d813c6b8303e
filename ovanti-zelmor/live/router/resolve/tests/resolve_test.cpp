/*
 * Runs the real resolver thread against a simulated host and reads its batches as the router
 * would. The fixture owns the queue, host list, wake and stop flag, which it shares with the
 * resolver. Tests fill the names and the host list before `start`, because the first pass runs at
 * once, and use a period of one hour so that further passes come only from a kick.
 */
#include "ovanti-zelmor/live/router/resolve/resolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "ovanti-base/thread_name.hpp"

namespace zelmor::router::resolve {
namespace {

using namespace std::chrono_literals;
using ovanti_platform::host::IpAddr;
using ovanti_platform::host::SimulatedHost;

IpAddr ip(const char* text) {
  return *IpAddr::parse(text);
}
SockAddr at(const char* text, std::uint16_t port) {
  return SockAddr{ip(text), port, 0, 0};
}

// A resolver whose answers tests set, that notes which thread asked and
// holds the lookups of `held` until released.
struct TestHost : SimulatedHost {
  // Guards the fields below, which lookup threads and the test both use.
  std::mutex mutex;
  std::condition_variable released_cv;
  std::string held;
  bool released = false;
  std::vector<std::string> threads;
  std::vector<std::string> asked;

  std::vector<SockAddr> resolve(const std::string& host, std::uint16_t port) override {
    std::unique_lock lock(mutex);
    threads.push_back(ovanti_base::threads::name());
    asked.push_back(host);
    // Waiting gives the mutex up, so other lookups and `times_asked` go on meanwhile. The
    // condition also covers a release that came before the wait.
    if (host == held) released_cv.wait(lock, [&] { return released; });
    lock.unlock();
    return SimulatedHost::resolve(host, port);
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    released_cv.notify_all();
  }
  std::size_t times_asked(std::string_view host) {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(asked.begin(), asked.end(), host));
  }
};

struct ResolverTest : ::testing::Test {
  std::shared_ptr<TestHost> host = std::make_shared<TestHost>();
  std::shared_ptr<ovanti_rt::Parker> router_wake = std::make_shared<ovanti_rt::Parker>();
  // The queue is given `router_wake`, the parker `collect` sleeps on between batches.
  std::pair<ovanti_rt::Sender<Batch>, ovanti_rt::Receiver<Batch>> queue =
      ovanti_rt::locked_queue<Batch>(resolved_capacity, router_wake);
  std::shared_ptr<HostList> hosts = std::make_shared<HostList>();
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  // The threads are detached, so nothing is joined here. The stop flag ends the resolver, and the
  // release lets a held lookup finish instead of waiting forever.
  ~ResolverTest() override {
    stop->store(true);
    host->release();
  }

  void start(Settings settings) {
    ASSERT_TRUE(resolve::start(queue.first, wake, hosts, stop, host, settings));
  }
  void set_hosts(std::vector<HostQuery> list) { **hosts->try_lock() = std::move(list); }

  // The elements of the batches that arrive until `count` have come (or
  // ten seconds pass, which fails the test).
  Batch collect(std::size_t count) {
    Batch got;
    const auto deadline = Clock::now() + 10s;
    while (got.size() < count && Clock::now() < deadline) {
      if (auto batch = queue.second.try_recv()) {
        // Batches are added whole, so more elements than asked for can arrive in one go, which
        // fails the count below.
        got.insert(got.end(), batch->begin(), batch->end());
      } else {
        router_wake->park_for(20ms);
      }
    }
    EXPECT_EQ(got.size(), count);
    // Lookups end in no fixed order; sorting by destination name makes the result comparable.
    std::sort(got.begin(), got.end(), [](const Resolved& a, const Resolved& b) { return a.name < b.name; });
    return got;
  }
};

TEST_F(ResolverTest, EachHostIsLookedUpOnceOffThreadAndAnsweredPerDestinationWithItsOwnPort) {
  host->set_names({{"stage", {ip("fd00::9"), ip("10.0.0.9")}}, {"six", {ip("fd00::6")}}});
  set_hosts({{"a", "stage", 9001},
             {"b", "stage", 9002},
             {"c", "nowhere", 9003},
             {"d", "six", 9004},
             {"e", "LOCALHOST", 9005}});
  start(Settings{1h, 5s});
  // `stage` has an address of each family and is reported with its IPv4 one; `six` has only IPv6
  // and keeps it.
  EXPECT_EQ(collect(5), (Batch{{"a", "stage", at("10.0.0.9", 9001)},
                               {"b", "stage", at("10.0.0.9", 9002)},
                               {"c", "nowhere", std::nullopt},
                               {"d", "six", at("fd00::6", 9004)},
                               {"e", "LOCALHOST", at("127.0.0.1", 9005)}}));
  // The lookup threads write this list under the same mutex.
  std::lock_guard lock(host->mutex);
  // Five destinations make three questions: `stage` once for two of them, `nowhere` and `six`.
  EXPECT_EQ(host->threads, std::vector<std::string>(3, "ovanti-zelmor lookup"));  // localhost asks nobody
}

TEST_F(ResolverTest, AHungLookupIsReportedNotResolvingAndItsLateAnswerReportsItAgain) {
  host->set_names({{"slow", {ip("10.0.0.1")}}, {"fast", {ip("10.0.0.2")}}});
  host->held = "slow";
  set_hosts({{"a", "slow", 9001}});
  start(Settings{1h, 100ms});
  // The lookup is still held, so this outcome comes from the 100 ms bound.
  EXPECT_EQ(collect(1), (Batch{{"a", "slow", std::nullopt}}));

  // A kick while the lookup hangs starts no second lookup of that host.
  set_hosts({{"a", "slow", 9001}, {"b", "fast", 9002}});
  // With a period of one hour, only this makes the resolver see the new destination.
  wake->kick();
  EXPECT_EQ(collect(1), (Batch{{"b", "fast", at("10.0.0.2", 9002)}}));
  EXPECT_EQ(host->times_asked("slow"), 1u);

  host->release();
  // The running lookup was kept on record after its time-out, so its answer now replaces the
  // earlier outcome; `fast` is not reported again.
  EXPECT_EQ(collect(1), (Batch{{"a", "slow", at("10.0.0.1", 9001)}}));
}

}  // namespace
}  // namespace zelmor::router::resolve
