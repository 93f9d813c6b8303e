// The OSCQuery server as the store hosts it: the console hands its switch
// over once at start, the setup's `[oscquery] enabled` (set by
// `set_oscquery_enabled` or the first use of OSC) turns it on and off, and
// the last store job of shutdown lets it go. Its requests read the addresses
// seen and the actions (store_controllers.cpp) through store jobs.
#include "ovanti-zelmor/api/oscquery/host.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"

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

}  // namespace zelmor::plane
