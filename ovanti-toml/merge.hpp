// Two sets of edits of one TOML file brought together entry by entry: the
// edits `ours` made to `base` laid onto `theirs`, which made edits of its own
// to the same `base`. The result is `theirs` edited in place: every byte of
// it that `ours` did not change stays as it is.
//
// An entry is a key holding a value (an array or an inline table is one
// value), or a row of an array of tables; rows are told apart by their
// `name` when every row has its own, else by their place when no side
// added or took out one. Where both sides changed one entry to different
// ends, `theirs` is kept and the entry is named among the dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ovanti-base/error.hpp"

namespace ovanti_toml {

struct Merged {
  std::string text;
  // The entries `ours` changed that the text has as `ours` made them.
  std::vector<std::string> taken;
  // The entries `ours` changed that `theirs` changed otherwise: the text
  // has `theirs`'s.
  std::vector<std::string> dropped;
};

// Entries are named by their table path, a row by its array and its name
// or place: `signal_delay_ms`, `sync.clock`, `[[dest]] "lights" target.port`,
// `[[video]] 2`. A text that does not parse is an error naming which.
ovanti_base::Result<Merged> merge(std::string_view base, std::string_view ours, std::string_view theirs);

// The entries `ours` changed from `base`, named as `merge` names them.
ovanti_base::Result<std::vector<std::string>> changes(std::string_view base, std::string_view ours);

}  // namespace ovanti_toml
