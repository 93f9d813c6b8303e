// The audio devices as the API shows them: the devices an input can
// capture, and the rates of the devices the hub captures from and plays on.
// Setting the rates changes the devices for every program on the machine; it
// is done only when asked, never undone, and with the store unlocked, so a
// slow audio system never holds the plane.
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/ops_outputs.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {

namespace {

using zelmor_api::rates::DeviceRate;
using zelmor_api::rates::DeviceRates;

// The listed device a use names: the exact name, else the output pick rule
// (blank: the default output; then the one name that holds the text).
const audio_dev::DeviceInfo* resolve(const std::vector<audio_dev::DeviceInfo>& listed, std::string_view name,
                                     bool exact_first) {
  if (exact_first) {
    auto exact = std::ranges::find_if(listed, [&](const auto& d) { return d.name == name; });
    if (exact != listed.end()) return &*exact;
  }
  std::vector<std::string> names;
  for (const audio_dev::DeviceInfo& d : listed) names.push_back(d.name);
  auto picked = audio_dev::pick(names, name);
  if (!picked) return nullptr;
  if (!*picked) {
    auto out = std::ranges::find_if(listed, [](const auto& d) { return d.default_output; });
    return out == listed.end() ? nullptr : &*out;
  }
  auto found = std::ranges::find_if(listed, [&](const auto& d) { return d.name == **picked; });
  return found == listed.end() ? nullptr : &*found;
}

void add_use(std::vector<DeviceRate>& rows, const audio_dev::DeviceInfo* device, std::string use, bool reads,
             bool plays) {
  if (device == nullptr) return;
  auto row = std::ranges::find_if(rows, [&](const DeviceRate& r) { return r.device == device->name; });
  if (row == rows.end()) {
    rows.push_back(DeviceRate{device->name, {}, false, false, device->rate, std::nullopt});
    row = rows.end() - 1;
  }
  if (std::ranges::find(row->uses, use) == row->uses.end()) row->uses.push_back(std::move(use));
  row->reads = row->reads || reads;
  row->plays = row->plays || plays;
}

}  // namespace

std::shared_ptr<audio_dev::DeviceBackend> parts::Inputs::input_backend() const {
  if (backend_) return backend_;
  return std::make_shared<audio_dev::Real>(audio_dev::Real::process());
}

// The backend whose devices' rates the hub lists and sets; `failed` "this
// hub plays nothing (no audio sender): it uses no audio device" without one.

std::expected<std::shared_ptr<audio_dev::DeviceBackend>, ApiError> parts::Inputs::rates_backend(
    const bool system) const {
  if (backend_) return backend_;
  if (system) return std::make_shared<audio_dev::Real>(audio_dev::Real::process());
  return std::unexpected(ApiError::failed("this hub plays nothing (no audio sender): it uses no audio device"));
}

// Every device the hub captures from or plays on, each once with what it
// is used for and the rate listed for it.
namespace {

DeviceRates device_rates(const parts::Running& core, const parts::Outputs& outputs, const HubState& state,
                         const std::vector<audio_dev::DeviceInfo>& listed) {
  const audio_dev::DeviceInfo* default_output = nullptr;
  if (auto d = std::ranges::find_if(listed, [](const auto& d) { return d.default_output; }); d != listed.end())
    default_output = &*d;
  // The app taps follow the clock of the device that paces the mix.
  const audio_dev::DeviceInfo* clock = default_output;
  if (outputs.host()) {
    const std::optional<std::string> name = outputs.clock();
    if (name) {
      auto found = std::ranges::find_if(listed, [&](const auto& d) { return d.name == *name; });
      clock = found == listed.end() ? nullptr : &*found;
    }
  }

  std::vector<DeviceRate> rows;
  for (const inputs::InputChannel& row : core.sync().router.inputs.channels) {
    if (row.kind != inputs::InputKind::audio || !row.enabled || row.of) continue;
    const std::optional<std::string> key = row.capture_key();
    if (!key) continue;
    const std::string id = zelmor_api::state::channel_id("local", row.name);
    const inputs::Capture capture = inputs::parse_key(*key);
    if (const auto* device = std::get_if<inputs::capture::Device>(&capture)) {
      const std::string name = audio_dev::trim(device->name);
      if (name.empty()) {
        add_use(rows, default_output, fmt::format("{} (tap)", id), true, false);
      } else if (const audio_dev::DeviceInfo* d = resolve(listed, name, true)) {
        add_use(rows, d, fmt::format("{} ({})", id, d->inputs > 0 ? "input" : "tap"), true, false);
      }
    } else if (std::holds_alternative<inputs::capture::AppTap>(capture)) {
      add_use(rows, clock, fmt::format("{} (app tap clock)", id), true, false);
    }
  }
  for (const config::DestConfig& dest : core.setup().dests) {
    if (!dest.audio_out) continue;
    add_use(rows, resolve(listed, *dest.audio_out, false), fmt::format("audio out · {}", dest.name), false, true);
  }
  return DeviceRates{state.audio_rate, std::move(rows)};
}

}  // namespace

// The rate operations take the store's lock step by step, and call the
// audio system with it released.
std::expected<DeviceRates, ApiError> ops::list_device_rates(Exec& exec,
                                                            zelmor_api::ZelmorApiListDeviceRatesParams) {
  std::shared_ptr<audio_dev::DeviceBackend> backend;
  {
    auto held = exec.lock();
    auto chosen = held->inputs().rates_backend(held->outputs().plays_system());
    if (!chosen) return std::unexpected(chosen.error());
    backend = std::move(*chosen);
  }
  const std::vector<audio_dev::DeviceInfo> listed = backend->list();
  auto held = exec.lock();
  return device_rates(held->core(), held->outputs(), held->state(), listed);
}

std::expected<DeviceRates, ApiError> ops::set_device_rates(Exec& exec,
                                                           zelmor_api::ZelmorApiSetDeviceRatesParams p) {
  std::shared_ptr<audio_dev::DeviceBackend> backend;
  std::uint32_t rate = 0;
  {
    auto held = exec.lock();
    auto chosen = held->inputs().rates_backend(held->outputs().plays_system());
    if (!chosen) return std::unexpected(chosen.error());
    backend = std::move(*chosen);
    rate = p.rate.value_or(held->state().audio_rate.saved);
  }
  if (auto bad = zelmor_api::rates::check_rate(rate)) return std::unexpected(ApiError::invalid_params(*bad));
  const auto list_now = [&] {
    const std::vector<audio_dev::DeviceInfo> listed = backend->list();
    auto held = exec.lock();
    return device_rates(held->core(), held->outputs(), held->state(), listed);
  };
  const DeviceRates before = list_now();
  std::vector<std::pair<std::string, std::string>> refused;
  for (const DeviceRate& row : before.devices) {
    if (row.rate == rate) continue;
    const std::string name = ovanti_base::text::quoted(row.device);
    if (auto set = backend->set_rate(row.device, rate); !set) {
      logger::warn(logs::store, "audio: {} left at its rate: {}", name, set.error());
      refused.emplace_back(row.device, set.error());
    } else {
      logger::info(logs::store, "audio: {} set to {} Hz, as asked (for every app on this machine)", name, rate);
    }
  }
  DeviceRates after = list_now();
  for (DeviceRate& row : after.devices) {
    auto failed = std::ranges::find_if(refused, [&](const auto& r) { return r.first == row.device; });
    if (failed != refused.end()) row.error = failed->second;
  }
  return after;
}

std::expected<zelmor_api::state::InputDevices, ApiError> ops::list_input_devices(
    Exec& exec, zelmor_api::ZelmorApiListInputDevicesParams) {
  std::shared_ptr<audio_dev::DeviceBackend> backend = exec.lock()->inputs().input_backend();
  return zelmor_api::state::InputDevices{audio_dev::input_devices(backend->list())};
}

// Lets the destinations' `audio_out` follow the listed devices: a device
// known by its key plays on under its new name, and a destination that
// knows no key yet remembers its device's. Whether any destination changed.
bool Store::follow_dests() {
  const std::optional<std::vector<AudioDevice>>& audio = inputs_.audio();
  if (!audio || core_.setup().dests.empty()) return false;
  std::vector<audio_dev::DeviceInfo> devices;
  devices.reserve(audio->size());
  for (const AudioDevice& d : *audio)
    devices.push_back({.name = d.name, .uid = d.uid, .outputs = static_cast<std::uint16_t>(d.plays ? 1 : 0)});
  bool changed = false;
  bool renamed = false;
  for (config::DestConfig& dest : core_.edit_setup().dests) {
    if (!dest.audio_out) continue;
    const audio_dev::Followed followed = audio_dev::follow_output(*dest.audio_out, dest.device_uid, devices);
    if (followed.kind == audio_dev::Followed::Kind::Renamed) {
      logger::info(logs::store, "audio: destination {}'s audio_out {} is called {} now; playing on it by its new name",
                   dest.name, ovanti_base::text::quoted(*dest.audio_out), ovanti_base::text::quoted(followed.text));
      dest.audio_out = followed.text;
      changed = renamed = true;
    } else if (followed.kind == audio_dev::Followed::Kind::Identified) {
      dest.device_uid = followed.text;
      changed = true;
    }
  }
  if (renamed) route_dests();
  return changed;
}

}  // namespace zelmor::plane
