// Edits that keep a document's layout: the operations the setup writers use.
#include "ovanti-toml/edit.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ovanti_toml {
namespace {

// The entry's pairs laid out afresh, as if made in memory.
void lay_out_afresh(Table& table) {
  for (auto& e : table.entries) {
    e.leading.reset();
    e.eol.reset();
    e.order.reset();
    e.dotted.clear();
    e.key.decor = {};
    if (Value* v = e.item.value()) {
      v->decor = {};
    } else if (Table* t = e.item.table()) {
      lay_out_afresh(*t);
    }
  }
}

void visit_tables(Table& table, const std::function<void(Table&)>& f) {
  f(table);
  for (auto& e : table.entries) {
    if (Table* t = e.item.table()) {
      visit_tables(*t, f);
    } else if (ArrayOfTables* a = e.item.array_of_tables()) {
      for (auto& row : a->rows) visit_tables(row, f);
    }
  }
}

// The length of the whole blank lines that open `text`.
std::size_t blank_lines(const std::string& text) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      end = i + 1;
    } else if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r') {
      break;
    }
  }
  return end;
}

}  // namespace

const std::string* name_string(const Table& row) {
  const Item* item = row.get("name");
  const Value* v = item ? item->value() : nullptr;
  return v && v->is_string() ? &v->string : nullptr;
}

Table& table_at(Table& table, std::string_view key, bool implicit) {
  Entry* entry = table.find(key);
  if (!entry) {
    Table fresh;
    fresh.implicit = implicit;
    return *table.insert(key, Item(std::move(fresh))).table();
  }
  if (Table* existing = entry->item.table()) return *existing;
  Table fresh;
  fresh.implicit = implicit;
  if (Value* v = entry->item.value(); v && v->is_inline_table()) {
    fresh.entries = std::move(v->table().entries);
    lay_out_afresh(fresh);
    // comments above the key now stand above the header
    if (entry->leading && entry->leading->find('#') != std::string::npos) {
      std::string leading = *entry->leading;
      if (leading.front() != '\n' && leading.front() != '\r') leading.insert(0, "\n");
      fresh.header_leading = std::move(leading);
    }
  }
  entry->item = Item(std::move(fresh));
  return *entry->item.table();
}

void set_value(Table& table, std::string_view key, Item item) {
  Entry* entry = table.find(key);
  if (entry) {
    if (Value* old = entry->item.value()) {
      if (Value* fresh = item.value()) fresh->decor = old->decor;
      entry->item = std::move(item);
      return;
    }
  }
  table.insert(key, std::move(item));
}

void renumber(ArrayOfTables& rows) {
  std::vector<std::size_t> positions;
  // Tables that print no header (dotted ones, implicit ones without pairs)
  // take no position, so that they do not shift the others'.
  auto prints_header = [](const Table& t) { return !t.dotted && (!t.implicit || t.has_values()); };
  auto collect = [&](Table& t) {
    if (prints_header(t) && t.position) positions.push_back(*t.position);
  };
  for (auto& row : rows.rows) visit_tables(row, collect);
  if (positions.empty()) return;
  std::sort(positions.begin(), positions.end());
  std::size_t k = 0;
  auto assign = [&](Table& t) {
    if (!prints_header(t)) return;
    t.position = k < positions.size() ? positions[k] : positions.back();
    ++k;
  };
  for (auto& row : rows.rows) visit_tables(row, assign);
}

void follow_order(ArrayOfTables& rows, std::span<const std::string> wanted,
                  const std::function<bool(const Table&)>& among) {
  // Names looked up through sets: a list of many rows is put in order in
  // step with its length.
  const std::unordered_set<std::string_view> wanted_names(wanted.begin(), wanted.end());
  std::vector<std::size_t> slots;
  std::vector<std::string> current;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    const std::string* name = name_string(rows.rows[i]);
    if (name && wanted_names.contains(*name) && (!among || among(rows.rows[i]))) {
      slots.push_back(i);
      current.push_back(*name);
    }
  }
  const std::unordered_set<std::string_view> present(current.begin(), current.end());
  std::vector<std::string> order;
  for (const auto& w : wanted)
    if (present.contains(w)) order.push_back(w);
  if (current == order) return;
  std::vector<Table> copies;
  copies.reserve(slots.size());
  // The first copy of each name is the one that moves.
  std::unordered_map<std::string_view, std::size_t> copy_of;
  for (auto slot : slots) {
    copies.push_back(rows.rows[slot]);
    copy_of.try_emplace(current[copies.size() - 1], copies.size() - 1);
  }
  const std::size_t n = std::min(slots.size(), order.size());
  for (std::size_t p = 0; p < n; ++p) {
    auto found = copy_of.find(order[p]);
    if (found == copy_of.end()) continue;
    const Table& copy = copies[found->second];
    Table& slot = rows.rows[slots[p]];
    // The blank lines above a header space the slot, not the table: they
    // stay while the tables (with their own comments) trade places.
    std::optional<std::string> spacing;
    if (slot.header_leading) spacing = slot.header_leading->substr(0, blank_lines(*slot.header_leading));
    slot = copy;
    if (spacing && slot.header_leading)
      slot.header_leading = *spacing + slot.header_leading->substr(blank_lines(*slot.header_leading));
  }
  renumber(rows);
}

}  // namespace ovanti_toml
