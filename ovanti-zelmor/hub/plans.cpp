/*
 * Derives the mixing plans from the hub's state without changing it. `mix_plan` makes one input
 * for each local audio channel that can be captured, with its delay, gain and slot.
 * `monitor_plan_with` builds that plan again and gives each destination mix a gain per slot. The
 * id "local·name", written as an input's label, ties them together: gains, mutes and path
 * latencies are looked up by it, so its form must stay the same everywhere.
 */
#include "ovanti-zelmor/hub/plans.hpp"

#include <algorithm>

#include "ovanti-base/text.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::hub {

using ovanti_base::Duration;

namespace {

// More than one byte in UTF-8, so code that steps over it must use its size, not 1.
constexpr std::string_view kDot = "·";

std::string_view hub_of(std::string_view id) {
  const std::size_t dot = id.find(kDot);
  return dot == std::string_view::npos ? std::string_view() : id.substr(0, dot);
}

}  // namespace

float SyncState::gain(std::string_view id) const {
  auto it = main_gains.find(id);
  return it == main_gains.end() ? 1.0f : zelmor_api::state::sane_gain(it->second);
}

// The gain when none is stored: replay hubs sound at 1, other remote hubs are silent, and a local
// channel sounds only if it is audio with an RTP source. An id without the dot is read as a local
// channel's name.
float SyncState::replays_default(std::string_view id) const {
  const std::size_t dot = id.find(kDot);
  const std::string_view hub = dot == std::string_view::npos ? std::string_view("local") : id.substr(0, dot);
  const std::string_view channel = dot == std::string_view::npos ? id : id.substr(dot + kDot.size());
  if (zelmor_api::state::is_replay_hub(hub)) return 1.0f;
  if (hub != "local") return 0.0f;
  const inputs::InputChannel* row = inputs.get(channel);
  if (!row || row->kind != zelmor_api::state::InputKind::audio) return 0.0f;
  const auto source = row->source();
  return source && std::holds_alternative<inputs::RtpSpec>(*source) ? 1.0f : 0.0f;
}

float SyncState::replays_gain(std::string_view id) const {
  auto it = replays_gains.find(id);
  // A stored gain wins even when it is 0, so a channel can be silenced against its default.
  return it == replays_gains.end() ? replays_default(id) : it->second;
}

std::vector<std::string> dest_mixes(const std::vector<config::DestConfig>& dests) {
  std::vector<std::string> out;
  for (const config::DestConfig& d : dests) {
    if (d.send_of() == config::Sends::osc) continue;
    const bool target = d.audio_out || (d.rtp_port && *d.rtp_port != 0);
    if (!target) continue;
    for (const config::OutputMix& m : d.mixes_of()) {
      std::string name(ovanti_base::text::trim_white_space(m.mix));
      // "main" is left out because `monitor_plan_with` puts it first itself.
      if (name.empty() || name == "main") continue;
      if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

ovanti_mix::MixPlan mix_plan(const SyncState& sync) {
  ovanti_mix::MixPlan plan;
  std::uint32_t slowest = 0;
  Duration deepest = Duration::zero();
  for (const inputs::InputChannel& row : sync.inputs.channels) {
    if (row.kind != zelmor_api::state::InputKind::audio) continue;
    std::optional<std::string> key = row.capture_key();
    // Both keys are needed: the capture key names the tape, the row's key becomes the slot.
    if (!row.key || !key) continue;
    const std::string id = "local" + std::string(kDot) + row.name;
    const bool routed = std::ranges::any_of(sync.app_routes,
                                            [&](const SyncState::AppRoute& r) { return r.name == row.name; });
    // A routed channel's app offset replaces the row's own, and path latency is added to either:
    // 40 ms and 15 ms give 55.
    std::uint32_t delay_ms = routed ? sync.app_offset(row.name, {}) : row.offset_ms;
    if (auto it = sync.path_latency.find(id); it != sync.path_latency.end()) delay_ms += it->second;
    ovanti_mix::MixInput in;
    in.source = ovanti_mix::MixSource::tape(std::move(*key));
    in.label = id;
    in.upstream = Duration::from_millis(delay_ms);
    in.slot = static_cast<std::int32_t>(*row.key);
    in.gain = sync.gain(id);
    in.pan = 0.0f;
    in.main = sync.crossings.sounds_in_main(id);
    in.muted = row.mute;
    plan.inputs.push_back(std::move(in));
    slowest = std::max(slowest, sync.local_offset(row.name));
    deepest = std::max(deepest, Duration::from_millis(delay_ms));
  }
  // The 5000 ms cap binds the local offsets alone; the plan never waits less than its most delayed
  // input. A slowest of 6000 with a deepest of 5200 gives 5200.
  plan.delay = std::max(Duration::from_millis(std::min<std::uint32_t>(slowest, 5000)), deepest);
  return plan;
}

ovanti_mix::MonitorPlan monitor_plan_with(const SyncState& sync, const SyncState& other) {
  const ovanti_mix::MixPlan plan = mix_plan(sync);
  std::vector<std::string> names;
  for (const std::string& m : sync.dest_mixes) {
    if (std::ranges::find(names, m) == names.end()) names.push_back(m);
  }
  ovanti_mix::MonitorPlan out;
  out.entries.push_back({"main", std::nullopt});
  for (const std::string& mix : names) {
    // `sync` supplies the inputs and the mix names, while `other` decides which mixes exist and
    // their mutes, gains and slots.
    if (mix == "main" || !other.crossings.exists(mix)) continue;
    const mixes::UserMix* user = mix == "replays" ? nullptr : other.crossings.user_mix(mix);
    ovanti_mix::MonitorSum sum;
    for (const ovanti_mix::MixInput& in : plan.inputs) {
      const std::string& id = in.label;
      if (other.crossings.muted(mix, id)) continue;
      float g = 0.0f;
      if (user) {
        auto it = user->gains.find(id);
        // A channel missing from a user's mix is left out, whereas the replays branch falls back
        // to a default gain.
        if (it == user->gains.end()) continue;
        g = it->second;
      } else {
        g = other.replays_gain(id);
      }
      if (g == 0.0f) continue;
      sum.gains.emplace_back(in.slot, g);
    }
    sum.mix_slot = other.crossings.slot(mix).value_or(0);
    sum.apart = other.crossings.live.contains(mix);
    // Pushed even when no input contributed, so a silent mix still has its entry.
    out.entries.push_back({mix, std::move(sum)});
  }
  return out;
}

}  // namespace zelmor::hub
