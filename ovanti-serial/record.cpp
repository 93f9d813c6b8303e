// The non-generic half of the record mechanism: the reader's wording, number
// checks, the schema document's root, null admission and JSON text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-serial/schema_direction.hpp"
#include "ovanti-serial/define.hpp"

namespace ovanti_serial {
namespace {

// How the reader words a value it did not expect.
std::string found(const json& j) {
  switch (j.type()) {
    case json::value_t::null:
      return "unit value";
    case json::value_t::boolean:
      return j.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(j.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(j.get<std::int64_t>()) + "`";
    case json::value_t::number_float: {
      double v = j.get<double>();
      std::string text = ovanti_base::text::number(v);
      if (std::isfinite(v) && text.find('.') == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      // A long text is quoted in part: the message stays a line.
      return "string " + ovanti_base::text::quoted(ovanti_base::text::excerpt(j.get_ref<const std::string&>(), 60));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The same in TOML's words: the kind of value alone.
std::string_view toml_found(const json& j) {
  switch (j.type()) {
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return "an integer";
    case json::value_t::number_float:
      return "a float";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "a table";
    case json::value_t::binary:
      return "a date-time";
    default:
      return "a value";
  }
}

// What the generic reader expected, in TOML's words.
std::string toml_expected(std::string_view expected) {
  static constexpr std::string_view unsigned_names[] = {"u8", "u16", "u32", "u64", "usize"};
  static constexpr std::string_view signed_names[] = {"i8", "i16", "i32", "i64"};
  for (std::string_view n : unsigned_names)
    if (expected == n) return "an unsigned integer";
  for (std::string_view n : signed_names)
    if (expected == n) return "an integer";
  if (expected == "f32" || expected == "f64") return "a number";
  if (expected == "a sequence") return "an array";
  if (expected == "a map" || expected.starts_with("struct ") || expected.starts_with("internally tagged enum "))
    return "a table";
  if (expected == "string or map" || expected == "variant identifier") return "a string";
  // An enumeration's one-key table holds an empty table, TOML having no null.
  if (expected == "unit") return "an empty table";
  return std::string(expected);
}

// Collects text in a small buffer and hands it to the string in blocks, so
// that a character costs a store rather than a call.
class TextOut {
 public:
  explicit TextOut(std::string& out) : out_(out) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { flush(); }

  [[gnu::always_inline]] void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  void put(const char* text, std::size_t n) {
    if (n > sizeof buffer_ - used_) {
      flush();
      if (n > sizeof buffer_) {
        out_.append(text, n);
        return;
      }
    }
    std::memcpy(buffer_ + used_, text, n);
    used_ += n;
  }
  void put(std::string_view text) { put(text.data(), text.size()); }

 private:
  void flush() {
    out_.append(buffer_, used_);
    used_ = 0;
  }

  std::string& out_;
  char buffer_[4096];
  std::size_t used_ = 0;
};

template <class Out>
void escape_into(Out& out, std::string_view s) {
  out.put('"');
  // Runs of bytes that stand as they are go in whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Eight bytes at a time while none of them needs escaping.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
      const std::uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
      const std::uint64_t special = ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                                    ((backslash - ones) & ~backslash);
      if ((special & highs) != 0) break;
      i += 8;
    }
    if (i == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.put(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out.put("\\\"");
        break;
      case '\\':
        out.put("\\\\");
        break;
      case '\b':
        out.put("\\b");
        break;
      case '\f':
        out.put("\\f");
        break;
      case '\n':
        out.put("\\n");
        break;
      case '\r':
        out.put("\\r");
        break;
      case '\t':
        out.put("\\t");
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out.put(buf);
      }
    }
  }
  out.put(s.data() + run, s.size() - run);
  out.put('"');
}

template <class Out, class Integer>
void integer_into(Out& out, Integer v) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.put(buf, static_cast<std::size_t>(end - buf));
}

template <class Out, class J>
void dump_into(Out& out, const J& j) {
  switch (j.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
    case json::value_t::binary:
      out.put("null");
      break;
    case json::value_t::boolean:
      out.put(j.template get<bool>() ? "true" : "false");
      break;
    case json::value_t::number_unsigned:
      integer_into(out, j.template get<std::uint64_t>());
      break;
    case json::value_t::number_integer:
      integer_into(out, j.template get<std::int64_t>());
      break;
    case json::value_t::number_float: {
      double v = j.template get<double>();
      if (std::isfinite(v)) {
        out.put(ovanti_base::text::json_number(v));
      } else {
        out.put("null");
      }
      break;
    }
    case json::value_t::string:
      escape_into(out, j.template get_ref<const std::string&>());
      break;
    case json::value_t::array: {
      out.put('[');
      bool first = true;
      for (const auto& item : j) {
        if (!first) out.put(',');
        first = false;
        dump_into(out, item);
      }
      out.put(']');
      break;
    }
    case json::value_t::object: {
      out.put('{');
      bool first = true;
      for (auto it = j.begin(); it != j.end(); ++it) {
        if (!first) out.put(',');
        first = false;
        escape_into(out, it.key());
        out.put(':');
        dump_into(out, *it);
      }
      out.put('}');
      break;
    }
  }
}

}  // namespace

// ---- text written straight from records ------------------------------------------

JsonText::JsonText() { out_.resize(1024); }
JsonText::~JsonText() = default;

void JsonText::grow(std::size_t n) { out_.resize(std::max(out_.size() * 2, size_ + n)); }

void JsonText::integer(std::int64_t v) {
  value_start();
  integer_into(*this, v);
}
void JsonText::integer(std::uint64_t v) {
  value_start();
  integer_into(*this, v);
}
void JsonText::number(double v) {
  value_start();
  put(ovanti_base::text::json_number(v));
}
void JsonText::string(std::string_view text) {
  value_start();
  escape_into(*this, text);
}
void JsonText::value(const json& v) {
  value_start();
  dump_into(*this, v);
}

void JsonText::begin_array() {
  value_start();
  levels_.push_back(Level{array_level, size_});
  put('[');
}
void JsonText::end_array() {
  levels_.pop_back();
  put(']');
}

void JsonText::begin_object() {
  if (std::exchange(merge_, false) && !levels_.empty() && levels_.back().first_member != array_level) {
    ++levels_.back().merged;
    return;
  }
  value_start();
  put('{');
  levels_.push_back(Level{members_.size(), size_});
}

void JsonText::open_member(std::string_view key) {
  Level& level = levels_.back();
  if (members_.size() > level.first_member) {
    if (level.sorted && !(members_.back().key < key)) level.sorted = false;
    put(',');
  }
  members_.push_back(Member{key, size_});
}

void JsonText::key(std::string_view key) {
  open_member(key);
  escape_into(*this, key);
  put(':');
}

void JsonText::reformat(std::string_view text) {
  // A small whole number or a literal is already as `dump` writes it; a
  // longer number might be read as a float.
  const bool literal = text == "true" || text == "false" || text == "null";
  const bool whole = !text.empty() && text.size() <= 18 && (text[0] != '0' || text.size() == 1) &&
                     std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (literal || whole) {
    value_start();
    put(text);
    return;
  }
  value(detail::compact_value(text));
}

void JsonText::end_object() {
  Level& level = levels_.back();
  if (level.merged != 0) {
    --level.merged;
    return;
  }
  if (!level.sorted) sort_members(level);
  members_.resize(level.first_member);
  levels_.pop_back();
  put('}');
}

// Puts an object's members in key order, as `json` keeps them; a key given
// twice keeps its last value, as assigning it again in a `json` does.
void JsonText::sort_members(Level& level) {
  const std::size_t first = level.first_member, n = members_.size() - first;
  spans_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Members are separated by one comma.
    const std::size_t end = i + 1 < n ? members_[first + i + 1].begin - 1 : size_;
    spans_[i] = Span{members_[first + i].key, members_[first + i].begin, end};
  }
  std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.key < b.key; });
  sorted_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && spans_[i + 1].key == spans_[i].key) continue;
    if (!sorted_.empty()) sorted_ += ',';
    sorted_.append(out_.data() + spans_[i].begin, spans_[i].end - spans_[i].begin);
  }
  size_ = level.begin;
  put(sorted_.data(), sorted_.size());
}

