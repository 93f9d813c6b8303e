// What the control plane tells the router thread, one command at a time.
// Commands are never answered: their effects reach clients through the
// router's status publication and tap events.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ovanti-osc/types.hpp"
#include "ovanti-tape/read.hpp"
#include "ovanti-zelmor/live/router/binds/binds.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/control/offers.hpp"
#include "ovanti-zelmor/setup/control/swap.hpp"
#include "ovanti-zelmor/setup/inputs/inputs.hpp"
#include "ovanti-zelmor/setup/mixes/mixes.hpp"
#include "ovanti-zelmor/setup/sync/sync.hpp"

namespace zelmor::router {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

using zelmor::inputs::Applying;
using zelmor::inputs::ApplyingFrom;
using InputTable = zelmor::inputs::Inputs;

// A replayed signal as a replay the control plane started sends it: the
// message, the hub time of sending (µs since the console's epoch) and the
// ring key of the replay hub's channel it belongs to.
struct Replayed {
  ovanti_osc::types::Message message;
  std::uint64_t hub_us = 0;
  std::uint32_t key = 0;
};

using sync::MeshInput;
using sync::Playing;
using sync::SyncState;

// An OSC address that is a plain path: not empty, slash-led, holding none of
// space, "#", "*", "?", "[", "]", "{", "}".
bool is_plain(std::string_view address);

// A vibe or routing switch armed for a beat or bar.
struct Switch {
  std::shared_ptr<const SyncState> sync;
  std::shared_ptr<const std::vector<config::DestConfig>> dests;
  Instant due{};
};

namespace command {
struct Sync {
  std::shared_ptr<const SyncState> sync;
  // The destinations that come into force with these settings, as one
  // change (a renamed mix is looked up in the settings that know it); none:
  // they stay as they are.
  std::shared_ptr<const std::vector<config::DestConfig>> dests = nullptr;
};
struct Dests {
  std::shared_ptr<const std::vector<config::DestConfig>> dests;
};
struct Arm {
  std::optional<Switch> armed;
};
struct Watch {
  std::shared_ptr<const std::map<std::string, std::uint32_t>> watched;
};
struct Resolve {};
// One gain as the plane left it: in `main` (a channel of this machine or of
// a replay, by id), in `replays`, or in a mix of the user's; none: unset.
struct Gain {
  std::string mix;
  std::string id;
  std::optional<float> gain;
};
// Gains the plane changed while nothing else of the sync settings did.
struct Gains {
  std::vector<Gain> gains;
};
// A loaded slot's parameter inlet; none: the slot has gone.
struct Inlet {
  std::uint64_t slot = 0;
  std::optional<router::Inlet> inlet;
};
struct Param {
  std::uint64_t slot = 0;
  std::uint32_t index = 0;
  double value = 0;
};
struct Solo {
  std::string name;
  bool on = false;
};
struct ReleaseDest {
  std::string name;
};
struct ReleaseInput {
  std::string name;
};
struct RenameShader {
  std::string mix;
  std::string from;
  std::string to;
};
}  // namespace command

using RouterCmd = std::variant<command::Sync, command::Dests, command::Arm, command::Watch, command::Resolve,
                               command::Inlet, command::Param, command::Solo, command::ReleaseDest,
                               command::ReleaseInput, command::RenameShader, command::Gains>;

}  // namespace zelmor::router
