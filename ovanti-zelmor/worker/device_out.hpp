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
#include "ovanti-zelmor/audio_dev/outputs.hpp"
#include "ovanti-zelmor/worker/output.hpp"

namespace zelmor::worker {

class DeviceOutput {
 public:
  DeviceOutput(DeviceOutput&& other) noexcept;
  DeviceOutput& operator=(DeviceOutput&& other) noexcept;
  // Stops the stream; a pacing device hands pacing back to the host clock first.
  ~DeviceOutput();

  const std::shared_ptr<OutputShared>& shared() const { return shared_; }
  const audio_dev::PlayingDevice& device() const { return *playing_; }

 private:
  friend std::expected<DeviceOutput, std::string> play_program(ovanti_platform::audio::System&,
                                                               const std::string&,
                                                               ovanti_tape::audio::TapeReader,
                                                               std::shared_ptr<OutputShared>, DeviceClock*);
  DeviceOutput() = default;
  std::shared_ptr<OutputShared> shared_;
  std::optional<audio_dev::PlayingDevice> playing_;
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
