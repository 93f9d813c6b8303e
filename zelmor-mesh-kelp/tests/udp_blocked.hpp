// Drops every UDP packet of the test's network namespace at one of the
// system's hooks while it lives: at "output" a send is refused, at "input"
// the packet is lost without a word. TCP still passes. The tests that use
// it run in a namespace of their own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zelmor_mesh_kelp::tests {

class UdpBlocked {
 public:
  explicit UdpBlocked(const std::string& hook = "output") {
    EXPECT_EQ(
        std::system(("nft add table inet udp_blocked && nft add chain inet udp_blocked " + hook +
                     " '{ type filter hook " + hook + " priority 0; }' && nft add rule inet udp_blocked " +
                     hook + " meta l4proto udp drop")
                        .c_str()),
        0);
  }
  ~UdpBlocked() { EXPECT_EQ(std::system("nft delete table inet udp_blocked"), 0); }
  UdpBlocked(const UdpBlocked&) = delete;
  UdpBlocked& operator=(const UdpBlocked&) = delete;
};

}  // namespace zelmor_mesh_kelp::tests
