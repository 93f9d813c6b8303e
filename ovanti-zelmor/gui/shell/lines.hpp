// The least application object: until the window's pages come it reads the
// hub's state on every tick and draws each channel's id and each
// destination's name as a line.
#pragma once

#include <memory>

#include "ovanti-zelmor/gui/shell/shell.hpp"
#include "zelmor-api/api.hpp"

namespace zelmor::gui::shell {

std::unique_ptr<App> lines_app(std::shared_ptr<zelmor_api::ZelmorApi> api);

// The page's lines for a state: "channel {id}" for every channel of every
// input, then "destination {name}" for every destination, in the state's
// order.
std::vector<std::string> page_lines(const zelmor_api::state::HubState& state);

}  // namespace zelmor::gui::shell
