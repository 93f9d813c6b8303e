// The capture front: the one call that starts a capture of a device (`start`)
// and the running capture it gives (`Capture`). A device input runs on a
// thread of its own; an output device is heard through a tap of what it
// plays, and the default output through the tap that follows it as it
// changes. The registry of running captures that quit stops, and opening a
// device input for the mix with its buffer size asked for, sit above it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ovanti-zelmor/audio/audio_dev/capture.hpp"

namespace zelmor::apps {
class OutputTap;
namespace default_out {
class DefaultTap;
}
}  // namespace zelmor::apps

namespace zelmor::capture {

namespace pa = ovanti_platform::audio;
using audio_dev::Error;
using audio_dev::ErrorKind;
using audio_dev::Result;
using audio_dev::Sink;
using audio_dev::Source;

// A running capture; releasing it stops the capture, and the sink goes once
// no callback can reach it.
class Capture {
 public:
  Capture(Capture&&) noexcept;
  Capture& operator=(Capture&&) noexcept;
  ~Capture();

  bool is_tap() const { return is_tap_; }
  // The device it runs on: for the default output's tap, the default as the
  // tap last saw it.
  std::string device() const;
  // That device's rate in Hz.
  std::uint32_t device_rate() const;
  // The first stream error a device input reported while running (taps
  // report theirs in their status).
  std::optional<std::string> failed() const;

 private:
  friend Result<Capture> start(std::shared_ptr<pa::System>, const Source&, std::uint32_t, std::uint16_t, Sink,
                               std::chrono::milliseconds);
  struct Input;
  Capture();
  void stop();
  bool is_tap_ = false;
  std::string name_;
  std::uint32_t device_rate_ = 0;
  std::shared_ptr<Input> input_;
  std::unique_ptr<apps::OutputTap> output_;
  std::unique_ptr<apps::default_out::DefaultTap> default_;
};

// A device input runs on a thread "audio capture" that owns the stream; the
// caller waits until the stream runs or failed, at most `limit` (a device
// whose open never returns is reported, and the caller goes on). An output
// needs the capture permission; its tap opens on the caller's thread.
Result<Capture> start(std::shared_ptr<pa::System> system, const Source& source, std::uint32_t rate,
                      std::uint16_t channels, Sink sink,
                      std::chrono::milliseconds limit = audio_dev::kOpenLimit);

}  // namespace zelmor::capture
