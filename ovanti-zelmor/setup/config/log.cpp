/*
 * Routes each configuration log line to the sink in force or, when that sink is empty, to the
 * hub's logger.
 */
#include "ovanti-zelmor/setup/config/log.hpp"

#include <mutex>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::config {
namespace {

std::mutex sink_lock;
LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

void emit(LogLevel level, std::string_view line) {
  LogSink sink;
  {
    // Copied under the lock but called after its release: a sink that logs or calls set_log_sink
    // would otherwise lock this non-recursive mutex twice.
    std::lock_guard lock(sink_lock);
    sink = current_sink();
  }
  if (sink) {
    sink(level, line);
  } else {
    logger::write(level == LogLevel::warn ? logger::Level::Warn : logger::Level::Info, "zelmor::config",
                  line);
  }
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  std::lock_guard lock(sink_lock);
  return std::exchange(current_sink(), std::move(sink));
}

void log_info(std::string_view line) { emit(LogLevel::info, line); }
void log_warn(std::string_view line) { emit(LogLevel::warn, line); }

}  // namespace zelmor::config
