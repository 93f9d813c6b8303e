// Level probes: which candidate source makes sound, before it is added as an
// input. Every candidate of one kind (audio devices, apps, NDI senders) is
// opened read-only and metered; the readings answer `probe_start`,
// `probe_levels` and `probe_stop`. All opening happens on the thread
// "ovanti-zelmor probes", so a slow device never holds up the control plane,
// and the probe closes itself when nobody has asked for levels for 10 s.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovanti-base/error.hpp"
#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "zelmor-api/probe/probe.hpp"

namespace zelmor::monitor {

// The peak and RMS of the last 100 ms, refreshed every 10 ms; the meter
// runs on the capture thread and allocates nothing.
struct Level {
  std::atomic<float> peak{0};
  std::atomic<float> rms{0};
};
class Meter {
 public:
  Meter(std::shared_ptr<Level> level, std::uint32_t rate, std::uint16_t channels);
  void push(std::span<const float> samples);

 private:
  std::shared_ptr<Level> level_;
  std::size_t block_;
  float peak_ = 0;
  double sum_ = 0;
  std::size_t count_ = 0;
  std::array<std::pair<float, double>, 10> ring_{};
  std::size_t at_ = 0;
};

// What the probes open and list, each kind on its own; a missing part
// leaves that kind without candidates (apps) or refuses to open them.
struct ProbeSources {
  using Handle = std::shared_ptr<void>;
  using Open = std::function<ovanti_base::Result<Handle>(const std::string& source, std::uint32_t rate,
                                                         std::uint16_t channels, audio_dev::Sink sink)>;
  std::function<std::vector<audio_dev::Device>()> devices;
  // The devices with their lasting ids, so that a probed device renamed
  // while probed keeps its probe under its new name.
  std::function<std::vector<audio_dev::DeviceInfo>()> identities;
  // Runs `changed` whenever the device list or a name changes, while the
  // handle lives.
  std::function<std::shared_ptr<void>(std::function<void()> changed)> watch;
  // Whether the permission is granted: System Audio Recording for a tap,
  // else the microphone. Never asks the user.
  std::function<bool(bool tap)> granted;
  // A device by name: read when it has inputs, its output tapped otherwise.
  std::function<ovanti_base::Result<Handle>(const audio_dev::Source& source, std::uint32_t rate,
                                            std::uint16_t channels, audio_dev::Sink sink)>
      open_device;
  // The source texts of the apps playing now, this hub left out.
  std::function<std::vector<std::string>()> apps;
  Open open_app;
  std::function<std::vector<std::string>()> ndi_senders;
  // NDI inputs open under the input name "probe {}" (the source text).
  Open open_ndi;
  // The channel count of the last frame an NDI probe received, by input name.
  std::function<std::optional<std::uint16_t>(const std::string& input)> ndi_channels;
};

// Over the process's audio system; apps and NDI senders none.
ProbeSources system_probe_sources(std::shared_ptr<ovanti_platform::audio::System> system);

class Probes {
 public:
  static constexpr auto kIdle = std::chrono::milliseconds(zelmor_api::probe::PROBE_IDLE_MS);

  Probes(ProbeSources sources, std::uint32_t rate, std::uint16_t channels,
         std::chrono::milliseconds idle = kIdle);
  // Stops the thread and closes everything it opened.
  ~Probes();

  zelmor_api::probe::ProbeLevels start(zelmor_api::probe::ProbeKind kind,
                                       std::optional<std::vector<std::string>> sources);
  // The readings; while a kind is probed, keeps it open 10 s more.
  zelmor_api::probe::ProbeLevels levels();
  zelmor_api::probe::ProbeLevels stop();
  zelmor_api::probe::ProbeLevels readings() const;

  struct Inner;

 private:
  std::shared_ptr<Inner> inner_;
};

}  // namespace zelmor::monitor
