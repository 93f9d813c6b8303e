#include "ovanti-base/json_read.hpp"

#include <gtest/gtest.h>

namespace ovanti_base {
namespace {

std::string arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ReadJson, NestsAsDeepAsTheLimitAndNoDeeper) {
  EXPECT_TRUE(read_json(arrays(json_depth_limit)));
  std::string objects;
  for (int i = 0; i < 100'000; ++i) objects += R"({"a":)";
  for (const std::string& text : {arrays(json_depth_limit + 1), arrays(200'000), objects}) {
    auto read = read_json(text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "nested deeper than 256 levels");
  }
}

TEST(ReadJson, SaysWhatIsNotJsonInTheReadersWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"hello", "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: 'h'"},
      {"1e999999", "number overflow parsing '1e999999'"},
      {"[1,", "parse error at line 1, column 4: syntax error while parsing value - unexpected end of input; expected "
              "'[', '{', or a literal"},
  };
  for (const auto& [text, words] : cases) {
    auto read = read_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), words);
  }
}

TEST(ReadJson, AKeyGivenTwiceStandsLastIsMarkedOrIsRefused) {
  const char* text = R"({"a":1,"b":{"c":1,"c":2},"a":3})";
  EXPECT_EQ(*read_json(text), nlohmann::json::parse(text));
  auto marked = read_json(text, KeysTwice::marked);
  ASSERT_TRUE(marked);
  EXPECT_TRUE((*marked)["a"].is_discarded());
  EXPECT_TRUE((*marked)["b"]["c"].is_discarded());
  auto refused = read_json(text, KeysTwice::refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "key \"c\" given twice");
}

}  // namespace
}  // namespace ovanti_base
