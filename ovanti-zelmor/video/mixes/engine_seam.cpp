/*
 * Runs the GPU engine behind the Engines and Running interfaces. A device comes from the open
 * callable, start configures an engine on it and moves that engine into a driver, and the returned
 * OnDriver forwards the service's calls to the driver. Most calls pass straight through; the
 * status calls read state shared with the render thread, and the counters come from the GPU handle
 * kept beside the driver.
 */
#include "ovanti-zelmor/video/mixes/engine_seam.hpp"

#include "video/audio.hpp"

namespace zelmor::video_mixes {

// The id comes from the GPU itself, so two Devices made from the same one count as the same
// device.
Device device_of(const zelmor_video::gpu::Gpu& gpu) { return Device{gpu->adapter, gpu, gpu->id.value}; }

namespace {

class OnDriver final : public Running {
 public:
  OnDriver(std::unique_ptr<driver::Driver> driver, zelmor_video::gpu::Gpu gpu)
      : driver_(std::move(driver)), gpu_(std::move(gpu)) {}

  void set(engine::Setup setup) override { driver_->set(std::move(setup)); }
  void set_value(const engine::ValueEdit& edit) override { driver_->set_value(edit); }
  std::optional<std::string> stopped() const override { return driver_->stopped(); }
  // The driver answers with a pair; only its second half, the statuses, is passed on.
  std::vector<engine::OutputStatus> status() override { return driver_->status().second; }
  std::function<void()> status_waiter() const override {
    // Older than three refreshes of a polling caller: asked once, a caller
    // waits at most a render turn or two for the engine's word of now.
    return [shared = driver_->shared()] {
      shared->await_status(std::chrono::milliseconds(300), std::chrono::milliseconds(250));
    };
  }
  // Asks for a refresh but does not wait for it, so the answer is the statuses published last and
  // may predate the request.
  std::map<std::string, std::map<std::string, std::string>> slot_inputs() override {
    const auto& shared = driver_->shared();
    // Only the caller that raises the flag rings.
    if (!shared->wake.load()) shared->ring();
    std::map<std::string, std::map<std::string, std::string>> out;
    // Held for the whole copy, since the loop walks the shared list; the result owns its strings
    // and stays valid after the unlock.
    std::lock_guard held(shared->statuses_lock);
    for (const engine::OutputStatus& mix : shared->statuses) {
      // Creates the mix's entry even when it has no slots, so a caller can tell an empty mix from
      // an unknown one. If a slot name repeats, emplace keeps the first channel.
      auto& slots = out[mix.name];
      for (const engine::SlotStatus& slot : mix.slots) slots.emplace(slot.name, slot.channel);
    }
    return out;
  }
  std::vector<driver::SinkStatus> outputs() const override { return driver_->outputs(); }
  void add_output(std::string name, FrameRing ring, std::unique_ptr<driver::Sink> sink) override {
    driver_->add_output(std::move(name), std::move(ring), std::move(sink));
  }
  void point_output(std::string_view name, const FrameRing& ring) override { driver_->point_output(name, ring); }
  void tune_output(std::string_view name, const driver::Tune& tune) override { driver_->tune_output(name, tune); }
  void remove_outputs(std::span<const std::string> names) override { driver_->remove_outputs(names); }
  void on_receivers(std::function<void()> listener) override { driver_->on_receivers(std::move(listener)); }
  std::optional<zelmor_video::gpu::Counts::Values> counts() const override { return gpu_->counts.get(); }

 private:
  std::unique_ptr<driver::Driver> driver_;
  zelmor_video::gpu::Gpu gpu_;
};

class GpuEngines final : public Engines {
 public:
  explicit GpuEngines(std::function<std::expected<zelmor_video::gpu::Gpu, std::string>()> open)
      : open_(std::move(open)) {}

  std::expected<Device, std::string> open() override {
    auto gpu = open_();
    // The error text from the callable reaches the caller unchanged.
    if (!gpu) return std::unexpected(gpu.error());
    return device_of(*gpu);
  }

  // Audio and depth are attached and the build thread is started while the engine is still a local
  // here; after the move into the driver this function can no longer reach it. The launch is taken
  // by value so that its audio and clock can be moved out.
  std::unique_ptr<Running> start(const Device& device, Launch launch) override {
    // A device without a GPU yields a null pointer, not an error text, so callers must test the
    // result before using it.
    if (!device.gpu) return nullptr;
    auto engine = engine::Engine::with_live(*device.gpu, launch.live);
    if (launch.program_audio) engine.set_audio(std::move(launch.program_audio));
    if (launch.depth) launch.depth->attach(engine.depths());
    engine.build_off_thread();
    return std::make_unique<OnDriver>(driver::Driver::start(std::move(engine), std::move(launch.clock)),
                                      *device.gpu);
  }

  // The handle is tested first because a Device may hold none; such a device never counts as lost.
  bool lost(const Device& device) const override { return device.gpu && (*device.gpu)->device->lost().has_value(); }

 private:
  std::function<std::expected<zelmor_video::gpu::Gpu, std::string>()> open_;
};

}  // namespace

// The callable is stored, not run: it is called once for each open().
std::shared_ptr<Engines> gpu_engines(
    std::function<std::expected<zelmor_video::gpu::Gpu, std::string>()> open_gpu) {
  return std::make_shared<GpuEngines>(std::move(open_gpu));
}

}  // namespace zelmor::video_mixes
