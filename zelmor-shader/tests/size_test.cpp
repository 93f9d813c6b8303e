#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ovanti-rt/alloc_count.hpp"
#include "zelmor-shader/size.hpp"

namespace {

using zelmor_shader::size::Expr;
using zelmor_shader::size::side;

const std::vector<std::string> PARAMS{"scale", "blur"};

double value_of(const std::string& text, std::uint32_t w = 1920, std::uint32_t h = 1080,
                std::vector<float> values = {2.0f, 0.5f}) {
  auto e = Expr::parse(text, PARAMS);
  EXPECT_TRUE(e) << text << ": " << (e ? "" : e.error());
  return e ? e->eval(w, h, values) : std::nan("");
}

TEST(SizeExpr, Evaluates) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {"$WIDTH / 4", 480},
      {"$WIDTH/4", 480},
      {"  \t$WIDTH\n /\r 4 \f", 480},
      {"2", 2},
      {"2.0", 2},
      {"2.", 2},
      {".5e1", 5},
      {"-$HEIGHT", -1080},
      {"+-2", -2},
      {"--2", 2},
      {"+++3", 3},
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"10 - 4 - 3", 3},
      {"64 / 4 / 2", 8},
      {"max($WIDTH, 64)", 1920},
      {"min ( $HEIGHT , 64 )", 64},
      {"pow(2, 8)", 256},
      {"floor(2.7) + ceil(2.1) + round(2.5) + round(-2.5) + abs(-1) + sqrt(16)", 2 + 3 + 3 - 3 + 1 + 4},
      {"$scale * $blur", 1},
      {"$WIDTH * $scale", 3840},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(value_of(c.text), c.want) << c.text;
}

TEST(SizeExpr, MinAndMaxTakeTheOtherOfNaN) {
  EXPECT_EQ(value_of("max(0 / 0, 7)"), 7);
  EXPECT_EQ(value_of("min(7, 0 / 0)"), 7);
  EXPECT_TRUE(std::isinf(value_of("1 / 0")));
}

TEST(SizeExpr, ParameterPastTheValuesReadsZero) {
  EXPECT_EQ(value_of("$blur + 1", 1, 1, {3.0f}), 1);
  EXPECT_EQ(Expr{}.eval(100, 100, {}), 0);
}

TEST(SizeExpr, Refusals) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"", "it ends too soon"},
      {"$WIDTH /", "it ends too soon"},
      {"-", "it ends too soon"},
      {"+ ", "it ends too soon"},
      {"#", "'#' is not expected here"},
      {"2 * é", "'é' is not expected here"},
      {"2 * \xff", "'\xEF\xBF\xBD' is not expected here"},
      {"$WIDTH)", "\")\" is not expected here"},
      {"$WIDTH  2 3", "\"2 3\" is not expected here"},
      {"1e-3", "\"1e\" is not a number"},
      {"1.2.3", "\"1.2.3\" is not a number"},
      {".", "\".\" is not a number"},
      {"$width", "$width is no size or parameter"},
      {"$", "$ is no size or parameter"},
      {"$Scale", "$Scale is no size or parameter"},
      {"$nope + 1", "$nope is no size or parameter"},
      {"log(2)", "log is not a function a size can use"},
      {"Floor(2)", "Floor is not a function a size can use"},
      {"floor $WIDTH", "'(' expected"},
      {"max($WIDTH)", "',' expected"},
      {"pow(2, 8", "')' expected"},
      {"(1 + 2", "')' expected"},
  };
  for (const Case& c : cases) {
    auto e = Expr::parse(c.text, PARAMS);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error(), c.message) << c.text;
  }
}

// 1+(1+(1+ … )): each "1+(" leaves one value waiting.
std::string nested(int waiting) {
  std::string text;
  for (int i = 1; i < waiting; ++i) text += "1+(";
  text += "1";
  for (int i = 1; i < waiting; ++i) text += ")";
  return text;
}

TEST(SizeExpr, SixteenWaitingValuesFitSeventeenAreTooDeep) {
  auto sixteen = Expr::parse(nested(16), {});
  ASSERT_TRUE(sixteen) << sixteen.error();
  EXPECT_EQ(sixteen->eval(0, 0, {}), 16);
  auto seventeen = Expr::parse(nested(17), {});
  ASSERT_FALSE(seventeen);
  EXPECT_EQ(seventeen.error(), "too deep");
  // Another fault found first is the one reported.
  EXPECT_EQ(Expr::parse(nested(17) + "#", {}).error(), "\"#\" is not expected here");
}

TEST(SizeExpr, NestingThatWouldExhaustTheStackIsRefused) {
  // Shallow on the value stack, deep in the parser: refused, not a crash.
  EXPECT_EQ(Expr::parse(std::string(100000, '(') + "1" + std::string(100000, ')'), {}).error(), "too deep");
  EXPECT_EQ(Expr::parse(std::string(100000, '-') + "1", {}).error(), "too deep");
  EXPECT_TRUE(Expr::parse(std::string(20, '(') + "1" + std::string(20, ')'), {}));
}

TEST(SizeExpr, EvaluationAllocatesNothing) {
  // It runs on the render thread every turn, for every pass.
  auto e = Expr::parse("max(floor($WIDTH * $scale / 3), pow(2, $blur)) + " + nested(12), PARAMS);
  ASSERT_TRUE(e) << e.error();
  const std::vector<float> values{2.0f, 3.0f};
  const auto before = ovanti_rt::allocations();
  double sum = 0;
  for (int i = 0; i < 100; ++i) sum += e->eval(1920, 1080, values);
  EXPECT_EQ(ovanti_rt::allocations(), before);
  EXPECT_EQ(sum, 100 * (1280.0 + 12));
}

TEST(SizeSide, RoundsClampsAndFallsBack) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(side(77, 0.4), 1u);
  EXPECT_EQ(side(77, 2.5), 3u);
  EXPECT_EQ(side(77, 480), 480u);
  EXPECT_EQ(side(77, -5), 1u);
  EXPECT_EQ(side(77, 100000), 8192u);
  EXPECT_EQ(side(77, 1e300), 8192u);
  EXPECT_EQ(side(77, inf), 77u);
  EXPECT_EQ(side(77, -inf), 77u);
  EXPECT_EQ(side(77, std::nan("")), 77u);
}

}  // namespace
