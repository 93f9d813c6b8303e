/*
 * Turns the sync settings into the inputs the mix worker plays and the sums of the monitored
 * mixes. `mix_plan` lists the inputs in a fixed order, local captures with their apps' channels
 * behind them, then replays, then mesh streams, and sets the delay last, once all inputs are
 * known. The strip list and the monitor sums are read from such a plan, so a change to its order
 * or slots moves them too. `put_gain` is the one function here that changes the settings, and
 * `plan_gain` has to look where it stores.
 */
#include "ovanti-zelmor/live/router/plans/plans.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::router {

using ovanti_base::Duration;

namespace {

namespace st = zelmor_api::state;

// Whether a channel sounds in `main`, and whether it crosses into it muted
// there: the mute that main's live mute lays over.
void place_in_main(ovanti_mix::MixInput& in, const SyncState& sync, const std::string& id, bool split = false) {
  const mixes::Crossings& crossings = sync.crossings;
  const bool crosses = sync.in_main(id) && !split;
  const bool muted = crossings.muted("main", id);
  // The two flags are never both true. Both false means the channel does not cross into main at
  // all, as for a split tap; `main_muted` marks one that crosses but is silenced there.
  in.main = crosses && !muted;
  in.main_muted = crosses && muted;
}

}  // namespace

// Names count per hub in list order and line up with `streams` by index: hubs a, a, b, a give
// audio, audio-2, audio, audio-3. Removing an earlier stream renames the later ones of that hub.
std::vector<std::string> mesh_channels(const std::vector<MeshInput>& streams) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::size_t before = 0;
    for (std::size_t j = 0; j < i; ++j) before += streams[j].hub == streams[i].hub ? 1 : 0;
    names.push_back(before == 0 ? std::string("audio") : fmt::format("audio-{}", before + 1));
  }
  return names;
}

float plan_gain(const SyncState& sync, std::string_view id) {
  const auto parts = st::split_id(id);
  if (parts)
    for (const Playing& replay : sync.replays)
      if (replay.hub == parts->hub) {
        auto gain = replay.gains.find(id);
        // A replay's channel without a gain of its own plays at 1.0 and does not fall back to
        // `sync.gain`.
        return gain == replay.gains.end() ? 1.0f : gain->second;
      }
  return sync.gain(id);
}

void put_gain(SyncState& sync, const command::Gain& g) {
  auto put = [&](std::map<std::string, float, std::less<>>& gains) {
    if (g.gain)
      gains.insert_or_assign(g.id, *g.gain);
    else if (auto it = gains.find(g.id); it != gains.end())
      gains.erase(it);
  };
  if (g.mix == "main") {
    const auto parts = st::split_id(g.id);
    // Main's gain for a replay channel goes into that replay's own map, because `plan_gain` looks
    // there and never reaches `main_gains` for such an id.
    Playing* replay = parts ? sync.replay(parts->hub) : nullptr;
    put(replay ? replay->gains : sync.main_gains);
  } else if (g.mix == "replays") {
    put(sync.replays_gains);
  } else {
    (void)sync.crossings.set_user_gain(g.mix, g.id, g.gain);
  }
}

