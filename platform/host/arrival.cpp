/*
 * Asks the kernel to stamp received datagrams, and moves each stamp from the wall clock to the
 * monotonic clock by its age.
 */
#include "platform/host/arrival.hpp"

#include <cstring>

namespace ovanti_platform::host {

namespace {

constexpr std::int64_t nanos_per_second = 1'000'000'000;

std::int64_t nanos_of(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * nanos_per_second + t.tv_nsec; }

}  // namespace

bool stamp_arrivals(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

std::optional<std::uint64_t> arrival_ns(msghdr& message) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
    timespec stamp{};
    // Copied out because control data need not be aligned for a timespec.
    std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
    timespec wall{};
    timespec host{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &host);
    const std::int64_t ago = nanos_of(wall) - nanos_of(stamp);
    const std::int64_t now = nanos_of(host);
    // A stamp 2 ms old with the monotonic clock at 5 s gives 4.998 s. The last test keeps the
    // result from going below zero before the unsigned cast.
    if (ago < 0 || ago >= nanos_per_second || ago > now) return std::nullopt;
    return static_cast<std::uint64_t>(now - ago);
  }
  return std::nullopt;
}

}  // namespace ovanti_platform::host
