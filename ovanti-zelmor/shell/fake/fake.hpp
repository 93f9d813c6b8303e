// A stand-in for a head-and-controller tracker: the device's 39 signals,
// its sequence counter and a button press every 2 s, as OSC messages under
// "/zelmor/<name>/", for trying routing and OSC learn without the device.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ovanti-osc/types.hpp"

namespace zelmor::fake {

// How the simulated device moves: one signal at a time (what OSC learn
// needs), everything, or nothing.
enum class Pattern : std::uint8_t { Sweep, Circle, Still };

// Exactly "sweep", "circle" or "still"; else the refusal
// "unknown pattern \"…\" (sweep|circle|still)".
std::expected<Pattern, std::string> parse_pattern(std::string_view text);
// "Sweep", "Circle", "Still".
std::string_view name(Pattern pattern);

class FakeDevice {
 public:
  FakeDevice(std::string_view name, Pattern pattern);

  // Advances the device by `step` seconds and gives this tick's messages:
  // the 39 signals, "seq", and a press when one is due.
  std::vector<ovanti_osc::types::Message> tick(double step);

  // The signal being swept at the current time (Sweep only).
  std::string_view swept() const;
  double time() const { return t_; }

 private:
  std::string prefix_;
  double t_ = 0;
  double next_press_ = 2.0;
  std::uint32_t ticks_ = 0;
  Pattern pattern_;
};

}  // namespace zelmor::fake