ovanti_mix::MixPlan mix_plan(const SyncState& sync) {
  using zelmor_api::state::InputKind;
  ovanti_mix::MixPlan plan;
  auto latency = [&](const std::string& id) {
    auto it = sync.path_latency.find(id);
    return it == sync.path_latency.end() ? Duration::zero() : Duration::from_millis(it->second);
  };
  auto split = [&](std::string_view name) {
    return std::ranges::find(sync.split_taps, name) != sync.split_taps.end();
  };

  for (const inputs::InputChannel& row : sync.inputs.channels) {
    // A channel switched off is read from nothing.
    if (row.kind != InputKind::audio || !row.enabled) continue;
    std::optional<std::string> key = row.capture_key();
    if (!row.key || !key) continue;
    const std::string id = st::channel_id(st::LOCAL_HUB, row.name);
    const bool routed = std::ranges::any_of(sync.app_routes,
                                            [&](const SyncState::AppRoute& r) { return r.name == row.name; });
    const std::uint32_t offset_ms = routed ? sync.app_offset(row.name, {}) : row.offset_ms;
    ovanti_mix::MixInput in;
    // Has to read the key before the next line moves it away.
    in.clips_unwatched = inputs::clip::Rule::of_capture(*key);
    in.source = ovanti_mix::MixSource::tape(std::move(*key));
    in.label = id;
    in.upstream = Duration::from_millis(offset_ms).saturating_add(latency(id));
    in.slot = static_cast<std::int32_t>(*row.key);
    in.gain = sync.gain(id);
    place_in_main(in, sync, id, split(row.name));
    in.muted = row.mute;
    plan.inputs.push_back(std::move(in));
  }

  // Each app's channel follows the tap it was split from, in route order.
  for (const SyncState::AppRoute& route : sync.app_routes) {
    const std::string id = st::channel_id(st::LOCAL_HUB, route.name);
    ovanti_mix::MixInput in;
    // The control character marks where the channel ends and the app begins; without it, channel
    // `a` with app `bc` and channel `ab` with app `c` would give the same key.
    in.source = ovanti_mix::MixSource::tape("app-channel:" + route.channel + '\x1f' + route.app);
    in.clips_unwatched = true;  // other programs' sound
    in.label = id;
    in.upstream =
        Duration::from_millis(sync.app_offset(route.channel, route.name)).saturating_add(latency(id));
    in.slot = static_cast<std::int32_t>(route.ring);
    in.gain = sync.gain(id);
    place_in_main(in, sync, id);
    in.muted = route.mute;
    // Searches from the back for the last local entry that is this route's tap or another app
    // channel of that tap, so that the apps of one tap stay in route order.
    auto placed = std::find_if(plan.inputs.rbegin(), plan.inputs.rend(), [&](const ovanti_mix::MixInput& e) {
      const auto parts = st::split_id(e.label);
      if (!parts || parts->hub != st::LOCAL_HUB) return false;
      if (parts->channel == route.channel) return true;
      const std::string_view name = parts->channel;
      return std::ranges::any_of(sync.app_routes, [&](const SyncState::AppRoute& r) {
        return r.name == name && r.channel == route.channel;
      });
    });
    // Without its tap in the plan it goes after all entries so far.
    if (placed == plan.inputs.rend()) {
      plan.inputs.push_back(std::move(in));
    } else {
      // `base()` of a reverse iterator points just behind the entry found, which is where the
      // channel goes. With inputs tap, mic and routes A and B of tap, A gives tap, A, mic, and B
      // then gives tap, A, B, mic.
      plan.inputs.insert(placed.base(), std::move(in));
    }
  }

  for (const Playing& replay : sync.replays) {
    for (const inputs::InputChannel& row : replay.channels) {
      if (row.kind != InputKind::audio || !row.key) continue;
      const std::string id = st::channel_id(replay.hub, row.name);
      ovanti_mix::MixInput in;
      in.source = ovanti_mix::MixSource::pull();
      in.label = id;
      in.upstream = Duration::from_millis(row.offset_ms).saturating_add(latency(id));
      in.slot = static_cast<std::int32_t>(*row.key);
      in.gain = plan_gain(sync, id);
      place_in_main(in, sync, id);
      in.muted = row.mute;
      plan.inputs.push_back(std::move(in));
    }
  }

  const std::vector<std::string> names = mesh_channels(sync.mesh_inputs);
  for (std::size_t i = 0; i < sync.mesh_inputs.size(); ++i) {
    const MeshInput& stream = sync.mesh_inputs[i];
    const std::string id = st::channel_id(stream.hub, names[i]);
    ovanti_mix::MixInput in;
    in.source =
        ovanti_mix::MixSource::remote(fmt::format("{}/{}/{}", stream.first, stream.second, stream.number));
    in.label = id;
    in.slot = static_cast<std::int32_t>(stream.ring);
    in.gain = sync.gain(id);
    place_in_main(in, sync, id);
    in.muted = stream.mute;
    plan.inputs.push_back(std::move(in));
  }

  // Only the slowest offset is capped, at 5000 ms. The loop below then raises the delay to the
  // largest upstream, so no input's upstream exceeds it: a slowest offset of 7000 gives 5000, and
  // an upstream of 6000 lifts that to 6000.
  plan.delay = Duration::from_millis(std::min<std::uint32_t>(sync.slowest_offset(), 5000));
  for (const ovanti_mix::MixInput& in : plan.inputs) plan.delay = std::max(plan.delay, in.upstream);
  return plan;
}

