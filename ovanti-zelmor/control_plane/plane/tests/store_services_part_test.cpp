// The services part on its own: the addresses seen as OSCQuery and the
// filter preview read them, and what it answers with no service handed
// over (a hub without MCP, OSCQuery or a window).
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_services.hpp"

namespace zelmor::plane::parts {
namespace {

using zelmor_api::frames::SeenAddr;

TEST(ServicesPart, SeenAddressesAreListedInOrderAndGoWhenEvicted) {
  Services services;
  const Instant now = Clock::now();
  services.observe_seen({SeenAddr{"/ext/pad/b"}, SeenAddr{"/ext/pad/a"}, SeenAddr{"/ext/pad/b"}}, now);
  auto listed = services.seen_addrs();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].addr, "/ext/pad/a");
  EXPECT_EQ(listed[1].addr, "/ext/pad/b");

  auto preview = services.filter_preview({"/ext/"});
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(preview->seen, 9u);  // the hub's seven own and the two seen
  EXPECT_EQ(preview->matched, 2u);

  services.forget_seen({"/ext/pad/a", "/ext/never"});
  listed = services.seen_addrs();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].addr, "/ext/pad/b");
  EXPECT_EQ(services.filter_preview({"/ext/"})->matched, 1u);
}

TEST(ServicesPart, WithNothingHandedOverNothingRunsAndTheWindowIsNotAsked) {
  Services services;
  EXPECT_FALSE(services.mcp_status().on);
  EXPECT_FALSE(services.mcp_retried(Clock::now()));
  services.apply_mcp(true, 9097, Clock::now());
  services.apply_oscquery(true);
  zelmor_api::state::OscQueryState shown{true, std::nullopt, std::nullopt};
  services.show_oscquery(shown);
  EXPECT_FALSE(shown.endpoint);
  EXPECT_FALSE(shown.error);
  EXPECT_FALSE(services.permissions());
}

}  // namespace
}  // namespace zelmor::plane::parts
