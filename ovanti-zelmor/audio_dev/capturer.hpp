// Opening a device input for the mix: refused once the hub quits, with the
// device's buffer size asked for as long as the capture runs and its stamps
// kept right when that size changes, registered so that quit stops it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ovanti-zelmor/audio_dev/capture.hpp"
#include "ovanti-zelmor/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/audio_dev/sinks.hpp"

namespace zelmor::audio_dev {

struct DeviceCapture {
  // Released after the capture stopped: the wish outlives the stream.
  std::optional<IoBuffers::Asked> asked;
  Captures::Held held;
};

// `buffers` may be null (no wishes: probes and the latency ping); `frames`
// is the size asked for a device input.
Result<DeviceCapture> start_at(pa::System& system, Captures& registry,
                               const std::shared_ptr<IoBuffers>& buffers, const std::string& name,
                               std::uint32_t rate, std::uint16_t channels, Sink sink, std::uint32_t frames);

}  // namespace zelmor::audio_dev
