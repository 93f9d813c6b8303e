/*
 * Replaces the running core's setup, sync settings and input rows, and keeps the hubs and the row
 * keys in step with them. `start` and `put_inputs` both end in `stamp_keys`, because the hubs hold
 * the keys and the rows copy them. The follow and mix operations change the sync settings alone.
 */
#include "ovanti-zelmor/control_plane/plane/store_running.hpp"

#include "ovanti-zelmor/setup/sync/sync.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane::parts {

void Running::start(Setup setup, Sync sync) {
  setup_ = std::move(setup);
  sync_ = std::move(sync);
  hubs_ = setup_.hubs_with(sync_.router.inputs);
  stamp_keys();
}

void Running::put_inputs(inputs::Inputs next) {
  sync_.router.inputs = std::move(next);
  hubs_.local().set_inputs(sync_.router.inputs);
  // The hub must have the new rows and key them before `stamp_keys` reads those keys back.
  hubs_.key_local();
  stamp_keys();
}

void Running::stamp_keys() {
  for (inputs::InputChannel& row : sync_.router.inputs.channels) {
    if (!row.key) continue;
    if (auto key = hubs_.key_of(zelmor_api::state::channel_id(zelmor_api::state::LOCAL_HUB, row.name)))
      row.key = *key;
  }
}

void Running::set_follow(std::string_view device, std::optional<config::DeviceFollow> follow) {
  if (!follow) {
    if (auto kept = sync_.router.follow.find(device); kept != sync_.router.follow.end())
      sync_.router.follow.erase(kept);
    return;
  }
  sync_.router.follow.insert_or_assign(std::string(device), *follow);
}

void Running::rename_follow(std::string_view from, const std::string& to) {
  auto kept = sync_.router.follow.find(from);
  if (kept == sync_.router.follow.end()) return;
  // Copied first, since the erase invalidates `kept`; a setting already under `to` is overwritten.
  const config::DeviceFollow value = kept->second;
  sync_.router.follow.erase(kept);
  sync_.router.follow.insert_or_assign(to, value);
}

void Running::follow_dests_mixes() {
  sync_.router.dest_mixes = sync::dest_mixes(setup_.dests);
}

}  // namespace zelmor::plane::parts
