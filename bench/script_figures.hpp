// The figures a benchmark's helper script prints as JSON on its last line
// (what the script's set-up says before it is skipped), for the benchmarks
// that measure a built hub from outside.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace zelmor_bench {

// Runs `command` in a shell; null when it fails or its last line is no JSON.
inline nlohmann::json script_figures(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return nullptr;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return nullptr;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return nlohmann::json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
}

}  // namespace zelmor_bench
