// A level probe as clients see it: the live level of each candidate source
// of one kind that could be added as an input, and who listens on the OSC
// addresses the hub knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"
#include "zelmor-api-sources/sources.hpp"

namespace zelmor_api::probe {

// The most candidates one probe opens; the rest are reported `skipped`.
inline constexpr std::size_t PROBE_MAX = 8;
// A probe nobody reads for this long closes.
inline constexpr std::uint64_t PROBE_IDLE_MS = 10'000;

enum class ProbeKind : std::uint8_t { device, app, ndi };
OVANTI_DESCRIBED(ProbeKind)

enum class ProbeState : std::uint8_t { opening, open, needs_permission, failed, skipped };
OVANTI_DESCRIBED(ProbeState)

// One candidate's reading.
struct ProbeReading {
  std::string source;
  ProbeState state = ProbeState::opening;
  float peak = 0;
  float rms = 0;
  std::optional<video::VideoPermission> permission;
  std::optional<std::string> error;
  std::optional<std::uint16_t> channels;
  bool operator==(const ProbeReading&) const = default;
};
OVANTI_DESCRIBED(ProbeReading)

// An OSC address the hub knows something listens on, or does not.
struct Listener {
  std::string name;
  std::string address;
  bool listening = false;
  std::string how;
  bool operator==(const Listener&) const = default;
};
OVANTI_DESCRIBED(Listener)

// The probe now: what `probe_start`, `probe_levels` and `probe_stop` answer.
struct ProbeLevels {
  std::optional<ProbeKind> kind;
  std::vector<ProbeReading> probes;
  std::vector<Listener> listening;
  bool operator==(const ProbeLevels&) const = default;
};
OVANTI_DESCRIBED(ProbeLevels)

}  // namespace zelmor_api::probe
