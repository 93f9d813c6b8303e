// The layers' parts on their own. The switches: one ticket counter for both
// kinds, a read's answer counted once and only for its own switch, a failed
// read leaving no switch and its reason, a switch armed only once it waits
// for a line with its document ready. A layer's renames: every older name
// follows each rename.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_layers.hpp"

namespace zelmor::plane::store_layers_part_test {
namespace {

namespace ly = zelmor_api::layers;
using layers::switching::Landing;

TEST(SwitchesPart, BothKindsDrawTicketsFromOneCounter) {
  parts::Switches switches;
  // With a landing, the due time and the beat come from it and not from the time passed last,
  // 1'000.
  const PendingSwitch vibe = switches.pend("night", ly::SwitchAt::next_bar, Landing{4'000'000, 8.0}, 1'000);
  const PendingSwitch routing = switches.pend("club", ly::SwitchAt::now, std::nullopt, 1'000);
  EXPECT_EQ(vibe.due_us, 4'000'000u);
  EXPECT_EQ(vibe.beat, 8.0);
  EXPECT_EQ(routing.due_us, 1'000u) << "no line: due as soon as read";
  EXPECT_FALSE(routing.beat);
  EXPECT_NE(vibe.ticket, routing.ticket);
  // Tickets grow in the order they are drawn, whichever switch they are for, so no two pending
  // switches here share one.
  EXPECT_LT(vibe.ticket, routing.ticket);
}

TEST(SwitchesPart, AReadCountsOnceForItsOwnSwitchAndArmsItOnItsLine) {
  parts::Switches switches;
  auto& vibe = switches.vibe();
  // `pend` is not told the kind and only makes the switch; `wait` on the vibe or the routing side
  // is what sets it waiting there.
  const PendingSwitch pending = switches.pend("night", ly::SwitchAt::next_bar, Landing{4'000'000, 8.0}, 0);
  vibe.wait(pending);
  EXPECT_TRUE(vibe.pending_for("night"));
  EXPECT_FALSE(vibe.answers(pending.ticket + 1)) << "an older read's answer";
  ASSERT_TRUE(vibe.answers(pending.ticket));
  EXPECT_FALSE(vibe.armed()) << "not armed before its document is read";
  vibe.prepare(vibes::OpenedVibe::shipped_default());
  EXPECT_FALSE(vibe.answers(pending.ticket)) << "a second answer to the same read";
  EXPECT_TRUE(vibe.armed());
  EXPECT_FALSE(vibe.due(3'999'999));
  // The due time itself counts: 3'999'999 is too early, 4'000'000 is due.
  ASSERT_TRUE(vibe.due(4'000'000));
  // Landing hands out the switch together with its document and leaves neither behind, ready for
  // the next one.
  auto [landed, doc] = vibe.land();
  EXPECT_EQ(landed.name, "night");
  EXPECT_TRUE(doc.shipped);
  EXPECT_FALSE(vibe.pending());
  EXPECT_FALSE(vibe.prepared());
  EXPECT_FALSE(switches.routing().pending()) << "the other kind is untouched";
}

TEST(SwitchesPart, AFailedReadLeavesNoSwitchAndItsReasonUntilTheNextAsk) {
  parts::Switch<routing::OpenedRouting> routing;
  // In order: the name, due at 10, on beat 2, ticket 7.
  routing.wait(PendingSwitch{"club", 10, 2.0, 7, ly::SwitchAt::next_beat});
  routing.fail("club: no such file");
  EXPECT_FALSE(routing.pending());
  EXPECT_FALSE(routing.answers(7));
  // The reason outlives the switch it belonged to, until it is cleared.
  EXPECT_EQ(routing.failed(), "club: no such file");
  routing.clear_failed();
  EXPECT_FALSE(routing.failed());
}

TEST(SwitchesPart, ARolledSwitchWaitsForItsNewLineAndCancelDropsWhatItPrepared) {
  parts::Switch<routing::OpenedRouting> routing;
  routing.wait(PendingSwitch{"club", 10, 2.0, 7, ly::SwitchAt::next_beat});
  // Rolling moves the waiting switch from 10 to 20 and from beat 2 to 3, so at 19, past the old
  // line, it is still not due.
  routing.roll(20, 3.0);
  EXPECT_FALSE(routing.due(19));
  EXPECT_EQ(routing.pending()->beat, 3.0);
  routing.roll(25, std::nullopt);
  EXPECT_FALSE(routing.pending()->beat) << "no line left: lands as soon as read";
  // The document comes along with the switch, so it is armed at once without any read having to
  // answer.
  routing.wait_ready(PendingSwitch{"club", 30, 4.0, 0, ly::SwitchAt::next_beat},
                     routing::OpenedRouting::shipped_routing());
  EXPECT_TRUE(routing.armed());
  // Both go together: a document left behind could be taken for that of the next switch.
  routing.cancel();
  EXPECT_FALSE(routing.pending());
  EXPECT_FALSE(routing.prepared());
}

TEST(AliasesPart, OlderNamesFollowEveryRenameAndANameTakenBackIsNoAlias) {
  parts::Aliases aliases;
  aliases.renamed("a", "b");
  // Here a, which pointed to b, is moved on to c, and b is added, so each older name leads to the
  // current one in a single step.
  aliases.renamed("b", "c");
  EXPECT_EQ(aliases.names(), (std::map<std::string, std::string>{{"a", "c"}, {"b", "c"}}));
  // Now b is moved from c to a and c is added; a would point to itself, so its entry is dropped.
  aliases.renamed("c", "a");
  EXPECT_EQ(aliases.names(), (std::map<std::string, std::string>{{"b", "a"}, {"c", "a"}}))
      << "a is its own name again, not an alias of itself";
}

}  // namespace
}  // namespace zelmor::plane::store_layers_part_test
