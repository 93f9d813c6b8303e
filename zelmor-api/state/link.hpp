// Where the hub stands with a Link session and with following the beat.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ovanti-serial/declare.hpp"

namespace zelmor_api::state {

enum class LinkMode : std::uint8_t { waiting, joined, started };
OVANTI_DESCRIBED(LinkMode)

// What the beat tracker hears.
struct BeatHeard {
  double bpm = 0;
  float confidence = 0;
  bool locked = false;
  bool steers = false;
  double nudge_ms = 0;
  bool operator==(const BeatHeard&) const = default;
};
OVANTI_DESCRIBED(BeatHeard)

// One Link peer the hub hears.
struct LinkPeer {
  std::string node;
  std::string session;
  bool in_session = false;
  bool founder = false;
  std::optional<std::string> host;
  std::optional<std::string> hostname;
  std::optional<std::string> app;
  bool local = false;
  double bpm = 0;
  std::optional<bool> playing;
  std::uint64_t age_ms = 0;
  bool operator==(const LinkPeer&) const = default;
};
OVANTI_DESCRIBED(LinkPeer)

// The Link session, as a snapshot.
struct LinkStatus {
  std::uint64_t ts = 0;
  double beat = 0;
  double bpm = 0;
  double quantum = 0;
  bool playing = false;
  LinkMode mode = LinkMode::waiting;
  std::uint32_t peers = 0;
  std::optional<BeatHeard> follow;
  std::vector<LinkPeer> peer_list;
  bool operator==(const LinkStatus&) const = default;
};
OVANTI_DESCRIBED(LinkStatus)

// Following the music's beat, as set.
struct BeatFollow {
  std::optional<std::string> source;
  bool proposes = false;
  bool operator==(const BeatFollow&) const = default;
};
OVANTI_DESCRIBED(BeatFollow)

}  // namespace zelmor_api::state
