/*
 * Feeds scripted arrivals to a reorder window and checks which units come out, in what order, and
 * how many were skipped, dropped or still held. The table cases go through one helper that builds
 * a fresh window for each script, and its sink notes every number released. Time is passed in with
 * each call, so holds run out without any real waiting. The later tests drive the window directly
 * for number wrap, draining and the bounds of the hold.
 */
#include "zelmor-mesh/reorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmor_mesh::reorder {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kMs = 1'000'000;

// A unit pushed at a time in ms, of `bytes` bytes; number 0 only flushes.
struct Step {
  std::uint32_t number;
  std::uint64_t at_ms;
  // Must be at least 1, as the sink reads the body's first byte.
  std::size_t bytes = 4;
  std::uint8_t kind = 1;
};

struct Outcome {
  std::vector<std::uint32_t> released;
  std::uint64_t skipped;
  std::uint64_t dropped;
  std::size_t held;
};

Outcome run(const std::vector<Step>& steps) {
  // 1100 is the largest body a slot takes: the table holds one of 1100 bytes and sees one of 1101
  // passed straight on.
  Reorder window(1100);
  std::vector<std::uint32_t> released;
  auto sink = [&](const Released& unit) {
    // Each body carries its own number, so a mixed-up copy shows.
    EXPECT_EQ(unit.body[0], static_cast<std::uint8_t>(unit.header.count));
    released.push_back(unit.header.count);
  };
  for (const Step& step : steps) {
    if (step.number == 0) {
      window.flush(step.at_ms * kMs, sink);
      continue;
    }
    session::UnitHeader header;
    header.count = step.number;
    header.kind = step.kind;
    // Only the low byte of the number fits, so 10'000 fills the body with 16; the sink cuts the
    // header's count the same way before comparing.
    std::vector<std::uint8_t> body(step.bytes, static_cast<std::uint8_t>(step.number));
    window.push(header, step.at_ms * kMs, body, sink);
  }
  // Nothing is drained first, so units still waiting show up in the held count and not among the
  // released.
  return {released, window.skipped(), window.dropped(), window.held()};
}

TEST(Reorder, PutsUnitsBackInOrder) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::uint32_t> released;
    std::uint64_t skipped;
    std::uint64_t dropped;
    std::size_t held;
  };
  // A unit that arrives at 1 ms with a gap before it is still held at 10 ms and goes at 11, once
  // it has waited 10. The window spans 16 numbers: for 20 to fit, next moves from 2 to 5, which
  // skips 3, and when 20 goes, 5 to 19 add 15 more to make 18. A jump to 10'000 is a restart: 7
  // goes first at the cost of 6, and the numbers from 8 to 9'999 are not counted as skipped.
  const std::vector<Case> cases = {
      {"1, 3, 2", {{1, 0}, {3, 1}, {2, 2}}, {1, 2, 3}, 0, 0, 0},
      {"1, 3 and no 2: 3 waits its hold", {{1, 0}, {3, 1}, {0, 10}}, {1}, 0, 0, 1},
      {"1, 3 and no 2: then goes", {{1, 0}, {3, 1}, {0, 11}}, {1, 3}, 1, 0, 0},
      {"a repeat", {{1, 0}, {2, 1}, {2, 2}}, {1, 2}, 0, 1, 0},
      {"a repeat of a held one", {{1, 0}, {3, 1}, {3, 2}}, {1}, 0, 1, 1},
      {"late", {{5, 0}, {6, 1}, {3, 2}}, {5, 6}, 0, 1, 0},
      {"20 with next at 2 gives up 2 to 4", {{1, 0}, {20, 1}}, {1}, 3, 0, 1},
      {"20 with next at 2, then 5 to 19", {{1, 0}, {20, 1}, {0, 12}}, {1, 20}, 18, 0, 0},
      {"10000 after 5 restarts", {{5, 0}, {7, 1}, {10'000, 2}, {10'001, 3}}, {5, 7, 10'000, 10'001}, 1, 0, 0},
      {"too large for a slot skips the gap", {{1, 0}, {4, 1, 1101}, {5, 2}}, {1, 4, 5}, 2, 0, 0},
      {"a slot's size is held", {{1, 0}, {4, 1, 1100}}, {1}, 0, 0, 1},
      // A sender that turns from one codec to the other numbers anew: its
      // first unit of the other is neither late nor a gap, and what waited goes first.
      {"another codec's 2 after 9, 10 and 12",
       {{9, 0}, {10, 1}, {12, 2}, {2, 3, 4, 2}, {3, 4, 4, 2}},
       {9, 10, 12, 2, 3},
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    const Outcome got = run(c.steps);
    EXPECT_EQ(got.released, c.released) << c.name;
    EXPECT_EQ(got.skipped, c.skipped) << c.name;
    EXPECT_EQ(got.dropped, c.dropped) << c.name;
    EXPECT_EQ(got.held, c.held) << c.name;
  }
}

TEST(Reorder, DrainsAndWrapsItsNumbers) {
  Reorder window(1100);
  std::vector<std::uint32_t> released;
  auto sink = [&](const Released& unit) { released.push_back(unit.header.count); };
  const std::vector<std::uint8_t> body(8, 0);
  session::UnitHeader header;
  // The first unit sets the start and goes at once; 1 is then three ahead across the wrap, not far
  // behind, and waits with 3. All arrive at time 0, so no hold runs out before the drain.
  for (const std::uint32_t n : {0xFFFF'FFFEU, 1U, 3U}) {
    header.count = n;
    window.push(header, 0, body, sink);
  }
  ASSERT_TRUE(window.oldest());
  // Oldest goes by sequence across the wrap, so it is the next unit due out.
  EXPECT_EQ(window.oldest()->header.count, 1U);
  window.drain(sink);
  EXPECT_EQ(released, (std::vector<std::uint32_t>{0xFFFF'FFFEU, 1, 3}));
  EXPECT_EQ(window.skipped(), 3U);  // 0xFFFFFFFF, 0 and 2
  EXPECT_EQ(window.next(), 4U);
  EXPECT_FALSE(window.oldest());
}

TEST(Reorder, HoldsForTheSpreadUpToFiftyMilliseconds) {
  // With no spread measured the hold is 10 ms, the same wait the table's flushes at 10 and 11 ms
  // show for a new window.
  EXPECT_EQ(Reorder::hold_for(std::nullopt), milliseconds(10));
  EXPECT_EQ(Reorder::hold_for(milliseconds(30)), milliseconds(30));
  EXPECT_EQ(Reorder::hold_for(milliseconds(80)), milliseconds(50));
}

}  // namespace
}  // namespace zelmor_mesh::reorder
