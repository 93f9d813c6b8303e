#include "ovanti-zelmor/audio/apps/output_tap.hpp"

#include <fmt/format.h>

#include "ovanti-base/text.hpp"

namespace zelmor::apps {

audio_dev::Result<pa::DeviceInfo> find_output(pa::System& system, const std::string& name) {
  std::vector<pa::DeviceInfo> outputs;
  for (auto& d : system.devices()) {
    if (d.outputs > 0) outputs.push_back(std::move(d));
  }
  if (name.empty()) {
    const std::string id = system.defaults().output;
    for (const auto& d : outputs) {
      if (!id.empty() && d.id == id) return d;
    }
    return std::unexpected(Error{ErrorKind::NotFound, "there is no default output device"});
  }
  for (const auto& d : outputs) {
    if (d.name == name) return d;
  }
  std::string names;
  for (const auto& d : outputs) names += (names.empty() ? "" : ", ") + d.name;
  return std::unexpected(Error{ErrorKind::NotFound, fmt::format("output device {} not found; available: {}",
                                                                ovanti_base::text::quoted(name), names)});
}

audio_dev::Result<std::unique_ptr<OutputTap>> OutputTap::start(std::shared_ptr<pa::System> system,
                                                               const std::string& name, std::uint32_t rate,
                                                               std::uint16_t channels, Sink sink) {
  auto device = find_output(*system, name);
  if (!device) return std::unexpected(device.error());
  std::unique_ptr<OutputTap> tap(new OutputTap(std::move(system), rate, channels));
  auto opened = tap->backend_.open_device(device->id, std::move(sink));
  if (!opened) return std::unexpected(std::move(opened.error().error));
  tap->tap_ = std::move(opened->tap);
  tap->name_ = device->name;
  tap->rate_ = opened->rate;
  return tap;
}

OutputTap::~OutputTap() {
  // The sink goes only once no callback can reach it.
  if (tap_) Sink sink = backend_.close(std::move(tap_));
}

}  // namespace zelmor::apps
