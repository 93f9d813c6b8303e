// A mix played on an output device: the device's stream renders the mix's
// program tape through an output reader; the device that paces the hub also
// reports each callback to the worker's clock, so that the mix runs at the
// device's real rate.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-tape/tape.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/worker/device_stream.hpp"
#include "ovanti-zelmor/audio/worker/output.hpp"

namespace zelmor::worker {

class DeviceOutput {
 public:
  DeviceOutput(DeviceOutput&& other) noexcept;
  DeviceOutput& operator=(DeviceOutput&& other) noexcept;
  // Stops the stream; a pacing device hands pacing back to the host clock first.
  ~DeviceOutput();

  const std::shared_ptr<OutputShared>& shared() const { return shared_; }
  const audio_dev::PlayingDevice& device() const { return *playing_; }

  // Plays one more destination's tape (stereo) on this device, summed with
  // the others; `id` names it for `stop_playing`.
  ovanti_base::Result<void> play(std::uint64_t id, ovanti_tape::audio::TapeReader feed,
                                 std::shared_ptr<OutputShared> shared);
  void stop_playing(std::uint64_t id);

 private:
  friend std::expected<DeviceOutput, std::string> play_program(ovanti_platform::audio::System&,
                                                               const std::string&,
                                                               ovanti_tape::audio::TapeReader,
                                                               std::shared_ptr<OutputShared>, DeviceClock*);
  DeviceOutput() = default;
  std::shared_ptr<OutputShared> shared_;
  std::optional<DeviceControl> control_;
  std::optional<audio_dev::PlayingDevice> playing_;
  std::uint32_t rate_ = 48000, channels_ = 2;
  DeviceClock* pacing_ = nullptr;
  std::uint64_t owner_ = 0;
};

// Plays a stereo program tape on the named output (empty: the default).
// With `pace`, this device becomes the one whose callbacks pace the worker.
std::expected<DeviceOutput, std::string> play_program(ovanti_platform::audio::System& system,
                                                      const std::string& device,
                                                      ovanti_tape::audio::TapeReader program,
                                                      std::shared_ptr<OutputShared> shared,
                                                      DeviceClock* pace = nullptr);

}  // namespace zelmor::worker
