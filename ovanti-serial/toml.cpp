#include "ovanti-serial/toml.hpp"

#include <algorithm>
#include <variant>

namespace ovanti_serial {
namespace {

using ovanti_toml::data::Table;
using ovanti_toml::data::Value;

json value_of(const Value& v, TomlWords words) {
  return std::visit(
      [words](const auto& x) -> json {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::int64_t>) {
          // Non-negative integers as unsigned, as a JSON parser gives them.
          if (x >= 0) return json(static_cast<std::uint64_t>(x));
          return json(x);
        } else if constexpr (std::is_same_v<X, ovanti_toml::Datetime>) {
          std::string text = x.to_string();
          if (words == TomlWords::toml) return json::binary(std::vector<std::uint8_t>(text.begin(), text.end()));
          return json(std::move(text));
        } else if constexpr (std::is_same_v<X, ovanti_toml::data::Array>) {
          json out = json::array();
          for (const auto& item : x) out.push_back(value_of(item, words));
          return out;
        } else if constexpr (std::is_same_v<X, Table>) {
          return toml_value(x, words);
        } else {
          return json(x);
        }
      },
      v.data);
}

struct Unread {
  std::string key;
  std::size_t offset;
};

struct Collector {
  const Reader& reader;
  std::vector<Reader::Step> path;
  std::vector<std::string> keys;
  std::vector<Unread> out;

  void table(const Table& t, std::size_t at) {
    for (const auto& member : t) {
      path.push_back(Reader::Step{member.key});
      keys.push_back(member.key);
      std::size_t place = member.key_span ? member.key_span->begin : member.value.span ? member.value.span->begin : at;
      if (!reader.was_read(path)) {
        std::string dotted;
        for (const auto& k : keys) dotted += (dotted.empty() ? "" : ".") + k;
        out.push_back(Unread{std::move(dotted), place});
      } else {
        value(member.value, place);
      }
      keys.pop_back();
      path.pop_back();
    }
  }

  void value(const Value& v, std::size_t at) {
    if (const auto* t = v.as_table()) {
      table(*t, at);
    } else if (const auto* array = v.as_array()) {
      for (std::size_t i = 0; i < array->size(); ++i) {
        path.push_back(Reader::Step{{}, i, true});
        const Value& item = (*array)[i];
        value(item, item.span ? item.span->begin : at);
        path.pop_back();
      }
    }
  }
};

}  // namespace

json toml_value(const Table& table, TomlWords words) {
  json out = json::object();
  for (const auto& member : table) out[member.key] = value_of(member.value, words);
  return out;
}

json toml_value(const Table& table, TomlWords words, std::span<const std::string_view> keys) {
  json out = json::object();
  for (const auto& member : table)
    if (std::find(keys.begin(), keys.end(), member.key) != keys.end())
      out[member.key] = value_of(member.value, words);
  return out;
}

TomlPlace toml_place(const Reader& reader, const Table& table) {
  TomlPlace place;
  std::optional<ovanti_toml::Span> span = table.span;
  const Table* current = &table;
  const Value* value = nullptr;
  for (const auto& step : reader.error_path()) {
    if (step.is_index) {
      const auto* array = value ? value->as_array() : nullptr;
      if (!array || step.index >= array->size()) break;
      value = &(*array)[step.index];
    } else {
      place.key += (place.key.empty() ? "" : ".") + step.key;
      const auto* member = current ? current->find(step.key) : nullptr;
      if (!member) break;
      value = &member->value;
      if (member->key_span && !value->span) span = member->key_span;
    }
    if (value->span) span = value->span;
    current = value->as_table();
  }
  if (span) place.offset = span->begin;
  return place;
}

ovanti_base::Error toml_refusal(const Reader& reader, const Table& table, std::string_view text) {
  TomlPlace place = toml_place(reader, table);
  ovanti_toml::Position at = place.offset ? ovanti_toml::position_of(text, *place.offset) : ovanti_toml::Position{};
  return ovanti_base::Error("line " + std::to_string(at.line) + ", column " + std::to_string(at.column) +
                            ": " + reader.message());
}

std::vector<std::string> toml_unread(const Reader& reader, const Table& table) {
  Collector collect{reader, {}, {}, {}};
  collect.table(table, table.span ? table.span->begin : 0);
  std::stable_sort(collect.out.begin(), collect.out.end(),
                   [](const Unread& a, const Unread& b) { return a.offset < b.offset; });
  std::vector<std::string> out;
  out.reserve(collect.out.size());
  for (auto& u : collect.out) out.push_back(std::move(u.key));
  return out;
}

}  // namespace ovanti_serial
