// How channel ids are made of a hub's name and a channel's, how the hubs of
// replays are named and recognised, and the words for a device that is not
// plugged in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelmor_api::state {

// The hub this machine's own channels belong to.
inline constexpr std::string_view LOCAL_HUB = "local";

// Between the hub's name and the channel's in a channel id (`local·mic`):
// U+00B7, which no hub or channel name may hold.
inline constexpr std::string_view ID_DOT = "\u00B7";

// A channel's id: the hub's name, the dot and the channel's name.
std::string channel_id(std::string_view hub, std::string_view name);

// Whether `text` holds the dot: an id, not a bare channel name.
inline bool is_id(std::string_view text) { return text.find(ID_DOT) != std::string_view::npos; }

struct IdParts {
  std::string_view hub;
  std::string_view channel;
};
// The hub and the channel of an id, split at its first dot; none for a text
// without one.
std::optional<IdParts> split_id(std::string_view id);

// A channel reference completed to a full id: one without the dot names a
// channel of this machine.
std::string full_id(std::string_view reference);

// The channel's name of an id of this machine, else the id as it is.
std::string_view local_name(std::string_view id);

// The channel's name of an id, whatever its hub; a text without the dot is
// a channel's name already.
std::string_view channel_part(std::string_view id);

// The hub the n-th replay plays as: "replay" for 0 and 1, else "replay-<n>".
std::string replay_hub(std::uint32_t n);

// "replay", or "replay-" and one or more ASCII digits (leading zeros too).
bool is_replay_hub(std::string_view name);

// "<device> isn't plugged in".
std::string unplugged_words(std::string_view device);

}  // namespace zelmor_api::state
