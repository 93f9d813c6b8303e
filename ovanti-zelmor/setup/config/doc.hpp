// A TOML document as the configuration readers need it: every value with the
// byte range it was written at, every table with its header, the headers in
// document order. Read by the house TOML reader (ovanti-toml) and seen here
// as a plain tree of positions. Edits are made on the text, by ranges, so
// that everything not edited stays byte for byte as it was; the same text
// can be blanked instead, keeping every line and column of what follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/data.hpp"

namespace ovanti_toml {
class Document;
}

namespace zelmor::config::doc {

using ovanti_base::Error;
using ovanti_base::Result;

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

struct Entry;

struct Node {
  enum class Kind { String, Integer, Float, Bool, Datetime, Array, Table };
  Kind kind = Kind::Table;
  std::string string;  // String; the raw text for Datetime
  ovanti_toml::Datetime datetime;
  std::int64_t integer = 0;
  double floating = 0;
  bool boolean = false;
  std::vector<Node> items;     // Array
  std::vector<Entry> entries;  // Table, in document order

  // Where the value is written: a scalar, an array or an inline table.
  std::size_t begin = npos, end = npos;
  // Tables: written inline ({…}); given by a [header] or [[header]] (then
  // header_begin is the header's "[" and header_line_begin its line start);
  // made implicitly by a dotted key or a deeper header.
  bool inline_table = false;
  bool has_header = false;
  bool array_of_tables = false;  // Array: made of [[header]] tables
  std::size_t header_begin = npos;
  std::size_t section = npos;  // index of its header in Document::sections

  bool is_table() const { return kind == Kind::Table; }
  bool is_array() const { return kind == Kind::Array; }
  const Entry* find(std::string_view key) const;
  const Node* get(std::string_view key) const;
  // The rows of an array of tables, or the inline tables of an array.
  std::vector<const Node*> rows() const;
};

struct Entry {
  std::string key;
  std::size_t key_begin = npos, key_end = npos;
  // For a key written as `key = value` at the level of a [table] (not inside
  // an inline table): the whole statement's lines, from the first key's line
  // start to after its line end.
  std::size_t stmt_begin = npos, stmt_end = npos;
  Node value;
};

// One [header] or [[header]] of the document.
struct Section {
  std::vector<std::string> path;
  bool array = false;
  std::size_t line_begin = 0;  // the start of the header's line
  std::size_t end = 0;         // the start of the next header's line, or the end
};

struct Document {
  std::string text;
  Node root;
  std::vector<Section> sections;
  // A document joined from several texts: where each text starts. Lines are
  // counted within the text an offset falls in.
  std::vector<std::size_t> segments;

  // A syntax error reads "line L, column C: <what>".
  static Result<Document> parse(std::string_view text);
  // `text` as `parse` gives it, from its lossless reading `read` (a caller
  // that keeps the lossless document parses a large file once).
  static Document of(std::string text, const ovanti_toml::Document& read);

  // 1 plus the line feeds before `offset`; 0 for npos.
  std::size_t line_of(std::size_t offset) const;
  std::size_t column_of(std::size_t offset) const;

  // The offsets of the text's line feeds, for `line_of` to count by
  // search: found once, and again when the text has changed size or place.
  mutable std::vector<std::size_t> feeds;
  mutable const char* feeds_of = nullptr;
  mutable std::size_t feeds_size = 0;
};

// The document's sections found again from its tree (and each header
// table's place among them), as parsing its text finds them: after entries
// were taken out of the tree.
void index_sections(Document& doc);

// Equality as plain data: tables as sorted maps, positions and layout aside.
bool plain_equal(const Node& a, const Node& b);

// A table as the plain data that record readers take, every position an
// offset into the document's text.
ovanti_toml::data::Table data_of(const Node& table);

// A text edit: replace [begin, end) with `with`.
struct Edit {
  std::size_t begin = 0, end = 0;
  std::string with;
};

// Applies non-overlapping edits (any order) to `text`.
// With `keep_positions`, removed text turns into spaces and its line ends
// stay, so that every line and column after it is what it was.
std::string apply_edits(std::string_view text, std::vector<Edit> edits, bool keep_positions = false);

// Where a header-table section ends once the comment and blank lines that
// lead into the next header are left to it.
std::size_t trimmed_end(std::string_view text, std::size_t begin, std::size_t end);

// Removals from one document, gathered and then applied together, so that
// several keys of one inline table or rows of one array come out cleanly.
// Everything not removed stays byte for byte.
class Removals {
 public:
  explicit Removals(const Document& doc) : doc_(doc) {}
  // Removes the entry `index` of `table` (a key and its value, whatever form
  // it is written in: statement, [header] table with its sub-tables, array
  // of tables, dotted table, or a key of an inline table).
  void entry(const Node& table, std::size_t index);
  // Removes row `index` of an array: a [[header]] row with its sub-tables,
  // or an element of an inline array.
  void item(const Node& array, std::size_t index);
  bool empty() const { return edits_.empty() && inline_.empty(); }
  std::string render(bool keep_positions = false) const;

 private:
  void whole(const Node& value);
  const Document& doc_;
  std::vector<Edit> edits_;
  std::vector<std::pair<const Node*, std::vector<std::size_t>>> inline_;
};

// The start of the first header after `table`'s own header that is neither
// its own nor one of a table below it; the end of the text when none.
std::size_t foreign_header(const Document& doc, const Node& table);

// Adds `by` to every text position in the tree (for joining documents).
void shift(Node& node, std::size_t by);

}  // namespace zelmor::config::doc
