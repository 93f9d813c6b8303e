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

namespace ovanti_base::utc {
TEST(Utc, CivilWithChosenSeparators) {
  EXPECT_EQ(civil(0, 'T', '-'), "1970-01-01T00-00-00");
  // 2026-03-07 21:04:55 UTC.
  EXPECT_EQ(civil(1772917495, 'T', '-'), "2026-03-07T21-04-55");
  EXPECT_EQ(civil(1772917495 + 3600, ' ', ':'), "2026-03-07 22:04:55");
  // A leap day and the last second of a century year.
  EXPECT_EQ(civil(951782400, ' ', ':'), "2000-02-29 00:00:00");
  EXPECT_EQ(civil(4102444799, ' ', ':'), "2099-12-31 23:59:59");
}
}  // namespace ovanti_base::utc
