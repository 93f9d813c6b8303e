/*
 * Tests the address matcher and its byte-set helper with tables of hand-picked cases, a pattern
 * full of stars, and a comparison with a small recursive matcher on random input. That second
 * matcher also relies on in_set, so the comparison covers how sets are delimited and combined with
 * other terms, while the tables pin what a set holds. The tests share no state, and the random one
 * has a fixed seed.
 */
#include "ovanti-osc/pattern.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using ovanti_osc::pattern::in_set;
using ovanti_osc::pattern::matches;

struct Case {
  const char* pattern;
  const char* address;
  bool expected;
};

TEST(Matches, Table) {
  const Case cases[] = {
        // A star covers one segment, the empty one too, never a "/".
        Case{"/zelmor/*/level", "/zelmor/main/level", true}, Case{"/zelmor/*/level", "/zelmor//level", true},
        Case{"/zelmor/*/level", "/zelmor/a/b/level", false}, Case{"/zelmor/*/level", "/zelmor/level", false},
        Case{"/a/*", "/a/b/c", false}, Case{"/a/*", "/a/", true}, Case{"/a/*c", "/a/bcbc", true},
        Case{"*", "", true}, Case{"*", "/", false},
        // "?" is one byte, never "/", never nothing.
        Case{"/a/?", "/a/", false}, Case{"/a/?", "/a/b", true}, Case{"/a?b", "/a/b", false},
        // Sets and lists as terms.
        Case{"/[a-c]", "/b", true}, Case{"/[!a-c]", "/d", true}, Case{"/[!a-c]", "/b", false},
        Case{"/[!]", "/x", true}, Case{"/[!]", "//", false}, Case{"/[]", "/x", false}, Case{"/[]]", "/]", false},
        Case{"/{mesh,local}", "/mesh", true}, Case{"/{mesh,local}", "/local", true},
        Case{"/{mesh,local}", "/other", false}, Case{"/{,x}", "/", true}, Case{"/{,x}", "/x", true},
        Case{"/{ab,a}b", "/ab", true}, Case{"/{a/b,c}", "/a/b", true},
        // Unclosed terms match nothing, not even their own spelling.
        Case{"/[ab", "/[ab", false}, Case{"/{ab", "/{ab", false}, Case{"/x{", "/x{", false},
        // Closing and negating bytes outside a term are plain.
        Case{"/a]b}c!", "/a]b}c!", true}, Case{"/!", "/!", true},
        // Exact and prefix.
        Case{"/zelmor/main", "/zelmor/main", true}, Case{"/zelmor", "/zelmor/main", false},
        Case{"/zelmor/main", "/zelmor", false}, Case{"", "", true}, Case{"", "/", false},
        // Byte by byte: "?" takes one byte of a two-byte letter.
        Case{"/\xC3\xA9", "/\xC3\xA9", true}, Case{"/?", "/\xC3\xA9", false}, Case{"/??", "/\xC3\xA9", true},
        Case{"/[\xA9]", "/\xA9", true}, Case{"/Main", "/main", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(matches(c.pattern, c.address), c.expected) << c.pattern << " against " << c.address;
  }
}

TEST(InSet, Table) {
  struct SetCase {
    const char* set;
    char byte;
    bool expected;
  };
  // Both ends of a range belong to it, and a reversed one such as "c-a" holds nothing. A dash at
  // either end of the set is plain, as is one right after a range: in "a-c-e" the second dash
  // matches itself and 'd' stays outside.
  for (auto c : {SetCase{"a-c", 'a', true}, SetCase{"a-c", 'b', true}, SetCase{"a-c", 'c', true},
                 SetCase{"a-c", 'd', false}, SetCase{"!a-c", 'd', true}, SetCase{"!a-c", 'b', false},
                 SetCase{"-a", '-', true}, SetCase{"-a", 'a', true}, SetCase{"a-", '-', true},
                 SetCase{"a-", 'a', true}, SetCase{"c-a", 'a', false}, SetCase{"c-a", 'b', false},
                 SetCase{"c-a", 'c', false}, SetCase{"", 'a', false}, SetCase{"!", 'z', true},
                 SetCase{"a-cx", 'x', true}, SetCase{"a-c-e", '-', true}, SetCase{"a-c-e", 'd', false}}) {
    EXPECT_EQ(in_set(c.set, static_cast<unsigned char>(c.byte)), c.expected) << "[" << c.set << "] " << c.byte;
  }
}

// Without the memo of failed pairs this pattern backtracks exponentially.
TEST(Matches, ManyStarsStayQuick) {
  // The pattern asks for forty 'a's and then a 'b', with a star before each. The first address has
  // no 'b', so every placement of the forty among 2000 bytes has to be ruled out.
  std::string pattern = "/";
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "*b";
  std::string address = "/" + std::string(2000, 'a');
  EXPECT_FALSE(matches(pattern, address));
  EXPECT_TRUE(matches(pattern, address + "b"));
}

// A matcher without any memo, straight from the rules, to check that the
// memo never changes an answer.
bool naive(std::string_view p, std::string_view a) {
  if (p.empty()) return a.empty();
  switch (p[0]) {
    case '*':
      for (std::size_t i = 0;; ++i) {
        if (naive(p.substr(1), a.substr(i))) return true;
        // Tested only after the rest was tried at i, so a star may reach up to a slash without
        // taking it. The size check comes first to keep a[i] in range.
        if (i == a.size() || a[i] == '/') return false;
      }
    case '?':
      return !a.empty() && a[0] != '/' && naive(p.substr(1), a.substr(1));
    case '[': {
      // The first ']' closes the set, so "[]]" is an empty set, which holds no byte, followed by a
      // plain ']'.
      auto close = p.find(']');
      if (close == p.npos || a.empty() || a[0] == '/') return false;
      return in_set(p.substr(1, close - 1), static_cast<unsigned char>(a[0])) && naive(p.substr(close + 1), a.substr(1));
    }
    case '{': {
      auto close = p.find('}');
      if (close == p.npos) return false;
      std::string_view list = p.substr(1, close - 1);
      while (true) {
        auto comma = list.find(',');
        auto alt = list.substr(0, comma);
        // A fitting alternative is not final: for "{ab,a}b" against "ab", taking "ab" leaves
        // nothing for the 'b', so the loop goes on to "a", which matches.
        if (a.starts_with(alt) && naive(p.substr(close + 1), a.substr(alt.size()))) return true;
        if (comma == list.npos) return false;
        list.remove_prefix(comma + 1);
      }
    }
    default:
      return !a.empty() && a[0] == p[0] && naive(p.substr(1), a.substr(1));
  }
}

TEST(Matches, AgreesWithPlainBacktracking) {
  std::mt19937 rng(7);
  const std::string pattern_bytes = "ab/**?[]!-{},";
  const std::string address_bytes = "ab/-,";
  for (int n = 0; n < 20000; ++n) {
    std::string pattern, address;
    // Lengths run from 0 to 9, short enough for the matcher without a memo to stay quick over
    // 20000 rounds.
    for (auto k = rng() % 10; k > 0; --k) pattern += pattern_bytes[rng() % pattern_bytes.size()];
    for (auto k = rng() % 10; k > 0; --k) address += address_bytes[rng() % address_bytes.size()];
    ASSERT_EQ(matches(pattern, address), naive(pattern, address)) << pattern << " against " << address;
  }
}

}  // namespace
