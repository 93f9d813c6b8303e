#include "ovanti-toml/data.hpp"

#include <algorithm>
#include <cmath>

namespace ovanti_toml::data {

const Member* Table::find(std::string_view key) const {
  for (const auto& m : members)
    if (m.key == key) return &m;
  return nullptr;
}

const Value* Table::get(std::string_view key) const {
  const Member* m = find(key);
  return m ? &m->value : nullptr;
}

bool Table::operator==(const Table& other) const {
  if (members.size() != other.members.size()) return false;
  for (const auto& m : members) {
    const Value* v = other.get(m.key);
    if (!v || !(*v == m.value)) return false;
  }
  return true;
}

Kind Value::kind() const {
  switch (data.index()) {
    case 0: return Kind::String;
    case 1: return Kind::Integer;
    case 2: return Kind::Float;
    case 3: return Kind::Boolean;
    case 4: return std::get<Datetime>(data).kind();
    case 5: return Kind::Array;
    default: return Kind::InlineTable;
  }
}

bool Value::operator==(const Value& other) const {
  if (data.index() != other.data.index()) return false;
  if (const double* a = as_float()) {
    const double b = *other.as_float();
    // nan equals nan here: the data are the same
    return (std::isnan(*a) && std::isnan(b)) || *a == b;
  }
  return data == other.data;
}

Value of(const ovanti_toml::Value& v) {
  Value out;
  out.span = v.span;
  switch (v.kind) {
    case Kind::String: out.data = v.string; break;
    case Kind::Integer: out.data = v.integer; break;
    case Kind::Float: out.data = v.floating; break;
    case Kind::Boolean: out.data = v.boolean; break;
    case Kind::Array: {
      Array items;
      items.reserve(v.items.size());
      for (const auto& item : v.items) items.push_back(of(item));
      out.data = std::move(items);
      break;
    }
    case Kind::InlineTable: out.data = of(v.table()); break;
    default: out.data = v.datetime; break;
  }
  return out;
}

Table of(const ovanti_toml::Table& table) {
  Table out;
  out.span = table.header_span;
  out.members.reserve(table.entries.size());
  for (const auto& e : table.entries) {
    Member m;
    m.key = e.key.name;
    m.key_span = e.key.span;
    if (const auto* v = e.item.value()) {
      m.value = of(*v);
    } else if (const auto* t = e.item.table()) {
      Table sub = of(*t);
      if (!sub.span) sub.span = e.key.span;
      m.value.span = sub.span;
      m.value.data = std::move(sub);
    } else if (const auto* a = e.item.array_of_tables()) {
      Array rows;
      rows.reserve(a->rows.size());
      for (const auto& row : a->rows) {
        Value r;
        r.data = of(row);
        r.span = row.header_span;
        rows.push_back(std::move(r));
      }
      m.value.span = a->rows.empty() ? e.key.span : a->rows.front().header_span;
      m.value.data = std::move(rows);
    } else {
      continue;
    }
    out.members.push_back(std::move(m));
  }
  return out;
}

ovanti_base::Result<Table> read(std::string_view text) {
  auto doc = Document::parse(text);
  if (!doc) return std::unexpected(doc.error().to_error());
  return of(doc->root);
}

}  // namespace ovanti_toml::data
