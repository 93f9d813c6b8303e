/*
 * Checks how a tailnet status in JSON is turned into this machine's own address and a sorted list
 * of online peers, and how the tool that prints such a status is run. The parsing tests feed
 * literal texts straight to the two readers. The last test writes small shell scripts to the
 * temporary directory and has `run_status` execute them as if they were the real tool.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "zelmor-mesh-overlay/tailnet.hpp"

namespace {

using namespace zelmor_mesh_overlay::tailnet;

// Only n1, n2, n3 and n8 yield a peer. The others fall out one rule each: n4 is offline, n5 does
// not say, n6 has no address that parses, and n7's name is not a string. In n3 the number and the
// bad text are skipped to reach 100.64.0.5.
const char* kStatus = R"({
  "BackendState": "Running",
  "Self": {"HostName": "here", "TailscaleIPs": ["fd7a:115c:a1e0::1", "100.64.0.1"]},
  "Peer": {
    "n1": {"HostName": "zeta", "Online": true, "TailscaleIPs": ["100.64.0.9"]},
    "n2": {"HostName": "alpha", "Online": true, "TailscaleIPs": ["fd7a:115c:a1e0::5"]},
    "n3": {"HostName": "alpha", "Online": true, "TailscaleIPs": [7, "nonsense", "100.64.0.5"]},
    "n4": {"HostName": "off", "Online": false, "TailscaleIPs": ["100.64.0.10"]},
    "n5": {"HostName": "unsure", "TailscaleIPs": ["100.64.0.11"]},
    "n6": {"HostName": "none", "Online": true, "TailscaleIPs": ["x"]},
    "n7": {"HostName": 5, "Online": true, "TailscaleIPs": ["100.64.0.12"]},
    "n8": {"HostName": "alpha", "Online": true, "TailscaleIPs": ["fd7a:115c:a1e0::2", "fd7a:115c:a1e0::3"]}
  }
})";

TEST(Tailnet, SelfAndOnlinePeersInOrder) {
  EXPECT_EQ(tailnet_self(kStatus), IpAddr::parse("100.64.0.1"));
  const auto peers = tailnet_peers(kStatus);
  // Ordered by name, then by address with IPv4 ahead of IPv6. Each peer gives one row, so n8
  // appears with ::2 alone.
  const std::vector<TailnetPeer> expected = {
      {"alpha", *IpAddr::parse("100.64.0.5")},
      {"alpha", *IpAddr::parse("fd7a:115c:a1e0::2")},
      {"alpha", *IpAddr::parse("fd7a:115c:a1e0::5")},
      {"zeta", *IpAddr::parse("100.64.0.9")},
  };
  EXPECT_EQ(peers, expected);
}

TEST(Tailnet, StatusesThatGiveNothing) {
  for (const char* text :
       {"", "{", "[]", R"({"BackendState": "Stopped", "Self": {"TailscaleIPs": ["100.64.0.1"]}})",
        R"({"BackendState": "running", "Self": {"TailscaleIPs": ["100.64.0.1"]}})",
        R"({"Self": {"TailscaleIPs": ["100.64.0.1"]}})",
        R"({"BackendState": "Running", "Self": {"TailscaleIPs": "100.64.0.1"}, "Peer": []})",
        R"({"BackendState": "Running"})"}) {
    EXPECT_FALSE(tailnet_self(text)) << text;
    EXPECT_TRUE(tailnet_peers(text).empty()) << text;
  }
}

// A fake tool: prints what it is given, fails, or hangs.
std::string fake_tool(const std::string& body) {
  const auto dir = std::filesystem::temp_directory_path() / ("overlay-tailnet-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The hash of the body names the file, so different scripts do not overwrite each other within
  // one run.
  const auto path = dir / ("tool" + std::to_string(std::hash<std::string>()(body)));
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(Tailnet, TheToolsOutputOnSuccessAndNothingOnFailureOrHang) {
  // The script prints only if its arguments are exactly `status --json`. The byte 0xFF is not
  // valid UTF-8 and comes back as U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(run_status(fake_tool("[ \"$1 $2\" = 'status --json' ] && printf '{\"a\":\\377}'")),
            "{\"a\":\xEF\xBF\xBD}");
  EXPECT_FALSE(run_status(fake_tool("echo '{}'; exit 1")));
  EXPECT_FALSE(run_status("/nonexistent/tailscale"));
  const auto start = std::chrono::steady_clock::now();
  // `exec` makes the sleep the very process that was started, not a child of the shell. The line
  // already printed must not count as an answer, and ending within 10 of the 30 seconds shows the
  // wait is bounded.
  EXPECT_FALSE(run_status(fake_tool("echo '{}'; exec sleep 30")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
