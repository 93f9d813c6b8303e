// When a datagram came in, as the kernel saw it: a socket asked to stamp what
// it receives carries the stamp with each datagram, so a reader that was held
// up still knows each one's own arrival rather than the time it was read.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>

namespace ovanti_platform::host {

// Asks the system to stamp each datagram `fd` receives; false when refused
// (the datagrams then come without a stamp).
bool stamp_arrivals(int fd);

// Room a receive's control buffer keeps for the stamp.
inline constexpr std::size_t arrival_control_bytes = CMSG_SPACE(sizeof(timespec));

// The kernel's stamp of a received message on the host's monotonic clock
// (CLOCK_MONOTONIC nanoseconds). The stamp is on the wall clock and is moved
// by how long ago it was; none without a stamp, or when the wall clock was
// stepped so that the stamp lies ahead, or more than a second behind.
std::optional<std::uint64_t> arrival_ns(msghdr& message);

}  // namespace ovanti_platform::host
