#include "ovanti-base/utc.hpp"

#include <gtest/gtest.h>

namespace ovanti_base::utc {
namespace {

TEST(Utc, Forms) {
  using namespace std::chrono;
  // 2026-12-16 20:49:15.750 UTC
  const auto at = sys_days{2026y / December / 16} + 20h + 49min + 15s + 750ms;
  EXPECT_EQ(rfc3339(at), "2026-12-16T20:49:15Z");
  EXPECT_EQ(plain(at), "2026-12-16 20:49:15");
  EXPECT_EQ(minute_stamp(at), "2026-12-16-2049");
}

}  // namespace
}  // namespace ovanti_base::utc
