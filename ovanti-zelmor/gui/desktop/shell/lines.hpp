// The page's lines as the least window draws them, read straight from a
// state: what a screenshot draws when it asks the hub afresh.
#pragma once

#include <string>
#include <vector>

#include "zelmor-api/api.hpp"

namespace zelmor::gui::shell {

// "channel {id}" for every channel of every input, then "destination {name}"
// for every destination, in the state's order.
std::vector<std::string> page_lines(const zelmor_api::state::HubState& state);

}  // namespace zelmor::gui::shell
