// A channel as ring frames name it.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::frames {

// A small number the hub assigns to a channel: frames carry it rather than
// the `hub·channel` name, so the audio thread never allocates.
struct ChannelKey {
  std::uint32_t value = 0;
  auto operator<=>(const ChannelKey&) const = default;
};
OVANTI_DESCRIBED(ChannelKey)

// "ChannelKey(7)", as logs show it.
inline std::string debug(ChannelKey key) {
  return "ChannelKey(" + std::to_string(key.value) + ")";
}

}  // namespace zelmor_api::frames
