/*
 * Takes in the setup and sync state, builds the hubs from them, and carries later edits into what
 * depends on them.
 */
#include "ovanti-zelmor/api/plane/store_running.hpp"

#include "ovanti-zelmor/setup/sync/sync.hpp"

namespace zelmor::plane::parts {

void Running::start(Setup setup, Sync sync) {
  setup_ = std::move(setup);
  sync_ = std::move(sync);
  // Reads the members, as both arguments are moved from by now.
  hubs_ = setup_.hubs_with(sync_.router.inputs);
}

void Running::put_inputs(inputs::Inputs next) {
  sync_.router.inputs = std::move(next);
  hubs_.local().set_inputs(sync_.router.inputs);
  hubs_.key_local();
}

void Running::follow_dests_mixes() {
  sync_.router.dest_mixes = sync::dest_mixes(setup_.dests);
}

}  // namespace zelmor::plane::parts
