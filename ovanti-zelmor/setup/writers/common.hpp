// What the three writers share: parsing under the writer's own words, values
// left alone when the file already says the same, and one-line arrays.
// Included only by the writers' sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-serial/toml.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"

namespace zelmor::writers::detail {

using ovanti_base::Result;
using ovanti_toml::ArrayOfTables;
using ovanti_toml::Item;
using ovanti_toml::Table;
using ovanti_toml::Value;

// Whether a row of the file reads as a T, in the words its file is read in.
// One that does not was left out of the hub's reading: it is the user's to
// mend, and no save drops it.
template <class T>
bool reads_as(const Table& row, ovanti_serial::TomlWords words = ovanti_serial::TomlWords::toml) {
  return static_cast<bool>(ovanti_serial::from_toml<T>(ovanti_toml::render_alone(row), words));
}

// The document of `text`, or `context` with the parser's error as its cause.
Result<ovanti_toml::Document> parse(std::string_view text, std::string_view context);

// The table under `key`, standard or inline; none for anything else.
Table* table_of(Table& parent, std::string_view key);
const Table* table_of(const Table& parent, std::string_view key);

// The value under `key`; none when absent or not a value.
const Value* value_of(const Table& table, std::string_view key);

// Whether two values say the same: same kind and content (an integer and a
// float compare as numbers). A value the file states in its own way (hex,
// underscores, a comment) is then left as written.
bool same(const Value& a, const Value& b);
// Whether `key` of `table` holds a value of another kind than `value` (a
// string where a number goes): one the hub left out of its reading at start,
// which a save of the default it runs instead never replaces.
bool other_kind(const Table& table, std::string_view key, const Value& value);

// Sets `key` unless the file's value says the same already.
void put(Table& table, std::string_view key, Value value);

// The string elements of an array, in order, others passed over; none when
// the value is no array.
std::optional<std::vector<std::string>> strings_of(const Value* value);

// A one-line array, elements separated by ", ".
Value string_array(const std::vector<std::string>& items);
Value integer_array(const std::vector<std::uint16_t>& items);

// A whole number as an integer (saturating at the 64-bit limits), anything
// else (a fraction, infinity, NaN) as a float.
Value whole_or_float(double value);

// The array of tables under `key`, made when absent; none when the key holds
// anything else.
ArrayOfTables* rows_at(Table& table, std::string_view key);

// The `name` of a table when it is a string.
const std::string* name_of(const Table& table);

}  // namespace zelmor::writers::detail
