// The mesh's test network (test_net.sh) from a test: hub namespaces made
// when it is made and taken down when it goes, and threads moved into a
// hub's namespace, where every socket they make lives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace zelmor_testing {

inline const std::string kTestNetScript = ZELMOR_TEST_SUPPORT_DIR "/test_net.sh";

class TestNet {
 public:
  explicit TestNet(int hubs) {
    char pattern[] = "/tmp/mesh-net-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    shell("up " + dir_ + " " + std::to_string(hubs));
  }
  ~TestNet() {
    shell("down " + dir_);
    std::filesystem::remove_all(dir_);
  }
  void shell(const std::string& args) const {
    const std::string command = "sh " + kTestNetScript + " " + args;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Runs `f` on a thread inside hub `hub`'s namespace: every socket it
  // makes, and every thread it starts, lives there.
  template <typename F>
  auto in_hub(int hub, F f) const {
    decltype(f()) result{};
    std::thread([&] {
      enter(hub);
      result = f();
    }).join();
    return result;
  }
  // Moves the calling thread into hub `hub`'s namespace.
  void enter(int hub) const {
    std::ifstream pid_file(dir_ + "/hub" + std::to_string(hub) + ".pid");
    std::string pid;
    pid_file >> pid;
    const int ns = ::open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0;
    if (ns >= 0) ::close(ns);
    if (!entered) std::abort();
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace zelmor_testing
