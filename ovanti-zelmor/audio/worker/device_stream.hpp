// One output device that destinations play on: its render callback sums
// every attached destination's output reader into the device buffer. The
// outputs attach and detach destinations from a control thread through two
// bounded rings, so that the callback never waits, allocates in the
// ordinary case, or frees a reader: detached readers come back through the
// retired ring and are freed on the control thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-rt/spsc.hpp"
#include "ovanti-zelmor/audio/worker/output.hpp"

namespace zelmor::worker {

// The room of both rings and of the callback's list of destinations: a
// device plays at most this many destinations.
inline constexpr std::size_t kDeviceOutputs = 64;

// When a buffer will be heard: the system's time for it, moved by
// `correction` ns, when that comes after the callback, else the callback's
// own time (a system that cannot say gives 0, which would otherwise play
// nothing).
inline std::uint64_t presented_at(std::uint64_t callback, std::uint64_t heard, std::int64_t correction = 0) {
  if (heard == 0) return callback;
  const std::int64_t ahead = static_cast<std::int64_t>(heard - callback) + correction;
  return ahead > 0 ? callback + static_cast<std::uint64_t>(ahead) : callback;
}

// A system that times its buffers by the latency it had when the stream
// opened is late by the difference when the device's buffer changed since:
// (`applied` − `opened`) frames at `rate`, in ns; 0 while the applied size
// is unknown (0) or unchanged.
inline std::int64_t buffer_correction_ns(std::uint32_t applied, std::uint32_t opened, std::uint32_t rate) {
  if (applied == 0 || applied == opened || rate == 0) return 0;
  return (static_cast<std::int64_t>(applied) - static_cast<std::int64_t>(opened)) * 1'000'000'000 / rate;
}

// With a reader it attaches the destination, without one it detaches it.
struct Command {
  std::unique_ptr<OutputReader> reader;
  std::uint64_t id = 0;
};

class DeviceControl;
class DeviceMix;

// The callback's end, until the stream opens and makes its `DeviceMix`.
class DeviceFeed {
 public:
  DeviceMix mix(std::uint32_t rate, std::uint32_t channels);

 private:
  friend std::pair<DeviceControl, DeviceFeed> device_stream();
  friend class DeviceMix;
  DeviceFeed(ovanti_rt::Consumer<Command> commands,
             ovanti_rt::Producer<std::unique_ptr<OutputReader>> retired)
      : commands_(std::move(commands)), retired_(std::move(retired)) {}
  ovanti_rt::Consumer<Command> commands_;
  ovanti_rt::Producer<std::unique_ptr<OutputReader>> retired_;
};

class DeviceControl {
 public:
  // Refused with "the device plays 32 outputs already" (the hub's words) when
  // the device has kDeviceOutputs destinations, or its callbacks stopped
  // taking changes.
  ovanti_base::Result<void> attach(std::uint64_t id, std::unique_ptr<OutputReader> reader);
  // A destination that is not attached changes nothing.
  void detach(std::uint64_t id);
  std::size_t attached() const { return ids_.size(); }
  // Frees the readers the callback retired (attach and detach do it too).
  void collect() { free_retired(); }

 private:
  friend std::pair<DeviceControl, DeviceFeed> device_stream();
  DeviceControl(ovanti_rt::Producer<Command> commands,
                ovanti_rt::Consumer<std::unique_ptr<OutputReader>> retired)
      : commands_(std::move(commands)), retired_(std::move(retired)) {}
  void free_retired();
  ovanti_rt::Producer<Command> commands_;
  ovanti_rt::Consumer<std::unique_ptr<OutputReader>> retired_;
  std::vector<std::uint64_t> ids_;
};

// What the render callback owns alone.
class DeviceMix {
 public:
  static constexpr std::size_t kPiece = 4096;
  // Fills the device buffer (interleaved) for a callback that began at
  // `callback` and is heard at `presented` (host ns; 0: unknown).
  void render(std::span<float> buffer, std::uint64_t callback, std::uint64_t presented);
  std::size_t attached() const { return attached_.size(); }

 private:
  friend class DeviceFeed;
  DeviceMix(DeviceFeed feed, std::uint32_t rate, std::uint32_t channels);
  struct Attached {
    std::uint64_t id;
    std::unique_ptr<OutputReader> reader;
  };
  ovanti_rt::Consumer<Command> commands_;
  ovanti_rt::Producer<std::unique_ptr<OutputReader>> retired_;
  std::vector<Attached> attached_;
  std::vector<std::unique_ptr<OutputReader>> spent_;
  std::vector<float> scratch_;
  std::uint32_t channels_;
  double ns_per_frame_;
};

// The two ends of a new stream, with empty rings.
std::pair<DeviceControl, DeviceFeed> device_stream();

}  // namespace zelmor::worker
