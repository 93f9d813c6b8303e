// What the sound server's node properties and metadata say about a device,
// read apart from the connection that brings them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/audio.hpp"

namespace ovanti_platform::audio::props {

// The "name" member of a metadata value such as {"name":"alsa_output.pci…"}.
std::string json_name(const char* value);
// A device's channels: its channel count, else the names in its positions
// ("[ FL FR ]" or "FL,FR"), else two.
std::uint16_t channel_count(const std::string& channels, const std::string& positions);
// How a device is attached, from its node name, factory and bus.
Transport transport_of(const std::string& node_name, const std::string& factory, const std::string& bus);

}  // namespace ovanti_platform::audio::props
