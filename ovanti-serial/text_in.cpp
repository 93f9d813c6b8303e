// JSON text read straight into records: `TextIn` checks a text as the
// value path's parser would take it, and walks its objects and arrays
// without building a value; what it cannot take is left to that path.
#include <charconv>
#include <cmath>
#include <string>

#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/define.hpp"

namespace ovanti_serial {

namespace {

// Past JSON white space.
std::size_t skip_space(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) ++i;
  return i;
}

// Checks the string at `i` (its opening quote) as the value path's parser
// would take it, and returns the position past its closing quote; npos for
// a string it would refuse, and for one with a \u escape, left to it.
std::size_t skip_string(std::string_view t, std::size_t i) {
  bool plain = true;
  const std::size_t start = ++i;
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '"') {
      if (!plain && !ovanti_base::utf8::valid(t.substr(start, i - start))) return std::string_view::npos;
      return i + 1;
    }
    if (c < 0x20) return std::string_view::npos;
    if (c >= 0x80) plain = false;
    if (c == '\\') {
      if (++i == t.size()) return std::string_view::npos;
      switch (t[i]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        default:
          return std::string_view::npos;
      }
    }
    ++i;
  }
  return std::string_view::npos;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A JSON number at `i`; npos unless it is one.
std::size_t skip_number(std::string_view t, std::size_t i) {
  if (i < t.size() && t[i] == '-') ++i;
  if (i == t.size() || !digit(t[i])) return std::string_view::npos;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < t.size() && digit(t[i])) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    if (++i == t.size() || !digit(t[i])) return std::string_view::npos;
    while (i < t.size() && digit(t[i])) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (i == t.size() || !digit(t[i])) return std::string_view::npos;
    while (i < t.size() && digit(t[i])) ++i;
  }
  return i;
}

// Nesting the value path's parser takes, with room to spare.
constexpr int deepest = 200;

// Checks the value at `i` and returns the position past it; npos when the
// value path should read it.
std::size_t skip_value(std::string_view t, std::size_t i, int depth) {
  if (i == t.size()) return std::string_view::npos;
  switch (t[i]) {
    case '"':
      return skip_string(t, i);
    case '{':
    case '[': {
      if (depth == deepest) return std::string_view::npos;
      const char close = t[i] == '{' ? '}' : ']';
      i = skip_space(t, i + 1);
      if (i < t.size() && t[i] == close) return i + 1;
      for (;;) {
        if (close == '}') {
          if (i == t.size() || t[i] != '"') return std::string_view::npos;
          i = skip_string(t, i);
          if (i == std::string_view::npos) return i;
          i = skip_space(t, i);
          if (i == t.size() || t[i] != ':') return std::string_view::npos;
          i = skip_space(t, i + 1);
        }
        i = skip_value(t, i, depth + 1);
        if (i == std::string_view::npos) return i;
        i = skip_space(t, i);
        if (i == t.size()) return std::string_view::npos;
        if (t[i] == close) return i + 1;
        if (t[i] != ',') return std::string_view::npos;
        i = skip_space(t, i + 1);
      }
    }
    case 't':
      return t.substr(i, 4) == "true" ? i + 4 : std::string_view::npos;
    case 'f':
      return t.substr(i, 5) == "false" ? i + 5 : std::string_view::npos;
    case 'n':
      return t.substr(i, 4) == "null" ? i + 4 : std::string_view::npos;
    default:
      return skip_number(t, i);
  }
}

}  // namespace

std::string_view TextIn::whole(std::string_view text) {
  const std::size_t begin = skip_space(text, 0);
  const std::size_t end = skip_value(text, begin, 0);
  if (end == std::string_view::npos || skip_space(text, end) != text.size()) return {};
  return text.substr(begin, end - begin);
}

// The text has been checked: only its layout is walked here.
bool TextIn::members(std::string_view object, TextMembers& out) {
  out = open();
  std::size_t i = skip_space(object, 1);
  if (object[i] == '}') return true;
  for (;;) {
    const std::size_t key_end = skip_string(object, i);
    const std::string_view key = object.substr(i + 1, key_end - i - 2);
    // A key with escapes would need decoding.
    if (key.find('\\') != std::string_view::npos) {
      close(out);
      return false;
    }
    i = skip_space(object, skip_space(object, key_end) + 1);
    const std::size_t value_end = skip_value(object, i, 0);
    push(out, Member{key, object.substr(i, value_end - i)});
    i = skip_space(object, value_end);
    if (object[i] == '}') return true;
    i = skip_space(object, i + 1);
  }
}

bool TextIn::items(std::string_view array, TextMembers& out) {
  out = open();
  std::size_t i = skip_space(array, 1);
  if (array[i] == ']') return true;
  for (;;) {
    const std::size_t value_end = skip_value(array, i, 0);
    push(out, Member{{}, array.substr(i, value_end - i)});
    i = skip_space(array, value_end);
    if (array[i] == ']') return true;
    i = skip_space(array, i + 1);
  }
}

bool TextIn::repeats_a_key(const TextMembers& m) const {
  for (std::size_t a = m.begin; a < m.end; ++a)
    for (std::size_t b = a + 1; b < m.end; ++b)
      if (list_[a].key == list_[b].key) return true;
  return false;
}

const TextIn::Member* TextIn::find(const TextMembers& m, std::string_view key) const {
  for (std::size_t a = m.begin; a < m.end; ++a)
    if (list_[a].key == key) return &list_[a];
  return nullptr;
}

bool TextIn::string(std::string_view value, std::string& out) const {
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    out.assign(inner);
    return true;
  }
  out.clear();
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    switch (inner[++i]) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      default:  // " \ /
        out += inner[i];
    }
  }
  return true;
}

bool TextIn::unsigned_integer(std::string_view value, std::uint64_t& out) {
  // A fraction, an exponent or a sign make it another kind of number there.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  return ec == std::errc() && end == value.data() + value.size();
}

bool TextIn::signed_integer(std::string_view value, std::int64_t& out) {
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  return ec == std::errc() && end == value.data() + value.size();
}

bool TextIn::number(std::string_view value, double& out) {
  // A whole number is read as one, then widened, as the value path does
  // ("-0" is the integer 0 there).
  if (value.find_first_of(".eE") == std::string_view::npos) {
    if (value[0] == '-') {
      std::int64_t n = 0;
      if (!signed_integer(value, n)) return false;
      out = static_cast<double>(n);
    } else {
      std::uint64_t n = 0;
      if (!unsigned_integer(value, n)) return false;
      out = static_cast<double>(n);
    }
    return true;
  }
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  return ec == std::errc() && end == value.data() + value.size() && std::isfinite(out);
}

bool TextIn::compact(std::string_view value) {
  if (value == "true" || value == "false" || value == "null") return true;
  if (value[0] == '"') {
    // As it stands unless something in it is written otherwise.
    for (char c : value.substr(1, value.size() - 2))
      if (c == '\\' || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
  }
  // A whole number that stays one.
  std::uint64_t n = 0;
  return value.size() <= 18 && (value[0] != '0' || value.size() == 1) && unsigned_integer(value, n);
}

}  // namespace ovanti_serial
