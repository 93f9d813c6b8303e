// When an armed vibe or routing switch lands: on the next line of the asked
// step of the Link session's beat grid, or at once — with the reason in
// words — when the session cannot be trusted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace zelmor::layers::switching {

// The last report of the Link session the caller holds.
struct LinkReport {
  std::uint64_t heard_us = 0;  // host clock; `beat` held at this moment
  double beat = 0;
  double tempo = 0;
  double quantum = 4;  // not above 0 counts as 4
  bool playing = false;
};

// A beat, a bar, some bars (0 counts as 1) or some beats.
struct Step {
  enum class Unit : std::uint8_t { beat, bar, bars, beats } unit = Unit::bar;
  double count = 1;
  static Step beat() { return {Unit::beat, 1}; }
  static Step bar() { return {Unit::bar, 1}; }
  static Step bars(std::uint32_t n) { return {Unit::bars, static_cast<double>(n)}; }
  static Step beats(double x) { return {Unit::beats, x}; }
};

struct Landing {
  std::uint64_t at_us = 0;
  double at_beat = 0;
  bool operator==(const Landing&) const = default;
};

// The landing, or why the switch happens at once. `lead_us` lets a line that
// fell that long before now still count (it then lands at now).
std::variant<Landing, std::string> line_on(const std::optional<LinkReport>& report, Step step,
                                           std::uint64_t now_us, std::uint64_t lead_us);

}  // namespace zelmor::layers::switching
