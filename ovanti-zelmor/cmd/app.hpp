// `app`: one hub with its window in this process. The window opens first, so
// a machine without a display or OpenGL 3.3 starts no hub; then the hub
// starts with its console, and the window runs on the main thread until the
// user quits, which takes the hub down and ends the process with status 0.
#pragma once

#include <optional>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/cmd/run.hpp"

namespace zelmor::cmd::app {

ovanti_base::Result<void> run(const config::ConfigFile& config_file, run::Sources sources, bool stats,
                              std::optional<Path> takes_folder);

}  // namespace zelmor::cmd::app
