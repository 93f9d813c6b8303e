// Test helpers: a throwaway home and an Env that points into it, so that no
// test ever reads or writes the real home folder.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/config/log.hpp"
#include "ovanti-zelmor/setup/layers/tests/scratch.hpp"

namespace zelmor::config::testing_support {

using layers::testing_support::Scratch;

inline Env env_in(const Scratch& home) {
  Env env;
  env.home = home.path().string();
  env.config_home = (home.path() / ".config").string();
  env.music_home = (home.path() / "Music").string();
  env.current_dir = home.path() / "work";
  return env;
}

// Captures what would be logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = set_log_sink([this](LogLevel level, std::string_view line) {
      lines_.emplace_back(std::string(level == LogLevel::warn ? "W " : "I ") + std::string(line));
    });
  }
  ~LogCapture() { set_log_sink(std::move(previous_)); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  LogSink previous_;
  std::vector<std::string> lines_;
};

}  // namespace zelmor::config::testing_support
