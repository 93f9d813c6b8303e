// What every capture stands on: the sink that takes its blocks, the
// library's errors, the converter that brings every captured block to the
// caller's rate and stamps it with host time (`CaptureFeed`), the merged device
// list, and resolving a device name to what is captured. The front that
// starts captures is the capture module, above the app taps it uses.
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
class CaptureFeed {
 public:
  CaptureFeed(Sink sink, std::uint16_t channels, std::uint32_t device_rate, std::uint32_t rate);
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

// How long opening a device may take before the caller goes on without it.
inline constexpr std::chrono::milliseconds kOpenLimit{3000};

// The devices by name, in the system's order; devices of one name are one
// entry whose flags are the union.
std::vector<Device> list_devices(pa::System& system);
Result<Source> resolve(const std::vector<Device>& devices, const std::string& name);
// Capture permission: Granted or Denied as the system answers.
PermissionState permission(pa::System& system);

}  // namespace zelmor::audio_dev
