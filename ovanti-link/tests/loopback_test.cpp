/*
 * Checks which local address a reply advertises, when the interface list is due for another look,
 * and how that list is built. The address choice runs on hand-made lists, so it does not depend on
 * the machine. The real host's list is tested only for general properties such as its order.
 */
#include "ovanti-link/net.hpp"
#include "ovanti-link/rescan.hpp"

#include <gtest/gtest.h>

namespace ovanti_link::net {
namespace {

Interface iface(Ip4 a, Ip4 m) { return {a, m}; }

TEST(Net, ReplyAdvertisesTheAddressTheDestinationReaches) {
  const std::vector<Interface> joined{iface({10, 0, 0, 5}, {255, 0, 0, 0}), iface({127, 0, 0, 1}, {255, 0, 0, 0}),
                                      iface({192, 168, 1, 5}, {255, 255, 255, 0})};
  EXPECT_EQ(reply_address(joined, IpAddr::v4({192, 168, 1, 20})), (Ip4{192, 168, 1, 5}));
  EXPECT_EQ(reply_address(joined, IpAddr::v4({10, 9, 9, 9})), (Ip4{10, 0, 0, 5}));
  EXPECT_EQ(reply_address(joined, IpAddr::v4({127, 0, 0, 1})), (Ip4{127, 0, 0, 1}));
  EXPECT_EQ(reply_address(joined, IpAddr::v4({127, 0, 0, 9})), (Ip4{127, 0, 0, 1}));
  EXPECT_EQ(reply_address(joined, IpAddr::v4({172, 16, 0, 1})), (Ip4{10, 0, 0, 5}));
  EXPECT_EQ(reply_address({iface({127, 0, 0, 1}, {255, 0, 0, 0})}, IpAddr::v4({172, 16, 0, 1})), (Ip4{127, 0, 0, 1}));
  EXPECT_EQ(reply_address({}, IpAddr::v4({172, 16, 0, 1})), std::nullopt);
  IpAddr six;
  six.v6 = true;
  EXPECT_EQ(reply_address(joined, six), std::nullopt);
}

TEST(Net, InterfacesAreLookedAtAgainAfterMoreThanFourWholeSeconds) {
  using std::chrono::milliseconds;
  EXPECT_FALSE(rescan_due(milliseconds(4000)));
  // The age is cut to whole seconds first: 4020 ms and 4999 ms both count as 4, which is not more
  // than 4.
  EXPECT_FALSE(rescan_due(milliseconds(4020)));
  EXPECT_FALSE(rescan_due(milliseconds(4999)));
  EXPECT_TRUE(rescan_due(milliseconds(5000)));
  EXPECT_TRUE(rescan_due(milliseconds(60000)));
}

TEST(Net, ConfiguredInterfaceIsTheOnlyOne) {
  NetConfig c;
  c.interface = {10, 1, 2, 3};
  EXPECT_EQ(interfaces(c), (std::vector<Interface>{iface({10, 1, 2, 3}, {255, 255, 255, 255})}));
  // The host's own list holds loopback and is sorted without repeats.
  const auto host = interfaces(NetConfig{});
  ASSERT_FALSE(host.empty());
  EXPECT_TRUE(std::is_sorted(host.begin(), host.end()));
  EXPECT_TRUE(is_local_address(IpAddr::v4({127, 0, 0, 1})));
  EXPECT_FALSE(is_local_address(IpAddr::v4({192, 0, 2, 77})));
}

}  // namespace
}  // namespace ovanti_link::net
