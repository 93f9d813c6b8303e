// Everything one output device plays, heard through a tap stream of the
// hub's own on that device's clock: the capture front's tap of a named
// output (the default output's follower opens its taps the same way).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-zelmor/audio/apps/taps.hpp"

namespace zelmor::apps {

// An output device by exact name; an empty name gives the default output.
audio_dev::Result<pa::DeviceInfo> find_output(pa::System& system, const std::string& name);

class OutputTap {
 public:
  // The sink is released when the start fails.
  static audio_dev::Result<std::unique_ptr<OutputTap>> start(std::shared_ptr<pa::System> system,
                                                             const std::string& name, std::uint32_t rate,
                                                             std::uint16_t channels, Sink sink);
  OutputTap(const OutputTap&) = delete;
  OutputTap& operator=(const OutputTap&) = delete;
  // Stops the stream before the sink goes.
  ~OutputTap();

  // The tapped device's name and rate.
  const std::string& name() const { return name_; }
  std::uint32_t rate() const { return rate_; }

 private:
  OutputTap(std::shared_ptr<pa::System> system, std::uint32_t rate, std::uint16_t channels)
      : backend_(std::move(system), rate, channels) {}
  SystemBackend backend_;
  std::unique_ptr<Tap> tap_;
  std::string name_;
  std::uint32_t rate_ = 0;
};

}  // namespace zelmor::apps
