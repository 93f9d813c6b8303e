// Change patches: what one committed change did to the hub's state, as
// changed paths with their new JSON values, and the comparison of two JSON
// values that produces them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "ovanti-serial/json.hpp"

namespace zelmor_api::state {

// One changed path, slash-separated, naming list elements by their key.
struct PathValue {
  std::string path;
  // The new value; null when the element or member is gone.
  ovanti_serial::json value;
  bool operator==(const PathValue&) const = default;
};
OVANTI_DESCRIBED(PathValue)

// What one committed change did to the state, under its new revision.
struct StatePatch {
  std::uint64_t rev = 0;
  std::vector<PathValue> changes;
  std::vector<std::string> skipped;
  // A word for the caller that made the change, such as that it will not be
  // kept; only ever in the answer to that call.
  std::optional<std::string> note;
  bool operator==(const StatePatch&) const = default;
};
OVANTI_DESCRIBED(StatePatch)

// The answer to `changes_since`.
struct Changes {
  std::uint64_t cursor = 0;
  std::vector<StatePatch> patches;
  bool resync = false;
  bool operator==(const Changes&) const = default;
};
OVANTI_DESCRIBED(Changes)

// The key of a list element: its `name` when it has that member, else its
// `id`; a string as it is, a number as its JSON text. Anything else, or an
// element that is not an object, has none.
std::optional<std::string> key(const ovanti_serial::json& element);

// Appends to `out` the changes that turn `old_value` into `new_value` under
// `path`. Lists are walked element by element by key; a list with an element
// without a key, with a key given twice or a key holding "/", or whose
// elements only changed their order, is sent whole.
// What it puts into `out` is taken from `new_value`.
void walk(std::string_view path, const ovanti_serial::json& old_value, ovanti_serial::json&& new_value,
          std::vector<PathValue>& out);

// Whether two JSON values are equal as a patch sees them: numbers only of the
// same kind (unsigned, negative, floating), a NaN equal to nothing.
bool same_json(const ovanti_serial::json& a, const ovanti_serial::json& b);

}  // namespace zelmor_api::state
