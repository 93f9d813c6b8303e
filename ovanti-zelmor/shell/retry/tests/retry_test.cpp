#include "ovanti-zelmor/shell/retry/retry.hpp"

#include <gtest/gtest.h>

namespace zelmor::retry {
namespace {

using namespace std::chrono_literals;
const Clock::time_point t0 = Clock::time_point{} + 1000s;

TEST(Backoff, WaitsDoubleUpTo60s) {
  Backoff b(1s, true);
  Clock::time_point now = t0;
  std::vector<Duration> waits;
  for (int i = 0; i < 9; ++i) {
    b.failed(now);
    waits.push_back(b.next - now);
    now = b.next;
  }
  EXPECT_EQ(waits, (std::vector<Duration>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s}));
  EXPECT_FALSE(b.paused);
}

TEST(Backoff, FirstDoublingIsNotCapped) {
  Backoff b(40s, false);
  b.failed(t0);
  EXPECT_EQ(b.interval, 80s);
  b.failed(t0 + 40s);
  EXPECT_EQ(b.next, t0 + 120s);
  EXPECT_EQ(b.interval, 60s);
}

TEST(Backoff, PausesAfter600sOnlyWhenItPauses) {
  Backoff pausing(1s, true), steady(1s, false);
  for (Backoff* b : {&pausing, &steady}) {
    b->failed(t0);
    b->failed(t0 + 599s);
    EXPECT_FALSE(b->paused);
    b->failed(t0 + 600s);
  }
  EXPECT_TRUE(pausing.paused);
  EXPECT_FALSE(steady.paused);
  EXPECT_EQ(said("no device; trying again", pausing.paused), "no device; paused after 10 min: Retry");
}

TEST(Backoff, MayTryWhenIdleOrDueAndNeverWhilePaused) {
  Backoff b(1s, true);
  EXPECT_TRUE(b.may_try(t0));
  b.failed(t0);
  EXPECT_FALSE(b.may_try(t0 + 999ms));
  EXPECT_TRUE(b.may_try(t0 + 1s));
  b.failed(t0 + 600s);
  ASSERT_TRUE(b.paused);
  EXPECT_FALSE(b.may_try(t0 + 3600s));
  // A recovery ends the run: the next failure waits the base again.
  b.recovered();
  EXPECT_TRUE(b.may_try(t0 + 601s));
  b.failed(t0 + 700s);
  EXPECT_EQ(b.next, t0 + 701s);
  EXPECT_FALSE(b.paused);
}

TEST(Said, Endings) {
  const std::pair<std::string, std::string> cases[] = {
      {"port busy; trying again", "port busy; paused after 10 min: Retry"},
      {"port busy, trying again", "port busy; paused after 10 min: Retry"},
      {"port busy trying again", "port busy; paused after 10 min: Retry"},
      {"port busy", "port busy; paused after 10 min: Retry"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(said(text, true), shown);
  EXPECT_EQ(said("port busy; trying again", false), "port busy; trying again");
}

TEST(Asks, FirstLookOnlyStartsTheCursor) {
  Asks asks;
  Cursor cursor;
  asks.ask(std::vector<Of>{Input{"mic"}});
  EXPECT_EQ(asks.since(cursor, Input{"mic"}), Since::Nothing);
  asks.ask(std::vector<Of>{Input{"mic"}});
  EXPECT_EQ(asks.since(cursor, Input{"mic"}), Since::ByName);
  EXPECT_EQ(asks.since(cursor, Input{"mic"}), Since::Nothing);
}

TEST(Asks, StrongestAnswerWins) {
  Asks asks;
  Cursor a, b;
  asks.since(a, Output{"x"});
  asks.since(b, OscPort{9000});
  asks.ask(std::nullopt);
  asks.ask(std::vector<Of>{Output{"x"}, VideoEngine{}});
  EXPECT_EQ(asks.since(a, Output{"x"}), Since::ByName);
  EXPECT_EQ(asks.since(b, OscPort{9000}), Since::Everything);
}

TEST(Asks, ThirtyThreeAsksBetweenLooksCountAsByName) {
  Asks asks;
  Cursor cursor;
  asks.since(cursor, Input{"mic"});
  for (int i = 0; i < 33; ++i) asks.ask(std::vector<Of>{Output{"other"}});
  EXPECT_EQ(asks.since(cursor, Input{"mic"}), Since::ByName);
}

TEST(Asks, TellsItsNews) {
  Asks asks;
  auto [sender, receiver] = news::Wake::channel();
  asks.news().subscribe(sender);
  asks.ask(std::nullopt);
  EXPECT_TRUE(receiver.try_take());
}

TEST(Tries, HeedRevivesByNameOrPausedByEverything) {
  Asks asks;
  Tries<std::string> tries(1s);
  Clock::time_point now = t0;
  tries.failed("failing", now);
  Backoff& paused = tries.failed("paused", now);
  paused.failed(now + 600s);
  ASSERT_TRUE(paused.paused);
  tries.of("idle");
  auto of_key = [](const std::string& key) { return Of{Input{key}}; };
  tries.heed(asks, now, of_key);  // first look
  asks.ask(std::nullopt);
  now += 700s;
  tries.heed(asks, now, of_key);
  EXPECT_FALSE(tries.of("paused").paused);
  EXPECT_EQ(tries.of("paused").next, now);
  EXPECT_EQ(tries.of("failing").next, t0 + 1s);  // on its schedule
  asks.ask(std::vector<Of>{Input{"failing"}, Input{"idle"}});
  tries.heed(asks, now, of_key);
  EXPECT_EQ(tries.of("failing").next, now);
  EXPECT_EQ(tries.of("failing").interval, 1s);
  EXPECT_FALSE(tries.of("idle").failing());
}

}  // namespace
}  // namespace zelmor::retry
