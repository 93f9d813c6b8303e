// Three texts of one file, brought together entry by entry (merge.hpp).
#include "ovanti-toml/merge.hpp"

#include <algorithm>
#include <optional>

#include "ovanti-toml/data.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"

namespace ovanti_toml {
namespace {

// An item as data, for comparing what it holds, not how it is written.
std::optional<data::Value> data_of(const Item* item) {
  if (item == nullptr || item->is_none()) return std::nullopt;
  if (const Value* v = item->value()) return data::of(*v);
  if (const Table* t = item->table()) return data::Value{data::of(*t), std::nullopt};
  data::Array rows;
  for (const Table& row : item->array_of_tables()->rows) rows.push_back(data::Value{data::of(row), std::nullopt});
  return data::Value{std::move(rows), std::nullopt};
}

bool same(const Item* a, const Item* b) { return data_of(a) == data_of(b); }

const Table* standard_table(const Item* item) { return item ? item->table() : nullptr; }
const ArrayOfTables* rows_of(const Item* item) { return item ? item->array_of_tables() : nullptr; }

// Taken from another document: its tables print after the table printed
// before them, its pairs after the pair before them.
void unplace(Table& table) {
  table.position.reset();
  for (Entry& e : table.entries) {
    e.order.reset();
    if (Table* t = e.item.table()) {
      unplace(*t);
    } else if (ArrayOfTables* a = e.item.array_of_tables()) {
      for (Table& row : a->rows) unplace(row);
    }
  }
}

Entry unplaced(const Entry& entry) {
  Entry copy = entry;
  copy.order.reset();
  if (Table* t = copy.item.table()) {
    unplace(*t);
  } else if (ArrayOfTables* a = copy.item.array_of_tables()) {
    for (Table& row : a->rows) unplace(row);
  }
  return copy;
}

Table unplaced(const Table& table) {
  Table copy = table;
  unplace(copy);
  return copy;
}

// Each row's name, when every row has one of its own.
std::optional<std::vector<std::string>> names_of(const ArrayOfTables* rows) {
  std::vector<std::string> names;
  if (rows == nullptr) return names;
  for (const Table& row : rows->rows) {
    const std::string* name = name_string(row);
    if (name == nullptr || std::find(names.begin(), names.end(), *name) != names.end()) return std::nullopt;
    names.push_back(*name);
  }
  return names;
}

class Merger {
 public:
  std::vector<std::string> taken;
  std::vector<std::string> dropped;

  // `into` holds theirs and takes ours' changes from base; a table absent
  // from a side is an empty one.
  void tables(const Table* base, const Table& ours, Table& into, const std::string& at) {
    std::vector<std::string> keys;
    for (const Entry& e : ours.entries) keys.push_back(e.key.name);
    if (base != nullptr)
      for (const Entry& e : base->entries)
        if (!ours.contains(e.key.name)) keys.push_back(e.key.name);
    for (const std::string& key : keys) {
      const Item* b = base ? base->get(key) : nullptr;
      const Item* o = ours.get(key);
      if (same(b, o)) continue;
      // Keys join with ".", a row's keys follow its name after a space.
      const std::string here = at.empty() ? key : at + (at.back() == ' ' ? "" : ".") + key;
      const Item* t = into.get(key);
      // Both sides hold a table, or rows: their entries are brought
      // together one by one.
      if (standard_table(o) && standard_table(t) && (b == nullptr || standard_table(b))) {
        tables(standard_table(b), *o->table(), *into.get(key)->table(), here);
        continue;
      }
      static const ArrayOfTables none;
      if ((o == nullptr || rows_of(o)) && rows_of(t) && (b == nullptr || rows_of(b)) &&
          rows(rows_of(b), o ? *o->array_of_tables() : none, *into.get(key)->array_of_tables(), here)) {
        if (into.get(key)->array_of_tables()->rows.empty()) into.remove(key);
        continue;
      }
      if (same(o, t)) continue;
      if (!same(b, t)) {
        dropped.push_back(here);
        continue;
      }
      take(ours, key, into);
      taken.push_back(here);
    }
  }

 private:
  // Ours' entry under `key` in place of theirs (which is base's).
  static void take(const Table& ours, const std::string& key, Table& into) {
    const Entry* o = ours.find(key);
    if (o == nullptr) {
      into.remove(key);
      return;
    }
    if (Entry* t = into.find(key)) {
      if (t->item.value() && o->item.value()) {
        set_value(into, key, *o->item.value());
      } else {
        t->item = unplaced(*o).item;
      }
      return;
    }
    // A new key stands after the one it follows in ours.
    auto at = into.entries.begin();
    for (auto it = ours.entries.begin(); it != ours.entries.end() && &*it != o; ++it) {
      auto found = std::find_if(into.entries.begin(), into.entries.end(),
                                [&](const Entry& e) { return e.key.name == it->key.name; });
      if (found != into.entries.end()) at = found + 1;
    }
    into.entries.insert(at, unplaced(*o));
  }

