// Questions the present view asks of this machine's input table: which
// captures name a device that is not there, which record a device's input
// (and so need the Microphone permission), and which the statuses report as
// unplugged. Only the checked channels count: enabled, of kind osc, audio or
// video, not an app's own channel, and with a capture key.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ovanti-zelmor/setup/inputs/channel.hpp"

namespace zelmor::inputs::checks {

// An audio device as the device list shows it.
struct ListedDevice {
  std::string name;
  std::uint32_t input_channels = 0;
  bool operator==(const ListedDevice&) const = default;
};

// The channels the capture-key questions look at, in table order.
std::vector<const InputChannel*> checked(const std::vector<InputChannel>& channels);

// (channel, device) for each device capture whose device (without its pick)
// is not listed, byte for byte; blank device names are skipped.
std::vector<std::pair<std::string, std::string>> absent_devices(const std::vector<InputChannel>& channels,
                                                                const std::vector<ListedDevice>& devices);

// The channels that record a listed device's input (it has input channels)
// and carry no status yet.
std::vector<std::string> recording(const std::vector<InputChannel>& channels, const std::vector<ListedDevice>& devices,
                                   const std::function<bool(std::string_view)>& has_status);

// What the monitor outputs check for feedback loops: (channel id, capture
// key) of each checked channel, in table order, the id that of this hub
// ("local").
std::vector<std::pair<std::string, std::string>> monitor_captures(const std::vector<InputChannel>& channels);

// The channels whose capture can clip before the gain (the mix watches them
// for clipping): those the clip rule does not cover.
std::vector<std::string> clips_before_gain(const std::vector<InputChannel>& channels);

// The channels whose first status (by name) begins with the unplugged words
// of their device.
std::vector<std::string> unplugged(const std::vector<InputChannel>& channels,
                                   const std::vector<std::pair<std::string, std::string>>& statuses,
                                   const std::function<std::string(std::string_view)>& unplugged_words);

// The own channels that app following named for the app tap `removed`, by
// (tap channel, app) as `names` keeps them: in app order.
std::vector<std::string> own_channels_of(std::string_view removed,
                                         const std::map<std::pair<std::string, std::string>, std::string>& names);

}  // namespace zelmor::inputs::checks
