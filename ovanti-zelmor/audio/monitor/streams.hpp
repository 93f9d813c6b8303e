// Output devices shared by the outputs that play on them: at most one open
// stream per device, however many destinations play there, each attaching a
// reader of its own; the sample-clock hold keeps a stream open on the device
// that paces the mix even when nothing plays there. A stream opens with its
// first holder and closes with its last; its device runs at the smallest
// buffer size its holders wish. Which stream paces the mix is decided here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "ovanti-zelmor/audio/audio_dev/io_buffers.hpp"
#include "ovanti-zelmor/audio/worker/clock.hpp"
#include "ovanti-zelmor/audio/worker/device_stream.hpp"
#include "zelmor-api/monitor/devices.hpp"

namespace zelmor::monitor {

// A device opened for playing: its rate and channel count, and the handle
// whose release stops its stream.
struct OpenedDevice {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<void> handle;
};

// The output devices as the outputs see them.
class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  virtual std::vector<audio_dev::Device> devices() = 0;
  // Each output device's channel count.
  virtual std::vector<std::pair<std::string, std::uint16_t>> channel_counts() = 0;
  virtual std::vector<std::string> bluetooth() = 0;
  // Devices that hand what is played to them back as an input.
  virtual std::vector<std::string> loopbacks() = 0;
  // What the device says its output latency is; none when it does not say.
  virtual std::optional<std::chrono::nanoseconds> latency(const std::string& device) = 0;
  // Plays the device: its callbacks render `feed`, and when `clock` names
  // `id` as its owner, each callback is reported to it. Opening has a time
  // limit: a device that never answers is an error. `applied`, when given,
  // holds the buffer size the device runs at.
  virtual ovanti_base::Result<OpenedDevice> open(const std::string& name, worker::DeviceFeed feed,
                                                 worker::DeviceClock* clock, std::uint64_t id,
                                                 audio_dev::IoBuffers::Applied applied) = 0;
  // Whether these are the machine's own devices (the audio system's), whose
  // rates the plane may list and set.
  virtual bool is_system() const { return false; }
  // While the registration lives, `changed` runs (on a thread of the
  // system's) after output devices come, go, are renamed or the default
  // output moves; none: the devices are never told of.
  virtual std::shared_ptr<void> watch(std::function<void()> /*changed*/) { return nullptr; }
  // Why the device may not be played at all (a hub without real devices);
  // none when it may.
  virtual std::optional<std::string> refusal(const std::string& /*device*/) { return std::nullopt; }
};

// Over the process's audio system.
class SystemOutputs final : public OutputBackend {
 public:
  // `ask_switch`: the hub's own, which asks whether real devices may be played.
  explicit SystemOutputs(std::shared_ptr<ovanti_platform::audio::System> system, bool ask_switch = false)
      : system_(std::move(system)), ask_switch_(ask_switch) {}
  bool is_system() const override { return true; }
  std::vector<audio_dev::Device> devices() override;
  std::vector<std::pair<std::string, std::uint16_t>> channel_counts() override;
  std::vector<std::string> bluetooth() override;
  std::vector<std::string> loopbacks() override;
  std::optional<std::chrono::nanoseconds> latency(const std::string& device) override;
  ovanti_base::Result<OpenedDevice> open(const std::string& name, worker::DeviceFeed feed,
                                         worker::DeviceClock* clock, std::uint64_t id,
                                         audio_dev::IoBuffers::Applied applied) override;
  std::shared_ptr<void> watch(std::function<void()> changed) override;
  std::optional<std::string> refusal(const std::string& device) override;

 private:
  std::shared_ptr<ovanti_platform::audio::System> system_;
  bool ask_switch_ = false;
};

// One row per device that has outputs, in the system's order, for
// `list_output_devices`: `monitored` when an output plays on it now.
std::vector<zelmor_api::monitor::OutputDevice> output_devices(OutputBackend& backend,
                                                              const std::vector<std::string>& monitored);

class DeviceStreams;

// One holder's place on a device stream; releasing it leaves the stream,
// which closes when nobody holds it any more.
class Attached {
 public:
  Attached(Attached&& other) noexcept;
  Attached& operator=(Attached&& other) noexcept;
  ~Attached();
  const std::string& device() const { return device_; }
  std::uint64_t id() const { return id_; }

 private:
  friend class DeviceStreams;
  struct State;
  Attached(std::string device, std::shared_ptr<State> state, std::uint64_t id)
      : device_(std::move(device)), state_(std::move(state)), id_(id) {}
  void release();
  std::string device_;
  std::shared_ptr<State> state_;
  std::uint64_t id_ = 0;
};

class DeviceStreams {
 public:
  // `clock`: the mix's pace switch (none: the host clock always paces);
  // `buffers`: the hub's buffer wishes (none: devices keep their size).
  DeviceStreams(std::shared_ptr<OutputBackend> backend, worker::DeviceClock* clock,
                std::shared_ptr<audio_dev::IoBuffers> buffers);

  // The sample-clock hold: holder id 0.
  ovanti_base::Result<Attached> hold(const std::string& device, std::uint32_t frames);
  // Makes an output's reader for the device's rate and channel count.
  using MakeReader = std::function<std::unique_ptr<worker::OutputReader>(std::uint32_t, std::uint16_t)>;
  // Plays the reader `make` gives on the device under `id`; the device's
  // rate with the attachment.
  ovanti_base::Result<std::pair<std::uint32_t, Attached>> attach(const std::string& device, std::uint64_t id,
                                                                 const MakeReader& make,
                                                                 std::uint32_t frames);
  void wish(const std::string& device, std::uint64_t id, std::uint32_t frames);
  // The device whose stream paces the mix now; none: the host clock.
  std::optional<std::string> clock() const;
  void clock_on(const std::optional<std::string>& device);
  std::size_t opened(const std::string& device) const;
  // Frees, here, the readers the device callbacks let go of.
  void collect();

 private:
  std::shared_ptr<Attached::State> state_;
};

}  // namespace zelmor::monitor
