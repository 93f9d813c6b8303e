// The routing in force at start, its file set aside first when it cannot be
// read (see config/aside.hpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/setup/config/aside.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::routing {

using config::Aside;
using config::fix;
using config::free_name;
using config::SetAside;
using config::SetAsideKind;
using config::stamp;
using config::why;

// The routing in force at start: the one `[layers] routing` names. Its file,
// when it cannot be read, is repaired or set aside first (never one of a
// newer format than this hub's, which is left as it is: it belongs to a newer
// hub); then `start` runs, and the routing's ignored keys are noted.
OpenedRouting start_setting_aside(config::Config& config, const std::optional<Path>& folder, Aside& aside,
                                  std::vector<std::string>* warnings = nullptr);

}  // namespace zelmor::routing
