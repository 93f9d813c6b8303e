// What the mesh benchmarks that bind sockets share: each runs itself again
// inside a private network namespace (tests/support/in_netns.sh), so that
// nothing it sends can leave the machine.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelmor_bench {

// Whether this process sees no interface but loopback.
inline bool loopback_only() {
  std::ifstream table("/proc/self/net/dev");
  std::string line;
  int lines = 0;
  bool other = false;
  while (std::getline(table, line)) {
    if (++lines <= 2) continue;
    const auto name = line.substr(0, line.find(':'));
    if (name.find_first_not_of(' ') != std::string::npos && name.substr(name.find_first_not_of(' ')) != "lo")
      other = true;
  }
  return !other;
}

// True once inside the namespace; otherwise runs `argv` again in one and
// gives false only when that could not be done (the caller exits 1).
inline bool in_private_net(const std::string& support_dir, const char* name, int argc, char** argv) {
  if (std::getenv("ZELMOR_BENCH_NETNS") != nullptr && loopback_only()) return true;
  if (std::getenv("ZELMOR_BENCH_NETNS") != nullptr) {
    std::fprintf(stderr, "%s: still not in a private network namespace; giving up\n", name);
    return false;
  }
  setenv("ZELMOR_BENCH_NETNS", "1", 1);
  const std::string script = support_dir + "/in_netns.sh";
  std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(script.c_str())};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv("/bin/sh", args.data());
  std::fprintf(stderr, "%s: starting the private network namespace failed\n", name);
  return false;
}

}  // namespace zelmor_bench
