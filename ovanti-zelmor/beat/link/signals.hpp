// The hub's beat clock as OSC signals under /zelmor/local/clock/, for
// destinations that follow the hub's tempo and beat, and the generated
// signal that carries each one to the router.
#pragma once

#include <array>
#include <cstdint>

#include "ovanti-link/clock.hpp"
#include "ovanti-osc/types.hpp"
#include "ovanti-time/host_time.hpp"

namespace zelmor::link {

inline constexpr std::string_view kClockPrefix = "/zelmor/local/clock/";

// One generated signal: a message and the host time it stands for.
struct Stamped {
  ovanti_time::HostTime time;
  ovanti_osc::types::Message message;
  bool operator==(const Stamped&) const = default;
};

// One reading of the clock.
struct Sample {
  double bpm = 120.0;
  double beat = 0.0;
  double phase = 0.0;  // in [0, 1)
  bool running = false;

  // bpm, beat, phase and running, each with one float32 argument.
  std::array<ovanti_osc::types::Message, 4> messages() const;
  bool operator==(const Sample&) const = default;
};

// "/zelmor/local/clock/onbeat" with the number of the beat that has just begun.
ovanti_osc::types::Message onbeat(std::int32_t beat);

// A Link clock reading as microseconds since the process epoch (0 before it).
std::uint64_t hub_us(const ovanti_link::clock::HostClock& clock, std::int64_t micros);
// A Link clock reading as a host time.
ovanti_time::HostTime host_time(const ovanti_link::clock::HostClock& clock, std::int64_t micros);

}  // namespace zelmor::link
