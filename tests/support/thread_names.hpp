// How many threads of this process carry a kernel name, for tests of the
// threads a library starts and stops.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>
#include <string_view>

namespace zelmor_testing {

inline int threads_named(std::string_view name) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (dirent* entry = ::readdir(tasks)) {
    std::string comm;
    std::getline(std::ifstream(std::string("/proc/self/task/") + entry->d_name + "/comm"), comm);
    if (comm == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

}  // namespace zelmor_testing
