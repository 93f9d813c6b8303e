/*
 * Checks the TOML tree under the config reader: decoded values and source positions, syntax
 * errors, removals that leave the rest of the text as it was, and equality regardless of layout.
 * The last test parses the same texts with toml++ and walks both trees side by side through
 * same(). Nodes are reached by pointer or reference into a Document, which therefore has to stay
 * alive while they are used.
 */
#include "ovanti-zelmor/setup/config/doc.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace zelmor::config::doc {
namespace {

Document parsed(std::string_view text) {
  Result<Document> d = Document::parse(text);
  EXPECT_TRUE(d) << (d ? "" : d.error().to_string());
  return d ? std::move(*d) : Document{};
}

// [dest.midi] belongs to the latest [[dest]] above it, so midi lands in the first row, and the
// dotted link.tempo makes a table link inside the second. In the multi-line string the line break
// right after the opening quotes is not part of the value.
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
  // A literal string has no escapes, so both backslashes of the TOML text stay.
  EXPECT_EQ(osc->get("lit")->string, "c:\\\\x");
  EXPECT_EQ(d.line_of(osc->find("listen_port")->key_begin), 4u);
  std::vector<const Node*> rows = d.root.get("dest")->rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0]->get("timing")->inline_table);
  EXPECT_EQ(rows[0]->get("midi")->get("port")->string, "x");
  EXPECT_EQ(rows[1]->get("link")->get("tempo")->integer, 90);
  EXPECT_EQ(rows[1]->get("when")->kind, Node::Kind::Datetime);
  EXPECT_EQ(rows[1]->get("ml")->string, "two\nlines");
}

TEST(Doc, SyntaxErrorsNameLineAndColumn) {
  Result<Document> d = Document::parse("[osc]\nlisten_port = = 3\n");
  ASSERT_FALSE(d);
  // Only the line is pinned; the column and the wording after it are left open.
  EXPECT_EQ(d.error().to_string().rfind("line 2, column ", 0), 0u) << d.error().to_string();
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
  // Removals are collected against the indexes of the parsed tree and take effect in render(). If
  // they were applied at once, t would have two entries left after the first removal and index 2
  // would miss z.
  Removals r(d);
  r.entry(d.root, 0);  // a
  const Node& t = *d.root.get("t");
  r.entry(t, 1);
  r.entry(t, 2);
  r.item(*d.root.get("arr"), 0);
  // Removing a row takes its [row.sub] along, but not the blank lines or the comment that stands
  // above the next row.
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

// An inline table equals one with a header, whatever the key order, spacing and comments; a single
// differing value, x = 2, is enough to break it.
TEST(Doc, PlainEqualityIgnoresLayoutAndOrder) {
  Document a = parsed("[t]\nx = 1 # c\ny = [1, 2]\n");
  Document b = parsed("t = { y = [ 1,2 ], x = 1 }\n");
  Document c = parsed("t = { y = [ 1,2 ], x = 2 }\n");
  EXPECT_TRUE(plain_equal(*a.root.get("t"), *b.root.get("t")));
  EXPECT_FALSE(plain_equal(*a.root.get("t"), *c.root.get("t")));
}

}  // namespace
}  // namespace zelmor::config::doc

// Our tree against an independent full reader, on documents that use the
// corners of the syntax.
#include <toml++/toml.h>

namespace zelmor::config::doc {
namespace {

// Types are tested before values are dereferenced, so a mismatch returns false. Each level adds
// its own step to where after the inner call has failed, so the path reads from the inside out: a
// difference at arr[1].n gives ".n[1].arr".
bool same(const Node& ours, const toml::node& theirs, std::string& where) {
  switch (ours.kind) {
    case Node::Kind::String:
      return theirs.is_string() && *theirs.value<std::string>() == ours.string;
    case Node::Kind::Integer:
      return theirs.is_integer() && *theirs.value<std::int64_t>() == ours.integer;
    case Node::Kind::Float: {
      if (!theirs.is_floating_point()) return false;
      double t = *theirs.value<double>();
      // NaN is unequal to itself, so two NaNs have to be matched explicitly.
      return t == ours.floating || (std::isnan(t) && std::isnan(ours.floating));
    }
    case Node::Kind::Bool:
      return theirs.is_boolean() && *theirs.value<bool>() == ours.boolean;
    case Node::Kind::Datetime:
      // Date-times are matched by type only; their contents are not compared.
      return theirs.is_date() || theirs.is_time() || theirs.is_date_time();
    case Node::Kind::Array: {
      const toml::array* a = theirs.as_array();
      if (a == nullptr || a->size() != ours.items.size()) return false;
      for (std::size_t i = 0; i < ours.items.size(); ++i) {
        if (!same(ours.items[i], *a->get(i), where)) {
          where += "[" + std::to_string(i) + "]";
          return false;
        }
      }
      return true;
    }
    case Node::Kind::Table: break;
  }
  const toml::table* t = theirs.as_table();
  // Equal sizes, together with each of our keys being found there, mean that neither side has a
  // key the other lacks.
  if (t == nullptr || t->size() != ours.entries.size()) return false;
  for (const Entry& e : ours.entries) {
    const toml::node* other = t->get(e.key);
    if (other == nullptr || !same(e.value, *other, where)) {
      where += "." + e.key;
      return false;
    }
  }
  return true;
}

TEST(Doc, AgreesWithAFullReaderOnSyntaxCorners) {
  // Among the corners: CRLF line ends, "a.b" quoted as one key against a . b as two, and [a]
  // opened after [a.b.c] has already created it.
  const char* documents[] = {
      "a = 1\r\nb = \"x\"\r\n[t]\r\nc = [1,\r\n 2]\r\n",
      "\"quoted key\" = 1\n'lit key' = 2\n\"a.b\".c = 3\n a . b = 4\n",
      "arr = [ # c\n  { n = 1 }, # d\n  { n = 2, m = [ [1, 2], [\"x\"] ] },\n]\n",
      "s = '''\nraw \\n ''\nline'''\nt = \"\"\"a\\\n    b \"\" \"\"\"\n",
      "i = +1_000\nh = 0xDEAD_beef\no = 0o755\nb = 0b1010\nf = -1.5e-3\nn = nan\nin = -inf\nz = +0.0\n",
      "d1 = 1979-05-27\nd2 = 07:32:00.999\nd3 = 1979-05-27 07:32:00-07:00\nd4 = 1979-05-27T00:32:00.5Z\n",
      "[a.b.c]\nx = 1\n[a]\ny = 2\n[[a.rows]]\nz = 3\n[[a.rows]]\n[a.rows.sub]\nw = 4\n",
      "t = {}\nu = { a.b = 1, c = { d = [] } }\n[x]\n\t\tk\t=\t'v'\t# tab\n",
      "e = \"\\u00e9\\U0001F600\\t\\\"\"\nempty = \"\"\n",
  };
  for (const char* text : documents) {
    Result<Document> ours = Document::parse(text);
    ASSERT_TRUE(ours) << text << "\n" << ours.error().to_string();
    toml::table theirs = toml::parse(text);
    std::string where;
    EXPECT_TRUE(same(ours->root, theirs, where)) << text << "\nat " << where;
  }
}

}  // namespace
}  // namespace zelmor::config::doc
