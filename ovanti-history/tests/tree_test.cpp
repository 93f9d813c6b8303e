#include "ovanti-history/tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ovanti_history::tree {
namespace {

// An operation is a word; its inverse the word with a "-" in front.
struct Step {
  std::string word;
  Step invert() const { return word.starts_with('-') ? Step{word.substr(1)} : Step{"-" + word}; }
};

struct Tx {
  std::string name;
  std::vector<Step> steps;
  std::string_view label() const { return name; }
  const std::vector<Step>& ops() const { return steps; }
};

// Records what was applied, in order.
struct Log {
  std::vector<std::string> applied;
  void apply(const Step& s) { applied.push_back(s.word); }
};

Tx tx(std::string name) {
  return Tx{name, {Step{name}}};
}

using Labels = std::vector<std::string>;

TEST(History, ANewTreeHasOnlyTheRoot) {
  History<Tx> h(1000);
  Log log;
  EXPECT_EQ(h.undo(log), nullptr);
  EXPECT_TRUE(h.redo_labels().empty());
  EXPECT_TRUE(h.go_to(0, log));
  EXPECT_FALSE(h.go_to(1, log));
  EXPECT_TRUE(log.applied.empty());
  EXPECT_EQ(h.current(), 0u);
}

TEST(History, UndoWalksBackAndRedoLabelsGrowNearestFirst) {
  History<Tx> h(1000);
  Log log;
  EXPECT_EQ(h.push(tx("a")), 1u);
  EXPECT_EQ(h.push(tx("b")), 2u);
  EXPECT_EQ(h.push(tx("c")), 3u);
  EXPECT_EQ(h.current(), 3u);

  const Tx* undone = h.undo(log);
  ASSERT_NE(undone, nullptr);
  EXPECT_EQ(undone->name, "c");
  EXPECT_EQ(h.current(), 2u);
  EXPECT_EQ(h.redo_labels(), (Labels{"c"}));
  h.undo(log);
  EXPECT_EQ(h.redo_labels(), (Labels{"b", "c"}));
  EXPECT_EQ(log.applied, (Labels{"-c", "-b"}));

  // A redo is a move to the current node's redo child.
  ASSERT_TRUE(h.node(h.current())->redo);
  EXPECT_TRUE(h.go_to(*h.node(h.current())->redo, log));
  EXPECT_EQ(log.applied.back(), "b");
  EXPECT_EQ(h.current(), 2u);
}

TEST(History, APushAfterUndoStartsABranchAndGotoCrossesIt) {
  History<Tx> h(1000);
  Log log;
  h.push(tx("a"));
  h.push(tx("b"));
  h.push(tx("c"));
  h.undo(log);
  EXPECT_EQ(h.push(tx("d")), 4u);
  EXPECT_EQ(h.node(2)->children, (std::vector<std::uint64_t>{3, 4}));
  EXPECT_EQ(h.node(2)->redo, 4u);
  EXPECT_EQ(h.current(), 4u);

  log.applied.clear();
  EXPECT_TRUE(h.go_to(3, log));
  EXPECT_EQ(log.applied, (Labels{"-d", "c"}));
  EXPECT_EQ(h.node(2)->redo, 3u);
  // Node 2 keeps leading back to d's branch from where the state came.
  h.undo(log);
  EXPECT_EQ(h.redo_labels(), (Labels{"c"}));

  log.applied.clear();
  EXPECT_TRUE(h.go_to(h.current(), log));
  EXPECT_TRUE(log.applied.empty());
}

TEST(History, GotoAcrossDeepBranchesUndoesUpThenRedoesDown) {
  History<Tx> h(1000);
  Log log;
  h.push(tx("a"));  // 1
  h.push(tx("b"));  // 2
  h.push(tx("c"));  // 3
  h.push(tx("d"));  // 4
  h.go_to(1, log);
  h.push(tx("x"));  // 5
  h.push(tx("y"));  // 6
  h.push(tx("z"));  // 7
  log.applied.clear();
  EXPECT_TRUE(h.go_to(3, log));
  EXPECT_EQ(log.applied, (Labels{"-z", "-y", "-x", "b", "c"}));
  EXPECT_EQ(h.node(1)->redo, 2u);
  EXPECT_EQ(h.node(5)->redo, 6u);
  EXPECT_EQ(h.node(6)->redo, 7u);
  EXPECT_EQ(h.redo_labels(), (Labels{"d"}));
}

TEST(History, SeveralOperationsUndoLastFirstAndRedoInOrder) {
  History<Tx> h(1000);
  Log log;
  h.push(Tx{"move", {Step{"p"}, Step{"q"}, Step{"r"}}});
  h.undo(log);
  EXPECT_EQ(log.applied, (Labels{"-r", "-q", "-p"}));
  log.applied.clear();
  h.go_to(1, log);
  EXPECT_EQ(log.applied, (Labels{"p", "q", "r"}));
}

TEST(History, TheLimitDropsTheOldestAbandonedLeafFirst) {
  History<Tx> h(4);
  Log log;
  h.push(tx("a"));  // 1
  h.push(tx("b"));  // 2
  h.push(tx("c"));  // 3
  h.undo(log);
  h.undo(log);
  h.push(tx("d"));  // 4, a second child of 1; 2 and 3 are abandoned
  EXPECT_EQ(h.live_count(), 5u);
  h.push(tx("e"));  // 5: five non-root nodes, one too many
  EXPECT_FALSE(h.live(3));
  EXPECT_TRUE(h.live(2));
  EXPECT_EQ(h.node(2)->redo, std::nullopt);
  h.push(tx("f"));  // 6: 2 is a leaf now and goes
  EXPECT_FALSE(h.live(2));
  EXPECT_EQ(h.node(1)->children, (std::vector<std::uint64_t>{4}));
  EXPECT_EQ(h.node(1)->redo, 4u);
  EXPECT_FALSE(h.go_to(2, log));
  EXPECT_FALSE(h.go_to(3, log));
  EXPECT_EQ(h.push(tx("g")), 7u);  // ids are never handed out again
}

TEST(History, ADroppedRedoTargetFallsBackToTheLastRemainingChild) {
  History<Tx> h(3);
  Log log;
  h.push(tx("a"));  // 1
  h.push(tx("b"));  // 2
  h.undo(log);
  h.push(tx("c"));  // 3, beside 2
  h.go_to(2, log);
  h.go_to(0, log);  // 1's redo leads to 2, the oldest leaf
  EXPECT_EQ(h.node(1)->redo, 2u);
  h.push(tx("d"));  // 4 under the root: one node too many
  EXPECT_FALSE(h.live(2));
  EXPECT_EQ(h.node(1)->children, (std::vector<std::uint64_t>{3}));
  EXPECT_EQ(h.node(1)->redo, 3u);
}

TEST(History, ALineWithoutBranchesIsNeverCut) {
  History<Tx> h(1000);
  Log log;
  for (int i = 1; i <= 1001; ++i) h.push(tx("t" + std::to_string(i)));
  EXPECT_EQ(h.live_count(), 1002u);  // the root and all 1001: no leaf but the new one
  EXPECT_TRUE(h.live(1));
  EXPECT_EQ(h.node(1)->parent, 0u);

  // Undo reaches the start the edits were made on.
  int undone = 0;
  while (h.undo(log) != nullptr) ++undone;
  EXPECT_EQ(undone, 1001);
  EXPECT_EQ(log.applied.back(), "-t1");
  EXPECT_EQ(h.current(), 0u);
  EXPECT_TRUE(h.go_to(1001, log));
  EXPECT_EQ(log.applied.back(), "t1001");

  // A branch started off the line makes its abandoned end the one to go.
  h.undo(log);
  EXPECT_EQ(h.push(tx("x")), 1002u);
  EXPECT_FALSE(h.live(1001));
  EXPECT_EQ(h.live_count(), 1002u);
  EXPECT_EQ(h.node(1000)->children, (std::vector<std::uint64_t>{1002}));
  EXPECT_EQ(h.node(1000)->redo, 1002u);
}

TEST(History, ALimitOfZeroDropsEveryAbandonedLeaf) {
  History<Tx> h(0);
  Log log;
  h.push(tx("a"));  // 1
  h.undo(log);
  h.push(tx("b"));  // 2: a is abandoned and goes
  EXPECT_FALSE(h.live(1));
  h.push(tx("c"));  // 3: b has a child and stays
  EXPECT_EQ(h.live_count(), 3u);
  EXPECT_EQ(h.undo(log)->name, "c");
  EXPECT_EQ(h.undo(log)->name, "b");
  EXPECT_EQ(h.undo(log), nullptr);
}

}  // namespace
}  // namespace ovanti_history::tree