// ---- text read straight into records ---------------------------------------------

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

std::string JsonText::take() {
  out_.resize(size_);
  size_ = 0;
  members_.clear();
  levels_.clear();
  return std::move(out_);
}

// ---- Reader ------------------------------------------------------------------

bool Reader::fail(std::string message) {
  message_ = std::move(message);
  if (track_) error_path_ = path_;
  return false;
}

bool Reader::invalid_type(const json& j, std::string_view expected) {
  if (toml_) return fail("invalid type: " + std::string(toml_found(j)) + ", expected " + toml_expected(expected));
  return fail("invalid type: " + found(j) + ", expected " + std::string(expected));
}

bool Reader::out_of_range(const json& j, std::string_view name, std::int64_t min, std::uint64_t max) {
  if (!toml_) return invalid_value(j, name);
  return fail("invalid value: " + found(j) + ", expected " + std::to_string(min) + "..=" + std::to_string(max));
}

bool Reader::invalid_value(const json& j, std::string_view expected) {
  return fail("invalid value: " + found(j) + ", expected " + std::string(expected));
}

bool Reader::invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

bool Reader::missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

bool Reader::duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}

bool Reader::unknown_variant(std::string_view name, const std::vector<std::string_view>& accepted) {
  std::string list;
  if (accepted.empty()) {
    list = "there are no variants";
  } else if (accepted.size() == 1) {
    list = "`" + std::string(accepted[0]) + "`";
  } else if (accepted.size() == 2) {
    list = "`" + std::string(accepted[0]) + "` or `" + std::string(accepted[1]) + "`";
  } else if (toml_) {
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += i + 1 == accepted.size() ? " or " : ", ";
      list += "`" + std::string(accepted[i]) + "`";
    }
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i) list += ", ";
      list += "`" + std::string(accepted[i]) + "`";
    }
  }
  return fail("unknown variant `" + std::string(name) + "`, expected " + list);
}

