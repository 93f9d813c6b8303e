#include "ovanti-tape/read.hpp"

#include <algorithm>

#include "ovanti-base/saturate.hpp"

namespace ovanti_tape {

Duration Read::wait(Duration upstream) const {
  const Duration d = minus_upstream ? delay.saturating_sub(upstream) : delay;
  return std::min(d.saturating_add(extra), cap);
}

std::uint64_t Read::due(std::uint64_t stamp, Duration upstream) const {
  return ovanti_base::saturating_add(stamp, wait(upstream).as_nanos());
}

}  // namespace ovanti_tape
