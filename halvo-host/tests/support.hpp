// What the host library's tests share: where the test plug-ins are, and the
// log lines the library wrote.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "ovanti-rt/log.hpp"

namespace halvo_test {

inline std::filesystem::path fixture(const char* name) {
  return std::filesystem::path(HALVO_FIXTURES) / (std::string(name) + ".clap");
}

struct Line {
  ovanti_rt::log::Level level;
  std::string target;
  std::string message;
  bool operator==(const Line&) const = default;
};

// Collects the library's log lines while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    std::lock_guard lock(mutex());
    lines().clear();
    ovanti_rt::log::set_sink(sink);
  }
  ~CapturedLog() { ovanti_rt::log::set_sink(nullptr); }

  std::vector<Line> take() {
    std::lock_guard lock(mutex());
    return std::exchange(lines(), {});
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Line>& lines() {
    static std::vector<Line> l;
    return l;
  }
  static void sink(ovanti_rt::log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex());
    lines().push_back(Line{level, std::string(target), std::string(message)});
  }
};

}  // namespace halvo_test
