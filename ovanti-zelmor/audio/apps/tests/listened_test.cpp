/*
 * Checks that the cache rereads only what the news calls for, by counting the reads the fake state
 * sees. Listeners are recorded in a set, news is put into the wake cell by hand, and the clock is
 * a variable the test moves, so periods pass without waiting.
 */
#include "ovanti-zelmor/audio/apps/listened.hpp"

#include <gtest/gtest.h>

#include <set>

#include "ovanti-zelmor/audio/apps/tests/fake_backend.hpp"

namespace zelmor::apps {
namespace {

using testing::FakeBackend;
using testing::FakeState;
using namespace std::chrono_literals;

struct FakeListen final : Listen {
  // Owned by the fixture, so it can still be checked once the cache has destroyed this object.
  std::set<std::pair<std::uint32_t, Prop>>* on;
  bool works = true;
  explicit FakeListen(std::set<std::pair<std::uint32_t, Prop>>* o) : on(o) {}
  bool add(std::uint32_t object, Prop prop) override {
    if (!works) return false;
    on->insert({object, prop});
    return true;
  }
  void remove(std::uint32_t object, Prop prop) override { on->erase({object, prop}); }
};

struct Listening {
  std::shared_ptr<FakeState> s = std::make_shared<FakeState>();
  std::shared_ptr<Wake> wake = std::make_shared<Wake>(500ms, 0ms);
  std::set<std::pair<std::uint32_t, Prop>> on;
  Clock::time_point now = Clock::now();
  // Points into the cache made last, so it is valid only while that cache lives.
  FakeListen* listen = nullptr;
  std::unique_ptr<Listened> make() {
    auto l = std::make_unique<FakeListen>(&on);
    listen = l.get();
    // The clock reads the fixture through this, so the fixture has to outlive the cache and stay
    // where it is.
    return std::make_unique<Listened>(std::make_unique<FakeBackend>(s), std::move(l), wake, 5s,
                                      [this] { return now; });
  }
};

TEST(Listened, ReadsOnlyWhatTheListenersReported) {
  Listening f;
  f.s->add(10, 1, "/bin/a");
  f.s->add(11, 2, "/bin/b");
  auto cache = f.make();
  EXPECT_EQ(cache->processes().size(), 2u);
  EXPECT_EQ(f.s->reads, 2);
  EXPECT_EQ(f.on.size(), 4u);  // two listeners on each
  // Nothing heard: no reads.
  cache->processes();
  EXPECT_EQ(f.s->reads, 2);
  // A program starts: only it is read.
  f.s->add(12, 3, "/bin/c");
  f.wake->heard(std::nullopt);
  EXPECT_EQ(cache->processes().size(), 3u);
  EXPECT_EQ(f.s->reads, 3);
  // One starts playing: only it is read again.
  f.s->find(1)->running = false;
  f.wake->heard(10);
  EXPECT_FALSE(cache->processes()[0].running);
  EXPECT_EQ(f.s->reads, 4);
  // A change for an object it does not know reads nothing.
  f.wake->heard(77);
  cache->processes();
  EXPECT_EQ(f.s->reads, 4);
  // One quits: gone without a read, its listeners removed.
  f.s->remove(2);
  f.wake->heard(std::nullopt);
  EXPECT_EQ(cache->processes().size(), 2u);
  EXPECT_EQ(f.s->reads, 4);
  EXPECT_FALSE(f.on.contains({11, Prop::Running}));
  cache.reset();
  EXPECT_TRUE(f.on.empty());
}

TEST(Listened, UnheardReadsEverythingAtMostEveryPeriod) {
  Listening f;
  f.s->add(10, 1, "/bin/a");
  f.wake->set_unheard();
  auto cache = f.make();
  cache->processes();
  f.s->add(11, 2, "/bin/b");
  // At 4 s the 5 s period is not over, so the new program is unseen; one more second completes it
  // and everything is read.
  f.now += 4s;
  EXPECT_EQ(cache->processes().size(), 1u);
  f.now += 1s;
  EXPECT_EQ(cache->processes().size(), 2u);
}

TEST(Listened, MissingListenersAreMadeUpForAfterThePeriod) {
  Listening f;
  f.s->add(10, 1, "/bin/a");
  auto cache = f.make();
  cache->processes();
  // Object 11 gets in without listeners, so no news can come of it, and it is reread every 5 s
  // until a registration succeeds.
  f.listen->works = false;
  f.s->add(11, 2, "/bin/b");
  f.wake->heard(std::nullopt);
  cache->processes();
  const int reads = f.s->reads;
  f.now += 5s;
  cache->processes();
  EXPECT_EQ(f.s->reads, reads + 1);  // only the one without listeners
  f.listen->works = true;
  // This pass reads object 11 once more and registers it, so the one after reads nothing.
  f.now += 5s;
  cache->processes();
  EXPECT_EQ(f.s->reads, reads + 2);
  f.now += 5s;
  cache->processes();
  EXPECT_EQ(f.s->reads, reads + 2);  // all listened now
}

TEST(Listened, TranslateRemembersMissesUntilAFullRead) {
  Listening f;
  auto cache = f.make();
  cache->processes();
  EXPECT_FALSE(cache->translate(5));
  f.s->add(10, 5, "/bin/a");
  // The program exists by now, but nothing reported a list change, so the remembered miss stands.
  EXPECT_FALSE(cache->translate(5));
  cache->read_all(f.now);
  EXPECT_EQ(cache->translate(5), 10u);
}

TEST(Listened, TranslateAsksAgainOnceTheListChanged) {
  Listening f;
  f.s->add(10, 5, "/bin/a");
  auto cache = f.make();
  cache->processes();
  EXPECT_EQ(cache->translate(5), 10u);
  EXPECT_FALSE(cache->translate(6));
  // The program quits and another starts: both answers are asked again.
  f.s->remove(5);
  f.s->add(11, 6, "/bin/b");
  // List news drops hits as well as misses: pid 5 must stop giving 10, and pid 6 must start giving
  // 11.
  f.wake->heard(std::nullopt);
  cache->processes();
  EXPECT_FALSE(cache->translate(5));
  EXPECT_EQ(cache->translate(6), 11u);
}

}  // namespace
}  // namespace zelmor::apps
