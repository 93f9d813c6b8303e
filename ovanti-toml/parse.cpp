// The TOML 1.0 parser: a recursive descent over the bytes that records, beside
// each value, the exact text around it, so that rendering gives the input back.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ovanti-base/utf8.hpp"
#include "ovanti-toml/document.hpp"

namespace ovanti_toml {
namespace {

// Turns TOML text into a Document in one forward pass, keeping beside each value the spacing,
// comments and spelling that stood around it. A loop over the top-level lines gathers blank and
// comment lines as the leading text of the next item, then hands that item to the header reader or
// the key line reader. A header picks the table that the following key lines fill, so the current
// table and its depth carry over from line to line. All readers share one text view and one
// position that moves forward as they consume bytes. The first error is thrown from whatever depth
// it occurs at and becomes the returned ParseError at the entry point.
bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Words for what stands at `pos`, for use after "found" in a message. Control characters are
// spelled by number, so byte 0x01 gives "U+0001", and a byte from 0x80 up is described, not
// quoted, since one byte of a longer UTF-8 sequence would make the message itself invalid UTF-8.
std::string describe(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "the end of the text";
  const char c = text[pos];
  if (c == '\n') return "a line end";
  if (c == '\r') return "a carriage return";
  if (c == '\t') return "a tab";
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", u);
    return std::string("the control character ") + buf;
  }
  if (u >= 0x80) return "a non-ASCII character";
  return std::string("\"") + c + "\"";
}

// Carries a ParseError up through the recursion. Document::parse catches it, so the readers need
// no error returns of their own.
struct Failure {
  ParseError error;
};

}  // namespace

// Slots of entry positions, found by their keys' hashes (open addressing).
// Positions, not pointers: the entries may move as the table grows, and the
// index stays good as long as they are only added to, as the parser does.
struct KeyIndex::Impl {
  struct Slot {
    std::size_t hash = 0;
    std::size_t at = 0;  // 1 plus the entry's position; 0 for a free slot
  };
  std::vector<Slot> slots;
  std::size_t size = 0;  // entries indexed

  // Linear probing from the hash's home slot. The slot count must be a power of two for the mask
  // to work, and one slot must be free or the probe would not end; find_entry sees to both. There
  // is no check for a key already present.
  void put(std::size_t hash, std::size_t at) {
    const std::size_t mask = slots.size() - 1;
    std::size_t i = hash & mask;
    while (slots[i].at != 0) i = (i + 1) & mask;
    slots[i] = Slot{hash, at + 1};
  }
};

// Leaves a null `impl`, which find_entry takes as the sign to build a new index on its next use.
// The delete stands here because it needs the complete Impl, defined above.
void KeyIndex::reset() noexcept {
  delete impl;
  impl = nullptr;
}

namespace {

// The entry of `key` in `table`: a scan while the table is small, else the
// table's index, brought up to date with the entries added since.
Entry* find_entry(Table& table, std::string_view key) {
  auto& entries = table.entries;
  // Below 16 entries no index is allocated, so the many small tables of a usual file cost nothing
  // extra.
  if (entries.size() < 16) return table.find(key);
  auto*& index = table.index.impl;
  if (!index) index = new KeyIndex::Impl;
  // More entries indexed than present means some were taken out, so the stored positions can no
  // longer be relied on. Emptying the slots also forces the rebuild just below.
  if (index->size > entries.size()) {
    index->slots.clear();
    index->size = 0;
  }
  const std::hash<std::string_view> hash_of;
  // Keeps the slots at most half full, so probes stay short and meet a free slot. With 16 entries
  // the first room is 64 slots; the 33rd entry makes 2 * 33 exceed 64, and the room becomes 256,
  // the first doubling that reaches 4 * 33 = 132.
  if (index->slots.size() < 2 * entries.size()) {
    std::size_t room = 64;
    while (room < 4 * entries.size()) room *= 2;
    index->slots.assign(room, {});
    // A new room means a new mask, so entries indexed before must be placed again; the loop below
    // then adds just the ones not yet indexed.
    for (std::size_t i = 0; i < index->size; ++i) index->put(hash_of(entries[i].key.name), i);
  }
  for (std::size_t i = index->size; i < entries.size(); ++i) index->put(hash_of(entries[i].key.name), i);
  index->size = entries.size();
  const std::size_t hash = hash_of(key);
  const std::size_t mask = index->slots.size() - 1;
  // A free slot ends the search, since put would have used it for this key. Hashes are compared
  // first to spare most string comparisons, but the name decides, as two keys can share a hash.
  for (std::size_t i = hash & mask; index->slots[i].at != 0; i = (i + 1) & mask) {
    const KeyIndex::Impl::Slot& slot = index->slots[i];
    if (slot.hash == hash && entries[slot.at - 1].key.name == key) return &entries[slot.at - 1];
  }
  return nullptr;
}

// One parser serves one text. It holds a view, so the text must outlive it, and `pos_` is where
// the next byte is read.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Reads top-level items until the text ends. `leading_start` marks the end of the last item and
  // `pos_` the start of the next, so what lies between, indentation included, becomes the leading
  // text of that next item.
  Document run() {
    Document doc;
    // Checked for the whole text up front, so the readers below can copy bytes from 0x80 up
    // without looking at them.
    if (const auto bad = ovanti_base::utf8::invalid_at(s_); bad != std::string_view::npos)
      fail_at(bad, "invalid UTF-8");
    // The first line end decides for the whole document. In a text that mixes both kinds each line
    // still keeps its own ending, recorded in finish_line.
    if (const auto lf = s_.find('\n'); lf != std::string_view::npos && lf > 0 && s_[lf - 1] == '\r')
      doc.newline = "\r\n";
    doc.root.entries.reserve(root_entries());
    // Key lines before the first header go to the root. The pointer stays good while its table is
    // filled, because key lines add entries inside that table and not to the one holding it; a
    // header, which may move entries, replaces the pointer.
    Table* current = &doc.root;
    std::size_t current_depth = 0;
    std::size_t leading_start = 0;
    // a byte order mark, as some editors save one, stays in the first item's leading text
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    while (true) {
      skip_ws();
      if (eof()) break;
      const char c = s_[pos_];
      if (c == '#') {
        // Neither a comment nor a blank line moves `leading_start`, so both pile up until an item
        // takes them. A comment may be the last thing in the text, with no line end after it.
        skip_comment();
        if (!eof()) expect_newline();
        continue;
      }
      if (c == '\n' || c == '\r') {
        expect_newline();
        continue;
      }
      const std::string_view leading = s_.substr(leading_start, pos_ - leading_start);
      if (c == '[') {
        auto [table, depth] = parse_header(doc.root, leading);
        current = table;
        current_depth = depth;
      } else {
        parse_pair_line(*current, current_depth, leading);
      }
      // Both readers consume their item's line end, so the next leading text starts at the
      // beginning of a line.
      leading_start = pos_;
    }
    // What follows the last item has no item to belong to. For a text of comments alone this is
    // the whole text.
    doc.trailing = std::string(s_.substr(leading_start));
    return doc;
  }

