// A TOML 1.0 document that keeps every byte it was read from: comments, blank
// lines, spacing, quoting and number styles, key order, line ends. Editing a
// part of it and rendering it back leaves every untouched byte as it was.
//
// The tree:
//   Document  root Table, the text after the last line-level item, line end.
//   Table     keys in file order (Entry), plus, for a table with a header,
//             the header's own text and its document position.
//   Entry     one key of a table: its key as written, the text before its
//             line, its line end, and the Item it holds.
//   Item      nothing, a Value, a standard Table or an ArrayOfTables.
//   Value     a string, integer, float, boolean, date-time, array or inline
//             table, with the text as written and its decoration.
//
// Positions (Span) are byte offsets into the text the document was parsed
// from; items made in memory have none. They stay as parsed while a document
// is edited, so read them before editing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"

namespace ovanti_toml {

// A range of bytes [begin, end) of the parsed text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// 1-based line and column (columns count characters, not bytes).
struct Position {
  std::size_t line = 1;
  std::size_t column = 1;
  bool operator==(const Position&) const = default;
};

// The line and column of a byte offset of `text`; the line is 1 plus the
// number of line feeds before the offset.
Position position_of(std::string_view text, std::size_t offset);

// Lines of a text for many look-ups (binary search over its line feeds).
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  std::size_t line_of(std::size_t offset) const;
  Position position_of(std::size_t offset) const;

 private:
  std::string_view text_;
  std::vector<std::size_t> line_starts_;
};

enum class Kind : std::uint8_t {
  String,
  Integer,
  Float,
  Boolean,
  OffsetDatetime,
  LocalDatetime,
  LocalDate,
  LocalTime,
  Array,
  InlineTable,
};

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const Date&) const = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  bool operator==(const Time&) const = default;
};

// One of TOML's four date-time kinds: date and time with an offset (minutes
// east of UTC; "Z" is 0), a local date and time, a local date, a local time.
struct Datetime {
  std::optional<Date> date;
  std::optional<Time> time;
  std::optional<int> offset_minutes;
  Kind kind() const;
  // RFC 3339 form, fraction digits as needed ("1979-05-27T07:32:00.5-07:00").
  std::string to_string() const;
  bool operator==(const Datetime&) const = default;
};

// Text around a value or a key. An absent part lays out by default.
struct Decor {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
};

// One segment of a key or of a table header.
struct Key {
  Key() = default;
  Key(std::string name_) : name(std::move(name_)) {}  // NOLINT: keys are made from names
  Key(const char* name_) : name(name_) {}              // NOLINT

  std::string name;                 // decoded
  std::optional<std::string> repr;  // a quoted key as written, quotes included
  Decor decor;                      // spacing before and after it inside a dotted key or header
  std::optional<Span> span;

  // As written, or bare when the name allows it, else a basic string.
  std::string written() const;
};

struct Entry;
class Item;

// A look-up index over a large table's keys, kept by the parser while it
// reads (a file with many keys in one table stays linear). Copies and moves
// start empty; nothing but the parser reads it.
class KeyIndex {
 public:
  KeyIndex() = default;
  KeyIndex(const KeyIndex&) noexcept {}
  KeyIndex& operator=(const KeyIndex&) noexcept {
    reset();
    return *this;
  }
  ~KeyIndex() { reset(); }
  void reset() noexcept;
  struct Impl;
  Impl* impl = nullptr;
};

// A table: the root, a standard table (with a header, implicit or dotted),
// a row of an array of tables, or the pairs of an inline table.
class Table {
 public:
  std::vector<Entry> entries;

  // A table that only groups sub-tables and prints no header while it holds
  // no key/value pairs of its own.
  bool implicit = false;
  // Made by dotted keys: printed inside its parent's body, no header.
  bool dotted = false;
  // Orders the headers when printed; none for a table made in memory, which
  // prints right after the table printed before it.
  std::optional<std::size_t> position;

  // The header as written: the text before "[" (comments and blank lines
  // above it), its keys, the text after "]" on its line, and the line end.
  std::optional<std::string> header_leading;
  std::vector<Key> header;
  std::optional<std::string> header_suffix;
  std::optional<std::string> header_eol;
  std::optional<Span> header_span;

  // An inline table's text before "}" when it has no pairs ("{ }").
  std::optional<std::string> inline_trailing;

  KeyIndex index;

  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

  // The item under `key`: an existing key keeps its place and decoration and
  // takes the new item; a new key goes to the end.
  Item& insert(std::string_view key, Item item);
  // Takes the key out with the text that belongs to it (comments and blank
  // lines above it, its line). False when absent.
  bool remove(std::string_view key);

  // True when a key of this table (through dotted tables) holds a value: such
  // a table prints its header even when implicit.
  bool has_values() const;
};

class ArrayOfTables {
 public:
  std::vector<Table> rows;
};

