// Gains in the audio mixes and the solo mark. `main` keeps a local channel's
// gain in its own table (absent means unity), a playing replay's channel in
// that replay's table, `replays` and the user's mixes in theirs. A solo is
// the router's mark only: the store sends it and shows what the router
// reports, which the mixes part keeps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/setup/documents/diff.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::invalid;
using refusal::q;

namespace st = zelmor_api::state;



std::string no_mix_for(std::string_view id) {
  return fmt::format("{} is not an audio channel: it is in no mix", id);
}

}  // namespace

namespace parts {

// Tells whether the list changed, which Store::observe_soloed uses to commit only then. The lists
// are compared in order, so the same ids in another order count as a change.
bool Mixes::observe_soloed(std::vector<std::string> soloed) {
  if (soloed == soloed_) return false;
  soloed_ = std::move(soloed);
  return true;
}

// Gives back the trimmed name if it is a known mix. The refusal lists the names there are, with
// main and replays ahead of the user's own.
std::expected<std::string, ApiError> Mixes::audio_mix(const Sync& sync, std::string_view given) {
  const std::string name(ovanti_base::text::trim_white_space(given));
  std::vector<std::string> known{"main", "replays"};
  for (const mixes::UserMix& m : sync.crossings.user_mixes) known.push_back(m.name);
  if (std::ranges::find(known, name) != known.end()) return name;
  std::string names;
  for (const std::string& m : known) names += (names.empty() ? "" : ", ") + m;
  return std::unexpected(invalid(fmt::format("no mix {}: there are {}", q(given), names)));
}

// Has three outcomes: an empty optional when the reference is not a replay's, so the caller can
// try it as a local channel; the channel when it is playing; an error when it names a replay that
// is not playing or has no such channel.
std::expected<std::optional<Mixes::ReplayChannel>, ApiError> Mixes::replay_channel(
    const std::vector<router::Playing>& replays, std::string_view reference) {
  const auto parts = st::split_id(reference);
  if (!parts || !st::is_replay_hub(parts->hub)) return std::nullopt;
  const std::string hub(parts->hub);
  const std::string_view name = parts->channel;
  auto playing = std::ranges::find_if(replays, [&](const router::Playing& p) { return p.hub == hub; });
  if (playing == replays.end())
    return std::unexpected(invalid(fmt::format("no replay {} is playing", q(hub))));
  for (const inputs::InputChannel& row : playing->channels) {
    if (row.name == name) return ReplayChannel{hub, row.name, row.kind};
  }
  std::string ids;
  for (const inputs::InputChannel& row : playing->channels)
    ids += (ids.empty() ? "" : ", ") + st::channel_id(hub, row.name);
  return std::unexpected(invalid(fmt::format("{} has no channel {}; channels: {}", hub, q(name), ids)));
}

// A gain equal to the channel's default is not stored: an absent entry already means the default,
// and the table holds only what differs from it.
void Mixes::set_replays_gain(Sync& sync, const std::string& id, float gain) {
  if (gain == sync.router.replays_default(id))
    sync.replays_gains.erase(id);
  else
    sync.replays_gains[id] = gain;
}

// Writes straight into the playing replay's table in the router state, so these gains go when the
// replay does. Unity is stored as no entry. The replay is looked up again here, and the call fails
// if it is no longer there.
std::expected<void, ApiError> Mixes::set_replayed_gain(Sync& sync, const ReplayChannel& r, float gain) {
  const std::string id = st::channel_id(r.hub, r.channel);
  router::Playing* playing = sync.router.replay(r.hub);
  if (playing == nullptr) return std::unexpected(ApiError::failed(r.hub + " has stopped"));
  if (gain == 1.0F)
    playing->gains.erase(id);
  else
    playing->gains[id] = gain;
  return {};
}

void Mixes::set_main_gain(Sync& sync, const std::string& name, float gain) {
  const std::string id = st::channel_id("local", name);
  // A key of the bare name (as a hand-written configuration may have it)
  // would otherwise shadow nothing and linger beside the id.
  if (auto bare = sync.main_gains.find(name); bare != sync.main_gains.end()) sync.main_gains.erase(bare);
  if (gain == 1.0F)
    sync.main_gains.erase(id);
  else
    sync.main_gains[id] = gain;
}

// Restores the store's three tables only. The router's copies are separate and follow when
// gains_to_router is run.
void Mixes::put_back(Sync& sync, Kept kept) {
  sync.main_gains = std::move(kept.main_gains);
  sync.replays_gains = std::move(kept.replays_gains);
  sync.crossings = std::move(kept.crossings);
}

// Clears the two gain tables and leaves the crossings alone. A channel may be keyed by its id or
// by its bare name, so a caller that passes no bare name leaves such an entry in place.
void Mixes::forget_gains(Sync& sync, std::string_view id, std::optional<std::string_view> bare) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    if (auto it = gains->find(id); it != gains->end()) gains->erase(it);
    if (!bare) continue;
    if (auto it = gains->find(*bare); it != gains->end()) gains->erase(it);
  }
}

