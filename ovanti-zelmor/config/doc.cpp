#include "ovanti-zelmor/config/doc.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>

#include "ovanti-toml/document.hpp"

#include <fmt/format.h>

namespace zelmor::config::doc {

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

bool bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct KeyPart {
  std::string key;
  std::size_t begin, end;
};

// Builds the tree of a document that the full reader already accepted; any
// surprise still ends in an error rather than a wrong tree.
class Builder {
 public:
  Builder(std::string_view text, Document& doc) : t_(text), doc_(doc) {}

  Result<void> run() {
    Node* current = &doc_.root;
    while (true) {
      skip_blank_lines();
      if (p_ >= t_.size()) break;
      std::size_t line_begin = line_start(p_);
      if (t_[p_] == '[') {
        bool array = p_ + 1 < t_.size() && t_[p_ + 1] == '[';
        std::size_t header = p_;
        p_ += array ? 2 : 1;
        std::vector<KeyPart> path;
        if (!key_path(path)) return bad();
        skip_ws();
        if (array) {
          if (t_.substr(p_, 2) != "]]") return bad();
          p_ += 2;
        } else {
          if (p_ >= t_.size() || t_[p_] != ']') return bad();
          ++p_;
        }
        finish_line();
        if (!doc_.sections.empty()) doc_.sections.back().end = line_begin;
        Section section;
        for (const KeyPart& k : path) section.path.push_back(k.key);
        section.array = array;
        section.line_begin = line_begin;
        section.end = t_.size();
        doc_.sections.push_back(std::move(section));
        current = open_header(path, array, header);
        if (current == nullptr) return bad();
        current->section = doc_.sections.size() - 1;
      } else {
        std::size_t stmt_begin = line_begin;
        std::vector<KeyPart> path;
        if (!key_path(path)) return bad();
        skip_ws();
        if (p_ >= t_.size() || t_[p_] != '=') return bad();
        ++p_;
        skip_ws();
        Node value;
        if (!parse_value(value)) return bad();
        finish_line();
        Entry* entry = insert(*current, path, std::move(value), false);
        if (entry == nullptr) return bad();
        entry->stmt_begin = stmt_begin;
        entry->stmt_end = p_;
      }
    }
    return {};
  }

 private:
  std::unexpected<Error> bad() const {
    return std::unexpected(Error(fmt::format("unexpected text at byte {}", p_)));
  }

  std::size_t line_start(std::size_t at) const {
    std::size_t nl = t_.rfind('\n', at == 0 ? 0 : at - 1);
    if (at == 0) return 0;
    return nl == std::string_view::npos ? 0 : nl + 1;
  }

  void skip_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }

  void skip_comment() {
    if (p_ < t_.size() && t_[p_] == '#') {
      while (p_ < t_.size() && t_[p_] != '\n') ++p_;
    }
  }

  void skip_blank_lines() {
    while (p_ < t_.size()) {
      skip_ws();
      skip_comment();
      if (p_ < t_.size() && (t_[p_] == '\n' || t_[p_] == '\r')) {
        ++p_;
        continue;
      }
      break;
    }
  }

  // Spaces, a comment and the line end after a statement or header.
  void finish_line() {
    skip_ws();
    skip_comment();
    if (p_ < t_.size() && t_[p_] == '\r') ++p_;
    if (p_ < t_.size() && t_[p_] == '\n') ++p_;
  }

