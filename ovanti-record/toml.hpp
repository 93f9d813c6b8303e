// Reading a described record from a TOML table: the same keys, values,
// defaults and refusals as in JSON, with the line and column of the value a
// refusal is about, and the keys the record did not read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovanti-record/json.hpp"
#include "ovanti-toml/data.hpp"

namespace ovanti_record {

template <class T>
struct FromToml {
  T value;
  // Every key the record did not read, by its dotted path from the root
  // (array positions add nothing), in document order, once per occurrence:
  // the same key in two rows of an array of tables is listed twice.
  std::vector<std::string> unread;
};

// The table as the JSON value the record readers take (integers stay exact,
// date-times become their RFC 3339 text).
json toml_value(const ovanti_toml::data::Table& table);
// The reader's refusal as "line L, column C: <message>", at the value refused.
ovanti_base::Error toml_refusal(const Reader& reader, const ovanti_toml::data::Table& table,
                                std::string_view text);
std::vector<std::string> toml_unread(const Reader& reader, const ovanti_toml::data::Table& table);

// T read from a table that was parsed from `text` (the text places the
// refused value by line and column).
template <Described T>
ovanti_base::Result<FromToml<T>> from_toml(const ovanti_toml::data::Table& table, std::string_view text) {
  Reader reader(true);
  T value{};
  if (!ovanti_record_read(value, toml_value(table), reader))
    return std::unexpected(toml_refusal(reader, table, text));
  return FromToml<T>{std::move(value), toml_unread(reader, table)};
}

// T read from TOML text; a syntax error is the TOML parser's own message.
template <Described T>
ovanti_base::Result<FromToml<T>> from_toml(std::string_view text) {
  auto table = ovanti_toml::data::read(text);
  if (!table) return std::unexpected(table.error());
  return from_toml<T>(*table, text);
}

}  // namespace ovanti_record