// In the gain tables each key keeps its form, id to id and bare to bare. In the crossings both old
// forms end up under the new id.
void Mixes::rename_channel(Sync& sync, const Names& from, const Names& to) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    for (const auto& [key, renamed] : {std::pair{from.id, to.id}, std::pair{from.bare, to.bare}}) {
      auto it = gains->find(key);
      if (it == gains->end()) continue;
      // The gain is read before the erase, which makes the iterator invalid. A gain already stored
      // under the new name is overwritten.
      const float gain = it->second;
      gains->erase(it);
      gains->insert_or_assign(renamed, gain);
    }
  }
  sync.crossings.rename(from.id, to.id);
  sync.crossings.rename(from.bare, to.id);
}

// The target takes the source's place in every table, and its own earlier gains and crossings are
// dropped. With the source at 0.5 and the target at 0.8, the target ends at 0.5 and the source has
// no entry.
void Mixes::rebind_channel(Sync& sync, std::string_view source_id, std::optional<std::string_view> source_bare,
                           const Names& target, bool in_main) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    std::optional<float> gain;
    for (auto it = gains->begin(); it != gains->end();) {
      // Keys are compared as full ids, so a bare key and an id of the same channel both match. If
      // the source has both, the first in the table's order gives the gain, and both are removed.
      const std::string id = st::full_id(it->first);
      if (id == target.id) {
        it = gains->erase(it);
      } else if (id == source_id) {
        if (!gain) gain = it->second;
        it = gains->erase(it);
      } else {
        ++it;
      }
    }
    // Written after the loop, so the walk above cannot meet the new entry and erase it. A source
    // without a gain leaves the target without one, which means the default.
    if (gain) (*gains)[target.id] = *gain;
  }
  // The target's old places are cleared before the source's are renamed onto it, so the two sets
  // do not mix.
  sync.crossings.forget(target.id);
  sync.crossings.forget(target.bare);
  sync.crossings.rename(source_id, target.id);
  if (source_bare) sync.crossings.rename(*source_bare, target.id);
  // Comes last so that the caller's choice about main stands, whatever the steps above carried
  // over.
  sync.crossings.set_in_main(target.id, in_main);
}

// Rebuilds the router's copies in full from the store's tables; gain_to_router does the same for a
// single channel.
void Mixes::gains_to_router(Sync& sync) {
  router::SyncState& router = sync.router;
  router.crossings = sync.crossings;
  router.replays_gains = sync.replays_gains;
  // The router finds a channel's gain by its id; a bare name is this machine's.
  router.main_gains.clear();
  // Bare names go in first and ids second, and the ids overwrite. With "mic" at 0.5 and its id at
  // 0.8 the router gets 0.8, whatever order the table holds them in.
  for (const auto& [key, gain] : sync.main_gains) {
    if (!st::is_id(key)) router.main_gains.try_emplace(st::full_id(key), gain);
  }
  for (const auto& [key, gain] : sync.main_gains) {
    if (st::is_id(key)) router.main_gains.insert_or_assign(key, gain);
  }
}

