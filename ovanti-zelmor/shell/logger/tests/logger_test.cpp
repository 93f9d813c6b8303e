/*
 * Checks the filter, the line format, the bounded hand-off queue, the process-wide logger and the
 * repeat limiter. Apart from the logger test, the cases build their own objects and pass in sinks
 * or times, so they need no global state and no real waiting for a minute to pass. The logger test
 * goes through the global logger instead: it installs `capture` as the writer before `init` and
 * takes it out at the end. Lines reach `captured` from both the test's thread and the log thread,
 * so it is reached under its mutex.
 */
#include "ovanti-zelmor/shell/logger/logger.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace zelmor::logger {
namespace {

using namespace std::chrono_literals;

// The most specific directive decides, and targets match by whole path segments: with
// "warn,zelmor::quit=trace", `zelmor::quit::inner` gets trace while `zelmor::quitter` falls back
// to warn.
TEST(Filter, DirectivesTable) {
  struct Case {
    std::string directives;
    Level level;
    std::string target;
    bool enabled;
  };
  const Case cases[] = {
      {"", Level::Info, "zelmor::quit", true},
      {"", Level::Debug, "zelmor::quit", false},
      {"debug", Level::Debug, "zelmor::quit", true},
      {"WARN", Level::Info, "x", false},
      {"warn,zelmor::quit=trace", Level::Trace, "zelmor::quit::inner", true},
      {"warn,zelmor::quit=trace", Level::Trace, "zelmor::quitter", false},
      {"warn,zelmor::quit=trace", Level::Info, "zelmor::hub", false},
      {"zelmor=info,zelmor::hub=off", Level::Error, "zelmor::hub", false},
      {"zelmor=info,zelmor::hub=off", Level::Info, "zelmor::quit", true},
      {"zelmor::hub", Level::Trace, "zelmor::hub", true},
      {"zelmor::hub", Level::Warn, "zelmor::quit", false},
      {"off", Level::Error, "x", false},
  };
  for (const auto& c : cases) {
    auto filter = Filter::parse(c.directives);
    ASSERT_TRUE(filter) << c.directives;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.directives << " / " << c.target;
  }
  // One unknown level makes the whole string fail to parse.
  EXPECT_FALSE(Filter::parse("zelmor=loud"));
  // The maximum is the most verbose level of all directives, here debug over warn.
  EXPECT_EQ(Filter::parse("warn,zelmor=debug")->max_level(), Level::Debug);
}

TEST(Format, LevelPaddedAndLinesIndented) {
  auto at = std::chrono::sys_days(std::chrono::year(2025) / 3 / 1) + 14h + 5min + 9s;
  EXPECT_EQ(format_line(at, Level::Info, "zelmor::quit", "signal 2: quitting"),
            "[2025-03-01T14:05:09Z INFO  zelmor::quit] signal 2: quitting\n");
  // ERROR already fills the five columns that INFO is padded to; a continuation line is indented
  // by four spaces.
  EXPECT_EQ(format_line(at, Level::Error, "t", "a\nb"), "[2025-03-01T14:05:09Z ERROR t] a\n    b\n");
}

// Nothing drains during the 1500 pushes, so the first 1024 stay and the newest 476 are refused.
// The drain writes 1024 lines plus one warning: 1025.
TEST(HandOff, FullQueueDropsAndTheNextDrainReportsTheCount) {
  std::vector<Line> written;
  HandOff hand_off([&](Level level, std::string_view target, std::string_view message) {
    written.push_back({level, std::string(target), std::string(message)});
  });
  for (int i = 0; i < 1500; ++i) hand_off.push({Level::Warn, "rt", std::to_string(i)});
  EXPECT_EQ(hand_off.dropped(), 476u);
  hand_off.drain();
  ASSERT_EQ(written.size(), 1025u);
  EXPECT_EQ(written.front().message, "0");
  EXPECT_EQ(written[1023].message, "1023");
  EXPECT_EQ(written.back(), (Line{Level::Warn, "zelmor::logger",
                                  "476 line(s) logged on real-time threads were dropped: the logger fell behind"}));
  // Reporting the count also resets it, so a second drain has nothing to write.
  written.clear();
  hand_off.drain();
  EXPECT_TRUE(written.empty());
}

// A refused push is retried, so 4 producers with 5000 lines each must deliver exactly 20000.
TEST(HandOff, ManyProducersAndConsumersLoseNothingThatFits) {
  // Atomic because both consumers may run the sink at the same time.
  std::atomic<int> seen{0};
  HandOff hand_off([&](Level, std::string_view target, std::string_view) {
    if (target == "t") seen.fetch_add(1);  // not the dropped-lines warnings
  });
  std::vector<std::jthread> threads;
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        while (!hand_off.push({Level::Info, "t", "m"})) std::this_thread::yield();
      }
    });
  }
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&] {
      while (seen.load() < 20000) hand_off.drain();
    });
  }
  // Destroying the `jthread`s joins them, so the count is final when it is read.
  threads.clear();
  EXPECT_EQ(seen.load(), 20000);
}

