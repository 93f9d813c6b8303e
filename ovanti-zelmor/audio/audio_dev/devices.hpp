// The hub's view of the audio devices beyond the mix: the device list the
// plane publishes (`list_input_devices`), device rates, consent, the
// following of a device across renames, the device properties the audio
// system gives (rate changes, holders, transports, latency) and device news.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ovanti-zelmor/audio/audio_dev/capture.hpp"
#include "zelmor-api/state/pickers.hpp"

namespace zelmor::audio_dev {

// "48 kHz", "44.1 kHz".
std::string khz(std::uint32_t rate);

// One direction of a device as the audio system describes it.
struct Seen {
  std::string name;
  std::string uid;
  std::uint16_t channels = 0;
  bool input = false;
  bool operator==(const Seen&) const = default;
};

struct DeviceInfo {
  std::string name;
  std::string uid;
  std::optional<std::uint32_t> rate;
  std::uint16_t inputs = 0;
  std::uint16_t outputs = 0;
  bool default_output = false;
  bool operator==(const DeviceInfo&) const = default;
};

// One row of `list_input_devices`, as the control plane's state holds it.
using zelmor_api::state::InputDevice;

enum class Consent { Granted, Unknown, Denied };

struct Followed {
  enum class Kind { Renamed, Identified, Unchanged };
  Kind kind = Kind::Unchanged;
  std::string text;  // the new name, or the uid found
  bool operator==(const Followed&) const = default;
};

std::vector<Seen> io_layer_devices(pa::System& system);
// The list in the capture library's order, with channels, uid and rate.
std::vector<DeviceInfo> list(pa::System& system);
std::vector<InputDevice> input_devices(const std::vector<DeviceInfo>& devices);
Followed follow(const std::string& name, const std::optional<std::string>& uid,
                const std::vector<DeviceInfo>& devices);
Followed follow_output(const std::string& configured, const std::optional<std::string>& uid,
                       const std::vector<DeviceInfo>& devices);

// Sets the rate a device runs at and waits (up to `wait`) until it does.
// Errors: "not plugged in", "it runs at {} only", "the sound server refused
// ({})", "asked for {}, it still runs at {}".
std::expected<void, std::string> set_nominal_rate(pa::System& system, const std::string& name,
                                                  std::uint32_t rate,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(1));
// "{} (pid {})", "pid {}", or none when no other process holds the device.
std::optional<std::string> held_by(pa::System& system, const std::string& name, int self_pid);
// The names of the devices whose transport is in the set, in device order.
std::vector<std::string> names_by_transport(pa::System& system, const std::set<pa::Transport>& transports);
// Latency + safety offset + buffer, at the device's rate; none when unknown.
std::optional<std::chrono::nanoseconds> latency(pa::System& system, const std::string& name);

// What the plane and the probes ask of the machine's devices.
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual std::vector<DeviceInfo> list() = 0;
  virtual Consent access(bool app) = 0;
  virtual std::expected<void, std::string> set_rate(const std::string& name, std::uint32_t rate) = 0;
  // `news` runs on the system's news thread after the device list or a name changed.
  virtual std::unique_ptr<pa::Watch> watch(std::function<void()> news) = 0;
};

// The backend over an audio system. Over the process's system (`process`),
// starting and setting are refused in the real-device switch's words while
// the process runs without real devices.
class Real final : public DeviceBackend {
 public:
  explicit Real(std::shared_ptr<pa::System> system, bool ask_switch = false)
      : system_(std::move(system)), ask_switch_(ask_switch) {}
  static Real process();
  std::vector<DeviceInfo> list() override { return audio_dev::list(*system_); }
  Consent access(bool app) override;
  std::expected<void, std::string> set_rate(const std::string& name, std::uint32_t rate) override;
  std::unique_ptr<pa::Watch> watch(std::function<void()> news) override {
    return system_->watch(std::move(news));
  }

 private:
  std::shared_ptr<pa::System> system_;
  bool ask_switch_ = false;
};

}  // namespace zelmor::audio_dev
