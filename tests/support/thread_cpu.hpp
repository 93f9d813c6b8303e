// How long a thread of this process has run on a CPU, for benchmarks that
// give a thread's load as a share of a core.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor_testing {

// Nanoseconds on a CPU of this process's thread of the kernel name `name`.
inline std::optional<std::uint64_t> thread_cpu_ns(std::string_view name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line != name) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t ns = 0;
    if (stat >> ns) return ns;
  }
  return std::nullopt;
}

// A thread's own account (`/proc/self/task/<id>/schedstat`): nanoseconds
// run and slices; a thread that sleeps at the end of each turn runs one
// slice a turn.
struct Schedstat {
  std::uint64_t ran = 0;
  std::uint64_t slices = 0;
};
inline Schedstat schedstat(const std::filesystem::path& path) {
  std::ifstream file(path);
  Schedstat a;
  std::uint64_t waited = 0;
  file >> a.ran >> waited >> a.slices;
  return a;
}

}  // namespace zelmor_testing
