// The capture front: starting a capture of a device input (or of what an
// output device plays), the converter that brings every captured block to
// the caller's rate and stamps it with host time (`Feed`), the merged device
// list, and resolving a device name to what is captured.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "ovanti-tape/resample.hpp"
#include "platform/audio/audio.hpp"

namespace zelmor::audio_dev {

namespace pa = ovanti_platform::audio;

// Takes interleaved f32 frames at the caller's rate and channel count, and
// the host time of the first frame (0: none). Runs on the audio thread.
using Sink = std::function<void(std::span<const float> samples, std::uint64_t time)>;

enum class ErrorKind { NotFound, PermissionDenied, Unsupported, Device };

struct Error {
  ErrorKind kind = ErrorKind::Device;
  std::string message;
  bool operator==(const Error&) const = default;
};
template <typename T>
using Result = std::expected<T, Error>;

// An error of the audio system, as this library reports it.
Error from_system(const pa::Failure& failure);

struct Device {
  std::string name;
  bool has_input = false;
  bool has_output = false;
  bool is_default = false;  // the default output
  bool operator==(const Device&) const = default;
};

struct Source {
  enum class Kind { Input, Output };
  Kind kind = Kind::Input;
  // Output with an empty name: the default output.
  std::string name;
  bool operator==(const Source&) const = default;
};

enum class PermissionState { Granted, Denied, Unknown };

// Brings blocks from the device rate to the wanted rate and stamps each with
// the host time of the input position its first frame stands for. All
// storage is made here; `push` never allocates.
class Feed {
 public:
  Feed(Sink sink, std::uint16_t channels, std::uint32_t device_rate, std::uint32_t rate);
  void push(std::span<const float> samples, std::uint64_t time);

 private:
  Sink sink_;
  std::uint16_t channels_;
  double device_rate_;
  std::optional<ovanti_tape::audio::Converter> converter_;
  std::vector<float> out_;
  std::uint64_t received_ = 0;  // input frames pushed
  std::uint64_t produced_ = 0;  // output frames pulled
};

// A running capture; releasing it stops the stream and joins its thread.
class Capture {
 public:
  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  ~Capture();

  bool is_tap() const { return is_tap_; }
  const std::string& device() const { return name_; }
  std::uint32_t device_rate() const { return device_rate_; }
  // The first stream error the device reported while running.
  std::optional<std::string> failed() const;

 private:
  friend Result<Capture> start(pa::System&, const Source&, std::uint32_t, std::uint16_t, Sink,
                               std::chrono::milliseconds);
  struct Running;
  Capture() = default;
  void stop();
  bool is_tap_ = false;
  std::string name_;
  std::uint32_t device_rate_ = 0;
  std::shared_ptr<Running> running_;
};

// A device input runs on a thread "audio capture" that owns the stream; the
// caller waits until the stream runs or failed, at most `limit` (a device
// whose open never returns is reported, and the caller goes on).
inline constexpr std::chrono::milliseconds kOpenLimit{3000};
Result<Capture> start(pa::System& system, const Source& source, std::uint32_t rate, std::uint16_t channels,
                      Sink sink, std::chrono::milliseconds limit = kOpenLimit);

// The devices by name, in the system's order; devices of one name are one
// entry whose flags are the union.
std::vector<Device> list_devices(pa::System& system);
Result<Source> resolve(const std::vector<Device>& devices, const std::string& name);
// Capture permission: Granted or Denied as the system answers.
PermissionState permission(pa::System& system);

}  // namespace zelmor::audio_dev