std::string Reader::encode(const std::vector<Step>& path) {
  std::string out;
  for (const auto& step : path) {
    if (step.is_index) {
      out.push_back('\x1f');
      out += std::to_string(step.index);
    } else {
      out.push_back('\x1e');
      out += step.key;
    }
  }
  return out;
}

void Reader::enter(std::string_view key) {
  path_.push_back(Step{std::string(key)});
  read_.insert(encode(path_));
}

void Reader::enter(std::size_t index) {
  path_.push_back(Step{{}, index, true});
}

void Reader::mark_all(const json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      enter(it.key());
      mark_all(*it);
      leave();
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      enter(i);
      mark_all(value[i]);
      leave();
    }
  }
}

void Reader::takes(std::string_view key) {
  std::vector<std::string_view>& names = takes_[encode(path_)];
  if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
}

const std::vector<std::string_view>* Reader::takes_at(const std::vector<Step>& path) const {
  auto it = takes_.find(encode(path));
  return it == takes_.end() ? nullptr : &it->second;
}

Reader Reader::fork() const {
  Reader attempt(track_);
  attempt.toml_ = toml_;
  attempt.toml_document_ = toml_document_;
  attempt.call_words_ = call_words_;
  attempt.path_ = path_;
  return attempt;
}

void Reader::adopt(const Reader& attempt) {
  read_.insert(attempt.read_.begin(), attempt.read_.end());
  adopt_takes(attempt);
}

void Reader::adopt_takes(const Reader& attempt) {
  for (const auto& [path, names] : attempt.takes_) {
    std::vector<std::string_view>& mine = takes_[path];
    for (std::string_view name : names)
      if (std::find(mine.begin(), mine.end(), name) == mine.end()) mine.push_back(name);
  }
}

bool Reader::refuse_as(const Reader& attempt) {
  message_ = attempt.message_;
  error_path_ = attempt.error_path_;
  // The names the refusal may list are the attempt's.
  adopt_takes(attempt);
  return false;
}

