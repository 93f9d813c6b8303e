// The document tree's small operations and its rendering.
#include "ovanti-toml/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace ovanti_toml {

// ---- positions

namespace {
std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  return n;
}
}  // namespace

Position position_of(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  const auto head = text.substr(0, offset);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
  const auto last_lf = head.rfind('\n');
  const auto line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  return {line, 1 + count_chars(head.substr(line_start))};
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  line_starts_.push_back(0);
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') line_starts_.push_back(i + 1);
}

std::size_t LineIndex::line_of(std::size_t offset) const {
  return static_cast<std::size_t>(std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) -
                                  line_starts_.begin());
}

Position LineIndex::position_of(std::size_t offset) const {
  offset = std::min(offset, text_.size());
  const auto line = line_of(offset);
  const auto start = line_starts_[line - 1];
  return {line, 1 + count_chars(text_.substr(start, offset - start))};
}

// ---- kinds and values

Kind Datetime::kind() const {
  if (date && time) return offset_minutes ? Kind::OffsetDatetime : Kind::LocalDatetime;
  return date ? Kind::LocalDate : Kind::LocalTime;
}

std::string Datetime::to_string() const {
  char buf[64];
  std::string out;
  if (date) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", date->year, date->month, date->day);
    out += buf;
  }
  if (time) {
    if (date) out += 'T';
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", time->hour, time->minute, time->second);
    out += buf;
    if (time->nanosecond) {
      std::snprintf(buf, sizeof buf, ".%09u", static_cast<unsigned>(time->nanosecond));
      std::string frac(buf);
      while (frac.back() == '0') frac.pop_back();
      out += frac;
    }
  }
  if (offset_minutes) {
    if (*offset_minutes == 0) {
      out += 'Z';
    } else {
      const int m = std::abs(*offset_minutes);
      std::snprintf(buf, sizeof buf, "%c%02d:%02d", *offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
      out += buf;
    }
  }
  return out;
}

Value::Value(std::string s) : kind(Kind::String), string(std::move(s)) {}
Value::Value(const char* s) : kind(Kind::String), string(s) {}
Value::Value(std::int64_t i) : kind(Kind::Integer), integer(i) {}
Value::Value(double f) : kind(Kind::Float), floating(f) {}
Value::Value(bool b) : kind(Kind::Boolean), boolean(b) {}
Value::Value(Datetime d) : kind(d.kind()), datetime(d) {}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::inline_table(Table table) {
  Value v;
  v.kind = Kind::InlineTable;
  v.table() = std::move(table);
  return v;
}

const Table& Value::table() const {
  static const Table empty;
  const Table* t = table_.ptr();
  return t ? *t : empty;
}

// ---- keys

namespace {
bool bare_allowed(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}
}  // namespace

// Every character `parse` refuses written as is in a basic string (the
// controls but tab, and DEL) is escaped, so that what is written reads back.
std::string basic_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04X", u);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string Key::written() const {
  if (repr) return *repr;
  return bare_allowed(name) ? name : basic_string(name);
}

namespace {
void append_key(std::string& out, const Key& key) {
  if (key.repr) {
    out += *key.repr;
  } else if (bare_allowed(key.name)) {
    out += key.name;
  } else {
    out += basic_string(key.name);
  }
}
}  // namespace

// ---- tables and items

Entry* Table::find(std::string_view key) {
  for (auto& e : entries)
    if (e.key.name == key) return &e;
  return nullptr;
}

const Entry* Table::find(std::string_view key) const {
  for (const auto& e : entries)
    if (e.key.name == key) return &e;
  return nullptr;
}

Item* Table::get(std::string_view key) {
  Entry* e = find(key);
  return e ? &e->item : nullptr;
}

const Item* Table::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->item : nullptr;
}

Item& Table::insert(std::string_view key, Item item) {
  if (Entry* e = find(key)) {
    e->item = std::move(item);
    return e->item;
  }
  Entry fresh;
  fresh.key.name = std::string(key);
  fresh.item = std::move(item);
  entries.push_back(std::move(fresh));
  return entries.back().item;
}

bool Table::remove(std::string_view key) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key.name == key; });
  if (it == entries.end()) return false;
  const bool was_last = it + 1 == entries.end();
  std::optional<std::string> last_suffix;
  if (const Value* v = it->item.value()) last_suffix = v->decor.suffix;
  entries.erase(it);
  // In an inline table the last pair carries the spacing before "}".
  if (was_last && inline_trailing.has_value() == false && !entries.empty()) {
    if (Value* v = entries.back().item.value(); v && !entries.back().eol && last_suffix) v->decor.suffix = last_suffix;
  }
  return true;
}

