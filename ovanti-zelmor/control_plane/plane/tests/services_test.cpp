// The hosted services' switches and the addresses seen: OSCQuery turned on
// by the first use of OSC unless the user switched it off, and the filter
// preview over the hub's own addresses and those seen.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/tests/setup_hub.hpp"
#include "ovanti-zelmor/control_plane/plane/tests/setup_ops.hpp"

namespace zelmor::plane::services_test {
namespace {

using namespace setup_hub;
using namespace setup_ops;

TEST(Settings, OscQueryTheUserSwitchedOffStaysOffWhenOscComesIntoUse) {
  Home home;
  {
    auto store = home.store();
    ok(store->add_input(input("phone", st::InputKind::osc)));
    EXPECT_TRUE(store->state().oscquery.enabled);
    // On by itself only: never written to the file.
    store->flush_all(Clock::now() + std::chrono::seconds(1));
    EXPECT_EQ(read(home.config_path()).find("[oscquery]"), std::string::npos);
  }
  write(home.config_path(), "[osc]\nlisten_port = 9000\n\n[oscquery]\nenabled = false\n");
  auto store = home.store();
  ok(store->add_destination(dest("td", osc_at("10.0.0.5", 7000))));
  EXPECT_FALSE(store->state().oscquery.enabled);
}

TEST(FilterPreview, TheHubsOwnAddressesAndThoseSeenAreKnown) {
  auto store = store_for(hub_config());
  auto own = store->filter_preview({"/zelmor/local/clock/"});
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->seen, 7u);
  EXPECT_EQ(own->matched, 4u);
  store->observe_seen(
      {zelmor_api::frames::SeenAddr{"/ext/phone/x"}, zelmor_api::frames::SeenAddr{"/ext/phone/x"}});
  auto seen = store->filter_preview({"/ext/"});
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(seen->seen, 8u);
  EXPECT_EQ(seen->sends, (std::vector<std::string>{"/ext/phone/x"}));
}

}  // namespace
}  // namespace zelmor::plane::services_test