bool Reader::refuse_untagged(std::string_view union_name, const std::vector<Reader>& attempts) {
  if (!call_words_) return fail("data did not match any variant of untagged enum " + std::string(union_name));
  // An attempt refused for more than the value's form (a record's field, a
  // field missing) took that form: what it says is what is wrong.
  for (const Reader& attempt : attempts) {
    const std::string& m = attempt.message_;
    const bool form_only = m.starts_with("invalid type: ") || m.starts_with("expected ");
    if (!m.empty() && (attempt.error_path_.size() > path_.size() || !form_only)) return refuse_as(attempt);
  }
  std::vector<std::string> forms;
  for (const Reader& attempt : attempts) {
    constexpr std::string_view expected = "expected ";
    const std::size_t at = attempt.message_.rfind(expected);
    if (at == std::string::npos) continue;
    std::string form = attempt.message_.substr(at + expected.size());
    if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
  }
  std::string message = "expected ";
  for (std::size_t i = 0; i < forms.size(); ++i) message += (i ? " or " : "") + forms[i];
  return fail(forms.empty() ? "expected another form of value" : message);
}

// ---- Writer ------------------------------------------------------------------

bool Writer::fail(std::string message) {
  error_ = ovanti_base::Error(std::move(message));
  return false;
}

bool Writer::context(std::string_view outer) {
  if (error_) error_ = error_->context(std::string(outer));
  return false;
}

// ---- schema ------------------------------------------------------------------

namespace {

// A number's format name ("float", "double") is not standard JSON Schema: a
// 32-bit float says its range instead, a 64-bit one needs none.
void standard_numbers(json& s) {
  if (s.is_object()) {
    if (auto f = s.find("format"); f != s.end() && f->is_string() && (*f == "float" || *f == "double")) {
      const bool single = *f == "float";
      s.erase(f);
      if (single) {
        s["minimum"] = -static_cast<double>(std::numeric_limits<float>::max());
        s["maximum"] = static_cast<double>(std::numeric_limits<float>::max());
      }
    }
    for (auto& [key, value] : s.items()) standard_numbers(value);
  } else if (s.is_array()) {
    for (json& value : s) standard_numbers(value);
  }
}

}  // namespace

json SchemaGen::finish_root(std::string_view name, json root) {
  if (!root.is_object()) return root;
  standard_numbers(root);
  standard_numbers(defs_);
  if (!root.contains("title")) root["title"] = std::string(name);
  root["$schema"] = std::string(schema_uri);
  if (!defs_.empty()) root["$defs"] = std::move(defs_);
  return root;
}

json admit_null(json s) {
  auto admits_null = [](const json& m) {
    if (!m.is_object() || !m.contains("type")) return false;
    const json& t = m["type"];
    if (t.is_string()) return t == "null";
    if (t.is_array()) return std::find(t.begin(), t.end(), json("null")) != t.end();
    return false;
  };
  if (s.is_boolean()) return s.get<bool>() ? s : json{{"type", "null"}};
  if (s.size() == 1 && s.contains("anyOf") && s["anyOf"].is_array()) {
    for (const auto& m : s["anyOf"])
      if (admits_null(m)) return s;
  }
  for (const char* key : {"$ref", "allOf", "anyOf", "oneOf", "if"}) {
    if (s.contains(key)) return json{{"anyOf", json::array({std::move(s), json{{"type", "null"}}})}};
  }
  if (s.contains("type")) {
    json& t = s["type"];
    if (t.is_string() && t != "null")
      t = json::array({t, "null"});
    else if (t.is_array() && std::find(t.begin(), t.end(), json("null")) == t.end())
      t.push_back("null");
  }
  if (s.contains("const") && !s["const"].is_null()) {
    json c = s["const"];
    s.erase("const");
    s["enum"] = json::array({std::move(c), nullptr});
  } else if (s.contains("enum") && s["enum"].is_array()) {
    json& e = s["enum"];
    if (std::find(e.begin(), e.end(), json(nullptr)) == e.end()) e.push_back(nullptr);
  }
  return s;
}

// ---- text ----------------------------------------------------------------------

std::string dump(const json& value) {
  std::string out;
  {
    TextOut text(out);
    dump_into(text, value);
  }
  return out;
}

std::string dump(const ordered_json& value) {
  std::string out;
  {
    TextOut text(out);
    dump_into(text, value);
  }
  return out;
}

ovanti_base::Result<json> parse_strict(std::string_view text) {
  return ovanti_base::read_json(text, ovanti_base::KeysTwice::marked);
}

// ---- numbers -------------------------------------------------------------------

