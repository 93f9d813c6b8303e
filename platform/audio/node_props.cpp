/*
 * Turns the strings a sound server attaches to a node into a default device's name, a channel
 * count and a kind of attachment. The functions keep no state and answer a fallback where a string
 * is missing or unknown, so callers need no error path.
 */
#include "platform/audio/node_props.hpp"

#include <algorithm>

#include "platform/pipewire/connection.hpp"

namespace ovanti_platform::audio::props {

using pipewire::number;

// The "name" member of a metadata value such as {"name":"alsa_output.pci…"}.
std::string json_name(const char* value) {
  if (!value) return {};
  const std::string_view v(value);
  const auto key = v.find("\"name\"");
  if (key == std::string_view::npos) return {};
  const auto open = v.find('"', v.find(':', key));
  if (open == std::string_view::npos) return {};
  std::string out;
  for (std::size_t i = open + 1; i < v.size() && v[i] != '"'; ++i) {
    // The backslash is dropped and the character after it kept, so an escaped quote does not end
    // the name.
    if (v[i] == '\\' && i + 1 < v.size()) ++i;
    out += v[i];
  }
  return out;
}

std::uint16_t channel_count(const std::string& channels, const std::string& positions) {
  if (const std::uint32_t n = number(channels, 0); n > 0) return static_cast<std::uint16_t>(std::min(n, 64u));
  // "[ FL FR ]" or "FL,FR": count the names.
  std::uint16_t n = 0;
  bool in_name = false;
  for (char c : positions) {
    const bool sep = c == ',' || c == ' ' || c == '[' || c == ']';
    // A name counts where it starts: "[ FL FR ]" adds one at each F, which gives 2.
    if (!sep && !in_name) ++n;
    in_name = !sep;
  }
  if (n > 0) return n;
  return 2;
}

Transport transport_of(const std::string& node_name, const std::string& factory, const std::string& bus) {
  if (factory == "support.null-audio-sink" || node_name.starts_with("null")) return Transport::Virtual;
  if (bus == "bluetooth" || node_name.starts_with("bluez")) return Transport::Bluetooth;
  // Tested before the "alsa_" prefix below, which a name such as alsa_output.usb-… also has and
  // which would make it BuiltIn.
  if (bus == "usb" || node_name.find("usb-") != std::string::npos) return Transport::Usb;
  if (node_name.find("hdmi") != std::string::npos) return Transport::Hdmi;
  if (bus == "pci" || node_name.starts_with("alsa_")) return Transport::BuiltIn;
  if (node_name.find("tunnel") != std::string::npos || node_name.find("rtp") != std::string::npos) {
    return Transport::Network;
  }
  return Transport::Unknown;
}

}  // namespace ovanti_platform::audio::props
