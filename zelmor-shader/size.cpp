#include "zelmor-shader/size.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"

namespace zelmor_shader::size {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_word(char c) {
  return is_letter(c) || is_digit(c) || c == '_';
}

struct Function {
  std::string_view name;
  SizeOp op;
  int args;
};
constexpr std::array<Function, 8> FUNCTIONS{{
    {"floor", SizeOp::Floor, 1},
    {"ceil", SizeOp::Ceil, 1},
    {"round", SizeOp::Round, 1},
    {"abs", SizeOp::Abs, 1},
    {"sqrt", SizeOp::Sqrt, 1},
    {"min", SizeOp::Min, 2},
    {"max", SizeOp::Max, 2},
    {"pow", SizeOp::Pow, 2},
}};

// Parentheses, signs and function calls nest by recursion: a text that
// nests deeper than this is refused before it can exhaust the thread's
// stack (no useful size comes near it).
constexpr int MAX_NESTING = 128;

// Digits with an optional point and an optional exponent, no sign.
std::optional<double> decimal(std::string_view run) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < run.size() && is_digit(run[i])) ++i, ++digits;
  if (i < run.size() && run[i] == '.') {
    ++i;
    while (i < run.size() && is_digit(run[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
    ++i;
    std::size_t exponent = 0;
    while (i < run.size() && is_digit(run[i])) ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != run.size()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large is infinite, too small is zero, as IEEE rounding has it.
    return std::strtod(std::string(run).c_str(), nullptr);
  }
  if (ec != std::errc() || end != run.data() + run.size()) return std::nullopt;
  return value;
}

// The character at `i` as messages show it, between single quotes (a whole
// UTF-8 sequence, not one byte of it).
std::string character_at(std::string_view text, std::size_t i) {
  char32_t c = 0;
  const std::size_t len = ovanti_base::utf8::decode(text, i, c);
  // A byte that is no UTF-8 is shown as U+FFFD, never as broken text.
  return fmt::format("'{}'", ovanti_base::utf8::lossy(text.substr(i, std::max<std::size_t>(len, 1))));
}

}  // namespace

class Parser {
 public:
  Parser(std::string_view text, std::span<const std::string> params) : text_(text), params_(params) {}

  std::expected<Expr, std::string> run() {
    if (auto fault = sum()) return std::unexpected(*fault);
    skip_space();
    if (pos_ < text_.size()) {
      return std::unexpected(
          fmt::format("{} is not expected here", ovanti_base::text::quoted(text_.substr(pos_))));
    }
    if (largest_ > MAX_DEPTH) return std::unexpected(std::string("too deep"));
    return std::move(expr_);
  }

 private:
  using Fault = std::optional<std::string>;

  void skip_space() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  }

  // Skips white space and takes `c` when it comes next.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  Fault expect(char c) {
    if (take(c)) return std::nullopt;
    return fmt::format("'{}' expected", c);
  }

  void operand(Step step) {
    expr_.steps_.push_back(step);
    ++depth_;
    largest_ = std::max(largest_, depth_);
  }

  void emit(SizeOp op, std::size_t pops) {
    expr_.steps_.push_back(Step{.op = op});
    depth_ = depth_ - pops + 1;
    largest_ = std::max(largest_, depth_);
  }

  Fault sum() {
    if (auto fault = product()) return fault;
    for (;;) {
      SizeOp op;
      if (take('+')) {
        op = SizeOp::Add;
      } else if (take('-')) {
        op = SizeOp::Sub;
      } else {
        return std::nullopt;
      }
      if (auto fault = product()) return fault;
      emit(op, 2);
    }
  }

  Fault product() {
    if (auto fault = unary()) return fault;
    for (;;) {
      SizeOp op;
      if (take('*')) {
        op = SizeOp::Mul;
      } else if (take('/')) {
        op = SizeOp::Div;
      } else {
        return std::nullopt;
      }
      if (auto fault = unary()) return fault;
      emit(op, 2);
    }
  }

  Fault unary() {
    if (++nesting_ > MAX_NESTING) return std::string("too deep");
    Fault fault = factor();
    --nesting_;
    return fault;
  }

  std::string_view word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && is_word(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  Fault factor() {
    for (;;) {
      skip_space();
      if (pos_ == text_.size()) return std::string("it ends too soon");
      if (text_[pos_] != '+') break;
      ++pos_;
    }
    const char c = text_[pos_];
    if (c == '-') {
      ++pos_;
      if (auto fault = unary()) return fault;
      emit(SizeOp::Neg, 1);
      return std::nullopt;
    }
    if (c == '$') {
      ++pos_;
      const std::string_view name = word();
      if (name == "WIDTH") {
        operand(Step{.op = SizeOp::Width});
        return std::nullopt;
      }
      if (name == "HEIGHT") {
        operand(Step{.op = SizeOp::Height});
        return std::nullopt;
      }
      for (std::size_t i = 0; i < params_.size(); ++i) {
        if (params_[i] == name) {
          operand(Step{.op = SizeOp::Param, .index = static_cast<std::uint32_t>(i)});
          return std::nullopt;
        }
      }
      return fmt::format("${} is no size or parameter", name);
    }
    if (c == '(') {
      ++pos_;
      if (auto fault = sum()) return fault;
      return expect(')');
    }
    if (is_digit(c) || c == '.') {
      const std::size_t start = pos_;
      while (pos_ < text_.size() &&
             (is_digit(text_[pos_]) || text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
        ++pos_;
      }
      const std::string_view run = text_.substr(start, pos_ - start);
      const auto value = decimal(run);
      if (!value) return fmt::format("{} is not a number", ovanti_base::text::quoted(run));
      operand(Step{.op = SizeOp::Num, .num = *value});
      return std::nullopt;
    }
    if (is_letter(c)) {
      const std::string_view name = word();
      const Function* function = nullptr;
      for (const Function& f : FUNCTIONS) {
        if (f.name == name) function = &f;
      }
      if (!function) return fmt::format("{} is not a function a size can use", name);
      if (auto fault = expect('(')) return fault;
      for (int arg = 0; arg < function->args; ++arg) {
        if (arg > 0) {
          if (auto fault = expect(',')) return fault;
        }
        if (++nesting_ > MAX_NESTING) return std::string("too deep");
        Fault fault = sum();
        --nesting_;
        if (fault) return fault;
      }
      if (auto fault = expect(')')) return fault;
      emit(function->op, static_cast<std::size_t>(function->args));
      return std::nullopt;
    }
    return fmt::format("{} is not expected here", character_at(text_, pos_));
  }

  std::string_view text_;
  std::span<const std::string> params_;
  std::size_t pos_ = 0;
  Expr expr_;
  std::size_t depth_ = 0;
  std::size_t largest_ = 0;
  int nesting_ = 0;
};

std::expected<Expr, std::string> Expr::parse(std::string_view text, std::span<const std::string> params) {
  return Parser(text, params).run();
}

double Expr::eval(std::uint32_t width, std::uint32_t height, std::span<const float> params) const {
  std::array<double, MAX_DEPTH> stack{};
  std::size_t top = 0;  // values on the stack
  for (const Step& step : steps_) {
    double value = 0;
    switch (step.op) {
      case SizeOp::Num:
        value = step.num;
        break;
      case SizeOp::Width:
        value = width;
        break;
      case SizeOp::Height:
        value = height;
        break;
      case SizeOp::Param:
        value = step.index < params.size() ? params[step.index] : 0.0;
        break;
      default: {
        const bool binary = step.op == SizeOp::Add || step.op == SizeOp::Sub || step.op == SizeOp::Mul ||
                            step.op == SizeOp::Div || step.op == SizeOp::Min || step.op == SizeOp::Max ||
                            step.op == SizeOp::Pow;
        // A parsed program always has its operands; the checks keep any
        // other list of steps inside the stack.
        if (top < (binary ? 2u : 1u)) return 0;
        const double b = stack[top - 1];
        const double a = binary ? stack[top - 2] : b;
        top -= binary ? 2 : 1;
        switch (step.op) {
          case SizeOp::Add:
            value = a + b;
            break;
          case SizeOp::Sub:
            value = a - b;
            break;
          case SizeOp::Mul:
            value = a * b;
            break;
          case SizeOp::Div:
            value = a / b;
            break;
          case SizeOp::Min:
            value = std::fmin(a, b);
            break;
          case SizeOp::Max:
            value = std::fmax(a, b);
            break;
          case SizeOp::Pow:
            value = std::pow(a, b);
            break;
          case SizeOp::Neg:
            value = -a;
            break;
          case SizeOp::Floor:
            value = std::floor(a);
            break;
          case SizeOp::Ceil:
            value = std::ceil(a);
            break;
          case SizeOp::Round:
            value = std::round(a);
            break;
          case SizeOp::Abs:
            value = std::fabs(a);
            break;
          case SizeOp::Sqrt:
            value = std::sqrt(a);
            break;
          default:
            break;
        }
      }
    }
    if (top == stack.size()) return 0;
    stack[top++] = value;
  }
  return top == 0 ? 0 : stack[top - 1];
}

std::uint32_t side(std::uint32_t fallback, double value) {
  if (!std::isfinite(value)) return fallback;
  return static_cast<std::uint32_t>(std::clamp(std::round(value), 1.0, 8192.0));
}

}  // namespace zelmor_shader::size
