/*
 * Turns the configuration and the channels playing now into one settings value, and answers from
 * it how late, how loud and in which mixes a channel is heard. The configuration gives the
 * starting value; routes, replays and latencies are put in afterwards by whoever holds it. Delays
 * build on each other: a channel's own offset, then its app route and plug-in latency, then the
 * slowest of all channels, then the aligned delay that the readers of control signals get. Gains
 * and crossings are looked up by channel id, with a default where nothing is set. Nothing is
 * cached, so an edit shows in the next call.
 */
#include "ovanti-zelmor/setup/sync/sync.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>


#include "ovanti-base/text.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::sync {

namespace {

namespace st = zelmor_api::state;

// An id that does not split gives an empty hub, so a bare name finds no replay and falls through
// to the gains of `main`.
std::string_view hub_of(std::string_view id) {
  const auto parts = st::split_id(id);
  return parts ? parts->hub : std::string_view();
}

}  // namespace

// ---- SyncState --------------------------------------------------------------

SyncState SyncState::make(const std::map<std::string, config::DeviceFollow, std::less<>>& devices,
                          std::uint32_t signal_delay_ms, std::uint32_t td_round_trip_ms) {
  SyncState s;
  s.signal_delay_ms = std::min<std::uint32_t>(signal_delay_ms, 5000);
  s.device_delay_ms = std::min<std::uint32_t>(td_round_trip_ms, 5000);
  for (const auto& [name, follow] : devices)
    if (follow == config::DeviceFollow::music) s.follow.emplace(name, follow);
  return s;
}

// Fills only what the configuration knows. App routes, keyed rows, replays, mesh inputs and
// plug-in latencies stay empty here, so delays asked for at once rest on the configured offsets
// alone.
SyncState SyncState::from_config(const config::Config& config) {
  std::map<std::string, config::DeviceFollow, std::less<>> devices;
  for (const auto& [name, device] : config.sync.device) devices[name] = device.follow;
  SyncState s = make(devices, config.sync.signal_delay_ms, config.sync.td_round_trip_ms);
  // Tables of other hubs were warned about when the configuration was read.
  s.inputs = config.input_settings();
  // Only these two mixes have a gain table here; the crossings further down are still made from
  // all the mixes.
  for (const config::MixConfig& m : config.mix) {
    if (m.name != "main" && m.name != "replays") continue;
    auto& gains = m.name == "main" ? s.main_gains : s.replays_gains;
    // The plans look gains up by id; a bare name in `main` is this machine's
    // channel, and its id, when also written, wins.
    for (const auto& [id, g] : m.gains) {
      if (m.name != "main" || st::is_id(id)) gains[id] = st::sane_gain(g);
    }
    if (m.name == "main") {
      for (const auto& [id, g] : m.gains) {
        // try_emplace leaves a gain already stored under the full id alone, which is how the
        // written id wins over the bare name.
        if (!st::is_id(id)) gains.try_emplace(st::full_id(id), st::sane_gain(g));
      }
    }
  }
  s.crossings = mixes::Crossings::from_mixes(config.mix);
  s.dest_mixes = sync::dest_mixes(config.dest);
  return s;
}

namespace {
// The first row of that name decides, and a name without a row has no offset. `slowest_offset`
// builds its table by the same rule.
std::uint32_t own_offset(const InputTable& inputs, std::string_view name) {
  for (const zelmor::inputs::InputChannel& row : inputs.channels) {
    if (row.name == name) return row.offset_ms;
  }
  return 0;
}
}  // namespace

// Follows the route of `name` and passes `name` on as `second`, so each step of a chain adds its
// own offset once. With an app at 10 ms routed to a tap at 30 ms, the app's offset is asked as
// (tap, app): 10 for the app plus 30 for the tap, 40 ms.
std::uint32_t SyncState::app_offset(std::string_view name, std::string_view second) const {
  std::uint64_t sum = own_offset(inputs, second);
  auto route = std::ranges::find_if(app_routes, [&](const AppRoute& r) { return r.name == name; });
  // A route that leads back to itself ends at its own offset.
  if (route != app_routes.end() && route->channel != name) {
    sum += app_offset(route->channel, name);
  } else {
    sum += own_offset(inputs, name);
  }
  // Summed in 64 bits so that large offsets cannot wrap round to a small number before the cap.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, 5000));
}

