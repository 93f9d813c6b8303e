// A routing prepared to land: read and parsed on the plane's worker, its
// plug-in slots each kept (the running instance plays it as it is), loaded
// anew under a name of its own while the running one plays on, or passing
// dry with why; the new instances' inserts, armed on the audio engine for
// the switch's moment. The pending switch owns it until it lands (the new
// instances take their slots' names, the ones they displace are released)
// or is called off (the new instances are released, the running ones never
// touched). Prepared in routing_prepare.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ovanti-mix/chain.hpp"
#include "ovanti-zelmor/audio/plugins/service.hpp"
#include "ovanti-zelmor/control_plane/plane/store_plugins.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"
#include "zelmor-api/plugins/plugins.hpp"

namespace zelmor::plane::routings {

// One slot of the new routing, in file order.
struct PreparedSlot {
  // Its record as it will run (`ready`) or pass dry (`missing`, `failed`,
  // with its reason).
  zelmor_api::plugins::PluginSlot slot;
  // Where it plays and its key; none: it passes dry. A kept slot's is the
  // running instance's.
  std::optional<parts::Plugins::Run> run;
  // A new instance: the name the plug-in service holds it under until it
  // lands, and its parameter inlet. None: the running instance is kept.
  std::optional<std::string> held_as;
  plugins::Inlet inlet;
  // A dry slot's state bytes, kept for its retry and the next save.
  std::optional<std::vector<std::uint8_t>> kept;
  // The table's values (id, plain), which a kept instance takes as it lands.
  std::vector<std::pair<std::uint32_t, double>> values;
  // A load into its name was out as it was prepared: it is loaded as it
  // lands, after that one.
  bool at_landing = false;
};

struct Prepared {
  routing::OpenedRouting opened;
  std::vector<PreparedSlot> slots;
  // The new instances' inserts, by key; handed to the engine when armed.
  ovanti_mix::NewInserts inserts;
  // Slots loaded fresh (no running slot of the name had an instance), and
  // running slots the new routing loads again with another plug-in or state.
  std::vector<std::string> loaded;
  std::vector<std::string> displaced;
  // Its chains are armed on the audio engine for the switch's moment.
  bool armed = false;
};

// One table of a routing being prepared: its slot as planned (dry, kept, or
// waiting for the load made under `held_as`), where it goes, and the state
// its load is given.
struct Planned {
  PreparedSlot slot;
  parts::Placed placed;
  std::optional<std::vector<std::uint8_t>> state;
};

// A preparation whose loads are out: the switch it is for, when it began,
// and its tables as planned.
struct Preparing {
  std::uint64_t ticket = 0;
  std::chrono::steady_clock::time_point started;
  Prepared prepared;
  std::vector<Planned> planned;
};

}  // namespace zelmor::plane::routings
