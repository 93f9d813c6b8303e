// The warning and info lines of the configuration code. They go to the hub's
// log; a test swaps the sink to see exactly what would be logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zelmor::config {

enum class LogLevel { info, warn };

using LogSink = std::function<void(LogLevel, std::string_view)>;

// Replaces the sink and returns the one it replaced; an empty sink restores
// the hub's log.
LogSink set_log_sink(LogSink sink);

void log_info(std::string_view line);
void log_warn(std::string_view line);

}  // namespace zelmor::config
