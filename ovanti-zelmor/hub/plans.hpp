// The two plans the mix worker runs, made from the sync settings in force:
// which streams it reads at which gain and how late (`mix_plan`), and which
// mixes besides `main` it sums from which of them (`monitor_plan_with`).
// Plans are made whole on the deciding thread and never edited after.
#pragma once

#include <string>
#include <vector>

#include "ovanti-mix/plan.hpp"
#include "ovanti-zelmor/hub/cmd.hpp"

namespace zelmor::hub {

// The mixes that audio destinations play, trimmed, each once in the order
// first met; `main` (always summed) and empty names left out.
std::vector<std::string> dest_mixes(const std::vector<config::DestConfig>& dests);

ovanti_mix::MixPlan mix_plan(const SyncState& sync);
// The entries come from `sync`; which mixes exist, their gains, mutes, slots
// and timings from `other` (the same state but for an armed switch).
ovanti_mix::MonitorPlan monitor_plan_with(const SyncState& sync, const SyncState& other);

}  // namespace zelmor::hub