  // Every failure passes through here. `offset` is where the error is reported, which need not be
  // `pos_`, and `first` points at an earlier definition that the new one clashes with. Line and
  // column are worked out here, so a text that parses never pays for them.
  [[noreturn]] void fail_at(std::size_t offset, std::string message, std::optional<Span> first = std::nullopt) {
    ParseError e;
    e.message = std::move(message);
    e.offset = offset;
    e.position = position_of(s_, offset);
    if (first) {
      e.first = first;
      e.first_position = position_of(s_, first->begin);
    }
    throw Failure{std::move(e)};
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<Key> path_;  // the key being read, reused from line to line

  bool eof() const { return pos_ >= s_.size(); }
  // Past the end this gives a NUL, which matches none of the characters the callers test for, so
  // they can look ahead without checking bounds first.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0'; }

  [[noreturn]] void fail(std::string message) { fail_at(pos_, std::move(message)); }
  [[noreturn]] void unexpected(std::string_view what) { fail("expected " + std::string(what) + ", found " + describe(s_, pos_)); }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t')) ++pos_;
  }
  // Takes spaces and tabs, not line ends, and returns them as a view of the text, so nothing is
  // copied until a caller stores it.
  std::string_view take_ws() {
    const auto start = pos_;
    skip_ws();
    return s_.substr(start, pos_ - start);
  }
  // A comment up to (not including) the line end.
  void skip_comment() {
    ++pos_;  // '#'
    while (pos_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '\n') return;
      if (c == '\r') {
        // The carriage return of a CRLF belongs to the line end, not to the comment, so it is left
        // for expect_newline.
        if (peek(1) == '\n') return;
        fail("a carriage return must be followed by a line feed");
      }
      // A tab is the one control character a comment may hold.
      if ((c < 0x20 && c != '\t') || c == 0x7f) fail("control character " + describe(s_, pos_) + " in a comment");
      ++pos_;
    }
  }
  // Takes LF or CRLF and nothing else. A lone carriage return gets its own message, since it is
  // easily mistaken for a line end.
  void expect_newline() {
    if (peek() == '\n') {
      ++pos_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
    } else if (peek() == '\r') {
      fail("a carriage return must be followed by a line feed");
    } else {
      unexpected("a line end");
    }
  }
  // After a value or header: spaces and an optional comment (into `suffix`),
  // then the line end (into `eol`; empty at the end of the text).
  void finish_line(std::optional<std::string>& suffix, std::optional<std::string>& eol,
                   const char* after = "after the value") {
    const auto start = pos_;
    skip_ws();
    if (peek() == '#') skip_comment();
    suffix.emplace(s_.substr(start, pos_ - start));
    // The last line may lack a line end. An empty `eol` records that, so rendering does not add
    // one.
    if (eof()) {
      eol.emplace();
      return;
    }
    // Whatever is left on the line is an error here, which is how a second value or stray text
    // after a value is caught.
    const auto eol_start = pos_;
    if (peek() != '\n' && peek() != '\r') unexpected(std::string("a line end ") + after);
    expect_newline();
    eol.emplace(s_.substr(eol_start, pos_ - eol_start));
  }
  // Spaces, comments and line ends between array items.
  std::string_view take_ws_comments_newlines() {
    const auto start = pos_;
    while (!eof()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\n' || c == '\r') {
        expect_newline();
      } else if (c == '#') {
        skip_comment();
      } else {
        break;
      }
    }
    return s_.substr(start, pos_ - start);
  }

  // ---- keys

  void parse_simple_key(Key& key) {
    // The key's name is its decoded value, so `"a"` and `a` are the same key when looked up;
    // `repr` keeps the quotes for writing it back.
    const auto start = pos_;
    const char c = peek();
    if (c == '"') {
      // Two quotes alone are a valid empty key, so it takes a third to tell a multi-line string.
      if (peek(1) == '"' && peek(2) == '"') fail("a key cannot be a multi-line string");
      parse_basic_string(key.name);
    } else if (c == '\'') {
      if (peek(1) == '\'' && peek(2) == '\'') fail("a key cannot be a multi-line string");
      parse_literal_string(key.name);
    } else if (is_bare_key_char(c)) {
      while (pos_ < s_.size() && is_bare_key_char(s_[pos_])) ++pos_;
      key.name.assign(s_.substr(start, pos_ - start));
    } else {
      unexpected("a key");
    }
    // a bare key is written as its name
    if (c == '"' || c == '\'') key.repr.emplace(s_.substr(start, pos_ - start));
    key.span = Span{start, pos_};
  }

  // A dotted key, into path_; the spacing before its first segment belongs
  // to the caller.
  void parse_key_path(std::size_t depth) {
    // `depth` counts the levels already above this key: the segments of the header, or the nesting
    // of the inline table. Each segment keeps the spaces on both sides of it, so `a . b` renders
    // as it was written. The keys stay in `path_` until place_pair or parse_header takes them, or
    // the next call clears them.
    std::vector<Key>& path = path_;
    path.clear();
    std::string_view before;
    while (true) {
      Key& key = path.emplace_back();
      parse_simple_key(key);
      key.decor.prefix.emplace(before);
      key.decor.suffix.emplace(take_ws());
      if (peek() != '.') break;
      // Checked before another segment is read, so the levels above plus the segments never exceed
      // max_depth. With 2 levels above, a key may have max_depth - 2 segments.
      if (depth + path.size() >= Document::max_depth) fail("keys nest too deep");
      ++pos_;
      before = take_ws();
    }
  }

  // ---- strings

  void check_string_char(unsigned char c, bool multiline) {
    // Lets through tabs, and line feeds in multi-line strings; other control characters must be
    // written as escapes. Bytes from 0x80 up pass, as run has already checked the encoding.
    if (c == '\t') return;
    if (multiline && c == '\n') return;
    if (c < 0x20 || c == 0x7f) fail("control character " + describe(s_, pos_) + " in a string");
  }

  // Reads exactly `digits` hexadecimal digits. Eight of them just fill the 32 bits, so the sum
  // cannot overflow before the range check.
  std::uint32_t parse_unicode_escape(int digits) {
    std::uint32_t cp = 0;
    for (int i = 0; i < digits; ++i) {
      const char h = peek();
      if (!is_hex(h)) unexpected("a hexadecimal digit in a unicode escape");
      // Setting bit 0x20 turns an upper case letter into lower case, so `F` and `f` both give 'f'
      // - 'a' + 10 = 15.
      cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      ++pos_;
    }
    // Surrogates are refused because they have no UTF-8 form. Going back over the digits, the `u`
    // or `U` and the backslash makes the error point at the start of the escape.
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) fail_at(pos_ - digits - 2, "escape is not a unicode scalar value");
    return cp;
  }

  // Called with `pos_` on the backslash and leaves it after the escape, with the decoded character
  // appended to `out`.
  void parse_escape(std::string& out, bool multiline) {
    ++pos_;  // backslash
    const char e = peek();
    switch (e) {
      case 'b': out += '\b'; ++pos_; return;
      case 't': out += '\t'; ++pos_; return;
      case 'n': out += '\n'; ++pos_; return;
      case 'f': out += '\f'; ++pos_; return;
      case 'r': out += '\r'; ++pos_; return;
      case '"': out += '"'; ++pos_; return;
      case '\\': out += '\\'; ++pos_; return;
      case 'u': ++pos_; ovanti_base::utf8::append(out, parse_unicode_escape(4)); return;
      case 'U': ++pos_; ovanti_base::utf8::append(out, parse_unicode_escape(8)); return;
      default: break;
    }
    if (multiline) {
      // A backslash at the end of a line trims the line end and all white
      // space up to the next visible character.
      auto p = pos_;
      while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t')) ++p;
      if (p < s_.size() && (s_[p] == '\n' || (s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n'))) {
        pos_ = p;
        while (!eof()) {
          const char c = s_[pos_];
          if (c == ' ' || c == '\t') {
            ++pos_;
          } else if (c == '\n' || c == '\r') {
            expect_newline();
          } else {
            break;
          }
        }
        return;
      }
    }
    fail_at(pos_ - 1, "invalid escape sequence \\" + (eof() ? std::string() : describe(s_, pos_)));
  }

  // Into `out`, which it replaces.
  void parse_basic_string(std::string& out) {
    ++pos_;
    out.clear();
    while (true) {
      const auto start = pos_;
      // Plain bytes are appended as one run. The run stops at the closing quote, a backslash or a
      // control character, and the code below handles that one byte.
      while (pos_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) break;
        ++pos_;
      }
      out.append(s_.substr(start, pos_ - start));
      if (eof()) fail("unterminated string");
      const char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        parse_escape(out, false);
        continue;
      }
      if (c == '\n' || c == '\r') fail("unterminated string: a line end in a single-line string");
      // Of the control characters only a tab gets past this check. It is appended on its own and
      // the next run starts after it.
      check_string_char(static_cast<unsigned char>(c), false);
      out += c;
      ++pos_;
    }
  }

  // There are no escapes, so the content is copied in one piece once the closing quote is found.
  void parse_literal_string(std::string& out) {
    ++pos_;
    const auto start = pos_;
    while (true) {
      if (eof()) fail("unterminated string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '\'') break;
      if (c == '\n' || c == '\r') fail("unterminated string: a line end in a single-line string");
      check_string_char(c, false);
      ++pos_;
    }
    out.assign(s_.substr(start, pos_ - start));
    ++pos_;
  }

  // A multi-line string, basic (with escapes) or literal.
  std::string parse_multiline(char quote) {
    // Kept for the unterminated case: the error then points at the opening quotes, not at the end
    // of the text.
    const auto open = pos_;
    pos_ += 3;
    // a line end right after the opening quotes is trimmed
    if (peek() == '\n') {
      ++pos_;
    } else if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
    }
    std::string out;
    while (true) {
      if (eof()) fail_at(open, "unterminated multi-line string");
      const char c = s_[pos_];
      if (c == quote) {
        // Counts the whole run of quotes, since up to two may stand as content right before the
        // closing three. A run of 4 closes the string and adds one quote to it; a run of 2 is
        // plain content and the string goes on.
        std::size_t n = 0;
        while (pos_ + n < s_.size() && s_[pos_ + n] == quote) ++n;
        if (n >= 3) {
          if (n > 5) fail_at(pos_ + 5, "too many quotes at the end of a multi-line string");
          out.append(n - 3, quote);
          pos_ += n;
          return out;
        }
        out.append(n, quote);
        pos_ += n;
        continue;
      }
      if (c == '\\' && quote == '"') {
        parse_escape(out, true);
        continue;
      }
      if (c == '\r') {
        if (peek(1) != '\n') fail("a carriage return must be followed by a line feed");
        // The value gets a line feed whichever line end the text uses, so its content does not
        // depend on the file's line ends; the `repr` that parse_value records keeps the carriage
        // return.
        out += '\n';
        pos_ += 2;
        continue;
      }
      check_string_char(static_cast<unsigned char>(c), true);
      out += c;
      ++pos_;
    }
  }

  // ---- numbers and date-times

  // Digits with single underscores between them; false when malformed.
  static bool digits_ok(std::string_view d, bool (*ok)(char)) {
    // Ruling out an underscore at the end first is what makes the look at `d[i + 1]` below stay in
    // range.
    if (d.empty() || d.front() == '_' || d.back() == '_') return false;
    for (std::size_t i = 0; i < d.size(); ++i) {
      if (d[i] == '_') {
        if (d[i + 1] == '_') return false;
      } else if (!ok(d[i])) {
        return false;
      }
    }
    return true;
  }
  static std::string strip_underscores(std::string_view d) {
    std::string out;
    out.reserve(d.size());
    for (char c : d)
      if (c != '_') out += c;
    return out;
  }

  // Takes the whole run of characters a number could hold and only then judges it, so that an
  // error can quote all of it: `12abc` is reported whole, not as a line end missing after `12`.
  // Sign, special floats and prefixed integers are settled before the decimal forms.
  void parse_number(Value& v) {
    const auto start = pos_;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (is_bare_key_char(c) || c == '.' || c == '+') {
        ++pos_;
      } else {
        break;
      }
    }
    std::string_view tok = s_.substr(start, pos_ - start);
    v.repr.emplace(tok);
    auto bad = [&](std::string why) -> void { fail_at(start, why + ": " + std::string(tok)); };
    std::string_view body = tok;
    bool negative = false;
    // The sign is taken off here and applied at the end, because from_chars accepts no leading `+`
    // and an unsigned integer takes no `-`.
    const bool signed_ = !body.empty() && (body[0] == '+' || body[0] == '-');
    if (signed_) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      v.kind = Kind::Float;
      v.floating = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      if (negative) v.floating = -v.floating;
      return;
    }
    // A bare `0x` is too short for this branch. It goes on as a decimal, where the `x` left after
    // the `0` makes it an invalid number.
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      if (signed_) bad("a hexadecimal, octal or binary integer takes no sign");
      const char base_char = body[1];
      const int base = base_char == 'x' ? 16 : base_char == 'o' ? 8 : 2;
      auto ok = base == 16 ? +[](char c) { return is_hex(c); }
                : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                            : +[](char c) { return c == '0' || c == '1'; };
      const auto digits = body.substr(2);
      if (!digits_ok(digits, ok)) bad("invalid integer");
      const auto clean = strip_underscores(digits);
      std::uint64_t u = 0;
      const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), u, base);
      // The digits are read unsigned, so a value from 2^63 up would fit here but not in the signed
      // result, and must be refused apart from what from_chars itself rejects.
      if (r.ec != std::errc() || u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        bad("integer out of range");
      v.kind = Kind::Integer;
      v.integer = static_cast<std::int64_t>(u);
      return;
    }
    // decimal integer or float: int-part [frac] [exp]
    std::size_t i = 0;
    while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
    const auto int_part = body.substr(0, i);
    if (!digits_ok(int_part, is_digit)) bad("invalid number");
    // `0` alone is fine, `01` is not. The rule covers the integer part only, so `1e05` is
    // accepted.
    if (int_part.size() > 1 && int_part[0] == '0') bad("leading zeros are not allowed");
    bool is_float = false;
    if (i < body.size() && body[i] == '.') {
      is_float = true;
      const auto f0 = ++i;
      while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
      if (!digits_ok(body.substr(f0, i - f0), is_digit)) bad("invalid float");
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      is_float = true;
      ++i;
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
      const auto e0 = i;
      while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
      if (!digits_ok(body.substr(e0, i - e0), is_digit)) bad("invalid float exponent");
    }
    // Anything not used up by the integer, fraction and exponent parts ends here, such as the
    // second dot of `1.2.3`.
    if (i != body.size()) bad("invalid number");
    const auto clean = strip_underscores(body);
    if (is_float) {
      double d = 0;
      const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
      if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) bad("float out of range");
      v.kind = Kind::Float;
      v.floating = negative ? -d : d;
    } else {
      std::uint64_t u = 0;
      const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), u);
      // The negative side reaches one further than the positive. For -9223372036854775808 `u` is
      // 2^63, within the limit of 2^63 - 1 + 1, and `0 - u` below wraps to the same bits, which as
      // a signed integer are the smallest value.
      const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
      if (r.ec != std::errc() || u > limit) bad("integer out of range");
      v.kind = Kind::Integer;
      v.integer = negative ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    }
  }

  // Reads exactly `n` digits, so `7:05` or a two-digit year does not pass. The end of the text
  // fails as well, since peek gives no digit there.
  int fixed_digits(int n) {
    int x = 0;
    for (int i = 0; i < n; ++i) {
      if (!is_digit(peek())) unexpected("a digit in a date or time");
      x = x * 10 + (s_[pos_] - '0');
      ++pos_;
    }
    return x;
  }
  void expect_char(char c, const char* what) {
    if (peek() != c) unexpected(what);
    ++pos_;
  }

  Time parse_time() {
    const auto start = pos_;
    Time t;
    t.hour = fixed_digits(2);
    expect_char(':', "\":\" in a time");
    t.minute = fixed_digits(2);
    expect_char(':', "\":\" in a time");
    t.second = fixed_digits(2);
    if (peek() == '.') {
      ++pos_;
      if (!is_digit(peek())) unexpected("a digit after the decimal point of a time");
      // The first digit after the point is worth 100'000'000 ns, so `.25` gives 200'000'000 +
      // 50'000'000. After nine digits the scale has become 0, so further digits are read but add
      // nothing: the fraction is cut, not rounded.
      std::uint32_t scale = 100'000'000;
      while (is_digit(peek())) {
        t.nanosecond += static_cast<std::uint32_t>(s_[pos_] - '0') * scale;
        scale /= 10;
        ++pos_;
      }
    }
    if (t.hour > 23 || t.minute > 59 || t.second > 59) fail_at(start, "invalid time");
    return t;
  }

  void parse_datetime(Value& v) {
    const auto start = pos_;
    Datetime dt;
    // A colon as the third character means a time with no date. parse_value lets only this form or
    // four digits and a dash come here.
    if (peek(2) == ':') {
      dt.time = parse_time();
    } else {
      Date d;
      d.year = fixed_digits(4);
      expect_char('-', "\"-\" in a date");
      d.month = fixed_digits(2);
      expect_char('-', "\"-\" in a date");
      d.day = fixed_digits(2);
      static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
      const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
      // The month is tested before it indexes `days`. February has 29 in the table and the leap
      // test takes it back: 1900-02-29 fails because 1900 divides by 100 but not by 400, while
      // 2000-02-29 passes.
      if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > days[d.month - 1] || (d.month == 2 && d.day == 29 && !leap))
        fail_at(start, "invalid date");
      dt.date = d;
      const char sep = peek();
      // A space may also just end the date, so it counts as a separator only when two characters
      // and a colon follow it: `2024-01-02 10:00:00` goes on as a time, while in `2024-01-02 #
      // note` the space is left for the caller.
      if ((sep == 'T' || sep == 't' || sep == ' ') && is_digit(peek(1)) && (sep != ' ' || peek(3) == ':')) {
        ++pos_;
        dt.time = parse_time();
        const char z = peek();
        if (z == 'Z' || z == 'z') {
          ++pos_;
          dt.offset_minutes = 0;
        } else if (z == '+' || z == '-') {
          ++pos_;
          const int h = fixed_digits(2);
          expect_char(':', "\":\" in a time offset");
          const int m = fixed_digits(2);
          if (h > 23 || m > 59) fail_at(start, "invalid time offset");
          // The sign covers hours and minutes together, so `-07:30` is -450. `Z` sets 0, while no
          // offset at all leaves the field as it was.
          dt.offset_minutes = (z == '-' ? -1 : 1) * (h * 60 + m);
        }
      }
    }
    v.kind = dt.kind();
    v.datetime = dt;
    v.repr.emplace(s_.substr(start, pos_ - start));
  }

  // ---- values

  void parse_value(Value& v, std::size_t depth) {
    const auto start = pos_;
    const char c = peek();
    switch (c) {
      case '"':
        v.kind = Kind::String;
        if (peek(1) == '"' && peek(2) == '"') {
          v.string = parse_multiline('"');
        } else {
          parse_basic_string(v.string);
        }
        break;
      case '\'':
        v.kind = Kind::String;
        if (peek(1) == '\'' && peek(2) == '\'') {
          v.string = parse_multiline('\'');
        } else {
          parse_literal_string(v.string);
        }
        break;
      case 't':
      case 'f': {
        const std::string_view word = c == 't' ? "true" : "false";
        // The next character is checked too, so that `truely` is refused and not read as `true`
        // with text behind it.
        if (s_.substr(pos_, word.size()) != word || is_bare_key_char(peek(word.size()))) unexpected("a value");
        pos_ += word.size();
        v.kind = Kind::Boolean;
        v.boolean = c == 't';
        break;
      }
      case '[':
        // Each nested value is a nested call, so this limit also bounds the recursion and with it
        // the stack a deeply nested text can use.
        if (depth >= Document::max_depth) fail("arrays and inline tables nest too deep");
        parse_array(v, depth + 1);
        break;
      case '{':
        if (depth >= Document::max_depth) fail("arrays and inline tables nest too deep");
        parse_inline_table(v, depth + 1);
        break;
      default:
        // A date or time starts with digits like a number, so the look ahead goes to the colon or
        // dash. No number has either in that place, so `1979-05-27` cannot be taken for an
        // integer.
        if (is_digit(c) && ((is_digit(peek(1)) && peek(2) == ':') ||
                            (is_digit(peek(1)) && is_digit(peek(2)) && is_digit(peek(3)) && peek(4) == '-'))) {
          parse_datetime(v);
        } else if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') {
          parse_number(v);
        } else {
          unexpected("a value");
        }
        // Both readers of this branch have set `repr` themselves, hence the early return.
        v.span = Span{start, pos_};
        return;
    }
    // Arrays and inline tables get no `repr` of their own: their text is spread over their items
    // and the spacing kept with them.
    if (v.kind != Kind::Array && v.kind != Kind::InlineTable) v.repr.emplace(s_.substr(start, pos_ - start));
    v.span = Span{start, pos_};
  }

  // Spacing and comments before an item go to its prefix, and those after it, up to the comma or
  // bracket, to its suffix. Only the text after a trailing comma, or inside an empty array, is
  // left for `array_trailing`: `[1, 2 ]` keeps its last space with the 2, `[1, 2, ]` in the array.
  void parse_array(Value& v, std::size_t depth) {
    v.kind = Kind::Array;
    v.array_trailing.emplace();
    ++pos_;
    bool comma = false;
    while (true) {
      const std::string_view pre = take_ws_comments_newlines();
      if (eof()) fail("unterminated array");
      if (peek() == ']') {
        ++pos_;
        v.array_trailing.emplace(pre);
        v.trailing_comma = comma;
        return;
      }
      if (!v.items.empty() && !comma) unexpected("\",\" or \"]\" in an array");
      // The reference stays good while the item is read, since nested values grow the item's own
      // list and not this one.
      Value& item = v.items.emplace_back();
      parse_value(item, depth);
      item.decor.prefix.emplace(pre);
      item.decor.suffix.emplace(take_ws_comments_newlines());
      if (eof()) fail("unterminated array");
      comma = false;
      if (peek() == ',') {
        ++pos_;
        comma = true;
      } else if (peek() != ']') {
        unexpected("\",\" or \"]\" in an array");
      }
    }
  }

  void parse_inline_table(Value& v, std::size_t depth) {
    v.kind = Kind::InlineTable;
    const auto open = pos_;
    ++pos_;
    // Only spaces and tabs are taken between pairs, so a line end or a comment here is an error,
    // unlike in an array.
    std::string_view pre = take_ws();
    if (peek() == '}') {
      ++pos_;
      // Only an empty table needs this field. In one with pairs the space before `}` is the suffix
      // of the last value.
      v.table().inline_trailing.emplace(pre);
      return;
    }
    v.table().entries.reserve(inline_pairs_ahead());
    while (true) {
      if (eof()) fail_at(open, "unterminated inline table");
      if (peek() == '\n' || peek() == '\r') fail("a line end inside an inline table");
      parse_key_path(depth);
      if (peek() != '=') unexpected("\"=\" after a key");
      ++pos_;
      // Worked out before the value is read, because an inline table inside that value reuses
      // `path_`. A key `a.b` puts its value one level deeper than `a` would.
      const std::size_t value_depth = depth + path_.size() - 1;
      Entry& entry = place_pair(v.table(), pre);
      Value& value = entry.item.emplace_value();
      value.decor.prefix.emplace(take_ws());
      parse_value(value, value_depth);
      value.decor.suffix.emplace(take_ws());
      if (peek() == ',') {
        ++pos_;
        // The space after the comma becomes the leading text of the next pair, as the space after
        // `{` is for the first.
        pre = take_ws();
        if (peek() == '}') fail("a trailing comma is not allowed in an inline table");
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return;
      }
      if (peek() == '\n' || peek() == '\r') fail("a line end inside an inline table");
      unexpected("\",\" or \"}\" in an inline table");
    }
  }

  // About how many pairs the inline table from here holds: one more than its
  // commas outside nested brackets and quotes, up to its "}" or the line end,
  // at most 32. Only the room it takes at once: a wrong guess costs a move.
  std::size_t inline_pairs_ahead() const {
    // For `a = [1, 2], b = 3}` the comma inside the brackets is passed over and the other one
    // counted, which gives 2.
    std::size_t pairs = 1;
    int nested = 0;
    char quote = 0;
    for (std::size_t at = pos_; at < s_.size() && pairs < 32; ++at) {
      const char c = s_[at];
      if (c == '\n') break;
      if (quote) {
        if (c == quote) {
          quote = 0;
        } else if (c == '\\' && quote == '"') {
          ++at;  // the escaped character
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[' || c == '{') {
        ++nested;
      } else if (c == ']' || c == '}') {
        // A closing bracket with nothing open is the end of this table.
        if (nested-- == 0) break;
      } else if (c == ',' && nested == 0) {
        ++pairs;
      }
    }
    return pairs;
  }

  // ---- tables

  // About how many entries the root takes: the key lines before the first
  // header, and one for each distinct first key of the headers ("[a]",
  // "[a.b]" and every "[[a]]" row are one entry "a"). A root grown one entry
  // past its room would move every entry into a block twice the size, which
  // for a large file is a fresh mapping of pages the allocator gives back.
  std::size_t root_entries() const {
    // For a text of `x = 1`, `[a]`, `[a.b]` and two rows `[[c]]` this gives 3: x, a and c. It
    // looks at line starts alone, so lines inside a multi-line string or array are counted too;
    // the number only sizes the reservation, and the parse itself does not depend on it.
    std::size_t entries = 0;
    bool before_headers = true;
    std::unordered_set<std::string_view> firsts;
    std::string_view last_first;
    bool seen_header = false;
    for (std::size_t at = 0; at < s_.size(); ++at) {
      while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t')) ++at;
      if (at < s_.size() && s_[at] == '[') {
        before_headers = false;
        std::size_t begin = at + 1;
        if (begin < s_.size() && s_[begin] == '[') ++begin;
        while (begin < s_.size() && (s_[begin] == ' ' || s_[begin] == '\t')) ++begin;
        std::size_t end = begin;
        if (begin < s_.size() && (s_[begin] == '"' || s_[begin] == '\'')) {
          // Compared as written, so `["a"]` and `[a]` count as two, which merely reserves one
          // entry too many.
          end = s_.find(s_[begin], begin + 1);  // a quoted key, as written
          end = end == std::string_view::npos ? s_.size() : end + 1;
        } else {
          while (end < s_.size() && is_bare_key_char(s_[end])) ++end;
        }
        const std::string_view first = s_.substr(begin, end - begin);
        // Headers of one first key mostly come together: only a new one is
        // looked up.
        if (!seen_header || first != last_first) {
          if (firsts.insert(first).second) ++entries;
          seen_header = true;
          last_first = first;
        }
      } else if (before_headers && at < s_.size() && s_[at] != '#' && s_[at] != '\n' && s_[at] != '\r') {
        ++entries;
      }
      at = s_.find('\n', at);
      if (at == std::string_view::npos) break;
    }
    return entries;
  }

  // The lines after the current one up to the next header that may hold a
  // key (not blank, not a comment), at most 32: the room a table takes at
  // once, since an entry is large and a table of three keys grown one by one
  // is allocated and moved three times.
  std::size_t pair_lines_ahead() const {
    // Starts at the next line feed, so it can be called while the position is still on the
    // header's own line.
    std::size_t lines = 0;
    std::size_t at = pos_;
    while (lines < 32) {
      const std::size_t feed = s_.find('\n', at);
      if (feed == std::string_view::npos) break;
      at = feed + 1;
      while (at < s_.size() && (s_[at] == ' ' || s_[at] == '\t')) ++at;
      if (at == s_.size() || s_[at] == '[') break;
      if (s_[at] != '#' && s_[at] != '\n' && s_[at] != '\r') ++lines;
    }
    return lines;
  }

  // The first `count` segments joined by dots, for messages: with a count of 2, `a.b.c` gives
  // `a.b`, which names the exact table that stands in the way.
  static std::string dotted_name(const std::vector<Key>& path, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      if (i) out += '.';
      out += path[i].written();
    }
    return out;
  }

  // Where an entry was first defined, for the "first at" part of a message: its key if that has a
  // span, else the header of its table.
  static std::optional<Span> span_of(const Entry& e) {
    if (e.key.span) return e.key.span;
    if (const auto* t = e.item.table(); t && t->header_span) return t->header_span;
    return std::nullopt;
  }

  // A table on the way to a deeper key: made by dotted keys, or implicitly
  // by a header below it.
  static Entry& add_table(Table& parent, const Key& key, bool dotted) {
    Entry fresh;
    fresh.key.name = key.name;
    fresh.key.repr = key.repr;
    fresh.key.span = key.span;
    Table sub;
    (dotted ? sub.dotted : sub.implicit) = true;
    fresh.item = Item(std::move(sub));
    parent.entries.push_back(std::move(fresh));
    return parent.entries.back();
  }

  // Makes the entry for the dotted key in path_ in `table`, making dotted
  // tables on the way; its value is read into it next.
  Entry& place_pair(Table& table, std::string_view leading) {
    std::vector<Key>& path = path_;
    Table* t = &table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = find_entry(*t, path[i].name);
      if (!e) {
        e = &add_table(*t, path[i], /*dotted=*/true);
      } else if (Table* sub = e->item.table(); sub && (sub->dotted || (sub->implicit && !sub->has_values()))) {
        // extends a table made by dotted keys, or one that only a deeper
        // header made, which the dotted keys now define
        sub->dotted = true;
        sub->implicit = false;
      } else {
        fail_at(path[i].span->begin, "cannot add keys to \"" + dotted_name(path, i + 1) + "\": it is already defined",
                span_of(*e));
      }
      t = e->item.table();
    }
    Key& last = path.back();
    if (const Entry* e = find_entry(*t, last.name))
      fail_at(last.span->begin, "duplicate key \"" + dotted_name(path, path.size()) + "\"", span_of(*e));
    Entry& entry = t->entries.emplace_back();
    // The offset of the first segment, read before the keys are moved away: with a single segment,
    // front and last are the same key.
    entry.order = path.front().span->begin;
    entry.key = std::move(last);
    if (path.size() > 1)
      entry.dotted.assign(std::make_move_iterator(path.begin()), std::make_move_iterator(path.end() - 1));
    entry.leading.emplace(leading);
    return entry;
  }

  void parse_pair_line(Table& current, std::size_t depth, std::string_view leading) {
    parse_key_path(depth);
    if (peek() != '=') unexpected("\"=\" after a key");
    ++pos_;
    const std::string_view value_prefix = take_ws();
    // Caught here so that the message says a value is missing, and not merely that the next
    // character starts none.
    if (eof() || peek() == '\n' || peek() == '\r' || peek() == '#') unexpected("a value after \"=\"");
    const std::size_t value_depth = depth + path_.size() - 1;
    Entry& entry = place_pair(current, leading);
    Value& value = entry.item.emplace_value();
    value.decor.prefix.emplace(value_prefix);
    parse_value(value, value_depth);
    // Trailing spaces and a comment become the value's suffix, so they stay with it.
    finish_line(value.decor.suffix, entry.eol);
  }

  // Finds or makes the table a header names and returns it with the depth its keys start from.
  // Steps before the last segment may pass through existing tables, while the last must name
  // something new, a table so far only implied, or another row of an array of tables.
  std::pair<Table*, std::size_t> parse_header(Table& root, std::string_view leading) {
    const auto start = pos_;
    ++pos_;
    const bool array = peek() == '[';
    if (array) ++pos_;
    const std::string_view first_ws = take_ws();
    parse_key_path(0);
    // Taken out of `path_` because the table keeps these keys as its header; the shared vector is
    // then reset for the next line.
    std::vector<Key> path = std::move(path_);
    path_ = {};
    path.front().decor.prefix.emplace(first_ws);
    if (peek() != ']') unexpected(array ? "\"]]\" after a table header" : "\"]\" after a table header");
    ++pos_;
    if (array) {
      if (peek() != ']') unexpected("\"]]\" after a table header");
      ++pos_;
    }
    const Span header_span{start, pos_};

    Table* t = &root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = find_entry(*t, path[i].name);
      if (!e) {
        e = &add_table(*t, path[i], /*dotted=*/false);
        t = e->item.table();
      } else if (Table* sub = e->item.table()) {
        t = sub;
      } else if (ArrayOfTables* rows = e->item.array_of_tables()) {
        // A header below an array of tables belongs to its latest row, so after two `[[a]]` the
        // header `[a.b]` goes into the second. The list is never empty here, as the entry gets its
        // first row in the same call that makes it.
        t = &rows->rows.back();
      } else {
        fail_at(path[i].span->begin,
                "\"" + dotted_name(path, i + 1) + "\" is already defined as a value and cannot hold tables",
                span_of(*e));
      }
    }
    Key& last = path.back();
    Table* target = nullptr;
    Entry* e = find_entry(*t, last.name);
    if (array) {
      if (!e) {
        Entry fresh;
        fresh.key.name = last.name;
        fresh.key.repr = last.repr;
        fresh.key.span = last.span;
        fresh.item = Item(ArrayOfTables{});
        t->entries.push_back(std::move(fresh));
        e = &t->entries.back();
      } else if (!e->item.array_of_tables()) {
        fail_at(last.span->begin, "\"" + dotted_name(path, path.size()) + "\" is already defined and is not an array of tables",
                span_of(*e));
      }
      auto& rows = e->item.array_of_tables()->rows;
      // Each `[[name]]` header adds a row, so unlike a plain header it may be repeated. Pointers
      // to earlier rows may go stale here, but run takes the new one at once.
      rows.emplace_back();
      target = &rows.back();
    } else {
      if (!e) {
        Entry fresh;
        fresh.key.name = last.name;
        fresh.key.repr = last.repr;
        fresh.key.span = last.span;
        fresh.item = Item(Table{});
        t->entries.push_back(std::move(fresh));
        target = t->entries.back().item.table();
      } else if (Table* existing = e->item.table(); existing && existing->implicit && !existing->dotted) {
        existing->implicit = false;
        target = existing;
      } else {
        fail_at(last.span->begin, "table \"" + dotted_name(path, path.size()) + "\" is defined twice", span_of(*e));
      }
    }
    if (const std::size_t ahead = pair_lines_ahead(); ahead > 0)
      target->entries.reserve(target->entries.size() + ahead);
    // The place of this header, not of the first mention of the key, so a table defined after its
    // subtables keeps its place in the text.
    target->position = start;
    target->header_span = header_span;
    target->header_leading.emplace(leading);
    target->header = std::move(path);
    finish_line(target->header_suffix, target->header_eol, "after a table header");
    // Read from the table because `path` has been moved into it. For `[a.b]` the depth is 2, and
    // keys below count their levels from there.
    return {target, target->header.size()};
  }
};

}  // namespace

// The one place where Failure is caught, so parse errors leave as a value. Other exceptions, such
// as a failed allocation, pass through.
std::expected<Document, ParseError> Document::parse(std::string_view text) {
  Parser parser(text);
  try {
    return parser.run();
  } catch (Failure& f) {
    return std::unexpected(std::move(f.error));
  }
}

// The same parse for callers that use the shared Result type; the position then survives only as
// far as to_error carries it.
ovanti_base::Result<Document> parse(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error());
  return std::move(*doc);
}

std::string ParseError::to_string() const {
  std::string out = "line " + std::to_string(position.line) + ", column " + std::to_string(position.column) + ": " + message;
  if (first_position)
    out += " (first at line " + std::to_string(first_position->line) + ", column " +
           std::to_string(first_position->column) + ")";
  return out;
}

}  // namespace ovanti_toml
