// What the overlay's socket tests share: waiting for an incoming link, the
// threads of one name, and a tailnet status listing machines.
#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

// How many threads of this process carry the kernel name.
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

// A running tailnet whose machines m0, m1, … are online at these IPs.
inline std::string status_of(const std::vector<std::string>& ips) {
  std::string peers;
  for (std::size_t i = 0; i < ips.size(); ++i)
    peers += (i ? "," : "") + std::string("\"n") + std::to_string(i) + "\": {\"HostName\": \"m" +
             std::to_string(i) + "\", \"Online\": true, \"TailscaleIPs\": [\"" + ips[i] + "\"]}";
  return R"({"BackendState": "Running", "Self": {"TailscaleIPs": ["127.0.0.1"]}, "Peer": {)" + peers + "}}";
}

}  // namespace zelmor_mesh_overlay::testing
