// How a publisher answers the loss its receivers report: one `Ladder` per
// reporting peer steps the Opus rate down under loss, at most every 2 s and
// at most three steps, and back up one step for every 10 s without loss.
//
// `Ladder`, one per reporting peer, stepping the Opus rate a channel 64, 48,
// 32, 24 kb/s down under more than 2 % loss (at most every 2 s) and up after
// 10 clean seconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "zelmor-mesh/session_wire.hpp"

namespace zelmor_mesh::feedback {

// Bits per second a channel, by step.
inline constexpr std::array<std::uint32_t, 4> kStepRates = {64'000, 48'000, 32'000, 24'000};

struct Ladder {
  std::optional<std::uint64_t> last_step_down;
  std::optional<std::uint64_t> clean_since;
  std::uint64_t step = 0;

  bool operator==(const Ladder&) const = default;

  // Takes one report a peer sent about this hub's stream at host time
  // `now`; true when the step changed. Counts are taken as sent: a report
  // claiming more lost than expected only lowers this peer's own step.
  bool report(const session::Report& report, std::uint64_t now);
  std::uint32_t rate() const { return kStepRates[step]; }
};

}  // namespace zelmor_mesh::feedback
