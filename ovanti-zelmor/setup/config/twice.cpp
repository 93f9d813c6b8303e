/*
 * Finds rows of a TOML document that share an identity meant to be unique, then words or removes
 * the later ones. Both find overloads and repair go through find_in, which groups the rows a rule
 * compares, builds each row's identity from the rule's keys and pairs a later copy with the first.
 * Its results point into the parsed document, so the public functions hand on only the Twice part,
 * which owns its strings. Rules run in list order, and a rule for nested rows relies on the rule
 * for their outer rows having run before it.
 */
#include "ovanti-zelmor/setup/config/twice.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/setup/config/doc.hpp"

namespace zelmor::config::twice {
namespace {

using doc::Node;

// A key without a fallback must be present as a string, or the row has no identity and is never a
// copy.
constexpr std::array<IdKey, 1> by_name{{{"name", std::nullopt}}};
// A mix without a kind counts as audio, so a plain drums row and a drums row with kind audio
// collide.
constexpr std::array<IdKey, 2> by_name_kind{{{"name", std::nullopt}, {"kind", "audio"}}};
constexpr std::array<IdKey, 2> by_name_mix{{{"name", std::nullopt}, {"mix", std::nullopt}}};

// The input rule must stay ahead of the channel rule: find_in skips the channels of inputs already
// found to be later copies, and it knows those only from earlier results.
constexpr std::array<UniqueRows, 3> MACHINE_UNIQUE{{
    {"input", std::nullopt, by_name, true},
    {"input", "channel", by_name, false},
    {"controller", std::nullopt, by_name, false},
}};
constexpr std::array<UniqueRows, 1> OUTPUTS_UNIQUE{{{"video", std::nullopt, by_name, false}}};
constexpr std::array<UniqueRows, 1> ROUTING_UNIQUE{{{"mix", std::nullopt, by_name_kind, false}}};
constexpr std::array<UniqueRows, 1> VIBE_UNIQUE{{{"look", std::nullopt, by_name_mix, false}}};

// Both pointers lead into the document's tree and hold only while that document lives and its tree
// is unchanged.
struct RowRef {
  const Node* row;
  const Node* array;
  std::size_t item;  // index among the array's items
};

// A missing key or one that is not an array gives no rows. Items that are not tables are skipped,
// so a row's place in the result can be lower than its item index.
std::vector<RowRef> rows_of(const Node* array) {
  std::vector<RowRef> out;
  if (array == nullptr || !array->is_array()) return out;
  for (std::size_t k = 0; k < array->items.size(); ++k) {
    if (array->items[k].is_table()) out.push_back({&array->items[k], array, k});
  }
  return out;
}

// Builds the row's values in the order of the keys, so two rows are copies when these vectors are
// equal. A value that is not a string is treated like a missing one: the fallback steps in, or the
// row has no identity.
std::optional<std::vector<std::string>> identity(const Node& row, std::span<const IdKey> keys) {
  std::vector<std::string> out;
  for (const IdKey& k : keys) {
    const Node* v = row.get(k.name);
    if (v != nullptr && v->kind == Node::Kind::String) {
      out.push_back(v->string);
    } else if (k.fallback) {
      out.emplace_back(*k.fallback);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Gives the line of the row's first identity key, or of its value when the key has no recorded
// offset. In the rules above that key has no fallback, so a row that passed identity has the entry
// and the 0 is not reached.
std::size_t line_of_row(const doc::Document& d, const Node& row, std::span<const IdKey> keys) {
  const doc::Entry* first = row.find(keys.front().name);
  if (first == nullptr) return 0;
  if (first->key_begin != doc::npos) return d.line_of(first->key_begin);
  return d.line_of(first->value.begin);
}

std::string quoted_name(const Node& row) {
  const Node* name = row.get("name");
  return name != nullptr && name->kind == Node::Kind::String ? ovanti_base::text::quoted(name->string) : std::string();
}

std::string later_text(const doc::Document& d, const Node& row) {
  // A row without a header of its own, such as an inline table, is quoted by its span alone.
  if (!row.has_header) {
    if (row.begin != doc::npos)
      return std::string(
          ovanti_base::text::trim_ascii(std::string_view(d.text).substr(row.begin, row.end - row.begin)));
    return {};
  }
  if (row.section >= d.sections.size()) {
    return {};
  }
  std::size_t begin = d.sections[row.section].line_begin;
  std::size_t end = doc::foreign_header(d, row);
  std::string_view piece = std::string_view(d.text).substr(begin, end - begin);
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A piece that ends in a newline yields one last empty line, which the trimming below removes.
  // At the end pos becomes one more than the size, which stops the loop.
  while (pos <= piece.size()) {
    std::size_t nl = piece.find('\n', pos);
    if (nl == std::string_view::npos) nl = piece.size();
    lines.push_back(piece.substr(pos, nl - pos));
    pos = nl + 1;
  }
  // Drops blank and comment-only lines from the end, so comments standing before the next header
  // are not quoted as part of this row. Comments between the row's keys stay.
  while (!lines.empty()) {
    std::string_view line = lines.back();
    std::size_t first = line.find_first_not_of(" \t\r");
    if (first != std::string_view::npos && line[first] != '#') break;
    lines.pop_back();
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Pairs the result for the caller with the array and item index that repair needs to cut the row.
struct Located {
  Twice twice;
  const Node* array;
  std::size_t item;
};

std::vector<Located> find_in(const doc::Document& d, Lists lists) {
  std::vector<Located> out;
  for (const UniqueRows& entry : lists) {
    // One set of rows compared with each other: a whole top-level array, or the inner rows of a
    // single outer row. Equal names in different groups do not collide.
    struct Group {
      std::vector<RowRef> rows;
      std::string label;
      std::size_t outer = 0;
    };
    std::vector<Group> groups;
    std::vector<RowRef> outer_rows = rows_of(d.root.get(entry.table));
    if (!entry.inner) {
      groups.push_back(Group{outer_rows, {}, 0});
    } else {
      for (std::size_t i = 0; i < outer_rows.size(); ++i) {
        // The inner rows of an outer row that is itself a later copy are not compared, since
        // advice and repair already deal with the whole row. Both at.row and i count table rows
        // from 0, so they can be compared directly.
        bool already_later = std::any_of(out.begin(), out.end(), [&](const Located& l) {
          return !l.twice.at.nested && l.twice.at.table == entry.table && l.twice.at.row == i;
        });
        if (already_later) continue;
        groups.push_back(Group{rows_of(outer_rows[i].row->get(*entry.inner)),
                               fmt::format(" of [[{}]] {}", entry.table, quoted_name(*outer_rows[i].row)), i});
      }
    }
    const std::string path = entry.inner ? fmt::format("{}.{}", entry.table, *entry.inner) : std::string(entry.table);
    for (const Group& group : groups) {
      struct Seen {
        std::vector<std::string> id;
        std::size_t position;
        std::size_t line;
      };
      // By identity: a table of thousands of rows is looked through once.
      std::map<std::vector<std::string>, Seen> seen;
      for (std::size_t pos = 0; pos < group.rows.size(); ++pos) {
        const Node& row = *group.rows[pos].row;
        std::optional<std::vector<std::string>> id = identity(row, entry.keys);
        if (!id) continue;
        std::size_t line = line_of_row(d, row, entry.keys);
        auto [at, fresh] = seen.try_emplace(*id, Seen{*id, pos, line});
        if (fresh) continue;
        const Seen* first = &at->second;
        Twice t;
        const Node* first_value = row.get(entry.keys.front().name);
        t.what = fmt::format("[[{}]] {}", path,
                             first_value && first_value->kind == Node::Kind::String
                                 ? ovanti_base::text::quoted(first_value->string)
                                 : std::string());
        // Further keys are named only if the later row writes them as strings; a kind filled in by
        // the fallback does not show.
        for (std::size_t k = 1; k < entry.keys.size(); ++k) {
          const Node* v = row.get(entry.keys[k].name);
          if (v && v->kind == Node::Kind::String) {
            t.what += fmt::format(" ({} = {})", entry.keys[k].name, ovanti_base::text::quoted(v->string));
          }
        }
        t.what += group.label;
        t.first_line = first->line;
        t.later_line = line;
        if (entry.inner) {
          // For a nested row the outer index and pos are both kept; for a top-level row pos alone
          // is the position.
          t.at = RowAt{true, std::string(entry.table), group.outer, std::string(*entry.inner), pos};
        } else {
          t.at = RowAt{false, std::string(entry.table), pos, {}, 0};
        }
        t.same = doc::plain_equal(*group.rows[first->position].row, row);
        t.later_text = later_text(d, row);
        t.channels = entry.channels;
        out.push_back(Located{std::move(t), group.rows[pos].array, group.rows[pos].item});
      }
    }
  }
  return out;
}

}  // namespace

Lists machine_unique() { return MACHINE_UNIQUE; }
// An inputs file is held to the machine rules; a rule whose table is absent finds no rows.
Lists inputs_unique() { return MACHINE_UNIQUE; }
Lists outputs_unique() { return OUTPUTS_UNIQUE; }
Lists routing_unique() { return ROUTING_UNIQUE; }
Lists vibe_unique() { return VIBE_UNIQUE; }

// The advice depends on the rule: rows with channels are to be merged under one header, while of
// other rows one is simply kept.
std::string Twice::refusal(std::string_view label) const {
  std::string advice = channels ? fmt::format("put its channels under one {} and remove the other", what)
                                : std::string("keep one row and remove the other");
  return fmt::format("{}: {} is declared twice, at line {} and line {}; {}", label, what, first_line, later_line,
                     advice);
}

std::vector<Twice> find(std::string_view text, Lists lists) {
  ovanti_base::Result<doc::Document> d = doc::Document::parse(text);
  // Text that does not parse gives no finds, the same as text without copies.
  if (!d) return {};
  std::vector<Twice> out;
  for (Located& l : find_in(*d, lists)) out.push_back(std::move(l.twice));
  return out;
}

std::vector<Twice> find(const doc::Document& document, Lists lists) {
  std::vector<Twice> out;
  for (Located& l : find_in(document, lists)) out.push_back(std::move(l.twice));
  return out;
}

std::optional<std::string> refusal(std::string_view label, std::string_view text, Lists lists) {
  std::vector<Twice> found = find(text, lists);
  if (found.empty()) return std::nullopt;
  // Only the first find is worded. Rules come before position here, so a repeated input is
  // reported ahead of a repeated channel that stands earlier in the text.
  return found.front().refusal(label);
}

std::optional<Repaired> repair(std::string_view text, Lists lists) {
  ovanti_base::Result<doc::Document> d = doc::Document::parse(text);
  if (!d) return std::nullopt;
  std::vector<Located> found = find_in(*d, lists);
  if (found.empty()) return std::nullopt;
  // A nested copy inside an outer row that goes too needs no edit of its own.
  doc::Removals removals(*d);
  // Item indexes are those of the tree as parsed, so all copies are gathered before the text is
  // rendered once.
  for (const Located& l : found) {
    if (l.array == nullptr || l.item >= l.array->items.size()) return std::nullopt;
    removals.item(*l.array, l.item);
  }
  Repaired repaired{removals.render(), {}};
  // The finds are moved out only after the loop above has used their array pointers; removed keeps
  // the order in which they were found.
  for (Located& l : found) repaired.removed.push_back(std::move(l.twice));
  return repaired;
}

}  // namespace zelmor::config::twice
