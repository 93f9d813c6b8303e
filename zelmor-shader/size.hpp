// Pass sizes: the short arithmetic a shader's header writes for the width and
// height of a pass's target ("$WIDTH / 4"), parsed once into a postfix
// program and evaluated on the render thread without allocating.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor_shader::size {

enum class SizeOp : std::uint8_t {
  Num,
  Width,
  Height,
  Param,
  Add,
  Sub,
  Mul,
  Div,
  Neg,
  Floor,
  Ceil,
  Round,
  Abs,
  Sqrt,
  Min,
  Max,
  Pow,
};

// One operation with its operand: the number of `Num`, the index of `Param`.
struct Step {
  SizeOp op = SizeOp::Num;
  double num = 0;
  std::uint32_t index = 0;
  bool operator==(const Step&) const = default;
};

// The most values a parsed program ever has waiting on the stack.
inline constexpr std::size_t MAX_DEPTH = 16;

class Expr {
 public:
  // The program of `text` over the parameters named `params` (in the order
  // their values will be given to `eval`), or the one message that says
  // where it went wrong: "it ends too soon", "'#' is not expected here",
  // "\"1e\" is not a number", "$nope is no size or parameter",
  // "foo is not a function a size can use", "')' expected", "too deep".
  static std::expected<Expr, std::string> parse(std::string_view text, std::span<const std::string> params);

  // The program's value at this render size and these parameter values; a
  // parameter past the values given reads 0, an empty program gives 0.
  // Allocates nothing.
  double eval(std::uint32_t width, std::uint32_t height, std::span<const float> params) const;

  const std::vector<Step>& steps() const { return steps_; }
  bool operator==(const Expr&) const = default;

 private:
  friend class Parser;
  std::vector<Step> steps_;
};

// A value as a pixel count: the fallback when it is infinite or NaN, else
// rounded (halves away from zero) into 1..=8192.
std::uint32_t side(std::uint32_t fallback, double value);

}  // namespace zelmor_shader::size
