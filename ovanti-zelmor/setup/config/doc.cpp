/*
 * Turns a TOML reading into a tree of nodes that carry byte offsets into the document's text, and
 * makes removals by cutting ranges out of that text. Parsing converts the tree first and indexes
 * its headers second, because the index holds pointers into the tree while it is built. Nodes and
 * sections then refer to each other by number. Removals collects statement and section ranges, and
 * entries of inline values, without touching the tree; render turns them into edits that
 * apply_edits makes in one pass. An offset of npos means the position is unknown, and most steps
 * test for it before using one.
 */
#include "ovanti-zelmor/setup/config/doc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <type_traits>

#include "ovanti-toml/document.hpp"

#include <fmt/format.h>

namespace zelmor::config::doc {

// Linear search that returns the first match. The pointer goes straight into `entries`, so it
// holds only until that vector grows or is changed.
const Entry* Node::find(std::string_view key) const {
  for (const Entry& e : entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

const Node* Node::get(std::string_view key) const {
  const Entry* e = find(key);
  return e ? &e->value : nullptr;
}

// Elements that are not tables are skipped, so a place in the result need not be a place in
// `items`: for `[{a=1}, 2, {b=3}]` the second row is items[2]. Anything but an array gives an
// empty list.
std::vector<const Node*> Node::rows() const {
  std::vector<const Node*> out;
  if (kind != Kind::Array) return out;
  for (const Node& item : items) {
    if (item.is_table()) out.push_back(&item);
  }
  return out;
}

namespace {

std::size_t skip_spaces_forward(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

}  // namespace

namespace {

// Searching from at - 1 makes an offset that stands on a line feed belong to the line it ends. In
// "a=1\nb=2", offset 4 finds the feed at 3 and gives 4, while offset 3 finds none and gives 0. An
// offset past the text, npos included, also gives 0.
std::size_t line_begin_of(std::string_view text, std::size_t at) {
  if (at == 0 || at > text.size()) return 0;
  std::size_t nl = text.rfind('\n', at - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

// After a value: its spacing, comment and line end.
std::size_t statement_end(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at < text.size() && text[at] == '#') {
    while (at < text.size() && text[at] != '\n') ++at;
  }
  if (at < text.size() && text[at] == '\r') ++at;
  if (at < text.size() && text[at] == '\n') ++at;
  return at;
}

// Walks the reader's tree through `value` and `table`, which call each other, and fills Nodes.
// `text` is a view and Header::node a raw pointer, so both the text and the finished tree must
// stay in place while a Converter is in use.
struct Converter {
  std::string_view text;
  struct Header {
    std::size_t begin;
    std::vector<std::string> path;
    bool array;
    Node* node;
  };
  std::vector<Header> headers;

  // A lossless reading given as non-const is the converter's to take from:
  // its strings move over, and with `release` each entry of the table is let
  // go once converted, so that a large file is not held twice at once.
  template <typename S>
  static std::string take(S& s) {
    if constexpr (std::is_const_v<S>) {
      return s;
    } else {
      return std::move(s);
    }
  }

  template <typename V>
  void value(V& in, Node& out) {
    // A value without a span keeps npos at both ends, which later code takes as having no position
    // in the text.
    if (in.span) {
      out.begin = in.span->begin;
      out.end = in.span->end;
    }
    switch (in.kind) {
      case ovanti_toml::Kind::String:
        out.kind = Node::Kind::String;
        out.string = take(in.string);
        break;
      case ovanti_toml::Kind::Integer:
        out.kind = Node::Kind::Integer;
        out.integer = in.integer;
        break;
      case ovanti_toml::Kind::Float:
        out.kind = Node::Kind::Float;
        out.floating = in.floating;
        break;
      case ovanti_toml::Kind::Boolean:
        out.kind = Node::Kind::Bool;
        out.boolean = in.boolean;
        break;
      case ovanti_toml::Kind::Array:
        out.kind = Node::Kind::Array;
        out.items.reserve(in.items.size());
        for (auto& item : in.items) {
          out.items.emplace_back();
          value(item, out.items.back());
        }
        break;
      case ovanti_toml::Kind::InlineTable:
        out.kind = Node::Kind::Table;
        out.inline_table = true;
        // Passing true for in_inline leaves stmt_begin and stmt_end at npos below here: a key
        // inside braces has no lines of its own to cut.
        table(in.table(), out, true);
        break;
      default:
        out.kind = Node::Kind::Datetime;
        out.datetime = in.datetime;
        // Datetimes keep their spelling from the text, which plain_equal compares; only a value
        // without a span is formatted anew.
        out.string = in.span ? std::string(text.substr(in.span->begin, in.span->end - in.span->begin))
                             : in.datetime.to_string();
        break;
    }
  }

  // `release` is not handed down to nested tables, so only the entries of the table it was given
  // for are let go, each after its whole subtree has been converted.
  template <typename T>
  void table(T& in, Node& out, bool in_inline, bool release = false) {
    constexpr bool consume = !std::is_const_v<T>;
    out.kind = Node::Kind::Table;
    out.entries.reserve(in.entries.size());
    for (auto& e : in.entries) {
      Entry& entry = out.entries.emplace_back();
      entry.key = take(e.key.name);
      if (e.key.span) {
        entry.key_begin = e.key.span->begin;
        entry.key_end = e.key.span->end;
      }
      if (auto* v = e.item.value()) {
        value(*v, entry.value);
        if (!in_inline && v->span) {
          // A statement starts at the first part of its dotted key. For `a.b.c = 1` the entry is
          // `c`, but its range must begin on the line where `a` stands, and key_begin serves only
          // when there is no such prefix with a span.
          std::size_t first = e.dotted.empty() || !e.dotted.front().span ? entry.key_begin : e.dotted.front().span->begin;
          if (first != npos) {
            entry.stmt_begin = line_begin_of(text, first);
            entry.stmt_end = statement_end(text, v->span->end);
          }
        }
      } else if (auto* t = e.item.table()) {
        table(*t, entry.value, in_inline);
        // A table made by a dotted key is not marked as having a header, so Removals takes it
        // apart by its statements rather than by sections.
        if (t->header_span && !t->dotted) {
          entry.value.has_header = true;
          entry.value.header_begin = t->header_span->begin;
        }
      } else if (auto* rows = e.item.array_of_tables()) {
        entry.value.kind = Node::Kind::Array;
        entry.value.array_of_tables = true;
        entry.value.items.reserve(rows->rows.size());
        for (auto& row : rows->rows) {
          entry.value.items.emplace_back();
          Node& r = entry.value.items.back();
          table(row, r, false);
          if (row.header_span) {
            r.has_header = true;
            r.header_begin = row.header_span->begin;
          }
        }
      } else {
        // The item holds no value, table or array of tables, so the entry added above is taken
        // back and no empty key shows up in the tree.
        out.entries.pop_back();
      }
      if constexpr (consume) {
        if (release) e.item = ovanti_toml::Item();
      }
    }
  }

  // Headers in document order, with the nodes they open, once the tree no
  // longer moves.
  void collect(Node& node, std::vector<std::string>& path) {
    // Tables without a header are still entered: with only `[a.b]` written, `a` records nothing
    // but adds its key to the path, and `b` is recorded as a, b. Inline tables and plain arrays
    // are passed over, since no header can open inside them.
    for (Entry& e : node.entries) {
      const bool table = e.value.is_table() && !e.value.inline_table;
      if (!table && !(e.value.is_array() && e.value.array_of_tables)) continue;
      // One path grown and shrunk on the way down; each header takes a copy.
      path.push_back(e.key);
      if (table) {
        if (e.value.has_header) headers.push_back({e.value.header_begin, path, false, &e.value});
        collect(e.value, path);
      } else {
        for (Node& row : e.value.items) {
          if (row.has_header) headers.push_back({row.header_begin, path, true, &row});
          collect(row, path);
        }
      }
      path.pop_back();
    }
  }
};

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  auto parsed = ovanti_toml::Document::parse(text);
  if (!parsed) return std::unexpected(parsed.error().to_error());
  Document doc;
  doc.text = std::string(text);
  // The view is taken from doc.text, the document's own copy, so the offsets and the text they are
  // read against belong together.
  Converter converter{doc.text, {}};
  converter.table(parsed->root, doc.root, false, /*release=*/true);
  std::vector<ovanti_toml::Entry>().swap(parsed->root.entries);
  index_sections(doc);
  return doc;
}

// `read` must be the reading of this same `text`, as its spans are used as offsets into it. Being
// const, it keeps its strings and the tree gets copies.
Document Document::of(std::string text, const ovanti_toml::Document& read) {
  Document doc;
  doc.text = std::move(text);
  Converter converter{doc.text, {}};
  converter.table(read.root, doc.root, false);
  index_sections(doc);
  return doc;
}

// Run this again whenever header tables have been taken out or moved, since Node::section is a
// plain index into `sections`. The tree must not change between collecting and the last loop,
// which writes through the collected pointers.
void index_sections(Document& doc) {
  Converter converter{doc.text, {}};
  doc.sections.clear();
  std::vector<std::string> path;
  converter.collect(doc.root, path);
  // Headers come mostly in document order already; sorting is for those
  // that a deeper table's header put before a later one of its parent.
  const auto earlier = [](const auto& a, const auto& b) { return a.begin < b.begin; };
  if (!std::is_sorted(converter.headers.begin(), converter.headers.end(), earlier))
    std::sort(converter.headers.begin(), converter.headers.end(), earlier);
  doc.sections.reserve(converter.headers.size());
  for (std::size_t i = 0; i < converter.headers.size(); ++i) {
    auto& h = converter.headers[i];
    Section section;
    section.path = std::move(h.path);
    section.array = h.array;
    section.line_begin = line_begin_of(doc.text, h.begin);
    // Sections lie end to end: each runs to the line of the next header, whichever table that
    // opens, and the last one to the end of the text.
    section.end = i + 1 < converter.headers.size() ? line_begin_of(doc.text, converter.headers[i + 1].begin)
                                                   : doc.text.size();
    doc.sections.push_back(std::move(section));
    h.node->section = i;
  }
}

// Counts the feeds before the offset and takes off those before its segment. In "a\nb\nc\nd" with
// segments at 0 and 4, offset 6 has three feeds before it and the segment start has two, so the
// line is 1 + 3 - 2 = 2. Offsets past the end are clamped.
std::size_t Document::line_of(std::size_t offset) const {
  if (offset == npos) return 0;
  offset = std::min(offset, text.size());
  std::size_t start = 0;
  for (std::size_t s : segments) {
    if (s <= offset) start = std::max(start, s);
  }
  // Counting from the start at every call made reading a file of many rows
  // quadratic.
  if (feeds_of != text.data() || feeds_size != text.size()) {
    feeds.clear();
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
      feeds.push_back(at);
    feeds_of = text.data();
    feeds_size = text.size();
  }
  const auto before = [&](std::size_t end) {
    return static_cast<std::size_t>(std::lower_bound(feeds.begin(), feeds.end(), end) - feeds.begin());
  };
  return 1 + before(offset) - before(start);
}

std::size_t Document::column_of(std::size_t offset) const {
  if (offset == npos) return 0;
  offset = std::min(offset, text.size());
  std::size_t nl = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  std::size_t start = nl == std::string::npos ? 0 : nl + 1;
  std::size_t column = 1;
  for (std::size_t i = start; i < offset; ++i) {
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so a column is a number of code points.
    // In "é=1" the equals sign is at byte 2 but column 2, not 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

// Kinds must match first, so the integer 1 and the float 1.0 differ. Arrays compare in order,
// tables in any order, and two NaNs count as equal so that a document holding one still equals
// itself.
bool plain_equal(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::String:
    case Node::Kind::Datetime: return a.string == b.string;
    case Node::Kind::Integer: return a.integer == b.integer;
    case Node::Kind::Float: return a.floating == b.floating || (std::isnan(a.floating) && std::isnan(b.floating));
    case Node::Kind::Bool: return a.boolean == b.boolean;
    case Node::Kind::Array:
      if (a.items.size() != b.items.size()) return false;
      for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (!plain_equal(a.items[i], b.items[i])) return false;
      }
      return true;
    case Node::Kind::Table: break;
  }
  if (a.entries.size() != b.entries.size()) return false;
  // Equal entry counts plus every key of `b` found in `a` are enough for tables, as long as keys
  // are unique within each. The views point at the keys in `a`, which outlive the map.
  std::map<std::string_view, const Node*> left;
  for (const Entry& e : a.entries) left[e.key] = &e.value;
  for (const Entry& e : b.entries) {
    auto it = left.find(e.key);
    if (it == left.end() || !plain_equal(*it->second, e.value)) return false;
  }
  return true;
}

namespace {

// A known start with no end becomes an empty span at that start; no start means no span at all.
std::optional<ovanti_toml::Span> span_of(std::size_t begin, std::size_t end) {
  if (begin == npos) return std::nullopt;
  return ovanti_toml::Span{begin, end == npos ? begin : end};
}

ovanti_toml::data::Value data_value(const Node& n) {
  ovanti_toml::data::Value v;
  // A table under a header is placed at its opening bracket, as an empty span; other values get
  // the range they were written at, when there is one.
  v.span = n.has_header ? span_of(n.header_begin, n.header_begin) : span_of(n.begin, n.end);
  switch (n.kind) {
    case Node::Kind::String: v.data = n.string; break;
    case Node::Kind::Datetime: v.data = n.datetime; break;
    case Node::Kind::Integer: v.data = n.integer; break;
    case Node::Kind::Float: v.data = n.floating; break;
    case Node::Kind::Bool: v.data = n.boolean; break;
    case Node::Kind::Array: {
      ovanti_toml::data::Array items;
      items.reserve(n.items.size());
      for (const Node& item : n.items) items.push_back(data_value(item));
      v.data = std::move(items);
      break;
    }
    case Node::Kind::Table: v.data = data_of(n); break;
  }
  return v;
}

}  // namespace

// Recurses with data_value, one level of tables per call, and keeps the order of the entries. A
// table without a header, such as the root, gets no span here.
ovanti_toml::data::Table data_of(const Node& table) {
  ovanti_toml::data::Table out;
  if (table.has_header) out.span = span_of(table.header_begin, table.header_begin);
  out.members.reserve(table.entries.size());
  for (const Entry& e : table.entries) {
    out.members.push_back(ovanti_toml::data::Member{e.key, span_of(e.key_begin, e.key_end), data_value(e.value)});
  }
  return out;
}

namespace {

// Puts `with` first, then pads over the rest of the original: other bytes become spaces and line
// feeds are kept. Blanking "a = 1\n" with nothing gives five spaces and a line feed, so the next
// line keeps its number.
std::string blanked(std::string_view original, const std::string& with) {
  std::string out = with;
  std::size_t lines_removed = static_cast<std::size_t>(std::count(original.begin(), original.end(), '\n'));
  std::size_t lines_kept = static_cast<std::size_t>(std::count(with.begin(), with.end(), '\n'));
  std::size_t i = std::min(with.size(), original.size());
  for (; i < original.size(); ++i) {
    if (original[i] == '\n') {
      // Feeds already present in the replacement count against those of the original, so the
      // padding does not add them a second time.
      if (lines_removed > lines_kept) {
        out += '\n';
        --lines_removed;
      }
    } else if (original[i] != '\r') {
      out += ' ';
    }
  }
  return out;
}

}  // namespace

std::string apply_edits(std::string_view text, std::vector<Edit> edits, bool keep_positions) {
  // At the same start the longer edit comes first, so it wins over those nested in it: of [4,10)
  // and [4,6) the first is made, `at` becomes 10, and the second is skipped below.
  std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) {
    return x.begin != y.begin ? x.begin < y.begin : x.end > y.end;
  });
  std::string out;
  std::size_t at = 0;
  for (const Edit& e : edits) {
    if (e.begin < at) continue;  // inside an edit already made
    out.append(text.substr(at, e.begin - at));
    out += keep_positions ? blanked(text.substr(e.begin, e.end - e.begin), e.with) : e.with;
    at = e.end;
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

// Steps back line by line from `end` while lines are blank or comments. In "[a]\nx = 1\n\n#
// b\n[b]" with begin 0 and end 15, it passes the comment at 11 and the blank line at 10, stops at
// `x = 1` and returns 10.
std::size_t trimmed_end(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t cut = end;
  while (cut > begin) {
    // Starting at cut - 2 steps over the line feed that ends the line being looked at; starting at
    // cut - 1 would find that feed and give an empty line.
    std::size_t prev_nl = cut >= 2 ? text.rfind('\n', cut - 2) : std::string_view::npos;
    std::size_t line_begin = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
    // The line at `begin` is the header itself and is never trimmed away, so a section of comments
    // alone still keeps its header line in the range.
    if (line_begin <= begin) break;
    std::string_view line = text.substr(line_begin, cut - line_begin);
    std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] != '#') break;
    cut = line_begin;
  }
  return cut;
}

namespace {

// The ranges of the [header] sections of a header table (or [[header]] row)
// and of the tables below it, each with its trailing comment and blank lines
// left to the next header.
std::vector<std::pair<std::size_t, std::size_t>> section_ranges(const Document& doc, const Node& row) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (row.section == npos || row.section >= doc.sections.size()) return out;
  const Section& own = doc.sections[row.section];
  auto add = [&](const Section& s) { out.emplace_back(s.line_begin, trimmed_end(doc.text, s.line_begin, s.end)); };
  add(own);
  for (std::size_t i = row.section + 1; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    if (s.path == own.path) break;  // the next row of the same array
    bool ancestor = s.path.size() < own.path.size() && std::equal(s.path.begin(), s.path.end(), own.path.begin());
    if (ancestor) break;  // a new row of an enclosing array
    bool below = s.path.size() > own.path.size() && std::equal(own.path.begin(), own.path.end(), s.path.begin());
    // Unrelated headers are passed over without ending the search, as a table's parts may be
    // split: for `[a]`, `[b]`, `[a.c]`, removing `a` gives two ranges and leaves `[b]` between
    // them.
    if (below) add(s);
  }
  return out;
}

}  // namespace

// Unlike section_ranges, this stops at the first header not below the table, even if more of its
// sub-tables follow later. A table with no section gives the end of the text.
std::size_t foreign_header(const Document& doc, const Node& row) {
  if (row.section >= doc.sections.size()) return doc.text.size();
  const Section& own = doc.sections[row.section];
  for (std::size_t i = row.section + 1; i < doc.sections.size(); ++i) {
    const Section& s = doc.sections[i];
    bool below = s.path.size() > own.path.size() && std::equal(own.path.begin(), own.path.end(), s.path.begin());
    if (!below) return s.line_begin;
  }
  return doc.text.size();
}

void Removals::whole(const Node& value) {
  if (value.is_table() && value.has_header) {
    for (auto [b, e] : section_ranges(doc_, value)) edits_.push_back(Edit{b, e, ""});
    // Keys given by dotted statements elsewhere cannot exist for a header
    // table, but implicit sub-tables defined by headers are covered above.
    return;
  }
  // A table made by dotted keys or deeper headers has no text range of its own, so it is removed
  // through its entries, down to those that have a statement or a header.
  if (value.is_table() && !value.inline_table) {
    for (std::size_t i = 0; i < value.entries.size(); ++i) entry(value, i);
    return;
  }
  if (value.is_array() && value.array_of_tables) {
    for (std::size_t i = 0; i < value.items.size(); ++i) item(value, i);
  }
}

// Indexes refer to the tree as parsed, which stays unchanged while removals are gathered, so
// removing entry 0 does not renumber entry 1. Inline tables are told apart by address, so `table`
// must stay where it is until render.
void Removals::entry(const Node& table, std::size_t index) {
  if (index >= table.entries.size()) return;
  const Entry& e = table.entries[index];
  // Keys of an inline table share separators, so they are only noted here, grouped by table;
  // cutting each alone would leave stray commas.
  if (table.inline_table) {
    for (auto& [node, indices] : inline_) {
      if (node == &table) {
        indices.push_back(index);
        return;
      }
    }
    inline_.push_back({&table, {index}});
    return;
  }
  // A dotted statement is reached in two steps: for `a.b = 1` the entry `a` has no statement
  // range, so `whole` goes on to `b`, which has it.
  if (e.stmt_begin != npos) {
    edits_.push_back(Edit{e.stmt_begin, e.stmt_end, ""});
    return;
  }
  whole(e.value);
}

void Removals::item(const Node& array, std::size_t index) {
  if (index >= array.items.size()) return;
  if (array.array_of_tables) {
    whole(array.items[index]);
    return;
  }
  for (auto& [node, indices] : inline_) {
    if (node == &array) {
      indices.push_back(index);
      return;
    }
  }
  inline_.push_back({&array, {index}});
}

std::string Removals::render(bool keep_positions) const {
  const std::string& text = doc_.text;
  struct Rebuilt {
    std::size_t begin, end;
    const std::vector<std::size_t>* indices;
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
  };
  std::vector<Rebuilt> rebuilt;
  for (const auto& [node, indices] : inline_) {
    // The kept pieces, each as written, joined again by ", ".
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    if (node->is_table()) {
      for (const Entry& e : node->entries) pieces.emplace_back(e.key_begin, e.value.end);
    } else {
      for (const Node& item : node->items) pieces.emplace_back(item.begin, item.end);
    }
    bool positioned = !pieces.empty();
    for (auto [b, e] : pieces) positioned = positioned && b != npos && e != npos;
    if (!positioned) continue;
    std::size_t begin = pieces.front().first;
    std::size_t end = pieces.back().second;
    // A trailing comma after the last piece of an array goes with it.
    std::size_t after = skip_spaces_forward(text, end);
    // In `[1, 2, ]` the replaced range is `1, 2,`; dropping the second element gives `[1 ]`.
    // Without this step the old comma would remain after the rebuilt list.
    if (node->is_array() && after < text.size() && text[after] == ',') end = after + 1;
    rebuilt.push_back(Rebuilt{begin, end, &indices, std::move(pieces)});
  }
  // An inline value rebuilt from its kept pieces copies them as written, so
  // the removals inside a kept piece (a row's key, a nested row) are made in
  // the piece first: the innermost value is rebuilt first, and its edit is
  // then one made inside the value around it.
  std::stable_sort(rebuilt.begin(), rebuilt.end(),
                   [](const Rebuilt& x, const Rebuilt& y) { return x.end - x.begin < y.end - y.begin; });
  // Works on a copy, so render can be called more than once, with either setting of
  // keep_positions.
  std::vector<Edit> edits = edits_;
  for (const Rebuilt& r : rebuilt) {
    std::string kept;
    for (std::size_t i = 0; i < r.pieces.size(); ++i) {
      if (std::find(r.indices->begin(), r.indices->end(), i) != r.indices->end()) continue;
      const auto [b, e] = r.pieces[i];
      std::vector<Edit> inside;
      // Edits inside a kept piece are taken out of the list and rebased to the piece's start. For
      // `[{a=1, b=2}, 3]` without `b` and `3`, the inner edit [2,10) becomes [1,9) in the piece
      // `{a=1, b=2}`, giving `{a=1}` and in the end `[{a=1}]`.
      std::erase_if(edits, [&](const Edit& x) {
        if (x.begin < b || x.end > e) return false;
        inside.push_back(Edit{x.begin - b, x.end - b, x.with});
        return true;
      });
      if (!kept.empty()) kept += ", ";
      kept += apply_edits(std::string_view(text).substr(b, e - b), std::move(inside), keep_positions);
    }
    // What was inside a piece taken out goes with it.
    std::erase_if(edits, [&](const Edit& x) { return x.begin >= r.begin && x.end <= r.end; });
    edits.push_back(Edit{r.begin, r.end, std::move(kept)});
  }
  return apply_edits(text, std::move(edits), keep_positions);
}

void shift(Node& node, std::size_t by) {
  auto move = [by](std::size_t& at) {
    // npos is left alone: adding to it would wrap round to a small number that looks like a real
    // offset.
    if (at != npos) at += by;
  };
  move(node.begin);
  move(node.end);
  move(node.header_begin);
  // The index belonged to the old document's sections. It stays unset until index_sections runs on
  // the document that now holds the node.
  node.section = npos;
  for (Node& item : node.items) shift(item, by);
  for (Entry& e : node.entries) {
    move(e.key_begin);
    move(e.key_end);
    move(e.stmt_begin);
    move(e.stmt_end);
    shift(e.value, by);
  }
}

}  // namespace zelmor::config::doc
