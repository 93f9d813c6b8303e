/*
 * Asks the possible takers of an address one after another and stops at the first yes, so the
 * answer is no only once all have declined.
 */
#include "ovanti-zelmor/live/router/loop/steady.hpp"

#include <algorithm>

#include "ovanti-osc/pattern.hpp"

namespace zelmor::router {

bool SteadyTakers::takes(std::string_view address) const {
  if (all) return true;
  // A null source counts as taking nothing.
  if (router != nullptr && router->takes(address)) return true;
  if (local_rows != nullptr &&
      std::ranges::any_of(*local_rows, [&](const zelmor_api::control::MappingRow& row) {
        return ovanti_osc::pattern::matches(row.control, address);
      }))
    return true;
  if (std::ranges::find(names, address) != names.end()) return true;
  return rings != nullptr && rings->wants(address);
}

}  // namespace zelmor::router