std::vector<std::string> strips(const SyncState& sync) {
  std::vector<std::string> out;
  for (const ovanti_mix::MixInput& in : mix_plan(sync).inputs) {
    // A channel muted in main keeps its place: `#n` counts what crosses into it.
    if (!sync.in_main(in.label)) continue;
    const auto parts = st::split_id(in.label);
    if (parts && parts->hub == st::LOCAL_HUB &&
        std::ranges::find(sync.split_taps, parts->channel) != sync.split_taps.end())
      continue;
    out.push_back(in.label);
  }
  return out;
}

std::vector<std::string> monitored_mixes(const SyncState& sync) {
  std::vector<std::string> names;
  // Keeps the order of first mention and drops empty names, among them a video mix's audio name
  // that is blank once trimmed.
  const auto add = [&](std::string_view name) {
    if (!name.empty() && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  };
  for (const std::string& m : sync.monitor_mixes) add(m);
  for (const std::string& m : sync.dest_mixes) add(m);
  for (const control::swap::SetupMix& m : sync.video.mixes)
    if (m.audio) add(ovanti_base::text::trim_white_space(*m.audio));
  return names;
}

// Mix names and inputs come from `sync`; mutes, gains and mix slots come from `other`.
ovanti_mix::MonitorPlan monitor_plan_with(const SyncState& sync, const SyncState& other) {
  return monitor_plan_with(mix_plan(sync), sync, other);
}

ovanti_mix::MonitorPlan monitor_plan_with(const ovanti_mix::MixPlan& plan, const SyncState& sync,
                                          const SyncState& other) {
  return monitor_plan_with(plan, sync, other, Sums{other.crossings, other.replays_gains});
}

ovanti_mix::MonitorPlan monitor_plan_with(const ovanti_mix::MixPlan& plan, const SyncState& sync,
                                          const SyncState& other, const Sums& sums) {
  const mixes::Crossings& crossings = sums.crossings;
  const std::vector<std::string> names = monitored_mixes(sync);
  ovanti_mix::MonitorPlan out;
  out.entries.push_back({"main", std::nullopt});
  for (const std::string& mix : names) {
    // `main` already has its entry above, and a name the crossings do not know is dropped here,
    // since `monitored_mixes` does not check for that.
    if (mix == "main" || !crossings.exists(mix)) continue;
    const mixes::UserMix* user = mix == "replays" ? nullptr : crossings.user_mix(mix);
    ovanti_mix::MonitorSum sum;
    for (const ovanti_mix::MixInput& in : plan.inputs) {
      const std::string& id = in.label;
      if (crossings.muted(mix, id)) continue;
      float g = 0.0f;
      if (user) {
        auto it = user->gains.find(id);
        // In a user mix a channel without a stored gain is not sent at all, whereas `replays` asks
        // `replays_gain` about each unmuted channel.
        if (it == user->gains.end()) continue;
        g = it->second;
      } else {
        g = other.replays_gain(id, sums.replays_gains);
      }
      // Silent channels are left out of the sum, but a mix with no gains left still gets its
      // entry.
      if (g == 0.0f) continue;
      sum.gains.emplace_back(in.slot, g);
    }
    sum.mix_slot = crossings.slot(mix).value_or(0);
    sum.apart = crossings.live.contains(mix);
    out.entries.push_back({mix, std::move(sum)});
  }
  return out;
}

}  // namespace zelmor::router
