// A routing laid over the running setup: what a routing switch lands, and
// what a trial through another routing plays.
#pragma once

#include <vector>

#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/setup/config/config.hpp"
#include "ovanti-zelmor/setup/routing/routing.hpp"

namespace zelmor::plane {
struct Setup;
namespace parts {
class Running;
}  // namespace parts

// The routing's destinations, mutes and mixes over a copy of the sync state
// and the destination configurations; its audio mixes into `mixes_out`.
void lay_over(const routing::Routing& routing, router::SyncState& sync, std::vector<config::DestConfig>& dests,
              std::vector<config::MixConfig>* mixes_out = nullptr);

// The destinations this hub's mode left out that `routing` makes active,
// added to `dests` as the files read them (a destination already there stays).
void bring_back(const routing::Routing& routing, const Setup& setup, std::vector<config::DestConfig>& dests);

// The running routing's dests, mutes and mixes laid over the running setup
// (switches.cpp).
void lay_routing(parts::Running& core, const routing::Routing& routing);

}  // namespace zelmor::plane
