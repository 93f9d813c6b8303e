// The two plans the mix worker runs, made from the sync settings in force:
// which streams it reads at which gain and how late (`mix_plan`), and which
// mixes besides `main` it sums from which of them (`monitor_plan_with`).
// Plans are made whole on the deciding thread and never edited after.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ovanti-mix/plan.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"

namespace zelmor::router {

using sync::dest_mixes;

// Local channels in the input table's order, each app's channel right after
// its tap, then the replays' channels, then other hubs' streams; the delay is
// the slowest offset (the signal delay does not delay the mix), raised to the
// latest entry.
ovanti_mix::MixPlan mix_plan(const SyncState& sync);
// The gain the plan gives the channel of that id: a replay's own gains
// (unity unset), else the channel's gain into `main`.
float plan_gain(const SyncState& sync, std::string_view id);
// Puts one gain the plane changed into the sync settings.
void put_gain(SyncState& sync, const command::Gain& gain);
// The ids of the plan's entries that controllers map onto as strips: those
// crossing into `main` (muted there or not), split taps left out: the
// channels an action's `#n` counts.
std::vector<std::string> strips(const SyncState& sync);
// The channel name of each stream of other hubs, in order: "audio", and for
// a hub's later streams "audio-2", "audio-3", … so that every stream of one
// hub is a channel of its own.
std::vector<std::string> mesh_channels(const std::vector<MeshInput>& streams);
// The mixes the monitor sums besides `main`, each once in the order first
// met: those always summed, those the destinations play, then those a video
// mix's looks hear.
std::vector<std::string> monitored_mixes(const SyncState& sync);
// The entries come from `sync`; which mixes exist, their gains, mutes, slots
// and timings from `other` (the same state but for an armed switch).
ovanti_mix::MonitorPlan monitor_plan_with(const SyncState& sync, const SyncState& other);
// The same from `plan`, the mix plan of `sync` already made.
ovanti_mix::MonitorPlan monitor_plan_with(const ovanti_mix::MixPlan& plan, const SyncState& sync,
                                          const SyncState& other);
// What the monitor sums are made of as the router holds it now, gains
// carried as values included: the user mixes' crossings and sends, and the
// gains set in `replays`.
struct Sums {
  const mixes::Crossings& crossings;
  const std::map<std::string, float, std::less<>>& replays_gains;
};
// The same with `sums` in place of `other`'s.
ovanti_mix::MonitorPlan monitor_plan_with(const ovanti_mix::MixPlan& plan, const SyncState& sync,
                                          const SyncState& other, const Sums& sums);

}  // namespace zelmor::router
