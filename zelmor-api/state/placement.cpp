/*
 * Works out where one named row goes among the rows that move, as a list of positions that `place`
 * then applies.
 */
#include "zelmor-api/state/placement.hpp"

#include <algorithm>

namespace zelmor_api::state {

Placement placement(std::optional<std::string> before, std::optional<std::uint32_t> index) {
  if (before) return PlaceBefore{std::move(*before)};
  if (index) return PlaceAt{*index};
  return PlaceLast{};
}

std::optional<std::vector<std::size_t>> placed_order(const std::vector<std::string_view>& movers,
                                                     std::string_view name, const Placement& to) {
  auto found = std::ranges::find(movers, name);
  if (found == movers.end()) return std::nullopt;
  const std::size_t was = static_cast<std::size_t>(found - movers.begin());
  std::vector<std::size_t> rest;
  rest.reserve(movers.size());
  for (std::size_t i = 0; i < movers.size(); ++i) {
    if (i != was) rest.push_back(i);
  }
  // Positions count with the moved row taken out: from a, b, c, d, moving a to index 2 gives b, c,
  // a, d.
  const std::size_t last = rest.size();
  std::size_t p = last;
  if (const auto* at = std::get_if<PlaceAt>(&to)) {
    p = std::min<std::size_t>(at->index, last);
  } else if (const auto* before = std::get_if<PlaceBefore>(&to)) {
    // The row itself is no longer in `rest`, so placing it before itself puts it back where it
    // was.
    if (before->name == name) {
      p = was;
    } else {
      // A name that is not found gives the end of `rest`, which puts the row last.
      auto next = std::ranges::find_if(rest, [&](std::size_t i) { return movers[i] == before->name; });
      p = static_cast<std::size_t>(next - rest.begin());
    }
  }
  rest.insert(rest.begin() + static_cast<std::ptrdiff_t>(p), was);
  return rest;
}

}  // namespace zelmor_api::state
