#include "zelmor-api/rates/rates.hpp"

#include <fmt/format.h>

#include <iterator>

#include "zelmor-api/state/mixes.hpp"

namespace zelmor_api::rates {

std::optional<std::string> check_rate(std::uint32_t rate) {
  if (state::is_hub_rate(rate)) return std::nullopt;
  return fmt::format("sample rate {} Hz: the hub runs at {} Hz", rate, fmt::join(state::HUB_RATES, ", "));
}

std::string khz_number(std::uint32_t rate) {
  if (rate % 1000 == 0) return std::to_string(rate / 1000);
  std::string text = fmt::format("{:.2f}", static_cast<double>(rate) / 1000.0);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

std::string khz(std::uint32_t rate) {
  return khz_number(rate) + " kHz";
}

std::optional<std::string> AudioRate::pending_words() const {
  if (saved == running) return std::nullopt;
  return khz(saved) + " when zelmor restarts (now " + khz(running) + ")";
}

std::optional<std::string> DeviceRate::resampled(std::uint32_t hub_rate) const {
  if (!rate || *rate == hub_rate) return std::nullopt;
  const std::string device = khz_number(*rate);
  const std::string hub = khz_number(hub_rate);
  if (reads && plays) return "resampled " + device + " \u2194 " + hub + " kHz";
  if (plays) return "resampled " + hub + " \u2192 " + device + " kHz";
  return "resampled " + device + " \u2192 " + hub + " kHz";
}

}  // namespace zelmor_api::rates

// The descriptions from which JSON and the schema come.
#include "ovanti-serial/define.hpp"

namespace zelmor_api::rates {
using namespace ovanti_serial::declare;

constexpr auto describe(type<AudioRate>) {
  return record<AudioRate>(
      "AudioRate", "The hub's sample rate (`HubState.audio_rate`).",
      field("running", &AudioRate::running, "What the hub's audio runs at now (Hz), fixed while it runs."),
      field("saved", &AudioRate::saved,
            "`[audio] sample_rate` as saved (Hz): what the hub runs at from\nits next start."));
}
OVANTI_DEFINE(AudioRate)

constexpr auto describe(type<DeviceRate>) {
  return record<DeviceRate>(
      "DeviceRate", "One audio device zelmor uses, with its rate.",
      field("device", &DeviceRate::device, "The device's name."),
      field("uses", &DeviceRate::uses,
            "What zelmor uses it for, in words: `local·audio (input)`,\n`monitor`, `audio out · phones`, "
            "`app tap clock`."),
      field("reads", &DeviceRate::reads, "zelmor reads from it: a capture, or a tap it clocks."),
      field("plays", &DeviceRate::plays,
            "zelmor plays on it: a monitor output, or an `audio_out` destination."),
      field("rate", &DeviceRate::rate,
            "The rate the device runs at now (Hz; CoreAudio's nominal rate).\nAbsent: not known.")
          .omit_if_absent(),
      field("error", &DeviceRate::error, "Why `set_device_rates` left it at its rate.").omit_if_absent());
}
OVANTI_DEFINE(DeviceRate)

constexpr auto describe(type<DeviceRates>) {
  return record<DeviceRates>(
      "DeviceRates", "What `list_device_rates` and `set_device_rates` answer.",
      field("rate", &DeviceRates::rate, "The hub's rate, running and saved."),
      field("devices", &DeviceRates::devices,
            "Each device zelmor uses now (plugged in), once, in the order it\nis first used: captures, then "
            "the monitor's outputs, then the\n`audio_out` destinations."));
}
OVANTI_DEFINE(DeviceRates)

}  // namespace zelmor_api::rates
