// The destinations' part on its own: the loop guard asks its stand-in, else
// this machine.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_dests.hpp"

namespace zelmor::plane {
namespace {

TEST(DestsPart, TheLoopGuardAsksTheStandInElseThisMachine) {
  parts::Dests part;
  // This machine as the system names it (no stand-in yet).
  EXPECT_TRUE(part.names_this_machine("localhost"));
  EXPECT_TRUE(part.names_this_machine("127.0.0.1"));
  EXPECT_FALSE(part.names_this_machine("192.0.2.7"));
  std::vector<std::string> asked;
  part.set_names_this_machine([&](std::string_view host) {
    asked.emplace_back(host);
    return host == "192.0.2.7";
  });
  EXPECT_TRUE(part.names_this_machine("192.0.2.7"));
  EXPECT_FALSE(part.names_this_machine("localhost"));
  EXPECT_EQ(asked, (std::vector<std::string>{"192.0.2.7", "localhost"}));
}

}  // namespace
}  // namespace zelmor::plane