namespace detail {

bool read_unsigned(std::uint64_t& out, std::uint64_t max, const json& j, Reader& r, std::string_view name) {
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    if (v > max) return r.out_of_range(j, name, 0, max);
    out = v;
    return true;
  }
  if (j.is_number_integer()) {
    std::int64_t v = j.get<std::int64_t>();
    if (v < 0 || static_cast<std::uint64_t>(v) > max) return r.out_of_range(j, name, 0, max);
    out = static_cast<std::uint64_t>(v);
    return true;
  }
  return r.invalid_type(j, name);
}

bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const json& j, Reader& r,
                 std::string_view name) {
  if (j.is_number_unsigned()) {
    std::uint64_t v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(max)) return r.out_of_range(j, name, min, static_cast<std::uint64_t>(max));
    out = static_cast<std::int64_t>(v);
    return true;
  }
  if (j.is_number_integer()) {
    std::int64_t v = j.get<std::int64_t>();
    if (v < min || v > max) return r.out_of_range(j, name, min, static_cast<std::uint64_t>(max));
    out = v;
    return true;
  }
  return r.invalid_type(j, name);
}

bool read_number(double& out, const json& j, Reader& r, std::string_view name) {
  if (!j.is_number()) return r.invalid_type(j, name);
  out = j.get<double>();
  return true;
}

bool not_finite(Writer& w, double value) {
  return w.fail(ovanti_base::text::number(value) + " is not a finite number and has no JSON form here");
}

// An integer's range as `minimum` and `maximum`, which every JSON Schema
// client reads; its format name is not standard JSON Schema and is left out.
json integer_schema(std::string_view format, bool, std::uint64_t) {
  struct Range {
    std::string_view format;
    std::int64_t min;
    std::uint64_t max;
  };
  static constexpr Range ranges[] = {
      {"uint8", 0, 255},
      {"uint16", 0, 65535},
      {"uint32", 0, 4294967295u},
      {"uint64", 0, std::numeric_limits<std::uint64_t>::max()},
      {"uint", 0, std::numeric_limits<std::uint64_t>::max()},
      {"int8", -128, 127},
      {"int16", -32768, 32767},
      {"int32", std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
      {"int64", std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
  };
  for (const Range& r : ranges)
    if (r.format == format) return json{{"type", "integer"}, {"minimum", r.min}, {"maximum", r.max}};
  return json{{"type", "integer"}};
}



std::string expected_struct(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

void string_values_schema(json& schema,
                          const std::vector<std::pair<std::string_view, std::string_view>>& values) {
  json plain = json::array();
  json described = json::array();
  for (const auto& [name, description] : values) {
    if (description.empty())
      plain.push_back(std::string(name));
    else
      described.push_back(
          json{{"type", "string"}, {"const", std::string(name)}, {"description", std::string(description)}});
  }
  if (described.empty()) {
    schema["type"] = "string";
    schema["enum"] = std::move(plain);
    return;
  }
  json members = json::array();
  if (!plain.empty()) members.push_back(json{{"type", "string"}, {"enum", std::move(plain)}});
  for (auto& m : described) members.push_back(std::move(m));
  schema["oneOf"] = std::move(members);
}

bool read_text(std::string& out, const json& j, Reader& r, bool trim) {
  if (!j.is_string()) return r.invalid_type(j, "a string");
  const std::string& text = j.get_ref<const std::string&>();
  out = trim ? std::string(ovanti_base::text::trim_white_space(text)) : text;
  return true;
}

json compact_value(std::string_view text) {
  auto value = ovanti_base::read_json(text);
  return value ? std::move(*value) : json(json::value_t::discarded);
}

std::optional<std::string> key_given_twice(const json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it->is_discarded()) return it.key();
      if (auto inner = key_given_twice(*it)) return inner;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (auto inner = key_given_twice(item)) return inner;
  }
  return std::nullopt;
}

// ---- records -------------------------------------------------------------------

namespace {

std::size_t field_index(const RecordInfo& d, std::string_view key) {
  for (std::size_t i = 0; i < d.count; ++i)
    if (d.fields[i].key == key) return i;
  return d.count;
}

template <class J>
bool write_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w, J& out,
                  bool (*const FieldWrite::*write)(const void*, Writer&, J&)) {
  // A record written into an object that already holds keys (a flattened
  // part, or an internally tagged alternative) goes through the map.
  const bool flat = out.is_object() ? !out.empty() || d.has_flat : d.has_flat;
  if (!out.is_object()) out = J::object();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    const FieldWrite& fw = writes[i];
    if (f.flat) {
      if (!(fw.*write)(record, w, out)) return false;
      continue;
    }
    if (fw.skips && fw.skips(record)) continue;
    if constexpr (std::is_same_v<J, ordered_json>) {
      // Keys of one record are distinct unless a flattened part repeats
      // one: append without the ordered map's linear search.
      if (!flat) {
        auto& items = out.template get_ref<ordered_json::object_t&>();
        items.emplace_back(std::string(f.key), ordered_json());
        if (!(fw.*write)(record, w, items.back().second)) return w.context(f.key);
        continue;
      }
    }
    if (!(fw.*write)(record, w, out[std::string(f.key)])) return w.context(f.key);
  }
  return true;
}

