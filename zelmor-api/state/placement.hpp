// Moving one named row of a list among the rows that may move, the others
// keeping their places: what `reorder` does to the setup's lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zelmor_api::state {

// Where `place` puts a row: at a position among the rows that move (past the
// end: last), right before the row of a name, or last.
struct PlaceAt {
  std::uint32_t index = 0;
};
struct PlaceBefore {
  std::string name;
};
struct PlaceLast {};
using Placement = std::variant<PlaceAt, PlaceBefore, PlaceLast>;

// The placement a `reorder` call asks for: `before` when given, else
// `index`, else last.
Placement placement(std::optional<std::string> before, std::optional<std::uint32_t> index);

// The movers' new order, as positions into `movers` (the names of the rows
// that move, in list order), or nothing when none is named `name`.
std::optional<std::vector<std::size_t>> placed_order(const std::vector<std::string_view>& movers,
                                                     std::string_view name, const Placement& to);

// Moves the first row named `name` among the rows for which `moves` holds;
// the rows that do not move keep their positions. False, with the list
// unchanged, when no row that moves has the name.
template <class T, class Moves>
bool place(std::vector<T>& list, std::string_view name, const Placement& to, Moves moves) {
  std::vector<std::size_t> at;
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!moves(list[i])) continue;
    at.push_back(i);
    names.push_back(list[i].name);
  }
  auto order = placed_order(names, name, to);
  if (!order) return false;
  std::vector<T> movers;
  movers.reserve(order->size());
  for (std::size_t from : *order) movers.push_back(std::move(list[at[from]]));
  for (std::size_t i = 0; i < at.size(); ++i) list[at[i]] = std::move(movers[i]);
  return true;
}

// The same for a list whose every row moves.
template <class T>
bool place(std::vector<T>& list, std::string_view name, const Placement& to) {
  return place(list, name, to, [](const T&) { return true; });
}

}  // namespace zelmor_api::state
