/*
 * Checks that rows declared twice are found, worded as refusals and repaired by removal. Each test
 * hands small TOML texts to find, refusal or repair with one of the rule lists, and that list
 * decides which keys make two rows count as the same. Expected line numbers count from 1 and point
 * at a row's name key, not at its header.
 */
#include "ovanti-zelmor/setup/config/twice.hpp"

#include <gtest/gtest.h>

namespace zelmor::config::twice {
namespace {

TEST(Twice, InputsTwiceAdviseOneRowForTheChannelsAndRepairTakesTheSecondWhole) {
  const std::string text =
      "[[input]]\nname = \"mic\"\n"
      "[[input.channel]]\nname = \"L\"\n"
      "[[input]]\nname = \"mic\"\n"
      "[[input.channel]]\nname = \"L\"\n"
      "[[input.channel]]\nname = \"L\"\n"
      "\n# the end\n";
  std::vector<Twice> found = find(text, machine_unique());
  ASSERT_EQ(found.size(), 1u);  // the second input's own channels are not compared
  EXPECT_EQ(found[0].refusal("zelmor.toml"),
            "zelmor.toml: [[input]] \"mic\" is declared twice, at line 2 and line 6; put its channels under one "
            "[[input]] \"mic\" and remove the other");
  // The first input has one channel and the second has two, so the rows share a name but not their
  // content.
  EXPECT_FALSE(found[0].same);
  std::optional<Repaired> repaired = repair(text, machine_unique());
  ASSERT_TRUE(repaired);
  // The cut runs from the second input's header through its last channel; the blank line and the
  // closing comment stay.
  EXPECT_EQ(repaired->text, "[[input]]\nname = \"mic\"\n[[input.channel]]\nname = \"L\"\n\n# the end\n");
}

TEST(Twice, ChannelsTwiceWithinOneInputOnly) {
  const std::string text =
      "[[input]]\nname = \"mic\"\n"
      "[[input.channel]]\nname = \"L\"\n"
      "[[input.channel]]\nname = \"L\"\n"
      "[[input]]\nname = \"other\"\n"
      "[[input.channel]]\nname = \"L\"\n";
  std::optional<std::string> refused = refusal("in.toml", text, inputs_unique());
  // Channel names are compared only within one input, so the L under other is no copy of the L
  // under mic.
  EXPECT_EQ(refused, "in.toml: [[input.channel]] \"L\" of [[input]] \"mic\" is declared twice, at line 4 and line 6; "
                     "keep one row and remove the other");
  std::optional<Repaired> repaired = repair(text, inputs_unique());
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->text,
            "[[input]]\nname = \"mic\"\n[[input.channel]]\nname = \"L\"\n[[input]]\nname = \"other\"\n"
            "[[input.channel]]\nname = \"L\"\n");
  // The position counts from 0: input row 0, and in it channel row 1.
  EXPECT_EQ(repaired->removed.at(0).at, (RowAt{true, "input", 0, "channel", 1}));
}

TEST(Twice, ThirdCopyComparedWithTheFirst) {
  std::vector<Twice> found =
      find("[[controller]]\nname = \"x\"\n[[controller]]\nname = \"x\"\n[[controller]]\nname = \"x\"\n",
           machine_unique());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].first_line, 2u);
  EXPECT_EQ(found[1].later_line, 6u);
}

