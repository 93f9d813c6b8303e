#include "ovanti-base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ovanti_base::utf8 {
namespace {

// Where each text stops being UTF-8: the forms that merely look like it
// (overlong, surrogates, past U+10FFFF, cut short) are refused at their
// first byte, also after a run of ASCII long enough to be skipped by words.
TEST(Utf8, InvalidAtNamesTheFirstBadByte) {
  const std::string ascii16 = "0123456789abcdef";
  const struct {
    std::string text;
    std::size_t at;
  } cases[] = {
      {"", std::string::npos},
      {ascii16, std::string::npos},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB9 \xF4\x8F\xBF\xBF", std::string::npos},
      {"\xED\x9F\xBF\xEE\x80\x80", std::string::npos},  // around the surrogates
      {"a\xC0\xAF", 1},                                  // overlong "/"
      {"\xE0\x80\xAF", 0},                               // overlong "/" in three bytes
      {"\xF0\x80\x80\xAF", 0},                           // and in four
      {"ab\xED\xA0\x80", 2},                             // a high surrogate
      {"\xED\xBF\xBF", 0},                               // a low surrogate
      {"\xF4\x90\x80\x80", 0},                           // past U+10FFFF
      {"\xF8\x88\x80\x80\x80", 0},                       // a five-byte form
      {"\x80", 0},                                       // a stray continuation
      {"\xC3", 0},                                       // cut short
      {"\xE2\x82", 0},
      {"\xC3(", 0},                                      // a lead without its continuation
      {ascii16 + "\xC0\xAF", 16},
      {ascii16 + "\xE2\x82\xAC" + ascii16 + "\xED\xA0\x80", 35},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invalid_at(c.text), c.at) << testing::PrintToString(c.text);
    EXPECT_EQ(valid(c.text), c.at == std::string::npos) << testing::PrintToString(c.text);
  }
}

TEST(Utf8, LossyReplacesEachBadByte) {
  EXPECT_EQ(lossy("a\xC0\xAF" "b"), "a\xEF\xBF\xBD\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy("caf\xC3\xA9"), "caf\xC3\xA9");
}

// A cut backs off to the start of the character it would split.
TEST(Utf8, CutKeepsWholeCharacters) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view kept;
  } cases[] = {{"abc", 5, "abc"},
               {"abc", 2, "ab"},
               {"a\xC3\xA9", 2, "a"},
               {"a\xC3\xA9", 3, "a\xC3\xA9"},
               {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},
               {"\xF0\x9F\x8E\xB5", 3, ""},
               {"x", 0, ""}};
  for (const Case& c : cases) EXPECT_EQ(cut(c.text, c.max), c.kept) << c.text << " " << c.max;
}

}  // namespace
}  // namespace ovanti_base::utf8
