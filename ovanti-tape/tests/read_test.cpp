/*
 * Checks how a reader's delay settings and the upstream delay combine into a wait, and how that
 * wait turns a stamp into a due time. Sums that pass the 64-bit nanosecond range must stick at the
 * top, because a wrapped one would make a far-off event due at once.
 */
#include "ovanti-tape/read.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace ovanti_tape {
namespace {

Duration ms(std::uint64_t v) {
  return Duration::from_millis(v);
}

TEST(Read, WaitTable) {
  struct Case {
    Read spec;
    Duration upstream;
    Duration wait;
  };
  // Row one is 50 - 20 + 5 = 35 ms; row four has the same sum, capped at 10 ms by its third field.
  const Case cases[] = {
      {{ms(50), ms(5), Duration::max(), true}, ms(20), ms(35)},
      // the subtraction floors at 0 before the extra is added
      {{ms(50), ms(5), Duration::max(), true}, ms(80), ms(5)},
      {{ms(50), ms(5), Duration::max(), false}, ms(80), ms(55)},
      {{ms(50), ms(5), ms(10), true}, ms(20), ms(10)},
      {{Duration::max(), ms(5), Duration::max(), false}, ms(0), Duration::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.spec.wait(c.upstream), c.wait) << c.spec.delay.as_nanos() << " " << c.upstream.as_nanos();
  }
}

TEST(Read, DueSaturatesAtTheLargestHostTime) {
  const Read r{ms(50), {}, Duration::max(), false};
  EXPECT_EQ(r.due(1'000, {}), 50'001'000u);
  constexpr auto top = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(r.due(top - 10, {}), top);
  const Read forever{Duration::max(), {}, Duration::max(), false};
  EXPECT_EQ(forever.due(1, {}), top);
}

TEST(Upstream, StoresNanosecondsSaturating) {
  Upstream u;
  EXPECT_EQ(u.get(), Duration::zero());
  u.set(ms(20));
  EXPECT_EQ(u.get(), ms(20));
  u.set(Duration::from_secs(600ull * 365 * 86400));  // longer than 584 years
  EXPECT_EQ(u.nanos(), std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace ovanti_tape
