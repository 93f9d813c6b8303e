// One row of the table of OSC addresses the hub has seen pass.
#pragma once

#include <cstdint>
#include <string>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::frames {

// Which way an address was seen.
enum class Direction : std::uint8_t { in, out, both };
OVANTI_DESCRIBED(Direction)
// The two flags the table keeps per address, as one word; none set reads
// as `in`, which no row has (a row exists once a message was seen).
inline Direction direction(bool in, bool out) {
  return in && out ? Direction::both : out ? Direction::out : Direction::in;
}

struct SeenAddr {
  std::string addr;
  std::uint64_t last_ts = 0;
  float rate = 0;
  float v = 0;
  float min = 0;
  float max = 0;
  std::uint64_t count = 0;
  Direction dir = Direction::in;
  bool operator==(const SeenAddr&) const = default;
};
OVANTI_DESCRIBED(SeenAddr)

}  // namespace zelmor_api::frames
