// Output devices: the one rule by which a typed name finds an output
// (`pick`), the checks and lists the outputs and the plane use, and playing
// a mix on a device (`play_mix`) on a thread "ovanti-zelmor audio out".
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::audio_dev {

std::string trim(std::string_view text);

// "{} isn't plugged in".
std::string unplugged_words(std::string_view name);

// A name from `names`; none when `wanted` is empty (the default output); or
// the error: "{} isn't plugged in", "{:?} matches several audio outputs: {}".
std::expected<std::optional<std::string>, std::string> pick(const std::vector<std::string>& names,
                                                            std::string_view wanted);

std::expected<std::string, std::string> resolve_output(const std::vector<Device>& devices,
                                                       std::string_view wanted);
std::optional<std::string> check_channels(const std::vector<std::uint16_t>& channels,
                                          std::optional<std::uint16_t> device_channels);
bool is_loopback(std::string_view name, const std::vector<std::string>& loopbacks);

// The output a first-run destination plays on: "" for the default output.
std::optional<std::string> first_run_output(pa::System& system);

// The names of the devices of one direction, in the system's order
// (duplicates stay).
std::vector<std::string> device_names(pa::System& system, pa::Direction direction);
inline std::vector<std::string> output_device_names(pa::System& system) {
  return device_names(system, pa::Direction::Output);
}
// A device by exact name (the first of that name), or the default of that
// direction; errors "no default audio {direction} device", "{direction}
// device {:?} not found".
std::expected<pa::DeviceInfo, std::string> select(pa::System& system, pa::Direction direction,
                                                  const std::optional<std::string>& name);

// A device playing a mix; releasing it stops the stream and joins its thread.
class PlayingDevice {
 public:
  PlayingDevice(PlayingDevice&&) noexcept;
  PlayingDevice& operator=(PlayingDevice&&) noexcept;
  ~PlayingDevice();
  const std::string& name() const { return name_; }
  std::uint32_t rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }

 private:
  friend std::expected<PlayingDevice, std::string> play_mix(pa::System&, const std::string&,
                                                            pa::OutputCallback,
                                                            const std::atomic<std::uint32_t>*,
                                                            std::chrono::milliseconds);
  struct Running;
  PlayingDevice() = default;
  void stop();
  std::string name_;
  std::uint32_t rate_ = 0;
  std::uint16_t channels_ = 0;
  std::shared_ptr<Running> running_;
};

// Opens a named output (empty: the default) at its own rate and channel
// count, with the wished buffer size in `buffer` (0 or none: the device's);
// `render` fills each buffer for the instant it will be heard.
std::expected<PlayingDevice, std::string> play_mix(pa::System& system, const std::string& name,
                                                   pa::OutputCallback render,
                                                   const std::atomic<std::uint32_t>* buffer = nullptr,
                                                   std::chrono::milliseconds limit = kOpenLimit);

}  // namespace zelmor::audio_dev
