/*
 * Small helpers that look up and edit keys of a parsed TOML document in place, disturbing the
 * user's text as little as they can. Lookups return pointers into the table, null when the key is
 * absent or of another shape, so a pointer holds good just until that table changes. put asks same
 * whether there is a change to make at all before it touches an entry.
 */
#include "ovanti-zelmor/setup/writers/common.hpp"

#include <cmath>
#include <limits>

namespace zelmor::writers::detail {

Result<ovanti_toml::Document> parse(std::string_view text, std::string_view context) {
  auto doc = ovanti_toml::parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()).context(std::string(context)));
  return std::move(*doc);
}

Table* table_of(Table& parent, std::string_view key) {
  Item* item = parent.get(key);
  return item != nullptr ? item->any_table() : nullptr;
}

const Table* table_of(const Table& parent, std::string_view key) {
  const Item* item = parent.get(key);
  return item != nullptr ? item->any_table() : nullptr;
}

const Value* value_of(const Table& table, std::string_view key) {
  const Item* item = table.get(key);
  return item != nullptr ? item->value() : nullptr;
}

namespace {
std::optional<double> number_of(const Value& v) {
  if (v.kind == ovanti_toml::Kind::Integer) return static_cast<double>(v.integer);
  if (v.kind == ovanti_toml::Kind::Float) return v.floating;
  return std::nullopt;
}
}  // namespace

bool other_kind(const Table& table, std::string_view key, const Value& value) {
  const Value* old = value_of(table, key);
  if (old == nullptr) return false;
  // An integer and a float count as one kind, so 3 against 2.5 is no mismatch, while "3" against 3
  // is.
  if (number_of(*old) || number_of(value)) return !number_of(*old) || !number_of(value);
  return old->kind != value.kind;
}

bool same(const Value& a, const Value& b) {
  auto na = number_of(a);
  auto nb = number_of(b);
  // Numbers are compared before kinds, so that 120 and 120.0 are the same.
  if (na && nb) return *na == *nb;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case ovanti_toml::Kind::String:
      return a.string == b.string;
    case ovanti_toml::Kind::Boolean:
      return a.boolean == b.boolean;
    case ovanti_toml::Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
      return true;
    case ovanti_toml::Kind::InlineTable: {
      const Table& ta = a.table();
      const Table& tb = b.table();
      if (ta.size() != tb.size()) return false;
      // Key order does not matter. Equal sizes plus a match in b for each key of a are enough,
      // because a TOML table holds a key once.
      for (const auto& e : ta.entries) {
        const Value* va = e.item.value();
        const Value* vb = value_of(tb, e.key.name);
        if (va == nullptr || vb == nullptr || !same(*va, *vb)) return false;
      }
      return true;
    }
    default:
      return a.datetime == b.datetime;
  }
}

void put(Table& table, std::string_view key, Value value) {
  if (const Value* old = value_of(table, key); old != nullptr && same(*old, value)) return;
  ovanti_toml::Item item(std::move(value));
  // a value replacing a value keeps its decoration and place
  if (ovanti_toml::Entry* entry = table.find(key); entry != nullptr && entry->item.value() != nullptr) {
    // The decoration is copied first, since the assignment below overwrites the old value that
    // carries it.
    item.value()->decor = entry->item.value()->decor;
    entry->item = std::move(item);
    return;
  }
  table.insert(key, std::move(item));
}

std::optional<std::vector<std::string>> strings_of(const Value* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& item : value->items)
    if (item.is_string()) out.push_back(item.string);
  return out;
}

Value string_array(const std::vector<std::string>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const auto& s : items) values.emplace_back(s);
  return Value::array(std::move(values));
}

Value integer_array(const std::vector<std::uint16_t>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (auto n : items) values.emplace_back(static_cast<std::int64_t>(n));
  return Value::array(std::move(values));
}

Value whole_or_float(double value) {
  // isfinite is needed because infinity equals its own trunc; NaN already fails the comparison. So
  // 44100.0 becomes 44100 and 0.5 stays a float.
  if (std::isfinite(value) && std::trunc(value) == value) {
    // The literal is 2^63, one past the largest int64. Casting a double outside the range is
    // undefined, so both ends are dealt with before the cast.
    if (value >= 9.2233720368547758e18) return Value(std::numeric_limits<std::int64_t>::max());
    if (value <= -9.2233720368547758e18) return Value(std::numeric_limits<std::int64_t>::min());
    return Value(static_cast<std::int64_t>(value));
  }
  return Value(value);
}

ArrayOfTables* rows_at(Table& table, std::string_view key) {
  Item* item = table.get(key);
  // A missing key is filled with an empty array, so a caller that ends up with no rows has to
  // remove it again, as write_dests does.
  if (item == nullptr) return table.insert(key, Item(ArrayOfTables{})).array_of_tables();
  return item->array_of_tables();
}

const std::string* name_of(const Table& table) {
  const Value* v = value_of(table, "name");
  return v != nullptr && v->is_string() ? &v->string : nullptr;
}

}  // namespace zelmor::writers::detail