std::uint32_t SyncState::local_offset(std::string_view name) const {
  return local_offset(name, own_offset(inputs, name));
}

// `own` is used only without a route; with one, `app_offset` looks the channel's own offset up
// itself. The plug-in latency is the one under this channel's id, not its tap's.
std::uint32_t SyncState::local_offset(std::string_view name, std::uint32_t own) const {
  auto route = std::ranges::find_if(app_routes, [&](const AppRoute& r) { return r.name == name; });
  std::uint32_t offset = route != app_routes.end() ? app_offset(route->channel, name) : own;
  if (!path_latency.empty()) {
    if (auto it = path_latency.find(st::channel_id(st::LOCAL_HUB, name)); it != path_latency.end())
      offset += it->second;
  }
  return offset;
}

std::uint32_t SyncState::slowest_offset() const {
  using zelmor_api::state::InputKind;
  // Names looked up once each, so a setup of many channels is gone through
  // in linear time; a name's offset is its first row's, as `own_offset` has it.
  std::unordered_map<std::string_view, std::uint32_t> own;
  own.reserve(inputs.channels.size());
  // try_emplace keeps the first row of a repeated name. The keys are views into `inputs`, which
  // must not change while the table is used.
  for (const zelmor::inputs::InputChannel& row : inputs.channels) own.try_emplace(row.name, row.offset_ms);
  std::unordered_set<std::string_view> routed, keyed;
  for (const AppRoute& r : app_routes) routed.insert(r.name);
  for (const auto& r : midi) keyed.insert(r.name);
  for (const auto& r : pads) keyed.insert(r.name);
  for (const auto& r : devices) keyed.insert(r.name);
  std::uint32_t slowest = 0;
  for (const zelmor::inputs::InputChannel& row : inputs.channels) {
    // Which rows count: video never does. An OSC or audio row with `of` set counts only while an
    // app route names it, and one without it always. The other kinds count only while a MIDI, pad
    // or device row has their name, so an input that is set up but absent delays nobody.
    if (row.kind == InputKind::video) continue;
    bool counts = false;
    if (row.kind == InputKind::osc || row.kind == InputKind::audio) {
      counts = !row.of || routed.contains(row.name);
    } else {
      counts = keyed.contains(row.name);
    }
    if (counts) slowest = std::max(slowest, local_offset(row.name, own.at(row.name)));
  }
  // Replayed channels count whatever their kind, with their row's offset and the latency kept
  // under the replay's own hub. No app route applies to them.
  for (const Playing& replay : replays) {
    for (const zelmor::inputs::InputChannel& row : replay.channels) {
      std::uint32_t offset = row.offset_ms;
      if (auto it = path_latency.find(st::channel_id(replay.hub, row.name)); it != path_latency.end())
        offset += it->second;
      slowest = std::max(slowest, offset);
    }
  }
  return slowest;
}

// The signal delay is a floor for the slowest channel, not an addition to it. With a path latency
// of 15, a slowest offset of 120 and a signal delay of 80 the result is 135 ms; with a signal
// delay of 200 it is 215.
std::uint32_t SyncState::aligned_ms() const {
  std::uint64_t aligned = std::uint64_t{path_latency_ms} +
                          std::max(std::min<std::uint32_t>(slowest_offset(), 5000), signal_delay_ms);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(aligned, 5000));
}

// The pointer leads into `replays` and holds only until that list is changed; null when no such
// replay plays.
Playing* SyncState::replay(std::string_view hub) {
  auto it = std::ranges::find_if(replays, [&](const Playing& p) { return p.hub == hub; });
  return it == replays.end() ? nullptr : &*it;
}

ovanti_tape::Read SyncState::read(int kind) const {
  using ovanti_base::Duration;
  if (kind == 0) return ovanti_tape::Read{Duration::zero(), Duration::zero()};
  Duration extra = kind == 2 ? Duration::from_millis(device_delay_ms) : Duration::zero();
  return ovanti_tape::Read{Duration::from_millis(aligned_ms()), extra, Duration::from_millis(5000), true};
}

