#include "ovanti-time/host_time.hpp"

#include <time.h>

#include <limits>

namespace ovanti_time {

namespace source::native {

Timebase native() {
  // The monotonic clock already counts nanoseconds; kept as a cell so that the
  // scaling in `HostTime::now` reads one cached pair like on any platform.
  static const Timebase cell = Timebase::of(1, 1);
  return cell;
}

std::uint64_t ticks() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace source::native

HostTime HostTime::now() {
  return {source::native::native().to_nanos(source::native::ticks())};
}

namespace bridge {

const Pair& pair() {
  // Instant first, host time right after: the small fixed gap between the two
  // readings is the one error every conversion of the process shares.
  static const Pair cell = [] {
    const Instant i = std::chrono::steady_clock::now();
    const HostTime h = HostTime::now();
    return Pair{i, h};
  }();
  return cell;
}

HostTime from_instant(const Pair& anchor, Instant instant) {
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  if (instant >= anchor.instant) {
    // The difference of two int64 counts fits an unsigned 64-bit value.
    const auto d = static_cast<std::uint64_t>(instant.time_since_epoch().count()) -
                   static_cast<std::uint64_t>(anchor.instant.time_since_epoch().count());
    return {d > top - anchor.host.nanos ? top : anchor.host.nanos + d};
  }
  const auto d = static_cast<std::uint64_t>(anchor.instant.time_since_epoch().count()) -
                 static_cast<std::uint64_t>(instant.time_since_epoch().count());
  return {d > anchor.host.nanos ? 0 : anchor.host.nanos - d};
}

Instant to_instant(const Pair& anchor, HostTime host) {
  const std::int64_t base = anchor.instant.time_since_epoch().count();
  std::int64_t r;
  if (host.nanos >= anchor.host.nanos) {
    const std::uint64_t d = host.nanos - anchor.host.nanos;
    if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_add_overflow(base, static_cast<std::int64_t>(d), &r)) {
      return anchor.instant;
    }
  } else {
    const std::uint64_t d = anchor.host.nanos - host.nanos;
    if (d > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        __builtin_sub_overflow(base, static_cast<std::int64_t>(d), &r)) {
      return anchor.instant;
    }
  }
  return Instant(Instant::duration(r));
}

}  // namespace bridge

HostTime HostTime::from_instant(Instant instant) {
  return bridge::from_instant(bridge::pair(), instant);
}

Instant HostTime::instant() const {
  return bridge::to_instant(bridge::pair(), *this);
}

HostTime epoch() {
  static const HostTime cell = RealClock{}.now();
  return cell;
}

std::uint64_t micros_since(HostTime epoch, HostTime t) {
  if (t.nanos <= epoch.nanos) return 0;
  const std::uint64_t d = t.nanos - epoch.nanos;
  return d / 1'000'000'000u * 1'000'000u + d % 1'000'000'000u / 1000u;
}

}  // namespace ovanti_time
