// Edits that keep a document's layout, as the setup writers use them.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ovanti-toml/document.hpp"

namespace ovanti_toml {

// The string `name` of a row, if it has one.
const std::string* name_string(const Table& row);

// The standard table under `key` of `table`:
// - absent: a new empty table at the end of the table's keys, implicit as asked;
// - a standard table: returned as it is (a dotted table stays dotted, an
//   implicit one implicit);
// - an inline table: replaced in its place by a standard table holding the
//   same pairs, laid out afresh under its header, implicit as asked; the
//   comments above the key move above the header;
// - anything else: replaced in its place by a new empty table (the content is lost).
Table& table_at(Table& table, std::string_view key, bool implicit);

// Sets `key` to `item`. A value replacing a value takes over its decoration
// (the spacing after "=", the spacing and comment after it: `n = 256   # small`
// becomes `n = 128   # small`), and the key keeps its place and comments.
// Otherwise the item is inserted: a new key at the end, an existing key in
// its place.
void set_value(Table& table, std::string_view key, Item item);

// Gives the tables of `rows` and the tables below them (depth first, in the
// rows' current order) the document positions they held, smallest first;
// tables beyond them get the largest. The rows then print in their current
// order in the lines the array occupied, rows added since after the last old
// one. Tables that print no header take no position. Nothing changes when no
// table has a position.
void renumber(ArrayOfTables& rows);

// Brings the rows whose string `name` is one of `wanted` into the order of
// `wanted`, among the slots those rows hold, then renumbers; rows not wanted
// stay in their slots. Nothing moves when they are in order already. With
// `among`, only the rows it holds true for take part: two kinds of row that
// share one array and may share a name (audio and video mixes) are each put
// in order without touching the other's tables.
void follow_order(ArrayOfTables& rows, std::span<const std::string> wanted,
                  const std::function<bool(const Table&)>& among = {});

}  // namespace ovanti_toml
