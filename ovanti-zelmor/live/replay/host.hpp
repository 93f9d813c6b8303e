// What the running hub lends every replay the control plane starts: where
// replayed signals reach the router, the MIDI settings, the audio (while it
// runs), the Link endpoint, the console's live feed, the takes folder, and
// how a take is opened and its audio decoded. Copying a ReplayHost shares the
// handles and copies the rest.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/live/replay/playback.hpp"

namespace zelmor::replay {

struct ReplayHost {
  ovanti_rt::Sender<router::Replayed> signals;
  config::MidiConfig midi;
  std::optional<Audio> audio;
  ovanti_link::net::NetConfig link;
  std::shared_ptr<router::Tap> tap;
  std::optional<std::filesystem::path> takes_dir;
  std::function<ovanti_base::Result<Take>(const takes::Path&)> open = [](const takes::Path& dir) {
    return Take::open(dir);
  };
  std::function<ovanti_base::Result<std::vector<std::int16_t>>(const Take&)> decode;
};

}  // namespace zelmor::replay
