// How the hubs of replays are named and recognised, and the words for a
// device that is not plugged in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelmor_api::state {

// The hub this machine's own channels belong to.
inline constexpr std::string_view LOCAL_HUB = "local";

// The hub the n-th replay plays as: "replay" for 0 and 1, else "replay-<n>".
std::string replay_hub(std::uint32_t n);

// "replay", or "replay-" and one or more ASCII digits (leading zeros too).
bool is_replay_hub(std::string_view name);

// "<device> isn't plugged in".
std::string unplugged_words(std::string_view device);

}  // namespace zelmor_api::state
