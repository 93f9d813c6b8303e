// This machine's output devices and what a latency measurement heard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::monitor {

// One output device, as `list_output_devices` gives it.
struct OutputDevice {
  std::string name;
  bool default_ = false;
  bool inputs = false;
  bool monitored = false;
  std::optional<float> latency_ms;
  std::uint16_t channels = 0;
  bool operator==(const OutputDevice&) const = default;
};
OVANTI_DESCRIBED(OutputDevice)

// The answer to `list_output_devices`.
struct OutputDevices {
  std::vector<OutputDevice> devices;
  bool operator==(const OutputDevices&) const = default;
};
OVANTI_DESCRIBED(OutputDevices)

// What `measure_output_latency` heard of an output's clicks.
struct LatencyPing {
  std::string output;
  std::string input;
  std::uint32_t clicks = 0;
  std::vector<float> heard_ms;
  std::optional<float> round_trip_ms;
  std::optional<float> reported_ms;
  bool operator==(const LatencyPing&) const = default;
};
OVANTI_DESCRIBED(LatencyPing)

}  // namespace zelmor_api::monitor