  // Blank space inside arrays: white space, line ends and comments.
  void skip_array_space() {
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '#') {
        skip_comment();
      } else {
        break;
      }
    }
  }

  bool key_path(std::vector<KeyPart>& out) {
    while (true) {
      skip_ws();
      KeyPart part{{}, p_, p_};
      if (p_ >= t_.size()) return false;
      if (t_[p_] == '"' || t_[p_] == '\'') {
        if (!parse_string(part.key)) return false;
      } else {
        while (p_ < t_.size() && bare_key_char(t_[p_])) part.key += t_[p_++];
        if (part.key.empty()) return false;
      }
      part.end = p_;
      out.push_back(std::move(part));
      skip_ws();
      if (p_ < t_.size() && t_[p_] == '.') {
        ++p_;
        continue;
      }
      return true;
    }
  }

  static Entry* find_entry(Node& table, std::string_view key) {
    for (Entry& e : table.entries) {
      if (e.key == key) return &e;
    }
    return nullptr;
  }

  static Entry& add_entry(Node& table, const KeyPart& part) {
    Entry e;
    e.key = part.key;
    e.key_begin = part.begin;
    e.key_end = part.end;
    table.entries.push_back(std::move(e));
    return table.entries.back();
  }

  // Walks down `path` from the root for a header, making implicit tables.
  Node* open_header(const std::vector<KeyPart>& path, bool array, std::size_t header) {
    Node* node = &doc_.root;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = find_entry(*node, path[i].key);
      if (e == nullptr) {
        e = &add_entry(*node, path[i]);
        e->value.kind = Node::Kind::Table;
      }
      node = &e->value;
      if (node->is_array()) {
        if (node->items.empty()) return nullptr;
        node = &node->items.back();
      }
      if (!node->is_table()) return nullptr;
    }
    const KeyPart& last = path.back();
    Entry* e = find_entry(*node, last.key);
    if (array) {
      if (e == nullptr) {
        e = &add_entry(*node, last);
        e->value.kind = Node::Kind::Array;
        e->value.array_of_tables = true;
      }
      if (!e->value.is_array()) return nullptr;
      Node row;
      row.kind = Node::Kind::Table;
      row.has_header = true;
      row.header_begin = header;
      e->value.items.push_back(std::move(row));
      return &e->value.items.back();
    }
    if (e == nullptr) {
      e = &add_entry(*node, last);
      e->value.kind = Node::Kind::Table;
    } else {
      // A table first made implicitly now gets its header; its key is the
      // header's.
      e->key_begin = last.begin;
      e->key_end = last.end;
    }
    if (!e->value.is_table()) return nullptr;
    e->value.has_header = true;
    e->value.header_begin = header;
    return &e->value;
  }

  // Puts `value` under a dotted key in `table`, making dotted tables.
  Entry* insert(Node& table, const std::vector<KeyPart>& path, Node value, bool in_inline) {
    Node* node = &table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      Entry* e = find_entry(*node, path[i].key);
      if (e == nullptr) {
        e = &add_entry(*node, path[i]);
        e->value.kind = Node::Kind::Table;
        e->value.inline_table = in_inline;
      }
      node = &e->value;
      if (!node->is_table()) return nullptr;
    }
    Entry& e = add_entry(*node, path.back());
    e.value = std::move(value);
    return &e;
  }

  bool parse_string(std::string& out) {
    char quote = t_[p_];
    bool multi = t_.substr(p_, 3) == std::string(3, quote);
    if (multi) {
      p_ += 3;
      if (p_ < t_.size() && t_[p_] == '\n') {
        ++p_;
      } else if (t_.substr(p_, 2) == "\r\n") {
        p_ += 2;
      }
    } else {
      ++p_;
    }
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == quote) {
        if (!multi) {
          ++p_;
          return true;
        }
        if (t_.substr(p_, 3) == std::string(3, quote)) {
          // Up to two quotes may close a multi-line string's content.
          std::size_t run = 0;
          while (p_ + run < t_.size() && t_[p_ + run] == quote) ++run;
          out.append(run - 3, quote);
          p_ += run;
          return true;
        }
        out += c;
        ++p_;
        continue;
      }
      if (c == '\\' && quote == '"') {
        ++p_;
        if (p_ >= t_.size()) return false;
        char esc = t_[p_];
        if (multi && (esc == ' ' || esc == '\t' || esc == '\n' || esc == '\r')) {
          // A line-ending backslash trims the white space after it.
          std::size_t q = p_;
          while (q < t_.size() && (t_[q] == ' ' || t_[q] == '\t')) ++q;
          if (q < t_.size() && (t_[q] == '\n' || t_[q] == '\r')) {
            while (q < t_.size() && (t_[q] == ' ' || t_[q] == '\t' || t_[q] == '\n' || t_[q] == '\r')) ++q;
            p_ = q;
            continue;
          }
        }
        ++p_;
        switch (esc) {
          case 'b': out += '\b'; break;
          case 't': out += '\t'; break;
          case 'n': out += '\n'; break;
          case 'f': out += '\f'; break;
          case 'r': out += '\r'; break;
          case 'e': out += '\x1b'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'x':
          case 'u':
          case 'U': {
            std::size_t digits = esc == 'x' ? 2 : esc == 'u' ? 4 : 8;
            if (p_ + digits > t_.size()) return false;
            std::uint32_t cp = 0;
            auto [ptr, ec] = std::from_chars(t_.data() + p_, t_.data() + p_ + digits, cp, 16);
            if (ec != std::errc() || ptr != t_.data() + p_ + digits) return false;
            p_ += digits;
            append_utf8(out, cp);
            break;
          }
          default: return false;
        }
        continue;
      }
      if (!multi && c == '\n') return false;
      out += c;
      ++p_;
    }
    return false;
  }

  bool parse_value(Node& v) {
    if (p_ >= t_.size()) return false;
    v.begin = p_;
    char c = t_[p_];
    bool ok = true;
    if (c == '"' || c == '\'') {
      v.kind = Node::Kind::String;
      ok = parse_string(v.string);
    } else if (c == '[') {
      v.kind = Node::Kind::Array;
      ++p_;
      while (true) {
        skip_array_space();
        if (p_ >= t_.size()) return false;
        if (t_[p_] == ']') {
          ++p_;
          break;
        }
        Node item;
        if (!parse_value(item)) return false;
        v.items.push_back(std::move(item));
        skip_array_space();
        if (p_ < t_.size() && t_[p_] == ',') {
          ++p_;
          continue;
        }
        skip_array_space();
        if (p_ < t_.size() && t_[p_] == ']') {
          ++p_;
          break;
        }
        return false;
      }
    } else if (c == '{') {
      v.kind = Node::Kind::Table;
      v.inline_table = true;
      ++p_;
      skip_array_space();
      if (p_ < t_.size() && t_[p_] == '}') {
        ++p_;
      } else {
        while (true) {
          skip_array_space();
          std::vector<KeyPart> path;
          if (!key_path(path)) return false;
          skip_ws();
          if (p_ >= t_.size() || t_[p_] != '=') return false;
          ++p_;
          skip_ws();
          Node item;
          if (!parse_value(item)) return false;
          if (insert(v, path, std::move(item), true) == nullptr) return false;
          skip_array_space();
          if (p_ < t_.size() && t_[p_] == ',') {
            ++p_;
            skip_array_space();
            if (p_ < t_.size() && t_[p_] == '}') {
              ++p_;
              break;
            }
            continue;
          }
          if (p_ < t_.size() && t_[p_] == '}') {
            ++p_;
            break;
          }
          return false;
        }
      }
    } else if (t_.substr(p_, 4) == "true") {
      v.kind = Node::Kind::Bool;
      v.boolean = true;
      p_ += 4;
    } else if (t_.substr(p_, 5) == "false") {
      v.kind = Node::Kind::Bool;
      p_ += 5;
    } else {
      ok = parse_number_or_date(v);
    }
    v.end = p_;
    return ok;
  }

  bool parse_number_or_date(Node& v) {
    std::size_t start = p_;
    auto stop = [&](char ch) {
      return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == ',' || ch == ']' || ch == '}' || ch == '#';
    };
    std::size_t q = p_;
    while (q < t_.size() && !stop(t_[q])) ++q;
    std::string_view word = t_.substr(start, q - start);
    // A date and time may hold one space between its date and its time.
    bool date = word.size() >= 5 && std::isdigit(static_cast<unsigned char>(word[0])) &&
                ((word.size() > 4 && word[4] == '-') || (word.size() > 2 && word[2] == ':'));
    if (date) {
      if (word.size() == 10 && q + 1 < t_.size() && t_[q] == ' ' &&
          std::isdigit(static_cast<unsigned char>(t_[q + 1]))) {
        ++q;
        while (q < t_.size() && !stop(t_[q])) ++q;
      }
      v.kind = Node::Kind::Datetime;
      v.string = std::string(t_.substr(start, q - start));
      p_ = q;
      return true;
    }
    p_ = q;
    std::string clean;
    for (char ch : word) {
      if (ch != '_') clean += ch;
    }
    std::string_view body = clean;
    bool negative = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      v.kind = Node::Kind::Float;
      v.floating = body == "inf" ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
      if (negative) v.floating = -v.floating;
      return true;
    }
    int base = 10;
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      body.remove_prefix(2);
    }
    bool is_float = base == 10 && body.find_first_of(".eE") != std::string_view::npos;
    if (is_float) {
      v.kind = Node::Kind::Float;
      auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v.floating);
      if (clean[0] == '+') {
        auto r = std::from_chars(clean.data() + 1, clean.data() + clean.size(), v.floating);
        return r.ec == std::errc() || r.ec == std::errc::result_out_of_range;
      }
      return ec == std::errc() || ec == std::errc::result_out_of_range;
    }
    v.kind = Node::Kind::Integer;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude, base);
    if (ec == std::errc::result_out_of_range) {
      v.integer_overflow = true;
      v.integer = negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
      return true;
    }
    if (ec != std::errc() || ptr != body.data() + body.size()) return false;
    constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
      if (magnitude > max_positive + 1) {
        v.integer_overflow = true;
        v.integer = std::numeric_limits<std::int64_t>::min();
      } else {
        v.integer = magnitude == max_positive + 1 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
      }
    } else if (magnitude > max_positive) {
      v.integer_overflow = true;
      v.integer = std::numeric_limits<std::int64_t>::max();
    } else {
      v.integer = static_cast<std::int64_t>(magnitude);
    }
    return true;
  }

  std::string_view t_;
  Document& doc_;
  std::size_t p_ = 0;
};

}  // namespace

