/*
 * Gives a direction its word for messages and finds a device by id with a linear scan, answering a
 * copy that outlives the list.
 */
#include "platform/audio/audio.hpp"

#include <algorithm>

namespace ovanti_platform::audio {

std::string_view text(Direction direction) {
  return direction == Direction::Input ? "input" : "output";
}

std::optional<DeviceInfo> find(const std::vector<DeviceInfo>& devices, std::string_view id) {
  auto it = std::ranges::find_if(devices, [&](const DeviceInfo& d) { return d.id == id; });
  if (it == devices.end()) return std::nullopt;
  return *it;
}

}  // namespace ovanti_platform::audio