std::mutex captured_mutex;
std::vector<std::string> captured;
void capture(std::string_view line) {
  std::lock_guard lock(captured_mutex);
  captured.emplace_back(line);
}
// Compares only the end of a line because its start holds the current time.
bool captured_has(std::string_view tail) {
  std::lock_guard lock(captured_mutex);
  return std::ranges::any_of(captured, [&](const std::string& line) { return line.ends_with(tail); });
}

TEST(Logger, RealTimeLinesWaitForTheLogThreadOthersAreWrittenAtOnce) {
  set_writer_for_tests(&capture);
  ASSERT_TRUE(init(Config{}));
  EXPECT_FALSE(init(Config{}));  // one logger per process
  set_filter_for_tests(*Filter::parse("info"));
  debug("zelmor::test", "not written {}", 1);
  // The mark is set on a thread of its own, so the test's thread stays an ordinary one.
  std::jthread realtime([] {
    mark_realtime();
    warn("zelmor::test", "from the audio thread");
  });
  realtime.join();
  info("zelmor::test", "ordinary {}", 2);
  EXPECT_TRUE(captured_has("INFO  zelmor::test] ordinary 2\n"));  // written on the caller's thread
  // The log thread writes it (it may hold it already, so `flush` alone can't promise it).
  flush();
  // Waits at most 100 times 10 ms, about one second.
  for (int i = 0; i < 100 && !captured_has("from the audio thread\n"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(captured_has("WARN  zelmor::test] from the audio thread\n"));
  EXPECT_FALSE(captured_has("not written 1\n"));
  set_writer_for_tests(nullptr);
}

TEST(Hush, OneLineAMinuteWithTheHeldBackCount) {
  Hush hush;
  auto t0 = Hush::Clock::time_point{} + 1000s;
  EXPECT_TRUE(hush.say("dest a", t0).let_through);
  // Offsets of 9, 19, 29, 39 and 49 s all fall within the minute, so five lines are held back.
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(hush.say("dest a", t0 + std::chrono::seconds(i * 10 - 1)).let_through);
  EXPECT_TRUE(hush.say("dest b", t0 + 1s).let_through);
  // Exactly 60 s after the first line is late enough to pass.
  auto later = hush.say("dest a", t0 + 60s);
  EXPECT_TRUE(later.let_through);
  EXPECT_EQ(later.suffix(), " (5 more since)");
  // 61 s after the last line let through, with none held back in between, so there is no suffix.
  EXPECT_EQ(hush.say("dest a", t0 + 121s).suffix(), "");
}

TEST(Hush, KeepsAtMost256KeysPruningOldOnesFirst) {
  Hush hush;
  auto t0 = Hush::Clock::time_point{} + 1000s;
  for (int i = 0; i < 200; ++i) hush.say("old " + std::to_string(i), t0);
  for (int i = 0; i < 56; ++i) hush.say("new " + std::to_string(i), t0 + 50s);
  // 200 + 56 keys fill the table. The 200 are now 61 s old and go, the 56 are 11 s old and stay:
  // 56 + 1 = 57.
  hush.say("one more", t0 + 61s);  // the old keys are a minute old: pruned
  EXPECT_EQ(hush.size(), 57u);
  // 57 + 199 brings the table back to 256 keys, the oldest of them only 12 s old at the next call.
  for (int i = 0; i < 199; ++i) hush.say("fresh " + std::to_string(i), t0 + 61s);
  hush.say("overflow", t0 + 62s);  // nothing old enough: emptied
  EXPECT_EQ(hush.size(), 1u);
}

}  // namespace
}  // namespace zelmor::logger