  // The rows of an array of tables, each with its own name or at its own
  // place; false when they cannot be told apart, and the array is one entry.
  bool rows(const ArrayOfTables* base, const ArrayOfTables& ours, ArrayOfTables& into, const std::string& at) {
    const auto base_names = names_of(base);
    const auto our_names = names_of(&ours);
    const auto their_names = names_of(&into);
    const std::string array = at.find("[[") == std::string::npos ? "[[" + at + "]] " : at + " ";
    if (!base_names || !our_names || !their_names) {
      const std::size_t n = ours.rows.size();
      if ((base ? base->rows.size() : 0) != n || into.rows.size() != n) return false;
      for (std::size_t i = 0; i < n; ++i)
        tables(&base->rows[i], ours.rows[i], into.rows[i], array + std::to_string(i + 1) + " ");
      return true;
    }
    auto row = [](const ArrayOfTables* rows, const std::vector<std::string>& names,
                  const std::string& name) -> const Table* {
      auto it = std::find(names.begin(), names.end(), name);
      return it == names.end() ? nullptr : &rows->rows[static_cast<std::size_t>(it - names.begin())];
    };
    std::vector<std::string> names = *our_names;
    for (const std::string& name : *base_names)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    for (const std::string& name : names) {
      const Table* b = row(base, *base_names, name);
      const Table* o = row(&ours, *our_names, name);
      const std::string here = array + basic_string(name);
      const auto current = names_of(&into);
      auto t = std::find(current->begin(), current->end(), name);
      Table* mine = t == current->end() ? nullptr : &into.rows[static_cast<std::size_t>(t - current->begin())];
      auto as_item = [](const Table* table) { return table ? std::optional<Item>(Item(*table)) : std::nullopt; };
      const auto bi = as_item(b), oi = as_item(o), ti = as_item(mine);
      const Item* bp = bi ? &*bi : nullptr;
      const Item* op = oi ? &*oi : nullptr;
      const Item* tp = ti ? &*ti : nullptr;
      if (same(bp, op)) continue;
      if (o != nullptr && mine != nullptr && (b != nullptr || same(op, tp))) {
        tables(b, *o, *mine, here + " ");
        continue;
      }
      if (same(op, tp)) continue;
      if (!same(bp, tp)) {
        dropped.push_back(here);
        continue;
      }
      if (o == nullptr) {
        into.rows.erase(into.rows.begin() + (t - current->begin()));
      } else {
        // A new row stands after the row it follows in ours.
        std::size_t place = 0;
        for (const std::string& before : *our_names) {
          if (before == name) break;
          auto found = std::find(current->begin(), current->end(), before);
          if (found != current->end()) place = static_cast<std::size_t>(found - current->begin()) + 1;
        }
        into.rows.insert(into.rows.begin() + static_cast<std::ptrdiff_t>(place), unplaced(*o));
      }
      taken.push_back(here);
    }
    // Rows ours put in another order follow it, unless theirs moved them too.
    auto order_of = [](const std::vector<std::string>& names, const std::vector<std::string>& among) {
      std::vector<std::string> out;
      for (const std::string& name : names)
        if (std::find(among.begin(), among.end(), name) != among.end()) out.push_back(name);
      return out;
    };
    const auto now = *names_of(&into);
    const auto common = order_of(*base_names, order_of(*our_names, now));
    const auto wanted = order_of(*our_names, common);
    if (wanted != common && order_of(now, common) == common) {
      follow_order(into, wanted);
      taken.push_back(array + "order");
    }
    return true;
  }
};

ovanti_base::Result<Document> parsed(std::string_view text, const char* which) {
  auto doc = parse(text);
  if (!doc) return std::unexpected(std::move(doc.error()).context(which));
  return doc;
}

}  // namespace

ovanti_base::Result<Merged> merge(std::string_view base, std::string_view ours, std::string_view theirs) {
  auto b = parsed(base, "the text both started from");
  if (!b) return std::unexpected(b.error());
  auto o = parsed(ours, "the text with our edits");
  if (!o) return std::unexpected(o.error());
  auto t = parsed(theirs, "the text with their edits");
  if (!t) return std::unexpected(t.error());
  Merger merger;
  merger.tables(&b->root, o->root, t->root, "");
  return Merged{t->render(), std::move(merger.taken), std::move(merger.dropped)};
}

ovanti_base::Result<std::vector<std::string>> changes(std::string_view base, std::string_view ours) {
  auto merged = merge(base, ours, base);
  if (!merged) return std::unexpected(merged.error());
  return std::move(merged->taken);
}

}  // namespace ovanti_toml
