// Inputs and channels: the store's part that owns what the hub learns of its
// inputs while it runs: which channels the engine plays muted live, the
// audio devices the channels capture as the device lister last read them,
// the device backend the device operations ask, the MIDI presence seen at
// the last look. The inputs list itself is the
// running setup's (`Sync`); the operations that change it compose this part
// with the core and stay on `Store` (ops_inputs.cpp, store_removable.cpp,
// midi_rows.cpp, ops_devices.cpp). Defined in ops_inputs.cpp and
// ops_devices.cpp.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-api/error.hpp"
#include "ovanti-zelmor/control_plane/plane/store_parts.hpp"

namespace zelmor::audio_dev {
class DeviceBackend;
}  // namespace zelmor::audio_dev

namespace zelmor::plane::parts {

class Inputs {
 public:
  // ---- which channels the engine plays muted live ----
  // Keeps the engine's live mutes by channel id; whether they differ from
  // those kept before.
  bool set_live(std::map<std::string, bool> live);
  // A channel's live mute; none: the engine said nothing of it.
  std::optional<bool> live_mute(const std::string& id) const;

  // ---- the audio devices the channels capture ----
  // `lister` reads the devices off the plane; `watch` keeps the system's
  // device watch alive while this part lives. The list is to be read now.
  void list_with(std::function<DeviceReading()> lister, std::shared_ptr<void> watch);
  // The flag the device watch raises when the devices changed.
  std::shared_ptr<std::atomic<bool>> changed() const { return devices_.changed; }
  // Whether the flag was raised since the last call; lowers it.
  bool take_changed() { return devices_.changed->exchange(false); }
  // The lister given (unset: the list stays unknown).
  const std::function<DeviceReading()>& lister() const { return devices_.lister; }
  // What taking a reading changed.
  struct Taken {
    // The devices with their keys, which destinations follow.
    bool audio = false;
    // The devices an input can capture.
    bool input_devices = false;
  };
  Taken take(DeviceReading reading);
  // The devices as last listed; none before the first reading.
  const std::optional<std::vector<inputs::checks::ListedDevice>>& listed() const { return devices_.listed; }
  bool microphone_refused() const { return devices_.microphone_refused; }
  const std::vector<zelmor_api::state::InputDevice>& input_devices() const { return devices_.input_devices; }
  const std::optional<std::vector<AudioDevice>>& audio() const { return devices_.audio; }

  // ---- the device backend (ops_devices.cpp) ----
  void set_backend(std::shared_ptr<audio_dev::DeviceBackend> backend) { backend_ = std::move(backend); }
  // The backend given, else the process's audio system.
  std::shared_ptr<audio_dev::DeviceBackend> input_backend() const;
  // The backend given, else the process's audio system when `system_plays`
  // (the outputs play on it), else `failed` "this hub plays nothing (no
  // audio sender): it uses no audio device".
  std::expected<std::shared_ptr<audio_dev::DeviceBackend>, ovanti_api::ApiError> rates_backend(
      bool system_plays) const;

  // ---- MIDI presence ----
  // Keeps the ports' and filters' generations seen at a look; whether they
  // differ from those kept (the first look always does).
  bool see_midi(const std::array<std::uint64_t, 3>& seen);

 private:
  std::map<std::string, bool> live_;
  DevicesState devices_;
  std::shared_ptr<audio_dev::DeviceBackend> backend_;
  std::optional<std::array<std::uint64_t, 3>> midi_seen_;
};

}  // namespace zelmor::plane::parts
