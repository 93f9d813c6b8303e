// A replay as `replay_start` started it, and where it stands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// Where a replay is between `replay_start` and playing; `preparing` first.
enum class ReplayState : std::uint8_t { preparing, playing, failed };
OVANTI_DESCRIBED(ReplayState)

// How a replay treats the Link session; `lead` when a start names none.
enum class ReplayLink : std::uint8_t { lead, off };
OVANTI_DESCRIBED(ReplayLink)

// The answer of `replay_start` and `replay_stop`.
struct ReplaySource {
  ReplayState state = ReplayState::preparing;
  std::string source;
  std::string take;
  std::vector<std::string> channels;
  std::size_t bars = 0;
  bool leads_link = false;
  std::optional<std::string> beside;
  bool operator==(const ReplaySource&) const = default;
};
OVANTI_DESCRIBED(ReplaySource)

}  // namespace zelmor_api::state
