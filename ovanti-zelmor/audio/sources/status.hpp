// Each input channel's status in words, as the hub's present state shows it:
// the note its capture left on the health board (failing, retried, silent),
// else the live status of its kind (network, NDI and clip inputs). The
// control plane calls this when it builds the state; it reads, never writes.
#pragma once

#include <optional>
#include <string>

#include "ovanti-zelmor/osc/shared_io/health.hpp"
#include "ovanti-zelmor/setup/inputs/channel.hpp"

namespace zelmor::sources {

struct InputStatus {
  std::string text;
  bool paused = false;  // its retries have paused
  bool operator==(const InputStatus&) const = default;
};

// None for a channel that opens nothing (no capture key) or whose input has
// nothing to say.
std::optional<InputStatus> input_status(const shared_io::Health& health,
                                        const inputs::InputChannel& channel);

}  // namespace zelmor::sources
