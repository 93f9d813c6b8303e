/*
 * Checks the TOML parser against toml++ and against fixed expectations. Most texts go through one
 * helper that reads them with both parsers, compares acceptance and data, and then renders the
 * parsed document back to the same bytes. The later tests pin what a comparison with toml++ cannot
 * show: error wording and positions, a limit on nesting, and the source spans of values. Spans are
 * byte offsets into the parsed text, while lines and columns are counted from 1 in characters.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/tests/peer.hpp"

namespace ovanti_toml {
namespace {

// We accept `text` exactly when toml++ does, read the same data from it,
// and render it back byte for byte.
void agrees_with_peer(std::string_view text) {
  // A failed ASSERT leaves only this helper, so the loops that call it still go on to their next
  // text.
  auto ours = data::read(text);
  auto peer = testing::peer_read(text);
  // Once both sides agree on acceptance, testing ours is enough before both results are
  // dereferenced.
  ASSERT_EQ(ours.has_value(), peer.has_value())
      << "ours: " << (ours ? std::string("ok") : ours.error().to_string())
      << "; toml++: " << (peer ? std::string("ok") : peer.error().to_string());
  if (ours) {
    EXPECT_TRUE(*ours == *peer);
    EXPECT_EQ(Document::parse(text)->render(), text);
  }
}

// Documents on the edges of the grammar and of the table rules: we accept
// exactly what toml++ accepts and read the same data from it.
TEST(Parse, AgreesWithPeerOnEdgesOfTheGrammar) {
  // No verdict is written beside a text, since toml++ supplies it at run time. Many entries stand
  // on either side of a limit: 9223372036854775807 is the largest signed 64-bit integer, and
  // 9223372036854775808 is one too many. The list with -nan can agree only if data equality counts
  // two NaNs as equal, which plain floating-point comparison does not. The texts are C strings, so
  // an entry cannot contain a NUL byte.
  const char* cases[] = {
      // tables: implicit, dotted, redefinition
      "[a.b.c]\nx = 1\n[a]\ny = 2\n",
      "[a]\n[a]\n",
      "[a.b]\n[a]\nb.c = 1\n",
      "[a.b.c]\n[a]\nb.d = 1\n",
      "[fruit]\napple.color = 'red'\n[fruit.apple.texture]\nsmooth = true\n",
      "[fruit]\napple.color = 'red'\n[fruit.apple]\n",
      "a.b = 1\na.c = 2\nd = 3\na.e = 4\n",
      "a.b = 1\na.b.c = 2\n",
      "a = 1\na = 2\n",
      "a = {b = 1}\na.c = 2\n",
      "a = {b = 1}\n[a.c]\n",
      "a = [1]\n[[a]]\n",
      "[[a]]\n[a]\n",
      "[a]\n[[a]]\n",
      "[[a]]\nx = 1\n[a.b]\ny = 2\n[[a]]\n[a.b]\ny = 3\n",
      "[[a.b]]\n[[a.b.c]]\n[[a]]\n[[a.b]]\n",
      "x = {a.b = 1, a.c = 2}\n",
      "x = {a = 1, a = 2}\n",
      "x = {a = 1,}\n",
      "x = {a = 1\n}\n",
      "x = {}\ny = { }\n",
      "\"\" = 1\n'' = 2\n",
      "\"a.b\" = 1\na.b = 2\n",
      "1.2 = 3\n",
      // strings
      "s = \"a\\u00e9\\U0001F600\"\n",
      "s = \"\\ud800\"\n",
      "s = \"\\x41\"\n",
      "s = \"a\tb\"\n",
      "s = \"a\x01\"\n",
      "s = '''a''''\n",
      "s = '''a'''''\n",
      "s = '''a''''''\n",
      "s = \"\"\"\\\n   x\\\n\n  y\"\"\"\n",
      "s = \"\"\"a\\   \n b\"\"\"\n",
      "s = \"unterminated\n",
      "s = \"\"\"\r\nx\r\n\"\"\"\n",
      // numbers
      "i = [0, +0, -0, 1_000, -9223372036854775808, 9223372036854775807]\n",
      "i = 9223372036854775808\n",
      "i = -9223372036854775809\n",
      "i = 01\n",
      "i = 1__0\n",
      "i = _1\n",
      "i = 1_\n",
      "i = 0x7FFF_FFFF_FFFF_FFFF\n",
      "i = 0x8000000000000000\n",
      "i = -0x1\n",
      "i = 0o777\ni2 = 0b1101\n",
      "i = 0o8\n",
      "f = [1.0, -1.5e3, 1e10, 1E-2, 6.02_2e2_3, -0.0, +inf, -nan]\n",
      "f = 1.\n",
      "f = .5\n",
      "f = 1.e2\n",
      "f = 1e\n",
      "f = 01.5\n",
      "f = 1e400\n",
      "f = infinity\n",
      // booleans, date-times
      "b = true\nc = false\n",
      "b = True\n",
      "b = truex\n",
      "d = 1979-05-27T07:32:00Z\ne = 1979-05-27t07:32:00.123456789+01:30\n",
      "d = 1979-05-27 07:32:00\n",
      "d = 2000-02-29\ne = 2001-02-29\n",
      "d = 1979-13-01\n",
      "t = 24:00:00\n",
      "t = 07:32\n",
      "t = 07:32:00.\n",
      "d = 1979-05-27T07:32:00.1234567891234\n",
      // arrays
      "a = [ 1, 'two', [3.0], {x = 4}, ]\n",
      "a = [\n  1, # one\n  2\n  # before the end\n]\n",
      "a = [1,,2]\n",
      "a = [,]\n",
      "a = [1 2]\n",
      // layout
      "a = 1 # comment\r\nb = 2\r\n",
      "a = 1\rb = 2\n",
      "# only a comment",
      "",
      "a = 1 b = 2\n",
      "a =\n",
      "= 1\n",
      "[a\n",
      "[ a . b ]\n[[ c ]]\n",
      "[[a]\n",
      "a = 1 # bad \x7f comment\n",
      "k = \"\xff\"\n",
      "\xEF\xBB\xBF# saved with a byte order mark\na = 1\n",
      "a = 1\n\xEF\xBB\xBF",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    agrees_with_peer(text);
  }
}

// Tables large enough to be looked up through their index, which is grown
// as they fill: every key is still found (a repeat refused, a header below a
// table reaching it), as toml++ reads the same texts.
TEST(Parse, AgreesWithPeerOnTablesOfManyKeys) {
  // The format must take exactly two ints, as i is passed twice.
  auto many = [](const char* format, int n) {
    std::string out;
    // snprintf cuts off what does not fit. The longest text made here, a row with i = 299, has 31
    // characters; a longer format needs a larger buffer.
    char line[64];
    for (int i = 0; i < n; ++i) {
      std::snprintf(line, sizeof line, format, i, i);
      out += line;
    }
    return out;
  };
  const std::string keys = many("k%d = %d\n", 300);
  const std::string tables = many("[t%d]\nx = %d\n", 300);
  const std::string rows = many("[[r]]\nname = \"n%d\"\nport = %d\n", 300);
  // Keys run from k0 to k299, so appending k299 repeats the last one while k300 is new. An
  // appended line belongs to whatever table is open at that point: "t7 = 1" after the tables
  // becomes a key of [t299] and does not clash with [t7], and [r.sub] after the rows goes into the
  // last row.
  const std::string cases[] = {
      keys,
      keys + "k7 = 1\n",
      keys + "k299 = 1\n",
      keys + "k300 = 1\n",
      "[a]\n" + keys + "k150 = 2\n",
      keys + "k17.x = 1\n",
      tables,
      tables + "[t42]\n",
      tables + "[t0.sub]\ny = 1\n",
      tables + "[t299.sub]\ny = 1\n",
      "# a comment before\n\n" + tables + "[t300]\n",
      tables + rows + "[[t5]]\n",
      rows + "[r.sub]\nz = 1\n",
      tables + "t7 = 1\n",
  };
  for (const std::string& text : cases) {
    // The cases differ mostly at their end, so 40 characters are enough to tell them apart; the
    // size test keeps the subtraction from wrapping on a shorter text.
    SCOPED_TRACE(text.substr(text.size() > 40 ? text.size() - 40 : 0));
    agrees_with_peer(text);
  }
  auto repeat = Document::parse(keys + "k7 = 1\n");
  ASSERT_FALSE(repeat);
  EXPECT_EQ(repeat.error().to_string(),
            "line 301, column 1: duplicate key \"k7\" (first at line 8, column 1)");
  auto twice = Document::parse(tables + "[t42]\n");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(),
            "line 601, column 2: table \"t42\" is defined twice (first at line 85, column 2)");
}

TEST(Parse, ErrorsNameLineAndColumn) {
  struct Case {
    const char* text;
    std::size_t line, column;
    const char* message;
  };
  const Case cases[] = {
      {"a = 1\nb = \n", 2, 5, "expected a value after \"=\", found a line end"},
      {"a = 1\n[t]\nx = 01\n", 3, 5, "leading zeros are not allowed: 01"},
      {"name = \"é\" x\n", 1, 12, "expected a line end after the value, found \"x\""},
      {"a = [1, 2\n", 2, 1, "unterminated array"},
      {"s = \"\\q\"\n", 1, 6, "invalid escape sequence \\\"q\""},
      {"a = 1\r\nb = 2\rc = 3\n", 2, 6, "a carriage return must be followed by a line feed"},
      {"[a]\nx = 1\n[a]\n", 3, 2, "table \"a\" is defined twice"},
      {"[a] x = 1\n", 1, 5, "expected a line end after a table header, found \"x\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = Document::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().position, (Position{c.line, c.column}));
    EXPECT_EQ(doc.error().message, c.message);
  }
}

TEST(Parse, KeyDeclaredTwiceNamesBothPlaces) {
  const std::string text = "[server]\nport = 1\n# again\nport = 2\n";
  auto doc = Document::parse(text);
  ASSERT_FALSE(doc);
  const auto& e = doc.error();
  EXPECT_EQ(e.to_string(), "line 4, column 1: duplicate key \"port\" (first at line 2, column 1)");
  ASSERT_TRUE(e.first);
  // The span excludes its end, so end - begin is the key's length.
  EXPECT_EQ(text.substr(e.first->begin, e.first->end - e.first->begin), "port");
  EXPECT_EQ(text.substr(e.offset, 4), "port");
  // through the Result form, for readers that add "parsing {label}"
  EXPECT_EQ(parse(text).error().context("parsing zelmor.toml").to_string(),
            "parsing zelmor.toml: line 4, column 1: duplicate key \"port\" (first at line 2, column 1)");
}

TEST(Parse, DeepNestingIsRefusedNotOverflowed) {
  for (const std::string& text : {"a = " + std::string(100000, '['), "a = " + std::string(100000, '{')})
    EXPECT_FALSE(Document::parse(text));
  // Unlike the unclosed brackets above, a key of 50001 dotted parts is well-formed, so its refusal
  // comes from a depth limit.
  std::string dotted = "x";
  for (int i = 0; i < 50000; ++i) dotted += ".x";
  EXPECT_FALSE(Document::parse(dotted + " = 1\n"));
  // Keeps that limit from being set too low: 100 nested arrays must still parse.
  std::string ok = "a = " + std::string(100, '[') + std::string(100, ']') + "\n";
  EXPECT_TRUE(Document::parse(ok));
}

TEST(DataView, MembersInDocumentOrderWithPositions) {
  const std::string text =
      "zeta = 1\nalpha = \"x\"\n\n[[dest]]\nname = \"a\"\n[dest.timing]\nfollow = \"music\"\n"
      "[[dest]]\nname = \"b\"\nextra = { k = 1.5 }\n";
  auto root = data::read(text);
  ASSERT_TRUE(root);
  std::vector<std::string> keys;
  // Iteration follows the text, zeta before alpha, rather than sorting the keys.
  for (const auto& m : *root) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "dest"}));

  // Must be built from the same text that was read, because spans are offsets into it.
  LineIndex lines(text);
  const auto* rows = root->get("dest")->as_array();
  ASSERT_TRUE(rows && rows->size() == 2);
  EXPECT_EQ(lines.line_of((*rows)[1].span->begin), 8u);  // the row's header
  const auto& second = *(*rows)[1].as_table();
  const auto* extra = second.find("extra");
  EXPECT_EQ(lines.position_of(extra->key_span->begin), (Position{10, 1}));
  const auto* k = extra->value.as_table()->get("k");
  EXPECT_EQ(*k->as_float(), 1.5);
  EXPECT_EQ(text.substr(k->span->begin, k->span->end - k->span->begin), "1.5");
  EXPECT_EQ(root->get("alpha")->kind(), Kind::String);
  EXPECT_EQ(*(*rows)[0].as_table()->get("timing")->as_table()->get("follow")->as_string(), "music");
}

TEST(Positions, LineAndColumnCountCharacters) {
  const std::string text = "a = \"é\"\nbé = 2\n";
  EXPECT_EQ(position_of(text, 0), (Position{1, 1}));
  EXPECT_EQ(position_of(text, text.find("\n") + 1), (Position{2, 1}));
  EXPECT_EQ(position_of(text, text.find("=", 9)), (Position{2, 4}));
  EXPECT_EQ(LineIndex(text).position_of(text.find("=", 9)), (Position{2, 4}));
}

}  // namespace
}  // namespace ovanti_toml
