// `config init`: a new machine's own setup, written from the shipped texts,
// never overwriting anything.
#pragma once

#include <optional>
#include <string>

#include "ovanti-zelmor/setup/config/folders.hpp"

namespace zelmor::config {

// Writes the routing `default` (when a routing folder is given), the inputs
// and outputs files `default` beside `target`, the vibe `default` (when a
// vibes folder is given) and the configuration at `target`, from `repo` or
// the shipped example. Files already there are kept; an existing `target`
// refuses the whole command before anything is written.
Result<void> init(const std::optional<Path>& repo, const Path& target, const std::optional<Path>& vibes,
                  const std::optional<Path>& routing);

// `ovanti-zelmor config init`: init for this environment; gives the text to
// print.
Result<std::string> init_command(const Env& env);

}  // namespace zelmor::config
