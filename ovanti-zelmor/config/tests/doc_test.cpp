/*
 * Exercises the TOML tree from parsing to rendering: values and positions, the wording of a syntax
 * error, removals from the source text, and equality by value. Inputs are C++ literals, so `\\t`
 * reaches the parser as a backslash and a t. The node pointers the tests take lead into the
 * Document, which has to outlive them.
 */
#include "ovanti-zelmor/config/doc.hpp"

#include <gtest/gtest.h>

namespace zelmor::config::doc {
namespace {

// A failed parse is recorded as a test failure but does not stop the caller, which goes on with an
// empty Document.
Document parsed(std::string_view text) {
  Result<Document> d = Document::parse(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
  return d ? std::move(*d) : Document{};
}

TEST(Doc, ValuesKeysAndPositions) {
  Document d = parsed(
      "top = 1\n"
      "# c\n"
      "[osc]\n"
      "listen_port = 0x10 # x\n"
      "name = \"a\\tb\\u00e9\"\n"
      "lit = 'c:\\\\x'\n"
      "[[dest]]\n"
      "name = \"td\"\n"
      "timing = { mode = \"raw\", device_delay = true }\n"
      "[dest.midi]\n"
      "port = \"x\"\n"
      "[[dest]]\n"
      "name = \"b\"\n"
      "link.tempo = 90\n"
      "when = 1979-05-27 07:32:00Z\n"
      "ml = \"\"\"\n"
      "two\n"
      "lines\"\"\"\n");
  const Node* osc = d.root.get("osc");
  ASSERT_NE(osc, nullptr);
  EXPECT_TRUE(osc->has_header);
  EXPECT_EQ(osc->get("listen_port")->integer, 16);
  EXPECT_EQ(osc->get("name")->string, "a\tb\xc3\xa9");
  // A TOML literal string has no escapes, so both backslashes of the source stay.
  EXPECT_EQ(osc->get("lit")->string, "c:\\\\x");
  EXPECT_EQ(d.line_of(osc->find("listen_port")->key_begin), 4u);
  std::vector<const Node*> rows = d.root.get("dest")->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0]->get("timing")->inline_table);
  // `[dest.midi]` belongs to the latest `[[dest]]` above it, here the first row.
  EXPECT_EQ(rows[0]->get("midi")->get("port")->string, "x");
  EXPECT_EQ(rows[1]->get("link")->get("tempo")->integer, 90);
  EXPECT_EQ(rows[1]->get("when")->kind, Node::Kind::Datetime);
  // TOML drops a newline directly after the opening quotes, so the value starts at "two".
  EXPECT_EQ(rows[1]->get("ml")->string, "two\nlines");
}

TEST(Doc, SyntaxErrorsNameLineAndColumn) {
  Result<Document> d = Document::parse("[osc]\nlisten_port = = 3\n");
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().to_string().find("at line 2 column"), std::string::npos) << d.error().to_string();
}

TEST(Doc, RemovalsKeepEverythingElse) {
  Document d = parsed(
      "# head\n"
      "a = 1 # one\n"
      "t = { x = 1, y = 2, z = 3 }\n"
      "arr = [ { n = 1 }, { n = 2 }, { n = 3 } ]\n"
      "\n"
      "[[row]]\n"
      "n = 1\n"
      "[row.sub]\n"
      "k = 1\n"
      "\n"
      "# about the second row\n"
      "[[row]]\n"
      "n = 2\n");
  Removals r(d);
  r.entry(d.root, 0);  // a
  const Node& t = *d.root.get("t");
  r.entry(t, 1);
  // Indexes are those of the parsed table and do not shift: 1 and 2 name `y` and `z` even after
  // `y` is marked.
  r.entry(t, 2);
  r.item(*d.root.get("arr"), 0);
  // Removing the row takes its `[row.sub]` along, while the comment above the next row stays.
  r.item(*d.root.get("row"), 0);
  EXPECT_EQ(r.render(),
            "# head\n"
            "t = { x = 1 }\n"
            "arr = [ { n = 2 }, { n = 3 } ]\n"
            "\n"
            "\n"
            "# about the second row\n"
            "[[row]]\n"
            "n = 2\n");
}

TEST(Doc, PlainEqualityIgnoresLayoutAndOrder) {
  Document a = parsed("[t]\nx = 1 # c\ny = [1, 2]\n");
  Document b = parsed("t = { y = [ 1,2 ], x = 1 }\n");
  Document c = parsed("t = { y = [ 1,2 ], x = 2 }\n");
  EXPECT_TRUE(plain_equal(*a.root.get("t"), *b.root.get("t")));
  EXPECT_FALSE(plain_equal(*a.root.get("t"), *c.root.get("t")));
}

}  // namespace
}  // namespace zelmor::config::doc
