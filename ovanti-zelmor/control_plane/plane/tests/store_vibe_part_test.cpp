// The vibe part on its own: a failed write of the running vibe's file is due
// again after the back-off, which starts afresh once a write goes through.
#include <gtest/gtest.h>

#include "ovanti-zelmor/control_plane/plane/store_vibe.hpp"

namespace zelmor::plane::store_vibe_part_test {
namespace {

TEST(VibePart, AFailedWriteIsDueAgainAfterAGrowingBackOffThatAWriteResets) {
  parts::Vibe vibe;
  EXPECT_EQ(vibe.clean_at(), 0u) << "a fresh store's file holds what runs";
  EXPECT_FALSE(vibe.due());
  const Instant now = Clock::now();
  vibe.write_failed(now, "vibe default not saved: disk full");
  ASSERT_TRUE(vibe.due());
  EXPECT_EQ(vibe.failure(), "vibe default not saved: disk full");
  const auto first = *vibe.due() - now;
  EXPECT_GT(first, std::chrono::nanoseconds(0));
  vibe.write_failed(now, "vibe default not saved: disk full");
  EXPECT_GT(*vibe.due() - now, first) << "a second failure in a row waits longer";
  vibe.write_recovered();
  EXPECT_FALSE(vibe.failure());
  vibe.write_failed(now, "vibe default not saved: disk full");
  EXPECT_EQ(*vibe.due() - now, first) << "after a good write the back-off starts again";
}

}  // namespace
}  // namespace zelmor::plane::store_vibe_part_test