// Carries one edited gain over to the router's copy. It looks for the id only, which is enough for
// main because set_main_gain has removed a bare key by then. A mix name that is not known changes
// nothing.
void Mixes::gain_to_router(Sync& sync, std::string_view mix, const std::string& id) {
  router::SyncState& router = sync.router;
  const auto follow = [&](const auto& from, auto& to) {
    // An entry missing at the source is erased at the destination too; otherwise a gain set back
    // to its default would live on in the router.
    if (auto it = from.find(id); it != from.end())
      to.insert_or_assign(id, it->second);
    else if (auto gone = to.find(id); gone != to.end())
      to.erase(gone);
  };
  if (mix == "main") {
    follow(sync.main_gains, router.main_gains);
  } else if (mix == "replays") {
    follow(sync.replays_gains, router.replays_gains);
  } else if (const mixes::UserMix* user = sync.crossings.user_mix(mix)) {
    auto it = user->gains.find(id);
    (void)router.crossings.set_user_gain(mix, id, it == user->gains.end() ? std::nullopt : std::optional(it->second));
  }
}

// The limit itself is allowed; anything above it is refused, not cut down to fit.
std::expected<std::uint32_t, ApiError> Mixes::delay(std::uint32_t ms) {
  if (ms <= kMaxDelayMs) return ms;
  return std::unexpected(ApiError::invalid_params(std::to_string(ms) + " ms is more than the " +
                                                  std::to_string(kMaxDelayMs) + " ms a delay may be"));
}

}  // namespace parts

std::expected<StatePatch, ApiError> Store::set_replays_gain(const std::string& reference, float gain) {
  auto id = audio_channel(reference);
  if (!id) return std::unexpected(id.error());
  parts::Mixes::set_replays_gain(core_.edit_sync(), *id, gain);
  return commit_value(Touch::gains | Touch::files, {"replays", &*id});
}

std::expected<StatePatch, ApiError> Store::set_mix_gain(const std::string& mix, const std::string& input,
                                                        float gain) {
  // An unknown mix is refused before the gain is looked at.
  if (auto known = audio_mix(mix); !known) return std::unexpected(known.error());
  // Checked ahead of every branch, so no table below is given a gain that gain_problem refuses.
  if (auto problem = st::gain_problem(gain)) return std::unexpected(invalid(*problem));

  if (mix == "replays") return set_replays_gain(input, gain);

  if (mix == "main") {
    // A replay's channel is tried first. An empty result means that the reference is not a
    // replay's, and only then is it read as a channel of this machine.
    auto replayed = replay_channel(input);
    if (!replayed) return std::unexpected(replayed.error());
    if (*replayed) {
      const parts::Mixes::ReplayChannel& r = **replayed;
      if (r.kind != st::InputKind::audio) return std::unexpected(invalid(no_mix_for(st::channel_id(r.hub, r.channel))));
      if (auto set = parts::Mixes::set_replayed_gain(core_.edit_sync(), r, gain); !set)
        return std::unexpected(set.error());
      // The gain lasts while the replay plays: nothing is saved. The
      // replay's table is the router's own already.
      mixes_.note_gain("main", st::channel_id(r.hub, r.channel));
      return commit_touching(Touch::gains);
    }
    auto local = local_channel(input);
    if (!local) return std::unexpected(local.error());
    const auto& [name, kind] = *local;
    // In main a channel of this machine is named as the user names it.
    if (kind != st::InputKind::audio) return std::unexpected(invalid(no_mix_for(name)));
    parts::Mixes::set_main_gain(core_.edit_sync(), name, gain);
    const std::string id = st::channel_id("local", name);
    return commit_value(Touch::gains | Touch::files, {"main", &id});
  }

  // A mix of the user's own.
  auto id = audio_channel(input);
  if (!id) return std::unexpected(id.error());
  const mixes::UserMix* user = core_.sync().crossings.user_mix(mix);
  // Setting a gain does not add a channel to a user's mix: it must be in the mix already, even at
  // unity, so here a missing entry is an error and not a default.
  if (user == nullptr || !user->gains.contains(*id))
    return std::unexpected(ApiError::failed(fmt::format("{} is not in {}: add_to_mix puts it there", *id, mix)));
  (void)core_.edit_sync().crossings.set_user_gain(mix, *id, gain);
  // A replay's id in a user's mix does not touch the files, while any other channel's gain does.
  return commit_value(Touch::gains | (mixes::is_replay_id(*id) ? Touch::nothing : Touch::files), {mix, &*id});
}

