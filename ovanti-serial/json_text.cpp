// JSON text written straight from records and values: `JsonText`, which
// the generated writers fill, and `dump`, which writes a value as `json`
// would, only faster.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "ovanti-base/json_read.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-serial/define.hpp"

namespace ovanti_serial {
namespace {

// Collects text in a small buffer and hands it to the string in blocks, so
// that a character costs a store rather than a call.
class TextOut {
 public:
  // Only a reference is kept, so the string must outlive this object, and it is complete only
  // after the destructor's flush.
  explicit TextOut(std::string& out) : out_(out) {}
  // A copy would hand the same buffered text to the string a second time.
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { flush(); }

  [[gnu::always_inline]] void put(char c) {
    if (used_ == sizeof buffer_) flush();
    buffer_[used_++] = c;
  }
  // `used_` never exceeds the buffer's size, so the subtraction cannot wrap. With 4000 bytes held,
  // a text of 200 does not fit the 96 left: the buffer is flushed and the text stored at its
  // start. A text longer than 4096 bypasses the buffer, after the flush that keeps the order.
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

// Bytes from 0x80 up pass unchanged, so UTF-8 stays as it is and is not checked here.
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
      // XOR turns a quote or backslash into 0, and subtracting 1 from that borrows into the byte's
      // high bit; bytes below 0x20 borrow likewise. The `~` terms drop bytes from 0x80 up. A
      // borrow may also flag a plain neighbour, which costs only time, since the test below
      // decides for each byte.
      const std::uint64_t special = ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                                    ((backslash - ones) & ~backslash);
      if ((special & highs) != 0) break;
      i += 8;
    }
    // The eight-byte steps can land exactly on the end, where there is no byte left to examine.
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
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters; `to_chars` adds
  // no terminator.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.put(buf, static_cast<std::size_t>(end - buf));
}

// Values JSON cannot hold come out as `null`, NaN and infinities included. Members follow the
// iteration order of `J`: by key for `json`, as inserted for `ordered_json`.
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

// `out_.size()` is the room and `size_` the text written. Doubling keeps many small writes cheap;
// `size_ + n` covers one text larger than that.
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
  // The marker in place of a first member tells `begin_object` that it cannot merge into this
  // level.
  levels_.push_back(Level{array_level, size_});
  put('[');
}
void JsonText::end_array() {
  levels_.pop_back();
  put(']');
}

void JsonText::begin_object() {
  // A requested merge is used up here whatever the outcome. Inside an object the new one writes no
  // brace and its members join the open level; `merged` counts such objects, so that `end_object`
  // can tell their ends from the level's own.
  if (std::exchange(merge_, false) && !levels_.empty() && levels_.back().first_member != array_level) {
    ++levels_.back().merged;
    return;
  }
  value_start();
  put('{');
  levels_.push_back(Level{members_.size(), size_});
}

// Equal keys also clear `sorted`, which sends duplicates through `sort_members`. All open objects
// share `members_`; a nested one cuts its entries off when it ends, so `back()` is this level's
// previous key.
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
  // `-5` or an object with spaces is parsed and written afresh. Text that does not parse becomes a
  // discarded value, which is written as `null`.
  value(detail::compact_value(text));
}

void JsonText::end_object() {
  Level& level = levels_.back();
  if (level.merged != 0) {
    --level.merged;
    return;
  }
  // Sorting reads the member entries and rewrites the text, so it comes before both the cut and
  // the closing brace.
  if (!level.sorted) sort_members(level);
  members_.resize(level.first_member);
  levels_.pop_back();
  put('}');
}

// Puts an object's members in key order, as `json` keeps them; a key given
// twice keeps its last value, as assigning it again in a `json` does.
void JsonText::sort_members(Level& level) {
  // For `{"b":1,"a":2}` the members begin at 1 and 7 and `size_` is 12, which gives the spans 1 to
  // 6 and 7 to 12, without the comma at 6.
  const std::size_t first = level.first_member, n = members_.size() - first;
  spans_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Members are separated by one comma.
    const std::size_t end = i + 1 < n ? members_[first + i + 1].begin - 1 : size_;
    spans_[i] = Span{members_[first + i].key, members_[first + i].begin, end};
  }
  std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.key < b.key; });
  // The members are gathered apart because the spans point into `out_`, which is then overwritten
  // from `level.begin`.
  sorted_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 1 < n && spans_[i + 1].key == spans_[i].key) continue;
    if (!sorted_.empty()) sorted_ += ',';
    sorted_.append(out_.data() + spans_[i].begin, spans_[i].end - spans_[i].begin);
  }
  size_ = level.begin;
  put(sorted_.data(), sorted_.size());
}

std::string JsonText::take() {
  out_.resize(size_);
  size_ = 0;
  members_.clear();
  levels_.clear();
  return std::move(out_);
}

// ---- text ----------------------------------------------------------------------

std::string dump(const json& value) {
  std::string out;
  {
    // The inner scope ends before the return, so the last buffered block is in `out` by then.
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

// `read_record_fields` and `detail::key_given_twice` take a discarded member for a key given
// twice.
ovanti_base::Result<json> parse_strict(std::string_view text) {
  return ovanti_base::read_json(text, ovanti_base::KeysTwice::marked);
}

}  // namespace ovanti_serial
