// How late an output is heard: clicks played on the output and listened for
// on an input device, each measured from when its first frame was handed to
// the output's device to when the input captured it. A ping takes a few
// seconds and runs on its own thread "zelmor ping"; one at a time per
// process, and a ping never starts while the one before still holds its
// output and input.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "ovanti-zelmor/audio/worker/output.hpp"
#include "zelmor-api/monitor/devices.hpp"

namespace zelmor::monitor {

// What the input's capture callback and the ping thread share.
struct Detector {
  std::atomic<std::uint64_t> armed_at{0};  // host ns from which a click is awaited; 0: not armed
  std::atomic<std::uint64_t> heard{0};     // host ns of the frame it was heard in; 0: not yet
  std::atomic<float> threshold{0};
  std::atomic<float> peak{0};

  // One captured block (interleaved, `channels` a frame) whose first frame
  // was captured at `time` (0: unknown); never waits.
  void listen(std::span<const float> samples, std::uint16_t channels, std::uint64_t time, double frame_ns);
};

// The magnitude a click must pass over the room's noise: 3 × noise, within 0.02 ..= 0.5.
float threshold_of(float noise);
// The middle of the heard round trips (of two, the larger); none of none.
std::optional<float> middle(std::vector<float> heard);

// Opens the input device that hears the clicks; the handle's release closes it.
using StartInput = std::function<ovanti_base::Result<std::shared_ptr<void>>(
    const std::string& device, std::uint32_t rate, std::uint16_t channels, audio_dev::Sink sink)>;
// Over the process's audio system.
StartInput system_input(std::shared_ptr<ovanti_platform::audio::System> system);

struct PingTimes {
  std::chrono::milliseconds open{3000};
  std::chrono::milliseconds clicks{4900};
  std::chrono::milliseconds noise{300};
  std::chrono::milliseconds wait{1000};
  std::chrono::milliseconds between{200};
};

// Plays three clicks on the output whose shared state is `shared` and
// listens on `input`; the round trips, their middle and what the output's
// device reports.
ovanti_base::Result<zelmor_api::monitor::LatencyPing> measure(const std::string& output,
                                                              std::shared_ptr<worker::OutputShared> shared,
                                                              const StartInput& start,
                                                              const std::string& input, std::uint32_t rate,
                                                              std::uint16_t channels, PingTimes times = {});

}  // namespace zelmor::monitor
