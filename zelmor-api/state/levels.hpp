// Snapshots: levels of channels and mixes, the reach of destinations, and what
// a filter would send.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

// How long a clip is held on a channel's row, in µs.
inline constexpr std::uint64_t CLIP_HOLD_US = 3'000'000;
// How many addresses a filter preview lists.
inline constexpr std::size_t PREVIEW_MAX = 100;

// One channel's level now.
struct ChannelLevel {
  std::string channel;
  float peak = 0;
  float rms = 0;
  std::optional<float> rate;
  bool clipped = false;
  bool operator==(const ChannelLevel&) const = default;
};
OVANTI_DESCRIBED(ChannelLevel)

// One mix's level now, and what its limiter takes off.
struct MixLevel {
  std::string mix;
  float peak = 0;
  float rms = 0;
  float reduction_db = 0;
  bool operator==(const MixLevel&) const = default;
};
OVANTI_DESCRIBED(MixLevel)

// Every channel's level, as a snapshot.
struct Levels {
  std::uint64_t ts = 0;
  std::vector<ChannelLevel> channels;
  std::vector<MixLevel> mixes;
  bool operator==(const Levels&) const = default;
};
OVANTI_DESCRIBED(Levels)

// One destination's reach.
struct DestinationStatus {
  std::string name;
  std::string target;
  std::optional<std::string> addr;
  std::string lookup;
  std::string state;
  std::string detail;
  float osc_rate = 0;
  std::optional<float> rtp_rate;
  bool operator==(const DestinationStatus&) const = default;
};
OVANTI_DESCRIBED(DestinationStatus)

// Every destination's reach, as a snapshot.
struct DestinationStatuses {
  std::vector<DestinationStatus> list;
  bool operator==(const DestinationStatuses&) const = default;
};
OVANTI_DESCRIBED(DestinationStatuses)

// What a filter would send of the addresses the hub has seen.
struct FilterPreview {
  std::size_t seen = 0;
  std::size_t matched = 0;
  std::vector<std::string> sends;
  bool operator==(const FilterPreview&) const = default;
};
OVANTI_DESCRIBED(FilterPreview)

}  // namespace zelmor_api::state
