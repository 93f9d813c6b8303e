/*
 * Turns a parsed TOML table into the JSON value a `Reader` consumes, then walks the same table
 * again to explain what the reader did. The conversion keeps keys and array order, so a path
 * recorded against the JSON also leads through the table. The error position and the list of
 * unread keys both come from the reader's state, so they are asked for after it has run on that
 * JSON.
 */
#include "ovanti-record/toml.hpp"

#include <variant>

namespace ovanti_record {
namespace {

using ovanti_toml::data::Table;
using ovanti_toml::data::Value;

json value_of(const Value& v) {
  return std::visit(
      [](const auto& x) -> json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::int64_t>) {
          // Non-negative integers as unsigned, as a JSON parser gives them.
          if (x >= 0) return json(static_cast<std::uint64_t>(x));
          return json(x);
        } else if constexpr (std::is_same_v<X, ovanti_toml::Datetime>) {
          return json(x.to_string());
        } else if constexpr (std::is_same_v<X, ovanti_toml::data::Array>) {
          json out = json::array();
          for (const auto& item : x) out.push_back(value_of(item));
          return out;
        } else if constexpr (std::is_same_v<X, Table>) {
          return toml_value(x);
        } else {
          return json(x);
        }
      },
      v.data);
}

void collect_unread(const Reader& reader, const Value& value, std::vector<Reader::Step>& path,
                    std::vector<std::string>& keys, std::vector<std::string>& out);

void collect_table(const Reader& reader, const Table& table, std::vector<Reader::Step>& path,
                   std::vector<std::string>& keys, std::vector<std::string>& out) {
  for (const auto& member : table) {
    path.push_back(Reader::Step{member.key});
    keys.push_back(member.key);
    // An unread key is listed once and its value is not entered: with `a` unread, an `a.b` beneath
    // it adds no entry of its own.
    if (!reader.was_read(path)) {
      std::string dotted;
      for (const auto& k : keys) dotted += (dotted.empty() ? "" : ".") + k;
      out.push_back(std::move(dotted));
    } else {
      collect_unread(reader, member.value, path, keys, out);
    }
    keys.pop_back();
    path.pop_back();
  }
}

void collect_unread(const Reader& reader, const Value& value, std::vector<Reader::Step>& path,
                    std::vector<std::string>& keys, std::vector<std::string>& out) {
  if (const auto* table = value.as_table()) {
    collect_table(reader, *table, path, keys, out);
  } else if (const auto* array = value.as_array()) {
    for (std::size_t i = 0; i < array->size(); ++i) {
      // The index goes on `path`, which the reader is asked about, but not on `keys`: an unread
      // `x` in row 1 of `rows` is looked up as rows, 1, x and listed as `rows.x`.
      path.push_back(Reader::Step{{}, i, true});
      collect_unread(reader, (*array)[i], path, keys, out);
      path.pop_back();
    }
  }
}

}  // namespace

json toml_value(const Table& table) {
  json out = json::object();
  for (const auto& member : table) out[member.key] = value_of(member.value);
  return out;
}

ovanti_base::Error toml_refusal(const Reader& reader, const Table& table, std::string_view text) {
  // Holds the last span met on the way down. When a step cannot be followed, such as a key the
  // table lacks, the walk stops and the refusal points at the closest enclosing element that has a
  // span.
  std::optional<ovanti_toml::Span> span = table.span;
  const Table* current = &table;
  const Value* value = nullptr;
  for (const auto& step : reader.error_path()) {
    if (step.is_index) {
      const auto* array = value ? value->as_array() : nullptr;
      if (!array || step.index >= array->size()) break;
      value = &(*array)[step.index];
    } else {
      const auto* member = current ? current->find(step.key) : nullptr;
      if (!member) break;
      value = &member->value;
      if (member->key_span && !value->span) span = member->key_span;
    }
    if (value->span) span = value->span;
    // Null for a scalar or an array, so a key step after one stops the walk instead of searching
    // the previous table.
    current = value->as_table();
  }
  ovanti_toml::Position at = span ? ovanti_toml::position_of(text, span->begin) : ovanti_toml::Position{};
  return ovanti_base::Error("line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                            ": " + reader.message());
}

std::vector<std::string> toml_unread(const Reader& reader, const Table& table) {
  std::vector<std::string> out;
  std::vector<Reader::Step> path;
  std::vector<std::string> keys;
  collect_table(reader, table, path, keys, out);
  return out;
}

}  // namespace ovanti_record