// A value held on the heap and copied deeply: keeps the rarely used parts of
// a Value out of its size.
template <typename T>
class Box {
 public:
  Box() = default;
  Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  T& get() {
    if (!p_) p_ = std::make_unique<T>();
    return *p_;
  }
  const T* ptr() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

class Value {
 public:
  Value() = default;
  Value(std::string s);  // NOLINT: values are made from plain data
  Value(const char* s);  // NOLINT
  Value(std::int64_t i);  // NOLINT
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}  // NOLINT
  Value(double f);        // NOLINT
  Value(bool b);          // NOLINT
  Value(Datetime d);      // NOLINT
  static Value array(std::vector<Value> items = {});
  static Value inline_table(Table table = {});

  Kind kind = Kind::String;
  std::string string;
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  Datetime datetime;
  std::vector<Value> items;  // Array

  // The pairs of an inline table.
  Table& table() { return table_.get(); }
  const Table& table() const;

  // The scalar as written (quotes, underscores, number base); absent for a
  // value made in memory, which prints in its plain form.
  std::optional<std::string> repr;
  // For an entry: spacing after "=", and the spacing and comment after the
  // value on its line. For an array item: text before and after it (commas
  // excluded). For an inline table's value: spacing around it.
  Decor decor;
  // An array's text after its last item (or inside it when empty) before "]".
  std::optional<std::string> array_trailing;
  bool trailing_comma = false;
  std::optional<Span> span;

  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_inline_table() const { return kind == Kind::InlineTable; }

 private:
  Box<Table> table_;
};

class Item {
 public:
  Item() = default;
  Item(Value v) : node_(std::move(v)) {}          // NOLINT
  Item(Table t) : node_(std::move(t)) {}          // NOLINT
  Item(ArrayOfTables a) : node_(std::move(a)) {}  // NOLINT

  bool is_none() const { return std::holds_alternative<std::monostate>(node_); }
  // Makes this item an empty value and gives it.
  Value& emplace_value() { return node_.emplace<Value>(); }
  Value* value() { return std::get_if<Value>(&node_); }
  const Value* value() const { return std::get_if<Value>(&node_); }
  Table* table() { return std::get_if<Table>(&node_); }
  const Table* table() const { return std::get_if<Table>(&node_); }
  ArrayOfTables* array_of_tables() { return std::get_if<ArrayOfTables>(&node_); }
  const ArrayOfTables* array_of_tables() const { return std::get_if<ArrayOfTables>(&node_); }

  // A standard table or an inline table.
  Table* any_table();
  const Table* any_table() const;

  // The rows of an array of tables, or the inline tables of an array value
  // (other elements are passed over); empty for anything else.
  std::vector<Table*> rows();
  // Takes out row `index` of rows(); false when out of range.
  bool remove_row(std::size_t index);

 private:
  std::variant<std::monostate, Value, Table, ArrayOfTables> node_;
};

struct Entry {
  Key key;
  // The segments written before `key` on its line ("a.b" of "a.b.c = 1"), for
  // a value in a dotted table; empty otherwise.
  std::vector<Key> dotted;
  // Text before the key: comments and blank lines above its line, its
  // indentation (in an inline table: the spacing after "{" or ",").
  std::optional<std::string> leading;
  // The line end after the value ("\n", "\r\n", or "" at the end of the text).
  std::optional<std::string> eol;
  // Document order of the line, for pairs of dotted tables.
  std::optional<std::size_t> order;
  Item item;
};

// A parse failure: where it is and what is wrong.
struct ParseError {
  std::string message;
  std::size_t offset = 0;
  Position position;
  // For a key or table declared twice: where it was declared first.
  std::optional<Span> first;
  std::optional<Position> first_position;

  // "line 3, column 7: expected \"=\" after a key"
  std::string to_string() const;
  ovanti_base::Error to_error() const { return ovanti_base::Error(to_string()); }
};

class Document {
 public:
  // Parses a TOML 1.0 document. Any byte sequence gives a document or an
  // error; arrays, inline tables and dotted keys nest at most
  // `max_depth` levels.
  static std::expected<Document, ParseError> parse(std::string_view text);
  static constexpr std::size_t max_depth = 128;

  Table root;
  // The text after the last line-level item (comments, blank lines).
  std::string trailing;
  // The line end for lines made in memory: the first line end of the text.
  std::string newline = "\n";

  std::string render() const;
};

// Parses `text`, the error as an Error with its line and column.
ovanti_base::Result<Document> parse(std::string_view text);

// `table` rendered as a document of its own: its pairs at the top, its
// sub-tables under headers relative to it.
std::string render_alone(const Table& table, std::string_view newline = "\n");

// `s` as a TOML basic string, quotes included, that `parse` reads back as
// `s`: quote, backslash and every control character escaped (U+0000 to
// U+001F and DEL). `s` must be UTF-8, since the reader refuses a text that is
// not: pass it through `ovanti_base::utf8::lossy` first when it may not be.
std::string basic_string(std::string_view s);

}  // namespace ovanti_toml
