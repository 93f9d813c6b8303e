// The one logger of the process. Every module logs through the functions
// below with its own target ("zelmor::quit"); lines go to standard error as
// "[2026-12-16T20:49:15Z INFO  zelmor::quit] message".
//
// A thread marked real-time never writes to standard error itself: its line
// is copied into a bounded lock-free queue and written by the thread "log".
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ovanti-base/error.hpp"

namespace zelmor::logger {

enum class Level : std::uint8_t { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view name(Level level);

// Which lines are written: the filter variable's directives, separated by
// commas. A bare level ("debug") sets the default; "target=level" sets the
// level of a target and every target below it ("zelmor::quit" covers
// "zelmor::quit::x"); a bare target means trace for it. The longest matching
// target wins. Levels: off, error, warn, info, debug, trace (any case).
class Filter {
 public:
  // The filter of an unset variable: info for everything.
  Filter();
  static ovanti_base::Result<Filter> parse(std::string_view directives);

  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive admits.
  Level max_level() const;

 private:
  Level default_ = Level::Info;
  std::vector<std::pair<std::string, Level>> targets_;
};

// What `init` reads from the environment: the filter variable ZELMOR_LOG
// (default "info") and the style variable ZELMOR_LOG_STYLE ("always",
// "never", "auto"; colour only on a terminal when absent or "auto").
struct Config {
  std::optional<std::string> filter;
  std::optional<std::string> style;

  static Config from_env();
  bool operator==(const Config&) const = default;
};

// One line as standard error shows it, line end included. Lines after the
// first of a multi-line message are indented by four spaces.
std::string format_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                        std::string_view message, bool styled = false);

// A line kept for the log thread.
struct Line {
  Level level = Level::Info;
  std::string target;
  std::string message;
  bool operator==(const Line&) const = default;
};

// The hand-off from real-time threads: a bounded lock-free queue of 1024
// lines (multi-producer, multi-consumer) and the count of lines that found it
// full. Exposed for tests; the process uses the one `init` installs.
class HandOff {
 public:
  static constexpr std::size_t capacity = 1024;
  using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;

  explicit HandOff(Sink sink);
  ~HandOff();
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // Never waits and takes no lock; false when the queue was full (counted).
  bool push(Line line);
  // Writes every queued line through the sink, then reports dropped lines.
  void drain();
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  struct Cell;
  bool pop(Line& out);

  Sink sink_;
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
  alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

// Installs the process's logger and starts the thread "log". Fails when a
// logger is already installed.
ovanti_base::Result<void> init(const Config& config);

// Whether a line at this level and target would be written.
bool enabled(Level level, std::string_view target);
// Writes a line already formatted (callers normally use the functions below).
void write(Level level, std::string_view target, std::string_view message);
// Writes what the real-time threads left in the queue.
void flush();

// Marks the calling thread real-time for the logger's own probe.
void mark_realtime();

// Tests: replaces where lines go (nullptr: standard error) and the filter.
using Writer = void (*)(std::string_view line);
void set_writer_for_tests(Writer writer);
void set_filter_for_tests(const Filter& filter);

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}

// The rate limit of repeated warnings: one line per key a minute; the next
// line let through carries how many were held back (" (5 more since)").
// Holds at most 256 keys. One owner thread; not shared.
class Hush {
 public:
  using Clock = std::chrono::steady_clock;
  struct Said {
    bool let_through = false;
    std::uint64_t held_back = 0;
    // " ({} more since)" when lines were held back, else empty.
    std::string suffix() const;
  };
  static constexpr std::size_t max_keys = 256;

  Said say(const std::string& key, Clock::time_point now);
  std::size_t size() const { return keys_.size(); }

 private:
  struct Entry {
    Clock::time_point last;
    std::uint64_t held = 0;
  };
  std::unordered_map<std::string, Entry> keys_;
};

}  // namespace zelmor::logger