Result<Document> Document::parse(std::string_view text) {
  // The house reader judges the syntax (and bounds the nesting) first; the
  // positioned tree is only built from what it accepted.
  if (auto checked = ovanti_toml::Document::parse(text); !checked) return std::unexpected(checked.error().to_error());
  Document doc;
  doc.text = std::string(text);
  Builder builder(doc.text, doc);
  if (Result<void> built = builder.run(); !built) return std::unexpected(built.error());
  return doc;
}

std::size_t Document::line_of(std::size_t offset) const {
  if (offset == npos) return 0;
  offset = std::min(offset, text.size());
  std::size_t start = 0;
  for (std::size_t s : segments) {
    if (s <= offset) start = std::max(start, s);
  }
  return 1 + static_cast<std::size_t>(std::count(text.begin() + start, text.begin() + offset, '\n'));
}

std::size_t Document::column_of(std::size_t offset) const {
  if (offset == npos) return 0;
  offset = std::min(offset, text.size());
  std::size_t nl = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
  std::size_t start = nl == std::string::npos ? 0 : nl + 1;
  std::size_t column = 1;
  for (std::size_t i = start; i < offset; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
  }
  return column;
}

bool plain_equal(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::String:
    case Node::Kind::Datetime: return a.string == b.string;
    case Node::Kind::Integer: return a.integer == b.integer && a.integer_overflow == b.integer_overflow;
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
  std::map<std::string_view, const Node*> left;
  for (const Entry& e : a.entries) left[e.key] = &e.value;
  for (const Entry& e : b.entries) {
    auto it = left.find(e.key);
    if (it == left.end() || !plain_equal(*it->second, e.value)) return false;
  }
  return true;
}