ApplyingFrom SyncState::applying_from() const {
  ApplyingFrom from;
  from.inputs = &inputs;
  from.midi = midi;
  from.pads = pads;
  from.devices = devices;
  // The loop takes each replay by reference, so the address is that of the channels in this record
  // and not of a copy that ends with the loop.
  for (const Playing& replay : replays) from.replays.push_back({replay.hub, replay.number, &replay.channels});
  return from;
}

// ---- The warned senders ---------------------------------------------

std::optional<std::string> app_tap(const std::vector<SyncState::AppRoute>& routes, std::string_view id) {
  // Only a local channel can have a tap. A route to itself is passed over, so a channel is never
  // named as its own tap.
  const auto parts = st::split_id(id);
  if (!parts || parts->hub != st::LOCAL_HUB) return std::nullopt;
  for (const SyncState::AppRoute& r : routes)
    if (r.name == parts->channel && r.channel != r.name) return st::channel_id(st::LOCAL_HUB, r.channel);
  return std::nullopt;
}

bool in_main(const mixes::Crossings& crossings, const std::vector<SyncState::AppRoute>& routes,
             std::string_view id) {
  // The channel's own crossing is asked first. The tap is then asked of the crossings directly, so
  // only one step of a route is followed.
  if (crossings.in_main(id)) return true;
  if (!crossings.pinned) return false;
  const std::optional<std::string> tap = app_tap(routes, id);
  return tap && crossings.in_main(*tap);
}

bool SyncState::in_main(std::string_view id) const { return sync::in_main(crossings, app_routes, id); }

// A replay's channel is looked up in that replay's own gains and never falls back to those of
// `main`. Gains are made sane on reading too, which covers values edited in after the
// configuration was read.
float SyncState::gain(std::string_view id) const {
  const std::string_view hub = hub_of(id);
  if (auto replay = std::ranges::find_if(replays, [&](const Playing& p) { return p.hub == hub; });
      replay != replays.end()) {
    auto it = replay->gains.find(id);
    return it == replay->gains.end() ? 1.0f : zelmor_api::state::sane_gain(it->second);
  }
  auto it = main_gains.find(id);
  return it == main_gains.end() ? 1.0f : zelmor_api::state::sane_gain(it->second);
}

// A bare name is taken as a local channel. Another hub gets 1.0 only while one of its streams is
// among the mesh inputs. A local channel needs an audio row whose source is RTP; without a row it
// gets 0.
float SyncState::replays_default(std::string_view id) const {
  const auto parts = st::split_id(id);
  const std::string_view hub = parts ? parts->hub : st::LOCAL_HUB;
  const std::string_view channel = parts ? parts->channel : id;
  if (zelmor_api::state::is_replay_hub(hub)) return 1.0f;
  if (std::ranges::any_of(mesh_inputs, [&](const MeshInput& m) { return m.hub == hub; })) return 1.0f;
  if (hub != "local") return 0.0f;
  const inputs::InputChannel* row = inputs.get(channel);
  if (!row || row->kind != zelmor_api::state::InputKind::audio) return 0.0f;
  const auto source = row->source();
  return source && std::holds_alternative<inputs::RtpSpec>(*source) ? 1.0f : 0.0f;
}

float SyncState::replays_gain(std::string_view id,
                              const std::map<std::string, float, std::less<>>& gains) const {
  // The value found is returned just as the map holds it.
  auto it = gains.find(id);
  return it == gains.end() ? replays_default(id) : it->second;
}

std::vector<std::string> dest_mixes(const std::vector<config::DestConfig>& dests) {
  std::vector<std::string> out;
  for (const config::DestConfig& d : dests) {
    if (d.send_of() == config::Sends::osc) continue;
    // An RTP port of 0 counts as no port, so a destination with that and no audio output adds no
    // mixes.
    const bool target = d.audio_out || (d.rtp_port && *d.rtp_port != 0);
    if (!target) continue;
    for (const config::OutputMix& m : d.mixes_of()) {
      // Trimmed before it is compared, so `drums` and ` drums ` become one entry.
      std::string name(ovanti_base::text::trim_white_space(m.mix));
      if (name.empty() || name == "main") continue;
      if (std::ranges::find(out, name) == out.end()) out.push_back(std::move(name));
    }
  }
  return out;
}

}  // namespace zelmor::sync
