#include "ovanti-base/text.hpp"

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json_words.hpp"
#include "ovanti-base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <type_traits>

namespace ovanti_base::text {
namespace {

// Characters that are invisible or change the layout of a line: control
// characters, format characters and the line and paragraph separators.
bool unprintable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

// The shortest round-trip digits of a finite value: `digits` without a
// point, `exponent` the power of ten of the first digit.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

template <typename F>
Decimal decompose(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  Decimal d;
  if (!sci.empty() && sci.front() == '-') {
    d.negative = true;
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  d.exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Plain positional form of a decimal; `point_zero` adds ".0" to whole values.
std::string positional(const Decimal& d, bool point_zero) {
  std::string out = d.negative ? "-" : "";
  const int len = static_cast<int>(d.digits.size());
  const int point = d.exponent + 1;  // digits before the point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d.digits;
  } else if (point >= len) {
    out += d.digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    if (point_zero) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::string exponential(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exponent);
  return out;
}

template <typename F>
std::optional<std::string> not_finite(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return std::nullopt;
}

template <typename F>
std::string number_of(F value) {
  if (auto special = not_finite(value)) return *special;
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  return positional(decompose(value), false);
}

template <typename F>
std::string debug_of(F value) {
  if (auto special = not_finite(value)) return *special;
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  auto d = decompose(value);
  F magnitude = std::fabs(value);
  if (magnitude < F(1e-4) || magnitude >= F(1e16)) return exponential(d);
  return positional(d, true);
}

// A value that is a whole number of 1/1024ths below 2^43 (a whole number,
// a half, a quarter, …) in its JSON form, written without the general
// conversion: its exact decimal, when that has at most 15 significant digits,
// is also its shortest form that reads back, as no two such decimals round
// to the same double. None otherwise. Always in the plain form: at most 13
// digits before the point, and none smaller than 0.0009765625.
std::optional<std::string> binary_fraction_json(double value) {
  const double scaled = std::fabs(value) * 1024.0;
  if (!(scaled < 0x1p53) || scaled != std::floor(scaled)) return std::nullopt;
  const auto m = static_cast<std::uint64_t>(scaled);
  const std::uint64_t whole = m >> 10;
  // The fraction in ten decimal places: k/1024 = k·5^10/10^10.
  std::uint64_t fraction = (m & 1023) * 9765625ull;
  int places = 10;
  while (places > 1 && fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char buf[48];
  char* p = buf;
  if (value < 0) *p++ = '-';
  p = std::to_chars(p, buf + sizeof buf, whole).ptr;
  const int whole_digits = whole == 0 ? 0 : static_cast<int>(p - buf) - (value < 0 ? 1 : 0);
  *p++ = '.';
  char digits[12];
  char* end = std::to_chars(digits, digits + sizeof digits, fraction).ptr;
  const int written = static_cast<int>(end - digits);
  // Leading zeros of the fraction, then its digits.
  for (int i = written; i < places; ++i) *p++ = '0';
  std::memcpy(p, digits, static_cast<std::size_t>(written));
  p += written;
  // Significant digits: the whole part's, and the fraction's past its
  // leading zeros when there is no whole part.
  const bool whole_value = (m & 1023) == 0;
  const int significant = whole_value ? whole_digits : whole_digits > 0 ? whole_digits + places : written;
  if (significant > 15) return std::nullopt;
  return std::string(buf, p);
}

// The layout of a JSON number: `plain_limit` is the number of digits before
// the point up to which the plain form is kept, `small_limit` how far below
// 1 it is kept (in powers of ten).
template <typename F>
std::string json_of(F value, int plain_limit, int small_limit) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if constexpr (std::is_same_v<F, double>) {
    // The plain form holds it whenever the limits are the doubles' own.
    if (plain_limit >= 13 && small_limit <= -4)
      if (auto quick = binary_fraction_json(value)) return *std::move(quick);
  }
  auto d = decompose(value);
  const int point = d.exponent + 1;
  if (point > plain_limit || point <= small_limit) return exponential(d);
  return positional(d, true);
}

}  // namespace

std::size_t characters(std::string_view value) {
  std::size_t n = 0;
  for (unsigned char c : value)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string excerpt(std::string_view value, std::size_t max) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if ((static_cast<unsigned char>(value[i]) & 0xC0) == 0x80) continue;
    if (seen++ == max) return std::string(value.substr(0, i)) + "…";
  }
  return std::string(value);
}

bool printable(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    char32_t c = 0;
    const std::size_t len = utf8::decode(value, i, c);
    if (len == 0 || unprintable(c)) return false;
    i += len;
  }
  return true;
}

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < value.size();) {
    char32_t c = 0;
    std::size_t len = utf8::decode(value, i, c);
    if (len == 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(value[i]));
      out += buf;
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (unprintable(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out.append(value.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string number(float value) { return number_of(value); }
std::string number(double value) { return number_of(value); }
std::string debug_number(float value) { return debug_of(value); }
std::string debug_number(double value) { return debug_of(value); }
std::string json_number(double value) { return json_of(value, 16, -5); }
std::string json_number(float value) { return json_of(value, 13, -6); }

std::string widened(float value) {
  if (auto special = not_finite(value)) return *special == "NaN" ? "nan" : *special;
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  return json_of(static_cast<double>(value), 16, -5);
}

std::string duration(std::chrono::nanoseconds value) {
  using namespace std::chrono;
  const std::uint64_t total = value.count() < 0 ? 0 : static_cast<std::uint64_t>(value.count());
  const std::uint64_t secs = total / 1'000'000'000;
  const std::uint64_t nanos = total % 1'000'000'000;
  // whole units, the fraction below them (in `scale` steps), and the suffix
  auto show = [](std::uint64_t whole, std::uint64_t fraction, std::uint64_t scale, const char* unit) {
    std::string out = std::to_string(whole);
    if (fraction != 0) {
      std::string digits;
      for (std::uint64_t step = scale / 10; step > 0; step /= 10) {
        digits += static_cast<char>('0' + (fraction / step) % 10);
      }
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      out += '.';
      out += digits;
    }
    return out + unit;
  };
  if (secs > 0) return show(secs, nanos, 1'000'000'000, "s");
  if (nanos >= 1'000'000) return show(nanos / 1'000'000, nanos % 1'000'000, 1'000'000, "ms");
  if (nanos >= 1'000) return show(nanos / 1'000, nanos % 1'000, 1'000, "\u00b5s");
  return std::to_string(nanos) + "ns";
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// The length of the character that starts the text when it is white space
// (read strictly, as `utf8::decode` reads), else 0.
std::size_t white_at_front(std::string_view text) {
  if (text.empty()) return 0;
  char32_t c = 0;
  const std::size_t len = utf8::decode(text, 0, c);
  return len != 0 && is_white_space(c) ? len : 0;
}

// The length of the white-space character that ends the text, else 0.
std::size_t white_at_back(std::string_view text) {
  // A white-space character is at most three bytes long: try each start.
  for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
    auto tail = text.substr(text.size() - len);
    if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) continue;
    return white_at_front(tail) == len ? len : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (auto n = white_at_front(text)) text.remove_prefix(n);
  while (auto n = white_at_back(text)) text.remove_suffix(n);
  return text;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view white = " \t\n\v\f\r";
  const std::size_t first = text.find_first_not_of(white);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(white) - first + 1);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

namespace {
bool same_ignoring_ascii_case(char a, char b) {
  return lower_ascii(a) == lower_ascii(b);
}
}  // namespace

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_ignoring_ascii_case);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
  return needle.empty() || std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                       same_ignoring_ascii_case) != text.end();
}

std::string_view json_words(std::string_view what) {
  if (what.starts_with('[')) {
    if (const std::size_t close = what.find("] "); close != std::string_view::npos)
      what.remove_prefix(close + 2);
  }
  return what;
}

}  // namespace ovanti_base::text
