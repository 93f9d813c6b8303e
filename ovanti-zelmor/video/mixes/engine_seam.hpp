// The engine as the video-mix service drives it: a device opened, an engine
// started on it with its render thread, and the operations the service asks
// of a running one. The hub's own opens a Vulkan device and runs the GPU
// engine's driver; tests put a recording one in its place.
//
// The engine is reached through `Engines`/`Running` (`engine_seam`: the hub's
// opens Vulkan and runs the driver; tests record). `outs`: `NdiOut` with its
// sender-name registry (a name a stuck sink holds waits 500 ms at a time, then
// after 5 s starts beside it), the `Ndi` sink over the NDI runtime's sender
// (two buffers of its own, since the runtime reads a picture until the next
// send) and `Named`; `real_io::check` comes before any sender. `feeds`
// (library `zelmor-video-feeds` in `video/feeds/`, also built under
// ThreadSanitizer, on the engine, its live cells and the meter readings of
// `zelmor-api-rings`): the level feeds, tempo and quantum the per-frame clock
// reads on the render thread with a try-lock, falling back to the last
// published pair (120 and 4 when none), the levels from the mix worker's
// meters (fresh for 50 ms, decayed over 150 ms), the Link clock when
// published. `window_reports`: `WindowReports`, the windows' words laid on the
// output rows.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-mix/program.hpp"
#include "video-depth/service.hpp"
#include "video/audio_in.hpp"
#include "video/driver.hpp"
#include "video/gpu.hpp"
#include "video-live/live.hpp"

namespace zelmor::video_mixes {

using FrameRing = zelmor_video_in::ring::FrameRing;
namespace engine = zelmor_video::engine;
namespace driver = zelmor_video::driver;

// The shared handle on the hub's depth model service.
using DepthModel = std::shared_ptr<zelmor_video_depth::Service>;

// A GPU device an engine renders on: its name, and the device itself where
// there is one (a recording engine runs on none).
struct Device {
  std::string name;
  std::optional<zelmor_video::gpu::Gpu> gpu;
  // Two devices are the same when their ids are.
  std::uint64_t id = 0;
};
Device device_of(const zelmor_video::gpu::Gpu& gpu);

// What a new engine is started with.
struct Launch {
  std::shared_ptr<zelmor_video::live::Live> live;
  std::shared_ptr<zelmor_video::audio::AudioIn> program_audio;
  DepthModel depth;
  engine::ClockFn clock;
};

// One running engine with its render thread and its outputs' send threads;
// releasing it stops them all.
class Running {
 public:
  virtual ~Running() = default;
  // Places the next setup and wakes the render thread.
  virtual void set(engine::Setup setup) = 0;
  // Places one look's setting relative to the setup placed last.
  virtual void set_value(const engine::ValueEdit& edit) = 0;
  // Why the render thread ended; none while it runs.
  virtual std::optional<std::string> stopped() const = 0;
  // The mixes' statuses (and a fresh refresh asked for).
  virtual std::vector<engine::OutputStatus> status() = 0;
  // What waits, briefly and off every lock, until statuses stale from a
  // quiet spell are refreshed; none when there is nothing to wait for.
  virtual std::function<void()> status_waiter() const { return {}; }
  // The channel each slot of each mix reads now, live swaps included, read
  // under the engine's shared lock: mix → slot → channel.
  virtual std::map<std::string, std::map<std::string, std::string>> slot_inputs() = 0;
  virtual std::vector<driver::SinkStatus> outputs() const = 0;
  virtual void add_output(std::string name, FrameRing ring, std::unique_ptr<driver::Sink> sink) = 0;
  virtual void point_output(std::string_view name, const FrameRing& ring) = 0;
  virtual void tune_output(std::string_view name, const driver::Tune& tune) = 0;
  virtual void remove_outputs(std::span<const std::string> names) = 0;
  virtual void on_receivers(std::function<void()> listener) = 0;
  // The device's counters; none without a device.
  virtual std::optional<zelmor_video::gpu::Counts::Values> counts() const = 0;
};

// Opens devices and starts engines.
class Engines {
 public:
  virtual ~Engines() = default;
  // A new device, or why there is none.
  virtual std::expected<Device, std::string> open() = 0;
  // An engine on the device, its build thread and render thread started.
  virtual std::unique_ptr<Running> start(const Device& device, Launch launch) = 0;
  // Whether the device was lost (it must then be opened again).
  virtual bool lost(const Device& device) const = 0;
};

// The hub's: `open` makes a device with `open_gpu`, `start` runs the GPU
// engine's driver on it.
std::shared_ptr<Engines> gpu_engines(std::function<std::expected<zelmor_video::gpu::Gpu, std::string>()> open_gpu);

}  // namespace zelmor::video_mixes