bool Table::has_values() const {
  for (const auto& e : entries) {
    if (e.item.value()) return true;
    if (const Table* t = e.item.table(); t && t->dotted && t->has_values()) return true;
  }
  return false;
}

Table* Item::any_table() {
  if (Table* t = table()) return t;
  if (Value* v = value(); v && v->kind == Kind::InlineTable) return &v->table();
  return nullptr;
}

const Table* Item::any_table() const { return const_cast<Item*>(this)->any_table(); }

std::vector<Table*> Item::rows() {
  std::vector<Table*> out;
  if (ArrayOfTables* a = array_of_tables()) {
    for (auto& r : a->rows) out.push_back(&r);
  } else if (Value* v = value(); v && v->kind == Kind::Array) {
    for (auto& item : v->items)
      if (item.kind == Kind::InlineTable) out.push_back(&item.table());
  }
  return out;
}

bool Item::remove_row(std::size_t index) {
  if (ArrayOfTables* a = array_of_tables()) {
    if (index >= a->rows.size()) return false;
    a->rows.erase(a->rows.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  Value* v = value();
  if (!v || v->kind != Kind::Array) return false;
  std::size_t seen = 0;
  for (auto it = v->items.begin(); it != v->items.end(); ++it) {
    if (it->kind != Kind::InlineTable) continue;
    if (seen++ != index) continue;
    const bool was_last = it + 1 == v->items.end();
    auto suffix = it->decor.suffix;
    it = v->items.erase(it);
    // the new last item takes over the spacing before "]"
    if (was_last && !v->items.empty()) v->items.back().decor.suffix = suffix;
    if (v->items.empty()) v->trailing_comma = false;
    return true;
  }
  return false;
}

// ---- rendering

namespace {

std::string float_repr(double f) {
  if (std::isnan(f)) return "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, r.ptr);
  if (out.find_first_of(".en") == std::string::npos) out += ".0";
  return out;
}

class Renderer {
 public:
  Renderer(std::string& out, std::string_view newline) : out_(out), nl_(newline) {}

  void document(const Table& root, std::string_view trailing) {
    body(root);
    std::vector<Header> headers;
    std::vector<const Key*> chain;
    collect(root, chain, headers);
    // A table without a position prints after the one printed before it.
    std::size_t carried = 0;
    for (auto& h : headers) {
      if (h.table->position) carried = *h.table->position;
      h.order = carried;
    }
    std::stable_sort(headers.begin(), headers.end(),
                     [](const Header& a, const Header& b) { return a.order < b.order; });
    for (const auto& h : headers) header(h);
    out_ += trailing;
  }

  void value(const Value& v) {
    switch (v.kind) {
      case Kind::Array: {
        out_ += '[';
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          const Value& item = v.items[i];
          out_ += item.decor.prefix ? *item.decor.prefix : (i == 0 ? "" : " ");
          value(item);
          if (item.decor.suffix) out_ += *item.decor.suffix;
          if (i + 1 < v.items.size() || v.trailing_comma) out_ += ',';
        }
        if (v.array_trailing) out_ += *v.array_trailing;
        out_ += ']';
        return;
      }
      case Kind::InlineTable: {
        out_ += '{';
        std::vector<Leaf> leaves;
        std::vector<const Key*> chain;
        gather(v.table(), chain, leaves);
        if (leaves.empty()) {
          out_ += v.table().inline_trailing ? *v.table().inline_trailing : "";
        }
        for (std::size_t i = 0; i < leaves.size(); ++i) {
          if (i) out_ += ',';
          const Entry& e = *leaves[i].entry;
          out_ += e.leading ? *e.leading : " ";
          key_path(leaves[i]);
          const Value& inner = *e.item.value();
          out_ += '=';
          out_ += inner.decor.prefix ? *inner.decor.prefix : " ";
          value(inner);
          out_ += inner.decor.suffix ? *inner.decor.suffix : (i + 1 == leaves.size() ? " " : "");
        }
        out_ += '}';
        return;
      }
      default:
        if (v.repr) {
          out_ += *v.repr;
          return;
        }
        scalar(v);
    }
  }

 private:
  struct Leaf {
    const Entry* entry;
    std::vector<const Key*> chain;  // the dotted tables' keys above it
    std::size_t order;
  };
  struct Header {
    const Table* table;
    std::vector<const Key*> path;
    bool array;
    std::size_t order = 0;
  };

  std::string& out_;
  std::string_view nl_;

  void scalar(const Value& v) {
    switch (v.kind) {
      case Kind::String: out_ += basic_string(v.string); return;
      case Kind::Integer: out_ += std::to_string(v.integer); return;
      case Kind::Float: out_ += float_repr(v.floating); return;
      case Kind::Boolean: out_ += v.boolean ? "true" : "false"; return;
      default: out_ += v.datetime.to_string(); return;
    }
  }

  // Every value of `table` and of the dotted tables in it.
  void gather(const Table& table, std::vector<const Key*>& chain, std::vector<Leaf>& leaves) {
    for (const auto& e : table.entries) {
      if (e.item.value()) {
        leaves.push_back({&e, chain, 0});
      } else if (const Table* t = e.item.table(); t && t->dotted) {
        chain.push_back(&e.key);
        gather(*t, chain, leaves);
        chain.pop_back();
      }
    }
    if (chain.empty()) {
      // pairs made in memory print after the last one printed so far
      std::size_t carried = 0;
      for (auto& l : leaves) {
        if (l.entry->order) {
          l.order = *l.entry->order;
          carried = std::max(carried, l.order);
        } else {
          l.order = carried;
        }
      }
      std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return a.order < b.order; });
    }
  }

  void key_path(const Leaf& leaf) {
    const Entry& e = *leaf.entry;
    bool written_matches = e.dotted.size() == leaf.chain.size();
    for (std::size_t i = 0; written_matches && i < e.dotted.size(); ++i)
      written_matches = e.dotted[i].name == leaf.chain[i]->name;
    if (written_matches) {
      for (const auto& k : e.dotted) {
        out_ += k.decor.prefix ? *k.decor.prefix : "";
        append_key(out_, k);
        out_ += k.decor.suffix ? *k.decor.suffix : "";
        out_ += '.';
      }
    } else {
      for (const Key* k : leaf.chain) {
        append_key(out_, *k);
        out_ += '.';
      }
    }
    out_ += e.key.decor.prefix ? *e.key.decor.prefix : "";
    append_key(out_, e.key);
    out_ += e.key.decor.suffix ? *e.key.decor.suffix : " ";
  }

  void start_line() {
    if (!out_.empty() && out_.back() != '\n') out_ += nl_;
  }

  void body(const Table& table) {
    std::vector<Leaf> leaves;
    std::vector<const Key*> chain;
    gather(table, chain, leaves);
    for (const auto& leaf : leaves) {
      const Entry& e = *leaf.entry;
      start_line();
      if (e.leading) out_ += *e.leading;
      key_path(leaf);
      out_ += '=';
      const Value& v = *e.item.value();
      out_ += v.decor.prefix ? *v.decor.prefix : " ";
      value(v);
      if (v.decor.suffix) out_ += *v.decor.suffix;
      out_ += e.eol ? *e.eol : nl_;
    }
  }

  void collect(const Table& table, std::vector<const Key*>& path, std::vector<Header>& headers) {
    for (const auto& e : table.entries) {
      path.push_back(&e.key);
      if (const Table* t = e.item.table()) {
        if (!t->dotted && (!t->implicit || t->has_values())) headers.push_back({t, path, false});
        collect(*t, path, headers);
      } else if (const ArrayOfTables* a = e.item.array_of_tables()) {
        for (const auto& row : a->rows) {
          headers.push_back({&row, path, true});
          collect(row, path, headers);
        }
      }
      path.pop_back();
    }
  }

  void header(const Header& h) {
    const Table& t = *h.table;
    start_line();
    if (t.header_leading) {
      out_ += *t.header_leading;
    } else if (!out_.empty()) {
      out_ += nl_;
    }
    out_ += h.array ? "[[" : "[";
    bool written_matches = t.header.size() == h.path.size();
    for (std::size_t i = 0; written_matches && i < t.header.size(); ++i)
      written_matches = t.header[i].name == h.path[i]->name;
    if (written_matches) {
      for (std::size_t i = 0; i < t.header.size(); ++i) {
        if (i) out_ += '.';
        const Key& k = t.header[i];
        out_ += k.decor.prefix ? *k.decor.prefix : "";
        append_key(out_, k);
        out_ += k.decor.suffix ? *k.decor.suffix : "";
      }
    } else {
      for (std::size_t i = 0; i < h.path.size(); ++i) {
        if (i) out_ += '.';
        append_key(out_, *h.path[i]);
      }
    }
    out_ += h.array ? "]]" : "]";
    if (t.header_suffix) out_ += *t.header_suffix;
    out_ += t.header_eol ? *t.header_eol : nl_;
    body(t);
  }
};

}  // namespace

std::string Document::render() const {
  std::string out;
  out.reserve(4096);
  Renderer(out, newline).document(root, trailing);
  return out;
}

std::string render_alone(const Table& table, std::string_view newline) {
  Table copy = table;
  copy.implicit = false;
  copy.dotted = false;
  copy.header.clear();
  copy.header_leading.reset();
  std::string out;
  Renderer(out, newline).document(copy, {});
  return out;
}

}  // namespace ovanti_toml
