// The OSCQuery server as the store hosts it: the console hands its switch
// over once at start, the setup's `[oscquery] enabled` (set by
// `set_oscquery_enabled` or the first use of OSC) turns it on and off, and
// the last store job of shutdown lets it go. Its requests read the addresses
// seen and the actions through store jobs.
#include "ovanti-zelmor/api/oscquery/host.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/live/router/engine.hpp"
#include "ovanti-zelmor/live/router/plans.hpp"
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

// The actions a control can drive now, labelled: the live engine's (the
// mixes, sends, output mutes, plug-in parameters), what the running vibe
// offers (its switches and knobs, the other layers' switches) and the swaps
// of its setup, with the running set's mapped actions that do nothing now.
zelmor_api::control::ActionList Store::list_actions() const {
  const control::offers::Offered offered = offered_by(vibe_);
  zelmor_api::control::ActionList list;
  // Each channel's gain, pan, mute and solo in main, the latch, a send to
  // each OSC output, each audio output's mute and each plug-in parameter;
  // then the channels' sends into the user mixes.
  const ovanti_mix::MixPlan plan = router::mix_plan(sync_.router);
  std::vector<std::string> sends, mutes, ids;
  for (const config::DestConfig& d : setup_.dests) {
    if (!d.enabled) continue;
    if (d.has_osc()) sends.push_back(d.name);
    if (d.audio_out) mutes.push_back(d.name);
  }
  list.actions = router::Engine::actions(plan, router::strips(sync_.router), sends, mutes, sync_.router.plugins);
  std::vector<std::pair<std::string, std::vector<std::string>>> user_mixes;
  for (const mixes::UserMix& m : sync_.router.crossings.user_mixes) {
    std::vector<std::string> crossing;
    for (const auto& [id, gain] : m.gains) crossing.push_back(id);
    user_mixes.emplace_back(m.name, std::move(crossing));
  }
  for (auto& a : router::Engine::other_mix_actions(plan, user_mixes)) list.actions.push_back(std::move(a));
  for (auto& a : offered.actions()) list.actions.push_back(std::move(a));
  for (const auto& in : plan.inputs) ids.push_back(in.label);
  for (auto& swap : control::swap::offered(sync_.router.video, ids)) list.actions.push_back(std::move(swap));
  const std::string set = mapping_set_.empty() ? "default" : mapping_set_;
  if (const auto dir = mappings_dir())
    for (const control::mapping::Saved& saved : control::mapping::read_all(*dir / set).saved)
      for (const zelmor_api::control::MappingRow& row : saved.rows)
        if (offered.deaf(row.action) && std::ranges::find(list.deaf, row.action) == list.deaf.end())
          list.deaf.push_back(row.action);
  return list;
}

}  // namespace zelmor::plane
