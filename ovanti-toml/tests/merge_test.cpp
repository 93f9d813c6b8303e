// Two sets of edits of one file: each side's entries kept, theirs where
// both changed one, and every untouched byte of theirs as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ovanti-toml/merge.hpp"

namespace ovanti_toml {
namespace {

// A three-way merge case: ours and theirs are two edited copies of base, and merged is the exact
// text expected.
struct MergeCase {
  const char* what;
  const char* base;
  const char* ours;
  const char* theirs;
  const char* merged;
  // Names the changes of ours that gave way to theirs, removals included. A key is a dotted path
  // such as sync.clock; a key inside a named row is written as the row and then the path, as in
  // [[dest]] "a" target.port. Empty when nothing of ours was lost.
  std::vector<std::string> dropped;
};

TEST(Merge, KeepsBothSidesEntryByEntry) {
  // In the sync case, clock goes from "int" to "link" in ours and "midi" in theirs, so "midi"
  // stays and sync.clock is reported; n changed only in ours, so its 2 is taken. Data decides, not
  // layout: "a = 2" and "a = 2 # same" are the same change and nothing is dropped. Matching by
  // name matters where theirs puts row "h" first: our port = 3 must reach "b", now the third row,
  // though it was second in base. Unnamed rows fall back on place, so sizes 1, 2 with ours 1, 3
  // and theirs 9, 2 give 9, 3.
  const MergeCase cases[] = {
      {"a note added by hand and a value changed by us",
       "signal_delay_ms = 100\ndevice_delay_ms = 0\n", "signal_delay_ms = 200\ndevice_delay_ms = 0\n",
       "signal_delay_ms = 100\ndevice_delay_ms = 0\n# a note\n",
       "signal_delay_ms = 200\ndevice_delay_ms = 0\n# a note\n", {}},
      {"each side changed its own value; their comment after ours stays",
       "a = 1\nb = 2\n", "a = 5\nb = 2\n", "a = 1\nb = 7  # by hand\n", "a = 5\nb = 7  # by hand\n", {}},
      {"our value takes their decoration", "[t]\nx = 1\n", "[t]\nx = 2\n", "[t]\nx   =   1   # mine\n",
       "[t]\nx   =   2   # mine\n", {}},
      {"both changed one value: theirs kept, ours named", "[sync]\nclock = \"int\"\nn = 1\n",
       "[sync]\nclock = \"link\"\nn = 2\n", "[sync]\nclock = \"midi\"\nn = 1\n",
       "[sync]\nclock = \"midi\"\nn = 2\n", {"sync.clock"}},
      {"both made the same change", "a = 1\n", "a = 2\n", "a = 2 # same\n", "a = 2 # same\n", {}},
      {"a key we added stands after the one it follows in ours", "a = 1\nc = 3\n", "a = 1\nb = 2\nc = 3\n",
       "# top\na = 1\nc = 3\n", "# top\na = 1\nb = 2\nc = 3\n", {}},
      {"a key we took out that they kept as it was goes", "a = 1\nb = 2\n", "a = 1\n", "a = 1\nb = 2\n# end\n",
       "a = 1\n# end\n", {}},
      {"a key we took out that they changed stays theirs", "a = 1\nb = 2\n", "a = 1\n", "a = 1\nb = 3\n",
       "a = 1\nb = 3\n", {"b"}},
      {"a row we added goes after the row it follows, theirs kept",
       "[[dest]]\nname = \"a\"\nport = 1\n", "[[dest]]\nname = \"a\"\nport = 1\n\n[[dest]]\nname = \"b\"\nport = 2\n",
       "[[dest]]\nname = \"a\"\nport = 9  # hand\n\n[audio]\nrate = 1\n",
       "[[dest]]\nname = \"a\"\nport = 9  # hand\n\n[[dest]]\nname = \"b\"\nport = 2\n\n[audio]\nrate = 1\n", {}},
      {"rows are told apart by name: their new row and our edit of another",
       "[[dest]]\nname = \"a\"\nport = 1\n[[dest]]\nname = \"b\"\nport = 2\n",
       "[[dest]]\nname = \"a\"\nport = 1\n[[dest]]\nname = \"b\"\nport = 3\n",
       "[[dest]]\nname = \"h\"\nport = 5\n[[dest]]\nname = \"a\"\nport = 1\n[[dest]]\nname = \"b\"\nport = 2\n",
       "[[dest]]\nname = \"h\"\nport = 5\n[[dest]]\nname = \"a\"\nport = 1\n[[dest]]\nname = \"b\"\nport = 3\n", {}},
      {"a row both changed in one key: named by its row",
       "[[dest]]\nname = \"a\"\n[dest.target]\nport = 1\n", "[[dest]]\nname = \"a\"\n[dest.target]\nport = 2\n",
       "[[dest]]\nname = \"a\"\n[dest.target]\nport = 3\n", "[[dest]]\nname = \"a\"\n[dest.target]\nport = 3\n",
       {"[[dest]] \"a\" target.port"}},
      {"a row we took out that they edited stays", "[[dest]]\nname = \"a\"\nport = 1\n", "",
       "[[dest]]\nname = \"a\"\nport = 4\n", "[[dest]]\nname = \"a\"\nport = 4\n", {"[[dest]] \"a\""}},
      {"a row we took out goes with its comments", "[[m]]\nname = \"a\"\n\n# b's\n[[m]]\nname = \"b\"\n",
       "[[m]]\nname = \"a\"\n", "[[m]]\nname = \"a\"\nx = 1\n\n# b's\n[[m]]\nname = \"b\"\n",
       "[[m]]\nname = \"a\"\nx = 1\n", {}},
      {"rows we put in another order follow it",
       "[[m]]\nname = \"a\"\n[[m]]\nname = \"b\"\n", "[[m]]\nname = \"b\"\n[[m]]\nname = \"a\"\n",
       "[[m]]\nname = \"a\"\nx = 1\n[[m]]\nname = \"b\"\n", "[[m]]\nname = \"b\"\n[[m]]\nname = \"a\"\nx = 1\n", {}},
      {"rows without names are told apart by place while none comes or goes",
       "[[v]]\nsize = 1\n[[v]]\nsize = 2\n", "[[v]]\nsize = 1\n[[v]]\nsize = 3\n",
       "[[v]]\nsize = 9\n[[v]]\nsize = 2\n", "[[v]]\nsize = 9\n[[v]]\nsize = 3\n", {}},
      {"an array is one value", "f = [\"/a/\"]\n", "f = [\"/a/\", \"/b/\"]\n", "f = [\"/c/\"]\n", "f = [\"/c/\"]\n",
       {"f"}},
      {"a table we added goes in whole after the one it follows", "a = 1\n\n[osc]\nport = 1\n",
       "a = 1\n\n[osc]\nport = 1\n\n[mesh]\nenabled = true\n", "a = 1\n\n[osc]\nport = 2\n\n[midi]\nin = 1\n",
       "a = 1\n\n[osc]\nport = 2\n\n[mesh]\nenabled = true\n\n[midi]\nin = 1\n", {}},
  };
  for (const MergeCase& c : cases) {
    // The argument order carries meaning: swapping ours and theirs would change which side wins a
    // conflict and whose layout is kept.
    auto merged = merge(c.base, c.ours, c.theirs);
    // A case that fails to merge ends the test here, because the checks below read through merged.
    ASSERT_TRUE(merged.has_value()) << c.what << ": " << merged.error().to_string();
    EXPECT_EQ(merged->text, c.merged) << c.what;
    EXPECT_EQ(merged->dropped, c.dropped) << c.what;
  }
}

TEST(Merge, NamesWhatOursChangedAndRefusesATextThatDoesNotParse) {
  // Compares only two texts, the old one first. Here a gets a new value, t.y is added and the row
  // "n" is removed; all three kinds are named alike, and the unchanged t.x is left out.
  auto changed = changes("a = 1\n[t]\nx = 1\n[[r]]\nname = \"n\"\n", "a = 2\n[t]\nx = 1\ny = 0\n");
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(*changed, (std::vector<std::string>{"a", "t.y", "[[r]] \"n\""}));

  // Only the third text is broken, so the error has to say which input failed as well as the line
  // within it. The rest of the message is left open by searching for that part alone.
  auto broken = merge("a = 1\n", "a = 2\n", "a = \n");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(broken.error().to_string().find("the text with their edits: line 1"), std::string::npos)
      << broken.error().to_string();
}

}  // namespace
}  // namespace ovanti_toml
