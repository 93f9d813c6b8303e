// The store's core parts on their own: the committed state with its patch
// ring and the pages' queue, the request's context, and the machine files'
// marks.
#include <gtest/gtest.h>

#include "ovanti-zelmor/api/plane/store_context.hpp"
#include "ovanti-zelmor/api/plane/store_marks.hpp"
#include "ovanti-zelmor/api/plane/store_patches.hpp"

namespace zelmor::plane {
namespace {

using zelmor_api::state::HubState;
using zelmor_api::state::PathValue;

std::vector<PathValue> one_change(int i) {
  return {PathValue{"mixes/main", ovanti_record::json(i)}};
}

TEST(PatchesPart, RecordsNumberTheStateAndFeedThePagesOnce) {
  parts::Patches patches;
  HubState first;
  // The 7 must not survive start, or the revisions recorded below would go on from it.
  first.rev = 7;  // whatever the projection carried, the first state is revision 0
  patches.start(first);
  EXPECT_EQ(patches.rev(), 0U);
  // The states handed in carry no revision of their own choosing, so 1, 2 and 3 come from the
  // part's own count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(patches.record(HubState{}, one_change(i)).rev, static_cast<std::uint64_t>(i + 1));
  EXPECT_EQ(patches.state().rev, 3U);
  EXPECT_EQ(patches.take_pages().size(), 3U);
  EXPECT_TRUE(patches.take_pages().empty());
}

TEST(PatchesPart, SinceAnswersFromTheRingOrAsksForAReset) {
  parts::Patches patches;
  patches.start(HubState{});
  // With five more records than the ring holds, patches 1 to 5 have dropped out and now is kRing +
  // 5.
  for (std::size_t i = 0; i < parts::Patches::kRing + 5; ++i) patches.record(HubState{}, one_change(static_cast<int>(i)));
  const std::uint64_t now = patches.rev();
  struct Case {
    std::optional<std::uint64_t> cursor;
    bool reset;
    std::size_t patches;
  };
  // A cursor is the last revision a reader has seen. At now - kRing, which is 5, it needs patches
  // 6 to now, just what the ring holds; one lower it needs patch 5, which is gone, so a reset is
  // asked for. A cursor ahead of now is a reset too, while no cursor gets the current revision and
  // no patches.
  for (const Case& c : {Case{std::nullopt, false, 0}, Case{now, false, 0}, Case{now + 1, true, 0},
                        Case{now - 2, false, 2}, Case{now - parts::Patches::kRing, false, parts::Patches::kRing},
                        Case{now - parts::Patches::kRing - 1, true, 0}, Case{0, true, 0}}) {
    const auto changes = patches.since(c.cursor);
    EXPECT_EQ(changes.cursor, now);
    EXPECT_EQ(changes.resync, c.reset) << c.cursor.value_or(-1);
    // This stops the test on a wrong count, because front and back below need a patch to be there.
    ASSERT_EQ(changes.patches.size(), c.patches) << c.cursor.value_or(-1);
    if (c.patches > 0) {
      EXPECT_EQ(changes.patches.front().rev, *c.cursor + 1);
      EXPECT_EQ(changes.patches.back().rev, now);
    }
  }
}

TEST(ContextPart, ClocksStandIn) {
  parts::Context context;
  EXPECT_EQ(context.author(), zelmor_api::history::Author::hub);
  context.set_hub_clock([] { return std::uint64_t{42}; });
  EXPECT_EQ(context.hub_now(), 42U);
  // An hour ahead, so that a context still reading the real clock could not match it.
  const Instant at = Clock::now() + std::chrono::hours(1);
  context.set_clock([at] { return at; });
  EXPECT_EQ(context.now(), at);
}

TEST(MachineMarksPart, ArmedFilesGatherAndAFailedWriteWaitsForItsBackOff) {
  parts::MachineMarks marks;
  const Instant t0 = Clock::now();
  marks.arm({false, true, false}, t0);
  // The second call adds file 0 to file 1 instead of replacing it, and the due time becomes the
  // later one.
  marks.arm({true, false, false}, t0 + std::chrono::milliseconds(500));
  EXPECT_TRUE(marks.armed(0));
  EXPECT_TRUE(marks.armed(1));
  EXPECT_FALSE(marks.armed(2));
  EXPECT_EQ(marks.due(), t0 + std::chrono::milliseconds(500));

  ASSERT_TRUE(marks.may_write(t0));
  marks.write_failed(t0, "configuration zelmor.toml not saved: disk full");
  EXPECT_EQ(marks.failure(), "configuration zelmor.toml not saved: disk full");
  ASSERT_TRUE(marks.due());
  const Instant retry = *marks.due();
  EXPECT_GT(retry, t0);
  // Too early: the due stays on the back-off's next try.
  marks.set_due(t0);
  // Being due is not enough during a back-off: the time was just set to t0, yet the write is
  // refused until retry.
  EXPECT_FALSE(marks.may_write(t0));
  EXPECT_EQ(marks.due(), retry);
  EXPECT_TRUE(marks.may_write(retry));

  marks.written();
  EXPECT_FALSE(marks.due());
  EXPECT_FALSE(marks.failure());
  // The armed files are the writer's to lower, file by file.
  EXPECT_FALSE(marks.none_armed());
  for (std::size_t file = 0; file < 3; ++file) marks.set_armed(file, false);
  EXPECT_TRUE(marks.none_armed());
}

}  // namespace
}  // namespace zelmor::plane
