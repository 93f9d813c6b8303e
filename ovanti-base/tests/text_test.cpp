#include "ovanti-base/text.hpp"
#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json_words.hpp"

#include <gtest/gtest.h>
#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include <limits>
#include <string_view>
#include <utility>

namespace ovanti_base::text {
namespace {

TEST(Quoted, EscapesAsMessagesShowThem) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", R"("")"},
      {"main", R"("main")"},
      {"a \"b\" c\\d", R"("a \"b\" c\\d")"},
      {"tab\there\nline\rcr", R"("tab\there\nline\rcr")"},
      {std::string("nul\0x", 5), R"("nul\0x")"},
      {"\x1b[0m", R"("\u{1b}[0m")"},
      {"\x7f", R"("\u{7f}")"},
      {"drums · kit", R"("drums · kit")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"zero\u200bwidth", R"("zero\u{200b}width")"},
      {"bad\xff", R"("bad\xff")"},
      {"'single'", R"("'single'")"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.in;
}

TEST(Quoted, PrintableTextsAreTheOnesALogLineCarriesAsTheyStand) {
  for (std::string_view text : {"", "phone", "drums · kit", "a \"b\" c\\d", "caf\xc3\xa9"})
    EXPECT_TRUE(printable(text)) << quoted(text);
  for (std::string_view text : {"a\nb", "cr\r", "\x1b[0m", "\x7f", "\xc2\x85", "zero\u200bwidth",
                                "line\u2028sep", "bad\xff", "cut\xc3"})
    EXPECT_FALSE(printable(text)) << quoted(text);
  EXPECT_FALSE(printable(std::string_view("nul\0x", 5)));
}

TEST(Excerpt, CutsLongTextsOnCharacters) {
  EXPECT_EQ(characters("drums · kit"), 11u);
  EXPECT_EQ(excerpt("short", 5), "short");
  EXPECT_EQ(excerpt("longer", 5), "longe…");
  // "·" is two bytes: the cut never splits it.
  EXPECT_EQ(excerpt("ab·cd", 3), "ab·…");
  EXPECT_EQ(excerpt(std::string(120000, 'x')).size(), 40u + std::string("…").size());
}

TEST(Numbers, MessagesDebugAndJsonForms) {
  struct Case {
    double value;
    const char* shown;
    const char* debug;
    const char* json;
  } cases[] = {
      {0.0, "0", "0.0", "0.0"},
      {1.5, "1.5", "1.5", "1.5"},
      {2.0, "2", "2.0", "2.0"},
      {-0.25, "-0.25", "-0.25", "-0.25"},
      {9001.5, "9001.5", "9001.5", "9001.5"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001, "0.00001", "1e-5", "0.00001"},
      {0.000001, "0.000001", "1e-6", "1e-6"},
      {1.5e-7, "0.00000015", "1.5e-7", "1.5e-7"},
      {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {1.25e20, "125000000000000000000", "1.25e20", "1.25e20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.value), c.shown) << c.value;
    EXPECT_EQ(debug_number(c.value), c.debug) << c.value;
    EXPECT_EQ(json_number(c.value), c.json) << c.value;
  }
}

TEST(Numbers, SingleFloatsUseTheirOwnDigits) {
  EXPECT_EQ(number(0.1f), "0.1");
  EXPECT_EQ(json_number(0.1f), "0.1");
  EXPECT_EQ(debug_number(0.1f), "0.1");
  EXPECT_EQ(widened(0.1f), "0.10000000149011612");
  EXPECT_EQ(widened(2.0f), "2.0");
  EXPECT_EQ(widened(-6.0f), "-6.0");
  EXPECT_EQ(json_number(1e13f), "1e13");
  EXPECT_EQ(json_number(1e12f), "1000000000000.0");
  EXPECT_EQ(json_number(1e-6f), "0.000001");
  EXPECT_EQ(json_number(1e-7f), "1e-7");
}

// Whole numbers and binary fractions (halves, quarters, … 1/1024ths), which
// take a quicker way, and values beside them that do not: each is its
// shortest decimal that reads back, in the plain form, as the standard
// library's shortest fixed form gives it.
TEST(Numbers, JsonFormOfBinaryFractions) {
  auto expected = [](double v) {
    char buf[400];
    auto end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr;
    std::string text(buf, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  std::mt19937_64 rng(20261231);
  for (int i = 0; i < 20000; ++i) {
    const int shift = static_cast<int>(rng() % 12);
    const double unit = std::ldexp(1.0, -shift);
    // Wholes up to past 2^43 (where 15 digits run out), and their neighbours.
    const auto count = static_cast<std::int64_t>(rng() >> (rng() % 64));
    double v = static_cast<double>(count % (std::int64_t{1} << 53)) * unit;
    if (i % 3 == 0) v = -v;
    if (i % 5 == 0) v = std::nextafter(v, 1e300);
    if (v == 0 || std::fabs(v) >= 1e16 || std::fabs(v) < 1e-4) continue;
    ASSERT_EQ(json_number(v), expected(v)) << std::hexfloat << v;
  }
  EXPECT_EQ(json_number(0.0009765625), "0.0009765625");
  EXPECT_EQ(json_number(-0.5), "-0.5");
  EXPECT_EQ(json_number(8796093022207.5), "8796093022207.5");
  EXPECT_EQ(json_number(0x1p43), "8796093022208.0");
}

TEST(Numbers, NotFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(number(std::numeric_limits<float>::quiet_NaN()), "NaN");
  EXPECT_EQ(number(-inf), "-inf");
  EXPECT_EQ(debug_number(inf), "inf");
  EXPECT_EQ(json_number(inf), "null");
  EXPECT_EQ(widened(std::numeric_limits<float>::quiet_NaN()), "nan");
}

TEST(Debug, OptionalValues) {
  auto show = [](float v) { return debug_number(v); };
  EXPECT_EQ(debug_optional(std::optional<float>{}, show), "None");
  EXPECT_EQ(debug_optional(std::optional<float>{0.0f}, show), "Some(0.0)");
  EXPECT_EQ(debug_optional(std::optional<float>{9001.5f}, show), "Some(9001.5)");
}

TEST(Duration, DebugForm) {
  using namespace std::chrono_literals;
  EXPECT_EQ(duration(5s), "5s");
  EXPECT_EQ(duration(1500ms), "1.5s");
  EXPECT_EQ(duration(250ms), "250ms");
  EXPECT_EQ(duration(1250us), "1.25ms");
  EXPECT_EQ(duration(10us), "10\u00b5s");
  EXPECT_EQ(duration(0ns), "0ns");
  EXPECT_EQ(duration(1s + 1ns), "1.000000001s");
}

TEST(Trim, AsciiTakesOffAsciiWhiteSpaceOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {" \t\n\v\f\rname \r\n", "name"},
      {"two words", "two words"},
      {" \t ", ""},
      {"", ""},
      // a no-break space is Unicode's white space, not ASCII's
      {"\xc2\xa0name\xc2\xa0", "\xc2\xa0name\xc2\xa0"},
  };
  for (auto [text, trimmed] : cases) EXPECT_EQ(trim_ascii(text), trimmed) << quoted(text);
}

TEST(Trim, UnicodeWhiteSpaceOfEveryLengthIsTakenOffBothEnds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\xc2\xa0name\xc2\xa0", "name"},
      // ideographic space (3 bytes), next line (2), line separator (3)
      {"\xe3\x80\x80 /a/b\xc2\x85\xe2\x80\xa8", "/a/b"},
      {"\t\xe2\x80\x8a", ""},
      // not white space: a zero-width space, a stray byte, a cut sequence
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},
      {"x\x85", "x\x85"},
      {"x \xe3\x80", "x \xe3\x80"},
  };
  for (auto [text, trimmed] : cases) EXPECT_EQ(trim_white_space(text), trimmed) << quoted(text);
}

TEST(AsciiCase, OnlyAToZFold) {
  EXPECT_EQ(lower_ascii("Ab\xc3\x89Z9"), "ab\xc3\x89z9");
  EXPECT_EQ(lower_ascii('Q'), 'q');
  EXPECT_EQ(lower_ascii('['), '[');
  struct Case {
    std::string_view a, b;
    bool equal, starts, contains;
  } cases[] = {
      {"LocalHost", "localhost", true, true, true},
      {"clip:x.mov", "CLIP:", false, true, true},
      {"Desk Mic", "mic", false, false, true},
      {"ab", "abc", false, false, false},
      // "É" and "é" differ beyond ASCII, and so stay apart
      {"\xc3\x89", "\xc3\xa9", false, false, false},
      {"", "", true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(starts_with_ignoring_ascii_case(c.a, c.b), c.starts) << c.a << " " << c.b;
    EXPECT_EQ(contains_ignoring_ascii_case(c.a, c.b), c.contains) << c.a << " " << c.b;
  }
}

TEST(JsonWords, TheLibrarysCodeIsLeftOut) {
  EXPECT_EQ(json_words("[json.exception.parse_error.101] parse error at line 1, column 2: syntax error"),
            "parse error at line 1, column 2: syntax error");
  EXPECT_EQ(json_words("parse error at line 1"), "parse error at line 1");
  EXPECT_EQ(json_words("[no close"), "[no close");
}

TEST(Lower, AsciiLowersAToZOnly) {
  EXPECT_EQ(lower_ascii("Clip:MOVIE.Mp4"), "clip:movie.mp4");
  EXPECT_EQ(lower_ascii("\xc3\x89T\xc3\x89 @[`{"), "\xc3\x89t\xc3\x89 @[`{");
}

}  // namespace
}  // namespace ovanti_base::text