TEST(Twice, IdentityKeysAndDefaults) {
  // A missing kind counts as audio, so it matches a written audio but not video. A missing mix has
  // no such default, and a name that is a number does not count, so those rows are never copies.
  struct Case {
    std::string text;
    Lists lists;
    std::optional<std::string> what;
  } cases[] = {
      {"[[mix]]\nname = \"drums\"\n[[mix]]\nname = \"drums\"\nkind = \"audio\"\n", routing_unique(),
       "[[mix]] \"drums\" (kind = \"audio\")"},
      {"[[mix]]\nname = \"drums\"\nkind = \"audio\"\n[[mix]]\nname = \"drums\"\n", routing_unique(),
       "[[mix]] \"drums\""},
      {"[[mix]]\nname = \"drums\"\n[[mix]]\nname = \"drums\"\nkind = \"video\"\n", routing_unique(), std::nullopt},
      {"[[look]]\nname = \"a\"\nmix = \"x\"\n[[look]]\nname = \"a\"\nmix = \"y\"\n", vibe_unique(), std::nullopt},
      {"[[look]]\nname = \"a\"\n[[look]]\nname = \"a\"\n", vibe_unique(), std::nullopt},
      {"[[controller]]\nname = 1\n[[controller]]\nname = 1\n", machine_unique(), std::nullopt},
      {"[[video]]\nname = \"v\"\n[[video]]\nname = \"v\"\n", outputs_unique(), "[[video]] \"v\""},
  };
  for (const Case& c : cases) {
    std::vector<Twice> found = find(c.text, c.lists);
    if (!c.what) {
      EXPECT_TRUE(found.empty()) << c.text;
    } else {
      ASSERT_EQ(found.size(), 1u) << c.text;
      // The wording follows the later row as written: kind appears in the first case but not in
      // the second, where only the earlier row states it.
      EXPECT_EQ(found[0].what, *c.what);
    }
  }
}

TEST(Twice, InlineRowsAndSameness) {
  const std::string inline_rows = "input = [ { name = \"a\", x = 1 }, {name=\"a\",  x = 1} ]\n";
  std::vector<Twice> found = find(inline_rows, machine_unique());
  ASSERT_EQ(found.size(), 1u);
  // The copy is quoted with its own spacing, while sameness ignores spacing.
  EXPECT_EQ(found[0].later_text, "{name=\"a\",  x = 1}");
  EXPECT_TRUE(found[0].same);
  EXPECT_EQ(repair(inline_rows, machine_unique())->text, "input = [ { name = \"a\", x = 1 } ]\n");
  // A channel twice inside the inline input that stays, beside a later copy
  // of that input: both copies are taken out in the one repair.
  const std::string nested =
      "input = [ { name = \"a\", channel = [ { name = \"c\", port = 1 }, { name = \"c\", port = 2 } ] }, "
      "{ name = \"a\" } ]\n";
  std::optional<Repaired> both = repair(nested, machine_unique());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->removed.size(), 2u);
  EXPECT_EQ(both->text, "input = [ { name = \"a\", channel = [ { name = \"c\", port = 1 } ] } ]\n");
  // Searching the repaired text again shows that one pass removed both copies.
  EXPECT_TRUE(find(both->text, machine_unique()).empty());

  const std::string tables =
      "[[controller]]\nname = \"c\"\nencoders = \"absolute\" # one\n"
      "[[controller]]\n# again\nencoders = \"absolute\"\nname = \"c\"\n\n# trailing\n"
      "[[controller]]\nname = \"c\"\nencoders = \"relative\"\n";
  found = find(tables, machine_unique());
  ASSERT_EQ(found.size(), 2u);
  // Key order and comments do not affect sameness. The quoted text keeps the comment inside the
  // row but drops the blank line and the comment after its last key.
  EXPECT_TRUE(found[0].same);
  EXPECT_EQ(found[0].later_text, "[[controller]]\n# again\nencoders = \"absolute\"\nname = \"c\"");
  // The third row is held against the first, whose encoders value is absolute, so it differs.
  EXPECT_FALSE(found[1].same);
  EXPECT_EQ(found[1].later_text, "[[controller]]\nname = \"c\"\nencoders = \"relative\"");
}

TEST(Twice, NotTomlFindsNothing) {
  EXPECT_TRUE(find("[[input]\n", machine_unique()).empty());
  EXPECT_FALSE(refusal("x", "[[input]\n", machine_unique()));
  // repair also returns nothing when a valid text has no copies, so an empty result does not by
  // itself mean a syntax error.
  EXPECT_FALSE(repair("[[input]\n", machine_unique()));
}

}  // namespace
}  // namespace zelmor::config::twice