namespace {

std::string blanked(std::string_view original, const std::string& with) {
  std::string out = with;
  std::size_t lines_removed = static_cast<std::size_t>(std::count(original.begin(), original.end(), '\n'));
  std::size_t lines_kept = static_cast<std::size_t>(std::count(with.begin(), with.end(), '\n'));
  std::size_t i = std::min(with.size(), original.size());
  for (; i < original.size(); ++i) {
    if (original[i] == '\n') {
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

std::size_t trimmed_end(std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t cut = end;
  while (cut > begin) {
    std::size_t prev_nl = cut >= 2 ? text.rfind('\n', cut - 2) : std::string_view::npos;
    std::size_t line_begin = prev_nl == std::string_view::npos ? 0 : prev_nl + 1;
    if (line_begin <= begin) break;
    std::string_view line = text.substr(line_begin, cut - line_begin);
    std::size_t first = line.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && line[first] != '#') break;
    cut = line_begin;
  }
  return cut;
}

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
    if (below) add(s);
  }
  return out;
}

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
  if (value.is_table() && !value.inline_table) {
    for (std::size_t i = 0; i < value.entries.size(); ++i) entry(value, i);
    return;
  }
  if (value.is_array() && value.array_of_tables) {
    for (std::size_t i = 0; i < value.items.size(); ++i) item(value, i);
  }
}

void Removals::entry(const Node& table, std::size_t index) {
  if (index >= table.entries.size()) return;
  const Entry& e = table.entries[index];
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
  std::vector<Edit> edits = edits_;
  const std::string& text = doc_.text;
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
    std::string kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (std::find(indices.begin(), indices.end(), i) != indices.end()) continue;
      if (!kept.empty()) kept += ", ";
      kept.append(text, pieces[i].first, pieces[i].second - pieces[i].first);
    }
    std::size_t begin = pieces.front().first;
    std::size_t end = pieces.back().second;
    // A trailing comma after the last piece of an array goes with it.
    std::size_t after = skip_spaces_forward(text, end);
    if (node->is_array() && after < text.size() && text[after] == ',') end = after + 1;
    edits.push_back(Edit{begin, end, kept});
  }
  return apply_edits(text, std::move(edits), keep_positions);
}

void shift(Node& node, std::size_t by) {
  auto move = [by](std::size_t& at) {
    if (at != npos) at += by;
  };
  move(node.begin);
  move(node.end);
  move(node.header_begin);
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
