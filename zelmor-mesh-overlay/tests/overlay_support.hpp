// What the overlay's socket tests share: waiting for an incoming link, the
// threads of one name, a tailnet status listing machines, and the test
// network of two or more hub namespaces.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/thread_names.hpp"
#include "zelmor-mesh-overlay/endpoint.hpp"

namespace zelmor_mesh_overlay::testing {

// The next incoming link, waited for up to five seconds.
inline std::unique_ptr<Link> accepted(OverlayEndpoint& endpoint) {
  for (int i = 0; i < 500; ++i) {
    if (auto link = endpoint.accept()) return link;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

using zelmor_testing::threads_named;

// A running tailnet whose machines m0, m1, … are online at these IPs.
inline std::string status_of(const std::vector<std::string>& ips) {
  std::string peers;
  for (std::size_t i = 0; i < ips.size(); ++i)
    peers += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\": {\"HostName\": \"m" +
             std::to_string(i) + "\", \"Online\": true, \"TailscaleIPs\": [\"" + ips[i] + "\"]}";
  return R"({"BackendState": "Running", "Self": {"TailscaleIPs": ["127.0.0.1"]}, "Peer": {)" + peers + "}}";
}

inline const std::string kScript = ZELMOR_TEST_SUPPORT_DIR "/test_net.sh";

class TestNet {
 public:
  explicit TestNet(int hubs) {
    char pattern[] = "/tmp/overlay-net-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    shell("up " + dir_ + " " + std::to_string(hubs));
  }
  ~TestNet() {
    shell("down " + dir_);
    std::filesystem::remove_all(dir_);
  }
  void shell(const std::string& args) const {
    const std::string command = "sh " + kScript + " " + args;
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
    const net::Fd ns(::open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
    if (::setns(ns.get(), CLONE_NEWNET) != 0) std::abort();
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

inline net::IpAddr hub_ip(int hub) {
  return net::IpAddr::v4(10, 77, 0, static_cast<std::uint8_t>(hub));
}

}  // namespace zelmor_mesh_overlay::testing
