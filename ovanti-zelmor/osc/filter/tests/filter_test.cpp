/*
 * Takes rule lines through parsing, matching, display and joining, and compares each result with
 * fixed expectations. Parsed rules go by whole path parts while joined entries are bare prefixes,
 * so the two kinds have separate tests. The tables run accepted and refused addresses, or failing
 * lines and their exact error texts, through one loop each. The last test sends a set of known
 * addresses through the preview, which counts past the number it lists.
 */
#include "ovanti-zelmor/osc/filter/filter.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace zelmor::filter {
namespace {

// A failed parse is reported without ending the test, which goes on with an empty filter. The
// error is read only when the check fails, since gtest evaluates the streamed text only then.
Filter parsed(std::initializer_list<std::string_view> lines) {
  auto f = Filter::parse(lines);
  EXPECT_TRUE(f) << f.error().to_string();
  return f.value_or(Filter{});
}

TEST(Filter, LinesAcceptAndRefuseAddresses) {
  struct Case {
    std::vector<std::string_view> lines;
    std::vector<std::string_view> accepted;
    std::vector<std::string_view> refused;
  };
  for (const auto& c : std::vector<Case>{
           {{"/zelmor/local/clock/"},
            {"/zelmor/local/clock/bpm", "/zelmor/local/clock/a/b"},
            {"/zelmor/local/clock", "/zelmor/local/clocks/x"}},
           {{"/zelmor/local/clock"},
            {"/zelmor/local/clock"},
            {"/zelmor/local/clock/bpm", "/zelmor/local/cloc"}},
           {{"/zelmor/*/level"}, {"/zelmor/a/level"}, {"/zelmor/a/b/level", "/zelmor/a/levels"}},
           {{"/zelmor/*/"}, {"/zelmor/a/b", "/zelmor/a/b/c"}, {"/zelmor/a", "/zelmor"}},
           {{"/z/{a,b}/"}, {"/z/a/1", "/z/b/1/2"}, {"/z/c/1", "/z/a"}},
           {{"/zelmor/", "-/zelmor/local/"},
            {"/zelmor/mesh/x"},
            {"/zelmor/local/x", "/zelmor", "/zelmorx/a"}},
           {{"/"}, {"/a", "/a/b"}, {"a", ""}},
           {{"-/x/"}, {}, {"/y", "/x/1"}},  // exclusions alone take nothing
           {{" \t/a/ ", "\u00a0-\u3000/a/b/\u2003"}, {"/a/c"}, {"/a/b/c"}},
       }) {
    auto f = Filter::parse(std::span(c.lines));
    // Ends the test at the first row that does not parse, since the loops below dereference the
    // result.
    ASSERT_TRUE(f) << c.lines[0];
    for (auto a : c.accepted) EXPECT_TRUE(f->accepts(a)) << c.lines[0] << " should take " << a;
    for (auto a : c.refused) EXPECT_FALSE(f->accepts(a)) << c.lines[0] << " should refuse " << a;
  }
}

TEST(Filter, BadLinesFailQuotingTheLineAsGiven) {
  const std::string a = ": a rule is an address pattern starting with /";
  const std::string b = ": no // or ** (a trailing / already means any depth)";
  struct Case {
    std::string_view line;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"-", "filter rule \"-\"" + a},
           {"", "filter rule \"\"" + a},
           {"   ", "filter rule \"   \"" + a},
           {"- \t", "filter rule \"- \\t\"" + a},
           {"zelmor/x", "filter rule \"zelmor/x\"" + a},
           {"-zelmor/x", "filter rule \"-zelmor/x\"" + a},
           {"/a//b", "filter rule \"/a//b\"" + b},
           {"/a/**", "filter rule \"/a/**\"" + b},
           {"/a//", "filter rule \"/a//\"" + b},
           {" -/a\"b//", "filter rule \" -/a\\\"b//\"" + b},
       }) {
    // The bad line stands between a good one and another bad one, so the error must come from the
    // first failure and quote that line alone, blanks and minus kept, tabs and quotes escaped.
    auto f = Filter::parse({"/ok/", c.line, "also bad"});
    ASSERT_FALSE(f) << c.line;
    EXPECT_EQ(f.error().to_string(), c.error);
  }
}

