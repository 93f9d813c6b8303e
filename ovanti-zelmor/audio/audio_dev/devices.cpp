/*
 * Describes the audio devices for the control plane and changes or reads their properties through
 * the audio system. The list is built by taking the merged names from list_devices and filling in
 * channels, uid and rate from the raw entries; input_devices then turns it into rows for the
 * picker. Following a device uses the uid as its identity and the name as a fallback while no uid
 * is known. Nothing is cached, so a query works on snapshots taken during that call.
 */
#include "ovanti-zelmor/audio/audio_dev/devices.hpp"

#include <algorithm>
#include <cctype>
#include <thread>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/audio/audio_dev/outputs.hpp"
#include "ovanti-zelmor/audio/audio_dev/system.hpp"

namespace zelmor::audio_dev {

std::string khz(std::uint32_t rate) {
  if (rate % 1000 == 0) return fmt::format("{} kHz", rate / 1000);
  // The remainder is padded to three digits before zeros are stripped: 44100 gives "44.100", then
  // "44.1", and 22050 gives "22.05". Multiples of 1000 have returned already, so a nonzero digit
  // stops the stripping before the dot.
  std::string s = fmt::format("{}.{:03}", rate / 1000, rate % 1000);
  while (s.back() == '0') s.pop_back();
  return s + " kHz";
}

std::vector<Seen> io_layer_devices(pa::System& system) {
  std::vector<Seen> out;
  for (const auto& d : system.devices()) {
    if (d.name.empty()) continue;
    if (d.inputs > 0) out.push_back({d.name, d.id, d.inputs, true});
    if (d.outputs > 0) out.push_back({d.name, d.id, d.outputs, false});
  }
  return out;
}

std::vector<DeviceInfo> list(pa::System& system) {
  const auto seen = io_layer_devices(system);
  const auto all = system.devices();
  std::vector<DeviceInfo> out;
  for (const auto& d : list_devices(system)) {
    DeviceInfo info{d.name, {}, {}, 0, 0, d.is_default};
    auto largest = [&](bool input) {
      std::uint16_t n = 0;
      for (const auto& s : seen) {
        if (s.name == d.name && s.input == input) n = std::max(n, s.channels);
      }
      // Reached with 0 when the merged list claims a direction that seen lacks, as for a nameless
      // device, which io_layer_devices skips. Two channels are assumed then, since 0 would read as
      // no such direction.
      return n == 0 ? std::uint16_t{2} : n;
    };
    info.inputs = d.has_input ? largest(true) : 0;
    info.outputs = d.has_output ? largest(false) : 0;
    for (const auto& s : seen) {
      if (s.name == d.name && !s.uid.empty()) {
        info.uid = s.uid;
        break;
      }
    }
    for (const auto& x : all) {
      if (x.name == d.name && x.rate > 0) {
        info.rate = x.rate;
        break;
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<InputDevice> input_devices(const std::vector<DeviceInfo>& devices) {
  std::vector<InputDevice> out;
  for (const auto& d : devices) {
    if (d.inputs == 0 && d.outputs == 0) continue;
    out.push_back({d.name, d.inputs > 0, d.default_output, d.inputs > 0 ? d.inputs : d.outputs, d.uid});
  }
  // Stable, so devices with inputs move to the front while both groups keep the system's order.
  std::ranges::stable_sort(out,
                           [](const InputDevice& a, const InputDevice& b) { return a.inputs && !b.inputs; });
  return out;
}

Followed follow(const std::string& name, const std::optional<std::string>& uid,
                const std::vector<DeviceInfo>& devices) {
  if (uid && !uid->empty()) {
    auto it = std::ranges::find_if(devices, [&](const DeviceInfo& d) { return d.uid == *uid; });
    // A known uid that is not in the list means no change. The name is not tried instead, so
    // another device that happens to share it is not mistaken for this one.
    if (it == devices.end() || it->name == name) return {};
    return {Followed::Kind::Renamed, it->name};
  }
  auto it =
      std::ranges::find_if(devices, [&](const DeviceInfo& d) { return d.name == name && !d.uid.empty(); });
  if (it == devices.end()) return {};
  return {Followed::Kind::Identified, it->uid};
}

Followed follow_output(const std::string& configured, const std::optional<std::string>& uid,
                       const std::vector<DeviceInfo>& devices) {
  const std::string trimmed = trim(configured);
  if (trimmed.empty()) return {};
  std::vector<std::string> names;
  for (const auto& d : devices) {
    if (d.outputs > 0) names.push_back(d.name);
  }
  auto picked = pick(names, trimmed);
  // The configured text may be just part of a name. With "desk" configured and "Desk Speakers"
  // present, follow compares the full name and reports no rename; if the device is now "Studio
  // Speakers", pick finds nothing and the uid still leads to the new name.
  return follow(picked && *picked ? **picked : trimmed, uid, devices);
}

std::expected<void, std::string> set_nominal_rate(pa::System& system, const std::string& name,
                                                  std::uint32_t rate, std::chrono::milliseconds wait) {
  const auto devices = system.devices();
  auto it = std::ranges::find_if(devices, [&](const pa::DeviceInfo& d) { return d.name == name; });
  if (it == devices.end()) return std::unexpected("not plugged in");
  // Bounds are inclusive, and a device that lists no ranges skips this check and is simply asked.
  if (!it->rates.empty() && std::ranges::none_of(it->rates, [&](const pa::RateRange& r) {
        return r.min <= rate && rate <= r.max;
      })) {
    std::string ranges;
    for (const auto& r : it->rates) {
      if (!ranges.empty()) ranges += ", ";
      ranges += r.min == r.max ? khz(r.min) : khz(r.min) + "–" + khz(r.max);
    }
    return std::unexpected(fmt::format("it runs at {} only", ranges));
  }
  const std::string id = it->id;
  auto set = system.set_rate(id, rate);
  if (!set) return std::unexpected(fmt::format("the sound server refused ({})", set.error().message));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::uint32_t now = *set;
  while (true) {
    // Checked before the deadline, so a wait of zero still succeeds when the system reports the
    // new rate at once. Otherwise the device is looked up by id every 20 ms, and one that has
    // vanished counts as rate 0.
    if (now == rate) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(fmt::format("asked for {}, it still runs at {}", khz(rate), khz(now)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto d = pa::find(system.devices(), id);
    now = d ? d->rate : 0;
  }
}

std::optional<std::string> held_by(pa::System& system, const std::string& name, int self_pid) {
  for (const auto& d : system.devices()) {
    // Skips entries without a usable pid and those held by this process, then goes on to further
    // devices of the same name.
    if (d.name != name || !d.holder_pid || *d.holder_pid <= 0 || *d.holder_pid == self_pid) continue;
    if (d.holder_name.empty()) return fmt::format("pid {}", *d.holder_pid);
    return fmt::format("{} (pid {})", d.holder_name, *d.holder_pid);
  }
  return std::nullopt;
}

std::vector<std::string> names_by_transport(pa::System& system, const std::set<pa::Transport>& transports) {
  std::vector<std::string> out;
  for (const auto& d : system.devices()) {
    if (!d.name.empty() && transports.contains(d.transport)) out.push_back(d.name);
  }
  return out;
}

std::optional<std::chrono::nanoseconds> latency(pa::System& system, const std::string& name) {
  for (const auto& d : system.devices()) {
    if (d.name != name) continue;
    if (d.rate == 0) return std::nullopt;
    // Summed in 64 bits so that neither the sum nor the multiplication below overflows at
    // realistic sizes. For example, 24 + 40 + 512 = 576 frames at 48000 Hz make 12 ms.
    const std::uint64_t frames = std::uint64_t{d.safety_frames} + d.latency_frames + d.buffer_frames;
    return std::chrono::nanoseconds(frames * 1'000'000'000ull / d.rate);
  }
  return std::nullopt;
}

Consent Real::access(bool) {
  return permission(*system_) == PermissionState::Granted ? Consent::Granted : Consent::Denied;
}

Real Real::process() {
  return Real(process_system(), true);
}

std::expected<void, std::string> Real::set_rate(const std::string& name, std::uint32_t rate) {
  if (ask_switch_) {
    // Asked before the device is touched; a refusal comes back as the error text.
    if (auto no = refused(fmt::format("setting {} to {} Hz", ovanti_base::text::quoted(name), rate))) {
      return std::unexpected(*no);
    }
  }
  return set_nominal_rate(*system_, name, rate);
}

}  // namespace zelmor::audio_dev
