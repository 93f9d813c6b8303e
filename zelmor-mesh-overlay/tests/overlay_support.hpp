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

#include "tests/support/test_net.hpp"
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

using zelmor_testing::TestNet;

inline net::IpAddr hub_ip(int hub) {
  return net::IpAddr::v4(10, 77, 0, static_cast<std::uint8_t>(hub));
}

}  // namespace zelmor_mesh_overlay::testing
