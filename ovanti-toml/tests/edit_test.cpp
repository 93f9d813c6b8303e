// Edits touch what they change and nothing else.
#include <gtest/gtest.h>

#include <functional>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/tests/peer.hpp"

namespace ovanti_toml {
namespace {

// One edit to try. The text in before is parsed, edit changes the document in memory, and the
// rendered result must equal after byte for byte, so spacing and comments count as much as values.
// The what text only labels a failure.
struct EditCase {
  const char* what;
  const char* before;
  std::function<void(Document&)> edit;
  const char* after;
};

TEST(Edit, ChangesOnlyWhatItTouches) {
  // Row numbers passed to remove_row start at 0: with rows "a", "b" and "c", remove_row(1) takes
  // "b" together with "# second" above it and the [[input.channel]] below it, while one blank line
  // stays between "a" and "c".
  const EditCase cases[] = {
      {"a new key goes after the existing ones of its table",
       "# head\na = 1  # one\n\n[t]\nx = 1\n\n# about u\n[u]\n",
       [](Document& d) { d.root.get("t")->table()->insert("y", Value("new")); },
       "# head\na = 1  # one\n\n[t]\nx = 1\ny = \"new\"\n\n# about u\n[u]\n"},
      {"a new top-level key goes after the top-level keys, before the first header",
       "a = 1\n[t]\nx = 1\n", [](Document& d) { d.root.insert("b", Value(2)); }, "a = 1\nb = 2\n[t]\nx = 1\n"},
      {"a key in a file without a final line end starts a new line", "a = 1",
       [](Document& d) { d.root.insert("b", Value(true)); }, "a = 1\nb = true\n"},
      {"removing a key takes its comment lines with it", "a = 1\n# about b\nb = 2  # two\nc = 3\n",
       [](Document& d) { d.root.remove("b"); }, "a = 1\nc = 3\n"},
      {"removing the last pair of an inline table keeps the spacing before the brace",
       "t = { a = 1, b = 2 }\n", [](Document& d) { d.root.get("t")->value()->table().remove("b"); }, "t = { a = 1 }\n"},
      {"removing the first pair of an inline table", "t = { a = 1, b = 2 }\n",
       [](Document& d) { d.root.get("t")->value()->table().remove("a"); }, "t = { b = 2 }\n"},
      {"removing a row of an array of tables takes its sub-tables and comments",
       "[[input]]\nname = \"a\"\n\n# second\n[[input]]\nname = \"b\"\n[[input.channel]]\nname = \"L\"\n\n"
       "[[input]]\nname = \"c\"\n",
       [](Document& d) { d.root.get("input")->remove_row(1); },
       "[[input]]\nname = \"a\"\n\n[[input]]\nname = \"c\"\n"},
      {"removing the last inline row of an array",
       "rows = [\n  { name = \"a\" },\n  { name = \"b\" }\n]\n", [](Document& d) { d.root.get("rows")->remove_row(1); },
       "rows = [\n  { name = \"a\" }\n]\n"},
      {"rows of an array of inline tables count only the inline tables", "rows = [1, { n = 1 }, { n = 2 }]\n",
       [](Document& d) { d.root.get("rows")->remove_row(0); }, "rows = [1, { n = 2 }]\n"},
      {"removing a top-level array of tables takes every row", "a = 1\n[[mix]]\nname = \"x\"\n[[mix]]\nname = \"y\"\n[z]\n",
       [](Document& d) { d.root.remove("mix"); }, "a = 1\n[z]\n"},
      {"an appended row prints after the last row and its sub-tables",
       "[[input]]\nname = \"a\"\n[input.midi]\nport = 1\n\n[audio]\nrate = 1\n",
       [](Document& d) {
         // The new row has no layout from a parsed text, so the writer must supply its header and
         // the blank line before it. It has to land after [input.midi], since a header placed
         // earlier would make that sub-table belong to the new row.
         Table row;
         row.insert("name", Value("b"));
         d.root.get("input")->array_of_tables()->rows.push_back(std::move(row));
       },
       "[[input]]\nname = \"a\"\n[input.midi]\nport = 1\n\n[[input]]\nname = \"b\"\n\n[audio]\nrate = 1\n"},
      {"a new table goes at the end", "a = 1\n",
       [](Document& d) { d.root.insert("mesh", Table{}).table()->insert("on", Value(true)); },
       "a = 1\n\n[mesh]\non = true\n"},
      {"an implicit table without pairs prints only its sub-tables", "a = 1\n",
       [](Document& d) {
         // Marking sync implicit is what keeps a bare [sync] header out of the output. Each table
         // is filled before it is moved into its parent, because the local variable is not to be
         // relied on after the move. "Main Deck" holds a space, so the header has to quote it.
         Table sync;
         sync.implicit = true;
         Table device;
         device.insert("follow", Value("music"));
         sync.insert("Main Deck", std::move(device));
         d.root.insert("sync", std::move(sync));
       },
       "a = 1\n\n[sync.\"Main Deck\"]\nfollow = \"music\"\n"},
      {"a pair added to a dotted table prints after its last pair, with its dotted key", "a.x = 1\nb = 2\n",
       [](Document& d) { d.root.get("a")->table()->insert("y", Value(3)); }, "a.x = 1\na.y = 3\nb = 2\n"},
      {"a value replaced in place keeps its key's comments", "# n\nn = 1   # small\n",
       [](Document& d) {
         // The decor is copied out first because assigning e->item replaces the value that holds
         // it. The entry itself stays in place, which is how "# n" above the key survives.
         Entry* e = d.root.find("n");
         auto decor = e->item.value()->decor;
         Value v(2);
         v.decor = decor;
         e->item = v;
       },
       "# n\nn = 2   # small\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto doc = Document::parse(c.before);
    // Stops the whole test on a failed parse, since the edit below dereferences doc.
    ASSERT_TRUE(doc) << doc.error().to_string();
    c.edit(*doc);
    const std::string out = doc->render();
    EXPECT_EQ(out, c.after);
    // Matching after is not enough: the output must also be valid TOML that both readers
    // understand alike, which catches a mistake in the expected text itself.
    auto ours = data::read(out);
    auto peer = testing::peer_read(out);
    ASSERT_TRUE(ours && peer);
    EXPECT_TRUE(*ours == *peer);
  }
}

TEST(Edit, TableRenderedAloneReadsBackAsItsData) {
  // Both rows hold the same data: the first uses headers for channel and midi, the second an
  // inline midi table, a literal string and another key order. Comparing them as equal therefore
  // needs table equality that ignores member order.
  const std::string text =
      "[[input]]\nname = \"mic\"\ngain = 1.0  # unity\n  [[input.channel]]\n  name = \"L\"\n"
      "[input.midi]\nport = \"x\"\n[[input]]\n# same content, other layout\nmidi = { port = \"x\" }\n"
      "gain    = 1.0\nname = 'mic'\n[[input.channel]]\nname = \"L\"\n";
  auto doc = Document::parse(text);
  ASSERT_TRUE(doc);
  const auto rows = doc->root.get("input")->rows();
  auto first = data::read(render_alone(*rows[0]));
  auto second = data::read(render_alone(*rows[1]));
  ASSERT_TRUE(first) << render_alone(*rows[0]);
  ASSERT_TRUE(second) << render_alone(*rows[1]);
  EXPECT_TRUE(*first == *second);
  // Rendered alone, the row loses its own [[input]] header and the "input." prefix of its
  // sub-tables, so [[input.channel]] becomes [[channel]]. Indentation and the "# unity" comment
  // stay.
  EXPECT_EQ(render_alone(*rows[0]), "name = \"mic\"\ngain = 1.0  # unity\n  [[channel]]\n  name = \"L\"\n[midi]\nport = \"x\"\n");
}

// Whatever the writer is given (every control character, DEL, quotes,
// backslashes, non-ASCII) reads back as itself; and the peer agrees.
TEST(BasicString, EveryControlCharacterAndDelReadBack) {
  std::string all_controls;
  for (int c = 0; c < 0x20; ++c) all_controls += static_cast<char>(c);
  // The backslash before u0041 is plain text here and must come back as six characters, not as the
  // letter A.
  const std::string cases[] = {
      "",
      "plain",
      std::string("a\x7f", 2),
      all_controls + "\x7f",
      "quote \" back \\ slash \\u0041",
      "caf\xc3\xa9 \xf0\x9f\x8e\xb9\x7f\n",
  };
  // Reading back with our own reader could hide an error that writer and reader share, so the peer
  // reads the same text too.
  for (const std::string& s : cases) {
    const std::string text = "s = " + basic_string(s) + "\n";
    auto ours = data::read(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error().message();
    ASSERT_NE(ours->get("s"), nullptr);
    ASSERT_NE(ours->get("s")->as_string(), nullptr);
    EXPECT_EQ(*ours->get("s")->as_string(), s) << text;
    auto peer = testing::peer_read(text);
    ASSERT_TRUE(peer) << text;
    EXPECT_TRUE(*ours == *peer) << text;
  }
  // Pins the exact spelling, four hex digits with capital letters, which a round trip alone would
  // not notice.
  EXPECT_EQ(basic_string(std::string("a\x7f\x01", 3)), "\"a\\u007F\\u0001\"");
}

}  // namespace
}  // namespace ovanti_toml
