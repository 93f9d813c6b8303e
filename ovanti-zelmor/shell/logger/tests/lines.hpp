// The log's lines while a test holds a `Lines`: what the code under test
// said, read back by the part of a line it should hold.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/shell/logger/logger.hpp"

namespace zelmor::logger::testing {

class Lines {
 public:
  Lines() {
    {
      std::lock_guard lock(mutex());
      seen().clear();
    }
    set_writer_for_tests([](std::string_view line) {
      std::lock_guard lock(mutex());
      seen().emplace_back(line);
    });
  }
  ~Lines() { set_writer_for_tests(nullptr); }
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;

  // How many lines written so far hold `part`.
  std::size_t count(std::string_view part) {
    flush();
    std::lock_guard lock(mutex());
    return static_cast<std::size_t>(std::ranges::count_if(
        seen(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }
  bool any(std::string_view part) { return count(part) > 0; }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& seen() {
    static std::vector<std::string> lines;
    return lines;
  }
};

}  // namespace zelmor::logger::testing
