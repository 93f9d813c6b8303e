// The sample rates the hub deals with: its own, and each device's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::rates {

// The hub's sample rate (`HubState.audio_rate`).
struct AudioRate {
  std::uint32_t running = 48000;
  std::uint32_t saved = 48000;

  // "<saved> when zelmor restarts (now <running>)" while they differ.
  std::optional<std::string> pending_words() const;
  bool operator==(const AudioRate&) const = default;
};
OVANTI_DESCRIBED(AudioRate)

// One audio device zelmor uses, with its rate.
struct DeviceRate {
  std::string device;
  std::vector<std::string> uses;
  bool reads = false;
  bool plays = false;
  std::optional<std::uint32_t> rate;
  std::optional<std::string> error;

  // How the device's audio is resampled to and from the hub's rate, in
  // words; nothing when it runs at the hub's rate or its rate is not known.
  std::optional<std::string> resampled(std::uint32_t hub_rate) const;
  bool operator==(const DeviceRate&) const = default;
};
OVANTI_DESCRIBED(DeviceRate)

// What `list_device_rates` and `set_device_rates` answer.
struct DeviceRates {
  AudioRate rate;
  std::vector<DeviceRate> devices;
  bool operator==(const DeviceRates&) const = default;
};
OVANTI_DESCRIBED(DeviceRates)

// Why the hub cannot run at `rate` Hz: it runs at 44100, 48000, 88200 or 96000.
std::optional<std::string> check_rate(std::uint32_t rate);

// A rate in kHz without a unit: whole kHz as a whole number, else at most two
// decimals (44100 → "44.1", 11025 → "11.03").
std::string khz_number(std::uint32_t rate);
// The same followed by " kHz".
std::string khz(std::uint32_t rate);

}  // namespace zelmor_api::rates
