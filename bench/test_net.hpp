// What the benchmarks between hubs share: running inside a private
// network namespace of their own with the test network of its hubs up
// (tests/support/test_net.sh), and threads that make their sockets in a
// hub's namespace.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zelmor_bench::test_net {

inline const std::string kSupport = ZELMOR_TEST_SUPPORT_DIR;
// The running network's folder.
inline std::string dir;

// Runs `f` on a thread inside the namespace at the path (none: here).
template <typename F>
auto in_ns(const std::string& ns, F f) {
  if (ns.empty()) return f();
  decltype(f()) result{};
  std::thread([&] {
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
    ::close(fd);
    result = f();
  }).join();
  return result;
}

// The namespace a holder of the network keeps ("hub1", "router2", "wire").
inline std::string ns_of(const std::string& holder) {
  std::ifstream file(dir + "/" + holder + ".pid");
  std::string pid;
  file >> pid;
  return "/proc/" + pid + "/ns/net";
}

// The namespace of hub 1, 2, ….
inline std::string hub_ns(int hub) { return ns_of("hub" + std::to_string(hub)); }

// The calling thread in the namespace at the path while it lives, then back
// in its own: for a benchmark whose loop must run where one side is.
class Entered {
 public:
  explicit Entered(const std::string& ns) : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
    if (own_ < 0 || fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) std::abort();
    ::close(fd);
  }
  ~Entered() {
    if (::setns(own_, CLONE_NEWNET) != 0) std::abort();
    ::close(own_);
  }
  Entered(const Entered&) = delete;
  Entered& operator=(const Entered&) = delete;

 private:
  int own_;
};

// Runs one of test_net.sh's commands on the running network.
inline bool net(const std::string& args) {
  return std::system(("sh " + kSupport + "/test_net.sh " + args).c_str()) == 0;
}

inline bool loopback_only() {
  std::ifstream table("/proc/self/net/dev");
  std::string line;
  int lines = 0;
  while (std::getline(table, line)) {
    if (++lines <= 2) continue;
    const auto name = line.substr(0, line.find(':'));
    const auto start = name.find_first_not_of(' ');
    if (start != std::string::npos && name.substr(start) != "lo") return false;
  }
  return true;
}

// True once inside a private network namespace; otherwise runs `argv`
// again in one (tests/support/in_netns.sh) and gives false only when that
// could not be done (the caller exits 1).
inline bool in_private_net(const char* program, int argc, char** argv) {
  if (std::getenv("ZELMOR_BENCH_NETNS") != nullptr && loopback_only()) return true;
  if (std::getenv("ZELMOR_BENCH_NETNS") != nullptr) {
    std::fprintf(stderr, "%s: still not in a private network namespace; giving up\n", program);
    return false;
  }
  setenv("ZELMOR_BENCH_NETNS", "1", 1);
  const std::string script = kSupport + "/in_netns.sh";
  std::vector<char*> args{const_cast<char*>("sh"), const_cast<char*>(script.c_str())};
  for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv("/bin/sh", args.data());
  std::fprintf(stderr, "%s: starting the private network namespace failed\n", program);
  return false;
}

// The benchmark program's main: starts itself again inside a private
// network namespace, brings the test network of `hubs` hubs up (`kind`:
// "up", hubs on one bridge, or "nat", each behind a home router), runs the
// benchmarks, calls `done` (what they started in the network ends there)
// and takes the network down.
inline int main(const char* program, int argc, char** argv, int hubs = 2, void (*done)() = nullptr,
                const char* kind = "up") {
  if (!in_private_net(program, argc, argv)) return 1;
  char pattern[] = "/tmp/bench-net-XXXXXX";
  dir = ::mkdtemp(pattern);
  if (!net(std::string(kind) + " " + dir + " " + std::to_string(hubs))) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (done) done();
  [[maybe_unused]] const bool downed = net("down " + dir);
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace zelmor_bench::test_net
