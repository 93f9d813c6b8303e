// Where captured blocks go: the ring sink in front of a tape, and the
// restamp wrapper of captures whose device buffer size changed after they
// opened.
#pragma once

#include "ovanti-base/error.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ovanti-tape/ring.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::audio_dev {

// Writes each block into the ring; a stamped block after `moved` was raised
// goes as moved; samples the ring had no room for are counted.
Sink ring_sink(ovanti_tape::audio::AudioWriter writer,
               std::shared_ptr<ovanti_tape::audio::CaptureFlags> flags);

// Moves stamps earlier by the growth of the device's buffer since the
// capture opened (later when it shrank); a real stamp never becomes 0.
Sink restamped(std::shared_ptr<const std::atomic<std::uint32_t>> applied,
               std::shared_ptr<const std::atomic<std::uint32_t>> device_rate, Sink inner,
               std::uint32_t opened);

}  // namespace zelmor::audio_dev