std::expected<StatePatch, ApiError> Store::set_solo(const std::string& input, bool solo) {
  // The input is checked against the plan the router state yields, so only a channel that is in
  // the mix can be soloed. The command carries the plan's own label, which is the full id.
  const ovanti_mix::MixPlan plan = router::mix_plan(core_.sync().router);
  const std::string id = st::full_id(input);
  auto found = std::ranges::find_if(plan.inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; });
  if (found == plan.inputs.end()) {
    std::string ids;
    for (const ovanti_mix::MixInput& in : plan.inputs) ids += (ids.empty() ? "" : ", ") + in.label;
    return std::unexpected(invalid(fmt::format("{} is not an audio channel in the mix; they are: {}", q(input), ids)));
  }
  // A router that has ended loses the solo; the answer is the commit all the same.
  if (senders_.has_router()) senders_.to_router(router::command::Solo{found->label, solo});
  return commit_touching(Touch::nothing);
}

// The router's copy already holds each edited gain (`note_gain` put it
// there): the command carries the values as that copy has them.
void Store::send_gains(std::vector<router::command::Gain> edits) {
  // With no router or no edits there is nothing to send. The edits name the mix and the channel,
  // and their values are filled in below, all for one command.
  if (!senders_.has_router() || edits.empty()) return;
  const router::SyncState& router = core_.sync().router;
  // An empty result means that the table has no entry, so the command says there is no gain of its
  // own instead of making up a number.
  auto held = [](const auto& gains, std::string_view id) -> std::optional<float> {
    auto it = gains.find(id);
    if (it == gains.end()) return std::nullopt;
    return it->second;
  };
  for (router::command::Gain& g : edits) {
    if (g.mix == "main") {
      // In main the id's hub decides the table: a playing replay's channel is looked up in that
      // replay's gains, any other in the main gains. This mirrors where set_mix_gain wrote it.
      const auto parts = st::split_id(g.id);
      const router::Playing* replay = nullptr;
      for (const router::Playing& p : router.replays)
        if (parts && p.hub == parts->hub) replay = &p;
      g.gain = held(replay ? replay->gains : router.main_gains, g.id);
    } else if (g.mix == "replays") {
      g.gain = held(router.replays_gains, g.id);
    } else if (const mixes::UserMix* user = router.crossings.user_mix(g.mix)) {
      // Unlike the two branches above, an id missing from a user's mix leaves the edit's gain as
      // the caller passed it.
      if (auto it = user->gains.find(g.id); it != user->gains.end()) g.gain = it->second;
    }
  }
  senders_.to_router(router::command::Gains{std::move(edits)});
}

void Store::observe_soloed(std::vector<std::string> soloed) {
  if (mixes_.observe_soloed(std::move(soloed))) commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> Store::set_signal_delay(std::uint32_t ms) {
  // Checked before the edit, so a refused delay leaves the state as it was and commits nothing.
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  core_.edit_sync().router.signal_delay_ms = ms;
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::set_device_delay(std::uint32_t ms) {
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  // Kept apart from the signal delay: the two share the same limit, but setting one does not move
  // the other.
  core_.edit_sync().router.device_delay_ms = ms;
  return commit_touching(Touch::sync | Touch::files);
}

}  // namespace zelmor::plane
