// A deterministic audio system of virtual devices, for tests and for hubs
// that run without real devices. Each stream is paced by a clock thread on
// the monotonic clock at its device's rate and buffer size; inputs hear a
// generator, a WAV file, or what an output device played (a loopback with a
// set latency). Devices can be plugged, unplugged and renamed while streams
// run, and can be told to fail in the ways real ones do.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.hpp"

namespace ovanti_platform::audio {

// Fills `out` (interleaved, `channels` a frame) with the frames from
// `first_frame` on, counted at `rate` since the stream began.
using Generator = std::function<void(std::span<float> out, std::uint16_t channels, std::uint32_t rate,
                                     std::uint64_t first_frame)>;

// A sine on every channel.
Generator sine(double hz, float amplitude);
// A WAV file (16/24/32-bit PCM or 32-bit float), looped, brought to the
// stream's rate by linear interpolation; channels beyond the file's repeat
// its last one. The error names the file and what is wrong with it.
Result<Generator> wav_file(const std::filesystem::path& path);
// The samples of a WAV file as read: interleaved floats, rate, channels.
struct WavData {
  std::vector<float> samples;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};
Result<WavData> read_wav(const std::filesystem::path& path);

struct SimDevice {
  DeviceInfo info;
  // What the input side hears; silence when unset.
  Generator input;
  // Or: what output device `loop_from` plays, heard `loop_latency` later.
  std::string loop_from;
  std::chrono::nanoseconds loop_latency{0};
  bool is_default_input = false;
  bool is_default_output = false;

  // Faults.
  std::optional<Failure> open_fails;
  bool open_hangs = false;      // open waits until `release_hangs` (or the system ends)
  bool callbacks_stop = false;  // open streams stay open but are no longer called
  bool rate_stuck = false;      // takes rate changes without changing
  bool buffer_stuck = false;    // takes buffer changes without changing
};

// A program that plays sound, in the simulated system's process table.
struct SimProgram {
  std::int32_t pid = 0;
  std::optional<std::string> bundle;
  std::optional<std::string> path;
  // What it plays while `playing`; silence when unset.
  Generator sound;
  bool playing = true;
  // The output device it plays into; empty: the default output.
  std::string device;
};

// A device with both sides, 48 kHz, 2 channels, buffers 16..4096 at 512.
SimDevice sim_device(std::string id, std::string name, std::uint16_t inputs = 2, std::uint16_t outputs = 2);

class SimulatedSystem final : public System {
 public:
  SimulatedSystem();
  ~SimulatedSystem() override;

  std::string_view kind() const override { return "simulated"; }
  // A stream keeps the buffer it opened with, and times its callbacks by it.
  bool times_follow_buffer() const override { return true; }
  std::vector<DeviceInfo> devices() override;
  Defaults defaults() override;
  Result<std::unique_ptr<Stream>> open_input(const StreamConfig& config, InputCallback data,
                                             ErrorCallback error) override;
  Result<std::unique_ptr<Stream>> open_output(const StreamConfig& config, OutputCallback data,
                                              ErrorCallback error) override;
  Result<std::uint32_t> set_rate(const std::string& id, std::uint32_t rate) override;
  Result<std::uint32_t> set_buffer_frames(const std::string& id, std::uint32_t frames) override;
  std::unique_ptr<Watch> watch(std::function<void()> changed) override;
  Permission permission(Direction direction) override;
  std::vector<std::uint32_t> process_objects() override;
  std::optional<Process> process(std::uint32_t object) override;
  std::optional<std::uint32_t> process_of(std::int32_t pid) override;
  Result<std::unique_ptr<Stream>> open_tap(const TapConfig& config, InputCallback data,
                                           ErrorCallback error) override;
  std::unique_ptr<Watch> watch_processes(std::function<void(std::optional<std::uint32_t>)> changed) override;

  // Starts a program (a pid already running is replaced, as a new process);
  // answers its object.
  std::uint32_t start_program(SimProgram program);
  void stop_program(std::int32_t pid);
  void set_playing(std::int32_t pid, bool playing);

  // Plugs a device in (replacing one of the same id).
  void plug(SimDevice device);
  // Unplugs a device: its streams report an error once and are no longer called.
  void unplug(const std::string& id);
  void rename(const std::string& id, std::string name);
  void set_default(Direction direction, const std::string& id);
  // Changes a device in place (faults, properties); tells the watchers.
  void change(const std::string& id, const std::function<void(SimDevice&)>& edit);
  void set_permission(Direction direction, Permission permission);
  // Lets every open that hangs return (with an error).
  void release_hangs();
  // Streams open now.
  int open_streams() const;

  // The state its streams share with it (they may outlive the system).
  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace ovanti_platform::audio
