// Reading a described record from a TOML table: the same keys, values,
// defaults and refusals as in JSON, with the line and column of the value a
// refusal is about, and the keys the record did not read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/json.hpp"
#include "ovanti-toml/data.hpp"

namespace ovanti_serial {

template <class T>
struct FromToml {
  T value;
  // Every key the record did not read, by its dotted path from the root
  // (array positions add nothing), in document order, once per occurrence:
  // the same key in two rows of an array of tables is listed twice.
  std::vector<std::string> unread;
};

// How a TOML document is read: as JSON in disguise (the refusals of the JSON
// reader, a record also from an array), or in TOML's own words (see
// Reader::toml_words).
enum class TomlWords { json, toml };

// The table as the JSON value the record readers take (integers stay exact,
// date-times become their RFC 3339 text; in TOML's words they stay a kind of
// their own, which no field takes, "a date-time").
json toml_value(const ovanti_toml::data::Table& table, TomlWords words = TomlWords::json);
// The same of only the members under `keys` (the others are left out whole).
json toml_value(const ovanti_toml::data::Table& table, TomlWords words,
                std::span<const std::string_view> keys);

// Where a refusal stands: the keys on the way to the refused value, dotted
// (array positions add nothing; empty at the root), and the byte offset of
// the value, else of its key, else of the table it was missing from; none
// when nothing on the way has a position.
struct TomlPlace {
  std::string key;
  std::optional<std::size_t> offset;
};
TomlPlace toml_place(const Reader& reader, const ovanti_toml::data::Table& table);

// The reader's refusal as "line L, column C: <message>", at the value refused.
ovanti_base::Error toml_refusal(const Reader& reader, const ovanti_toml::data::Table& table,
                                std::string_view text);
// The keys the reader did not take, by dotted path, in document order (by
// the place of each key).
std::vector<std::string> toml_unread(const Reader& reader, const ovanti_toml::data::Table& table);

// One reading of T from a table, for callers that word and place a refusal
// themselves (toml_place): the value, or the reader that refused it.
template <class T>
struct TomlRead {
  Reader reader{true};
  std::optional<T> value;
};

// With `keys`, the record's own keys, a member under any other key is never
// made into the reader's JSON: a record without flattened fields passes over
// such keys, and a table of thousands of stray tables is not copied to be
// passed over.
template <Described T>
TomlRead<T> read_toml(const ovanti_toml::data::Table& table, TomlWords words,
                      std::optional<std::span<const std::string_view>> keys = std::nullopt) {
  TomlRead<T> read;
  read.reader.toml_document();
  if (words == TomlWords::toml) read.reader.toml_words();
  T value{};
  if (ovanti_serial_read(value, keys ? toml_value(table, words, *keys) : toml_value(table, words),
                         read.reader))
    read.value = std::move(value);
  return read;
}

// T read from a table that was parsed from `text` (the text places the
// refused value by line and column).
template <Described T>
ovanti_base::Result<FromToml<T>> from_toml(const ovanti_toml::data::Table& table, std::string_view text,
                                           TomlWords words = TomlWords::json) {
  TomlRead<T> read = read_toml<T>(table, words);
  if (!read.value) return std::unexpected(toml_refusal(read.reader, table, text));
  return FromToml<T>{std::move(*read.value), toml_unread(read.reader, table)};
}

// T read from TOML text; a syntax error is the TOML parser's own message.
template <Described T>
ovanti_base::Result<FromToml<T>> from_toml(std::string_view text, TomlWords words = TomlWords::json) {
  auto table = ovanti_toml::data::read(text);
  if (!table) return std::unexpected(table.error());
  return from_toml<T>(*table, text, words);
}

}  // namespace ovanti_serial
