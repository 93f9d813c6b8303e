// The documents on disk as the plane meets them: which configuration
// sections changed in a way that only a restart takes in, and the names
// captured texts go back under after renames.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"

namespace zelmor::documents {

// One sentence, "[{}] changed: it takes effect when the hub restarts", per
// start-only section (osc, audio, midi, pad, console, api, ndi, link, mesh)
// that differs between the two texts, leaving out the keys the hub applies
// live; nothing when either text is not TOML.
std::vector<std::string> at_start(std::string_view before, std::string_view after);

// Captured texts put under the names their documents have now: each name
// through `alias`, in key order, a later captured name winning a clash.
std::map<std::string, std::string> rekey(std::map<std::string, std::string> texts,
                                         const std::function<std::string(std::string_view)>& alias);

// Follows a rename map (old name to new) from `name`, at most as many steps
// as the map has entries, so that a cycle ends.
std::string follow_renames(const std::map<std::string, std::string>& renames, std::string_view name);

}  // namespace zelmor::documents
