/*
 * Checks how loss reports move the sending rate, and how a unit sent on under another clock gets a
 * new header. Ladder remembers its step and timing between reports, so each sequence runs in time
 * order on a ladder of its own. Republish counts its own units and converts times by way of the
 * host clock, here with two FixedClocks of known offset.
 */
#include "zelmor-mesh/feedback.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zelmor-mesh/republish.hpp"

namespace zelmor_mesh::feedback {
namespace {

constexpr std::uint64_t kS = 1'000'000'000;

TEST(Ladder, StepsDownUnderLossAndClimbsBackWhenClean) {
  // (seconds, units, lost, late, step changed, step after)
  struct Case {
    std::uint64_t at_s;
    std::uint32_t units;
    std::uint32_t lost;
    std::uint32_t late;
    bool changed;
    std::uint64_t step;
  };
  struct Sequence {
    const char* name;
    std::vector<Case> reports;
  };
  // More than 2% lost or late steps down; exactly 2%, as at 4 s in the second run, only breaks the
  // clean time. Without that break the clean stretch begun at 3 s would climb at 13 s; instead a
  // new one starts there and climbs at 23 s.
  const std::vector<Sequence> runs = {
      {"fewer than 20 units count for nothing", {{1, 19, 19, 0, false, 0}}},
      {"2% neither steps nor counts as clean",
       {{1, 100, 3, 0, true, 1},
        {3, 100, 0, 0, false, 1},
        {4, 100, 1, 1, false, 1},
        {13, 100, 0, 0, false, 1},
        {23, 100, 0, 0, true, 0}}},
      {"at most every 2 s, at most to 3",
       {{10, 100, 3, 0, true, 1},
        {11, 100, 3, 0, false, 1},
        {12, 100, 3, 0, true, 2},
        {14, 100, 0, 3, true, 3},
        {16, 100, 50, 0, false, 3}}},
      {"ten clean seconds climb one step",
       {{1, 100, 3, 0, true, 1},
        {3, 100, 3, 0, true, 2},
        {4, 100, 0, 0, false, 2},
        {13, 100, 0, 0, false, 2},
        {14, 100, 0, 0, true, 1},
        {24, 100, 0, 0, true, 0},
        {40, 100, 0, 0, false, 0}}},
      {"more lost than sent still only lowers the step", {{1, 20, 0xFFFF'FFFF, 0xFFFF'FFFF, true, 1}}},
  };
  for (const Sequence& run : runs) {
    Ladder ladder;
    for (const Case& c : run.reports) {
      EXPECT_EQ(ladder.report(session::Report{0, c.units, c.lost, c.late}, c.at_s * kS), c.changed)
          << run.name << " at " << c.at_s;
      EXPECT_EQ(ladder.step, c.step) << run.name << " at " << c.at_s;
    }
  }
  Ladder ladder;
  ladder.step = 3;
  EXPECT_EQ(ladder.rate(), 24'000U);
}

struct FixedClock final : clock::MeshClock {
  std::int64_t offset = 0;
  std::int64_t to_mesh(std::uint64_t host) const override { return static_cast<std::int64_t>(host) + offset; }
  std::uint64_t to_host(std::int64_t mesh) const override {
    // A mesh time at or before the offset gives 0, since host time is unsigned.
    return mesh - offset > 0 ? static_cast<std::uint64_t>(mesh - offset) : 0;
  }
  std::chrono::nanoseconds error() const override { return {}; }
};

TEST(Republish, NumbersItsOwnUnitsOnTheTargetClock) {
  FixedClock source;
  source.offset = 1'000;
  FixedClock target;
  target.offset = -500;
  republish::Republish record{PeerId{}, 0, 3, 9};
  session::UnitHeader received{5'000, 12.5, 77, 3, 1, 2, 8};
  const session::UnitHeader first = record.header(received, source, target);
  // 5000 on the source clock is host time 4000, which is 3500 on the target. The received 77 and 3
  // give way to the record's own 0 and 9; the other values pass through.
  EXPECT_EQ(first, (session::UnitHeader{3'500, 12.5, 0, 9, 1, 2, 8}));
  received.count = 4;
  // The received count of 4 plays no part: this is the record's second unit, so it is number 1.
  EXPECT_EQ(record.header(received, source, target).count, 1U);
  EXPECT_EQ(record.count, 2U);
}

}  // namespace
}  // namespace zelmor_mesh::feedback
