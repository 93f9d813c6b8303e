// The OSCQuery server as the store hosts it: the console hands its switch
// over once at start, the setup's `[oscquery] enabled` (set by
// `set_oscquery_enabled` or the first use of OSC) turns it on and off, and
// the last store job of shutdown lets it go. Its requests read the addresses
// seen and the actions through store jobs.
#include "ovanti-zelmor/api/oscquery/host.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/setup/control/mapping.hpp"

namespace zelmor::plane {

zelmor_api::state::OscQueryState Store::host_oscquery(std::unique_ptr<oscquery::OscQueryHost> host) {
  // The earlier switch goes first, so that the new one can take the same port.
  oscquery_.reset();
  host->apply(setup_.oscquery);
  oscquery_ = std::move(host);
  commit_touching(Touch::nothing);
  return {setup_.oscquery, oscquery_->endpoint(), oscquery_->error()};
}

void Store::unhost_oscquery() {
  oscquery_.reset();
}

std::vector<zelmor_api::frames::SeenAddr> Store::seen_addrs() const {
  std::vector<zelmor_api::frames::SeenAddr> rows;
  rows.reserve(seen_.size());
  for (const auto& [addr, seen] : seen_) {
    rows.push_back(seen.row);
    rows.back().addr = addr;
  }
  return rows;
}

// What the running vibe offers (its switches and knobs, the other layers'
// switches) and the video swaps of its setup, with the running set's mapped
// actions that do nothing now. Each input's mix actions, the sends and the
// shader parameters come with the live engine's tables.
zelmor_api::control::ActionList Store::list_actions() const {
  const control::offers::Offered offered = offered_by(vibe_);
  zelmor_api::control::ActionList list;
  list.actions = offered.actions();
  // The mix plan is the router's: the main mix's swap comes with the engine.
  for (auto& swap : control::swap::offered(sync_.router.video, {})) list.actions.push_back(std::move(swap));
  const std::string set = mapping_set_.empty() ? "default" : mapping_set_;
  if (const auto dir = mappings_dir())
    for (const control::mapping::Saved& saved : control::mapping::read_all(*dir / set).saved)
      for (const zelmor_api::control::MappingRow& row : saved.rows)
        if (offered.deaf(row.action) && std::ranges::find(list.deaf, row.action) == list.deaf.end())
          list.deaf.push_back(row.action);
  return list;
}

}  // namespace zelmor::plane