TEST(Filter, RulesKeepTheirFormAndDisplayRows) {
  auto f = parsed({"- /x/", "/zelmor/", "/a/*"});
  EXPECT_EQ(f.exclude, (std::vector<Rule>{{Rule::Form::pattern, "/x", true, true}}));
  // Index 1 although it was the third line: the exclusion went to its own list.
  EXPECT_EQ(f.take[1], (Rule{Rule::Form::pattern, "/a/*", false, false}));
  // Taking the trailing slash off "/" leaves an empty text, still a literal subtree.
  EXPECT_EQ(parsed({"/"}).take[0], (Rule{Rule::Form::pattern, "", true, true}));
  EXPECT_EQ(parsed({"/zelmor/", "-/zelmor/local/"}).rules(),
            (std::vector<std::string>{"/zelmor/", "-/zelmor/local/"}));
  std::vector<std::string> take{"/zelmor/local", ""}, none;
  // Joined entries follow the filter's own rules within each list, and all takes come before all
  // exclusions. The empty prefix keeps a row of its own.
  EXPECT_EQ(f.join(take, std::vector<std::string>{"/q"}).rules(),
            (std::vector<std::string>{"/zelmor/", "/a/*", "/zelmor/local", "", "-/x/", "-/q"}));
}

TEST(Filter, PrefixEntriesAreRawPrefixes) {
  std::vector<std::string> none;
  auto local = Filter{}.join(std::vector<std::string>{"/zelmor/local"}, none);
  // No slash is needed where the prefix ends, unlike with a parsed "/zelmor/local/".
  EXPECT_TRUE(local.accepts("/zelmor/localhost/x"));
  EXPECT_FALSE(local.accepts("/zelmor/mesh"));
  auto everything = Filter{}.join(std::vector<std::string>{""}, none);
  EXPECT_TRUE(everything.accepts("/any/thing"));
  // Joined entries are not checked for a leading slash; this one is kept and simply matches no
  // address that has one.
  auto unchecked = Filter{}.join(std::vector<std::string>{"zelmor"}, none);
  EXPECT_FALSE(unchecked.accepts("/zelmor/x"));
  auto excluded = everything.join(none, std::vector<std::string>{"/a/b"});
  EXPECT_FALSE(excluded.accepts("/a/bc"));
  EXPECT_TRUE(excluded.accepts("/a/c"));
}

TEST(Preview, CountsEveryMatchAndShowsTheFirstHundred) {
  std::set<std::string> known;
  // Even numbers below 240 go under "take", which makes 120 of the 250. Three digits make byte
  // order the same as number order.
  for (int i = 0; i < 250; ++i)
    known.insert(fmt::format("/{}/{:03}", i % 2 == 0 && i < 240 ? "take" : "skip", i));
  std::vector<std::string> lines{"/take/"};
  auto p = preview(known, lines);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->seen, 250u);
  EXPECT_EQ(p->matched, 120u);
  ASSERT_EQ(p->sends.size(), 100u);
  EXPECT_EQ(p->sends.front(), "/take/000");
  // The hundredth even number counted from 0 is 2 * 99 = 198.
  EXPECT_EQ(p->sends.back(), "/take/198");
  EXPECT_TRUE(std::is_sorted(p->sends.begin(), p->sends.end()));
  std::vector<std::string> bad{"nope"};
  EXPECT_EQ(preview(known, bad).error().to_string(),
            "filter rule \"nope\": a rule is an address pattern starting with /");
}

}  // namespace
}  // namespace zelmor::filter
