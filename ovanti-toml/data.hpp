// Plain data read from a TOML document, for typed readers: tables whose
// members come in document order, each with its key, its value and where both
// stand in the text, so that a reader can name the line of a bad value and
// list every key it did not read.
//
//   auto table = ovanti_toml::data::read(text);
//   for (const auto& member : *table)            // document order
//     if (auto port = member.value.as_integer()) …
//
// Arrays of tables are arrays whose items are tables; inline tables are
// tables. Comparing two values compares their data only: positions, layout
// and the order of a table's keys do not count (tables compare as maps).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-toml/document.hpp"

namespace ovanti_toml::data {

struct Value;
struct Member;

struct Table {
  std::vector<Member> members;
  // Where the table stands: its header, or the key that made it.
  std::optional<Span> span;

  const Value* get(std::string_view key) const;
  const Member* find(std::string_view key) const;
  std::vector<Member>::const_iterator begin() const { return members.begin(); }
  std::vector<Member>::const_iterator end() const { return members.end(); }
  std::size_t size() const { return members.size(); }
  bool empty() const { return members.empty(); }

  bool operator==(const Table& other) const;
};

using Array = std::vector<Value>;

struct Value {
  // A table's kind is Kind::InlineTable whether it came from a header, dotted
  // keys or braces.
  std::variant<std::string, std::int64_t, double, bool, Datetime, Array, Table> data;
  // Where the value stands (a table: its header or the key that made it).
  std::optional<Span> span;

  Kind kind() const;
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const std::int64_t* as_integer() const { return std::get_if<std::int64_t>(&data); }
  const double* as_float() const { return std::get_if<double>(&data); }
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const Datetime* as_datetime() const { return std::get_if<Datetime>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Table* as_table() const { return std::get_if<Table>(&data); }

  bool operator==(const Value& other) const;
};

struct Member {
  std::string key;
  std::optional<Span> key_span;
  Value value;
};

// The data of a document's table (positions from the parsed text).
Table of(const ovanti_toml::Table& table);
Value of(const ovanti_toml::Value& value);

// Parses `text` and gives its root as plain data; a parse error carries its
// line and column.
ovanti_base::Result<Table> read(std::string_view text);

}  // namespace ovanti_toml::data
