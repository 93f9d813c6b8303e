/*
 * Drives `Binds` through fake inlets whose room the tests set by hand, and checks what gets
 * through, what waits and what is reported. The log writer is swapped for one that collects lines,
 * so warnings can be counted. Time is passed in as plain values, so no test sleeps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovanti-zelmor/live/router/binds/binds.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace {

using namespace zelmor::router;
using namespace std::chrono_literals;

// An inlet with room for `room` changes, recording what it took.
struct Room {
  int room = 0;
  std::vector<ParamMove> took;
  Inlet inlet(std::uint64_t slot) {
    // Captures `this`, so the `Room` must stay where it is while the inlet is in use. Room may be
    // raised after installing; the next call sees it.
    return [this, slot](std::uint32_t id, double value) {
      if (room <= 0) return false;
      --room;
      took.push_back(ParamMove{slot, id, value});
      return true;
    };
  }
};

// The writer below captures nothing and finds the current collector through this pointer.
std::vector<std::string>* binds_lines = nullptr;

struct LinesOfBinds {
  std::vector<std::string> lines;
  LinesOfBinds() {
    binds_lines = &lines;
    zelmor::logger::set_writer_for_tests([](std::string_view line) { binds_lines->emplace_back(line); });
  }
  // Runs before `lines` is destroyed, so no later log line reaches a dead vector.
  ~LinesOfBinds() { zelmor::logger::set_writer_for_tests(nullptr); }
  std::size_t full_warnings() const {
    std::size_t n = 0;
    for (const auto& l : lines)
      n += l.find("parameter queue full; changes wait for room") != std::string::npos;
    return n;
  }
};

TEST(Binds, AFullQueueKeepsTheNewestValueInItsPlaceAndWarnsOncePerSlot) {
  LinesOfBinds log;
  Binds binds;
  Room seven, eight;
  EXPECT_FALSE(binds.send(7, 1, 0.5)) << "no inlet: refused, not kept";
  EXPECT_FALSE(binds.backlog());

  binds.set_inlet(7, seven.inlet(7));
  binds.set_inlet(8, eight.inlet(8));
  // Both rooms start at 0, so every change from here on is refused and waits.
  EXPECT_TRUE(binds.send(7, 1, 0.1));
  EXPECT_TRUE(binds.send(7, 2, 0.2));
  EXPECT_TRUE(binds.send(8, 1, 0.3));
  EXPECT_TRUE(binds.send(7, 1, 0.4)) << "overwrites the waiting value";
  EXPECT_TRUE(binds.backlog());
  EXPECT_EQ(log.full_warnings(), 2u) << "one for slot 7, one for slot 8";

  // Room for one each: slot 7's first entry, parameter 1, uses it up and parameter 2 stays for the
  // next `retry`.
  seven.room = 1;
  eight.room = 1;
  binds.retry();
  EXPECT_EQ(seven.took, (std::vector<ParamMove>{{7, 1, 0.4}})) << "first in, newest value";
  EXPECT_EQ(eight.took, (std::vector<ParamMove>{{8, 1, 0.3}}));
  seven.room = 1;
  binds.retry();
  EXPECT_EQ(seven.took.back(), (ParamMove{7, 2, 0.2}));
  EXPECT_FALSE(binds.backlog());

  // Emptied: the next full queue warns again.
  EXPECT_TRUE(binds.send(7, 3, 1));
  EXPECT_EQ(log.full_warnings(), 3u);
}

TEST(Binds, ASlotsInletChangeDropsWhatWaitsForIt) {
  Binds binds;
  Room full, fresh;
  binds.set_inlet(7, full.inlet(7));
  binds.set_inlet(8, full.inlet(8));
  EXPECT_TRUE(binds.send(7, 1, 0.1));
  EXPECT_TRUE(binds.send(8, 1, 0.2));
  fresh.room = 10;
  binds.set_inlet(7, fresh.inlet(7));  // a new instance: the old waiting changes are not its
  binds.set_inlet(8, std::nullopt);
  full.room = 10;
  binds.retry();
  // The new inlet has room for ten and still gets nothing: the 0.1 was dropped when the inlet was
  // replaced.
  EXPECT_TRUE(fresh.took.empty());
  EXPECT_TRUE(full.took.empty());
  EXPECT_FALSE(binds.backlog());
}

TEST(Binds, ReportsAtMostEvery50msAndOnlyWhatChanged) {
  Binds binds;
  Room full;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  EXPECT_EQ(binds.report(t0), std::nullopt) << "nothing heard, nothing waits";

  binds.heard(7, 1, 0.1);
  // Same slot and parameter as the line before: 0.3 replaces 0.1 and keeps the first place in the
  // report.
  binds.heard(7, 1, 0.3);
  binds.heard(9, 2, 0.5);
  auto first = binds.report(t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->heard, (std::vector<ParamMove>{{7, 1, 0.3}, {9, 2, 0.5}}));
  EXPECT_TRUE(first->waiting.empty());
  EXPECT_EQ(binds.report(t0 + 100ms), std::nullopt) << "unchanged";

  binds.set_inlet(8, full.inlet(8));
  binds.set_inlet(3, full.inlet(3));
  EXPECT_TRUE(binds.send(8, 1, 1));
  EXPECT_TRUE(binds.send(3, 1, 1));
  // Waiting changes for 8, 3 and 8 again come out as 3, 8: sorted, each slot once.
  EXPECT_TRUE(binds.send(8, 2, 1));
  const auto t1 = t0 + 200ms;
  auto second = binds.report(t1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->waiting, (std::vector<std::uint64_t>{3, 8}));
  EXPECT_EQ(binds.report(t1 + 10ms), std::nullopt) << "unchanged";

  full.room = 10;
  // All three changes go through, so the waiting slots turn from 3, 8 to none, which is news.
  binds.retry();
  EXPECT_EQ(binds.report(t1 + 10ms), std::nullopt) << "changed 10 ms after a report: waits";
  EXPECT_EQ(binds.report(t1 + 49ms), std::nullopt);
  // Exactly 50 ms is enough. The refused calls did not move the start of the interval, which is
  // still `t1`.
  auto third = binds.report(t1 + 50ms);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->waiting.empty());
  EXPECT_TRUE(third->heard.empty());
}

}  // namespace
