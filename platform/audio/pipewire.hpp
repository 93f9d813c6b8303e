// The machine's sound server, through PipeWire's client library: device
// lists and news from the registry, names and transports from node
// properties, the defaults from the "default" metadata, and `pw_stream`
// inputs and outputs stamped with `pw_stream_get_time_n`. A rate or buffer
// size the hub wishes for a device is asked per stream (`node.rate`,
// `node.latency`), never through server settings that would outlive the hub.
#pragma once

#include <memory>

#include "platform/audio/audio.hpp"

namespace ovanti_platform::audio {

// Connects to the sound server of this process's runtime folder
// ($XDG_RUNTIME_DIR, or $PIPEWIRE_REMOTE); fails with the reason when there
// is none or it refuses us.
Result<std::shared_ptr<System>> pipewire_system();

}  // namespace ovanti_platform::audio