// A record's form in a call's words: the object, with the names it needs and
// those it takes besides.
bool refuse_form(const RecordInfo& d, Reader& r) {
  std::vector<std::string_view> required;
  std::string all;
  std::size_t named = 0;
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    if (f.flat) continue;
    if (f.read == ReadRule::required) required.push_back(f.key);
    all += (named++ ? ", " : "") + std::string(f.key);
  }
  std::string message = "expected an object";
  for (std::size_t i = 0; i < required.size(); ++i)
    message += (i == 0 ? " with " : i + 1 == required.size() ? " and " : ", ") + std::string(required[i]);
  if (named > required.size()) message += " (it takes " + all + ")";
  return r.fail(std::move(message));
}

}  // namespace

bool read_record_fields(const RecordInfo& d, void* record, const json& j, Reader& r) {
  const std::size_t n = d.count;
  // A record read from a TOML document in TOML's words (never a request's
  // parameters, the one place the object form is asked for) may also be an
  // array of its values in key order: `sync = [80, 30]`.
  const bool array_form = (r.take_array_form() || r.toml()) && !d.has_flat;
  if (j.is_object()) {
    if (r.in_call_words())
      for (std::size_t i = 0; i < n; ++i)
        if (!d.fields[i].flat) r.takes(d.fields[i].key);
    std::vector<bool> seen(n);
    json rest;
    if (d.has_flat) rest = json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& key = it.key();
      const std::size_t i = field_index(d, key);
      if (i == n || d.fields[i].flat) {
        if (d.has_flat) {
          rest[key] = *it;
        } else if (r.in_call_words()) {
          r.enter(key);
          return r.fail(std::string(Reader::no_such_parameter));
        }
        continue;
      }
      if (it->is_discarded()) return r.duplicate_field(key);
      seen[i] = true;
      if (r.tracking()) r.enter(key);
      if (!d.fields[i].read_member(record, *it, r)) return false;
      if (r.tracking()) r.leave();
    }
    for (std::size_t i = 0; i < n; ++i) {
      const FieldEntry& f = d.fields[i];
      if (!seen[i] && !f.flat && f.read == ReadRule::required) return r.missing_field(f.key);
    }
    if (d.has_flat) {
      for (std::size_t i = 0; i < n; ++i)
        if (d.fields[i].flat && !d.fields[i].read_member(record, rest, r)) return false;
    }
    return true;
  }
  if (j.is_array() && array_form) {
    const std::size_t len = j.size();
    for (std::size_t i = 0; i < std::min(len, n); ++i) {
      if (r.tracking()) r.enter(i);
      if (!d.fields[i].read_member(record, j[i], r)) return false;
      if (r.tracking()) r.leave();
    }
    for (std::size_t i = len; i < n; ++i) {
      if (d.fields[i].read != ReadRule::defaulted)
        return r.in_call_words() ? refuse_form(d, r) : r.invalid_length(i, expected_struct(d.name, n));
    }
    if (len > n) return r.in_call_words() ? refuse_form(d, r) : r.invalid_length(len, "fewer elements in array");
    return true;
  }
  if (r.in_call_words()) return refuse_form(d, r);
  return r.invalid_type(j, "struct " + std::string(d.name));
}

bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         json& out) {
  return write_fields(d, writes, record, w, out, &FieldWrite::write_json);
}

bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const void* record, Writer& w,
                         ordered_json& out) {
  return write_fields(d, writes, record, w, out, &FieldWrite::write_ordered);
}

bool write_record_fields(const RecordInfo& d, const FieldWrite* writes, const std::uint16_t* sorted,
                         const void* record, Writer& w, JsonText& out) {
  out.begin_object();
  for (std::size_t k = 0; k < d.count; ++k) {
    const std::size_t i = sorted[k];
    const FieldEntry& f = d.fields[i];
    const FieldWrite& fw = writes[i];
    if (f.flat) {
      out.merge_next();
      if (!fw.write_text(record, w, out)) return false;
      continue;
    }
    if (fw.skips && fw.skips(record)) continue;
    out.plain_key(f.key);
    if (!fw.write_text(record, w, out)) return w.context(f.key);
  }
  out.end_object();
  return true;
}

std::string trimmed(std::string_view text) { return std::string(ovanti_base::text::trim_white_space(text)); }

TextRead read_record_text(const RecordInfo& d, void* record, const TextMembers& members, TextIn& in) {
  const std::size_t n = d.count;
  if (n > 64) return TextRead::fall_back;
  std::uint64_t seen = 0;
  TextMembers rest = in.open();
  TextRead got = TextRead::read;
  for (std::size_t m = members.begin; m < members.end && got == TextRead::read; ++m) {
    const TextIn::Member member = in.at(m);
    const std::size_t i = field_index(d, member.key);
    if (i == n || d.fields[i].flat) {
      // What no field of its own names is the flattened parts' (or unread).
      if (d.has_flat) in.push(rest, member);
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    if ((seen & bit) != 0 || d.fields[i].read_text(record, member.value, in) != TextRead::read)
      got = TextRead::fall_back;
    seen |= bit;
  }
  for (std::size_t i = 0; i < n && got == TextRead::read; ++i)
    if ((seen & (std::uint64_t{1} << i)) == 0 && !d.fields[i].flat && d.fields[i].read == ReadRule::required)
      got = TextRead::fall_back;
  if (d.has_flat && got == TextRead::read) {
    if (in.repeats_a_key(rest)) got = TextRead::fall_back;
    for (std::size_t i = 0; i < n && got == TextRead::read; ++i)
      if (d.fields[i].flat && d.fields[i].read_members(record, rest, in) != TextRead::read)
        got = TextRead::fall_back;
  }
  in.close(rest);
  return got;
}

json schema_record_fields(const RecordInfo& d, const FieldSchema* schemas, SchemaGen& gen) {
  json schema{{"type", "object"}};
  json properties = json::object();
  json required = json::array();
  for (std::size_t i = 0; i < d.count; ++i) {
    const FieldEntry& f = d.fields[i];
    const FieldSchema& fs = schemas[i];
    if (f.flat) {
      json inner = fs.schema(gen, Hint{});
      if (inner.contains("properties"))
        for (auto& [k, s] : inner["properties"].items()) properties[k] = s;
      if (inner.contains("required"))
        for (auto& k : inner["required"]) required.push_back(k);
      for (const char* key : {"anyOf", "oneOf", "allOf"})
        if (inner.contains(key)) schema[key] = inner[key];
      continue;
    }
    json s = fs.schema(gen, Hint{f.is_usize});
    if (!f.description.empty()) s["description"] = f.description;
    if (fs.fresh_value) {
      json def;
      if (fs.fresh_value(def)) s["default"] = std::move(def);
    }
    properties[std::string(f.key)] = std::move(s);
    const bool needed = describing_written() ? f.write == WriteRule::always : f.read == ReadRule::required;
    if (needed) required.push_back(std::string(f.key));
  }
  if (!properties.empty()) schema["properties"] = std::move(properties);
  if (!required.empty()) schema["required"] = std::move(required);
  if (!d.description.empty()) schema["description"] = d.description;
  return schema;
}

}  // namespace detail

namespace {
thread_local bool t_written = false;
}  // namespace

DescribingWritten::DescribingWritten() : was_(std::exchange(t_written, true)) {}
DescribingWritten::~DescribingWritten() { t_written = was_; }
bool describing_written() { return t_written; }

}  // namespace ovanti_serial
