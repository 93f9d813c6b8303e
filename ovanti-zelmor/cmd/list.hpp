// `ovanti-zelmor list`: what this machine offers the hub's generators (audio
// devices, MIDI input ports, video sources), in the words the configuration
// uses for them. Starts no hub and contacts none.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::cmd::list {

struct VideoSource {
  std::string source;  // what a configuration puts in `source`
  std::string name;
  std::optional<std::string> detail;
};

// What the listings answered, asked once each.
struct Listings {
  // Why real devices are off, in the switch's words; none when they are on.
  std::optional<std::string> real_devices_off;
  std::vector<audio_dev::Device> audio;
  std::expected<std::vector<std::string>, std::string> midi;
  std::vector<VideoSource> video;
  std::vector<std::string> video_notes;
};

// The listings of this machine.
Listings ask();
// The text printed, in its fixed order.
std::string render(const Listings& listings);
// Prints `render(ask())` to standard output; never fails.
void run();

}  // namespace zelmor::cmd::list
