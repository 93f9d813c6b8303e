// What the router and the audio side observe, as the store takes it in and
// answers it: the announced devices, the video liveness and the levels. Only
// the announced devices and a changed live list commit; levels travel apart
// from the state.
#include <algorithm>
#include <cmath>

#include "ovanti-zelmor/live/router/tap/tap.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/audio/sources/app_taps.hpp"
#include "ovanti-zelmor/midi/midi_out/output.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;

constexpr double kPeakUs = zelmor_api::frames::PEAK_HOLD_US;
constexpr double kMeanSquareUs = zelmor_api::frames::MEAN_SQUARE_US;
constexpr std::uint64_t kClipShownUs = 3'000'000;

double since(std::uint64_t ts, std::uint64_t at) {
  return ts > at ? static_cast<double>(ts - at) : 0.0;
}

// Whether a meter shows a clip at `ts`: one within the last few seconds.
bool clip_shown(const MeterReading& r, std::uint64_t ts) {
  return r.clipped_at && ts >= *r.clipped_at && ts - *r.clipped_at < kClipShownUs;
}

}  // namespace

// ---- levels ----

std::optional<std::size_t> mix_slot(std::string_view mix, std::optional<std::uint32_t> crossing_slot) {
  if (mix == "main") return 0;
  if (!crossing_slot) return std::nullopt;
  const std::size_t slot = static_cast<std::size_t>(*crossing_slot) + 1;
  if (slot >= MeterSource::kMixSlots) return std::nullopt;
  return slot;
}

st::Levels levels_at(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                     const std::vector<MeteredMix>& mixes, const MeterSource& meters) {
  st::Levels out;
  out.ts = ts;
  for (const MeteredChannel& c : channels) {
    st::ChannelLevel level;
    level.channel = c.id;
    if (c.audio) {
      const MeterReading r = meters.audio ? meters.audio(c.key) : MeterReading{};
      if (r.at) {
        const double d = since(ts, *r.at);
        level.peak = static_cast<float>(r.peak * std::exp(-d / kPeakUs));
        level.rms = static_cast<float>(std::sqrt(r.mean_square * std::exp(-d / kMeanSquareUs)));
      }
      level.clipped = clip_shown(r, ts);
    } else {
      const auto activity = meters.activity ? meters.activity(c.key) : std::nullopt;
      const zelmor_api::frames::Activity a = activity.value_or(zelmor_api::frames::Activity{});
      const auto [flash, held] = a.level(ts);
      level.peak = flash;
      level.rms = held;
      level.rate = a.rate_at(ts);
    }
    out.channels.push_back(std::move(level));
  }
  for (const MeteredMix& m : mixes) {
    if (!m.slot || !meters.mix) continue;
    const MeterReading r = meters.mix(*m.slot);
    if (!r.at) continue;
    const double d = since(ts, *r.at);
    st::MixLevel level;
    level.mix = m.name;
    level.peak = static_cast<float>(r.peak * std::exp(-d / kPeakUs));
    level.rms = static_cast<float>(std::sqrt(r.mean_square * std::exp(-d / kMeanSquareUs)));
    const MeterReading limiter = meters.reduction ? meters.reduction(*m.slot) : MeterReading{};
    const double reduction = limiter.at ? limiter.peak * std::exp(-since(ts, *limiter.at) / kPeakUs) : 0.0;
    const double db = -20.0 * std::log10(std::min(1.0, std::max(0.000001, 1.0 - reduction)));
    level.reduction_db = db > 0 ? static_cast<float>(db) : 0.0F;
    out.mixes.push_back(std::move(level));
  }
  return out;
}

st::Levels Store::levels() const {
  std::vector<MeteredChannel> channels;
  for (const st::Input& input : state().inputs) {
    for (const st::Channel& c : input.channels) {
      if (c.absent) continue;
      const bool audio = std::holds_alternative<st::AudioKind>(c.kind);
      if (!audio && !std::holds_alternative<st::OscKind>(c.kind)) continue;
      channels.push_back({c.id, c.key.value, audio});
    }
  }
  std::vector<MeteredMix> mixes;
  for (const st::Mix& m : state().mixes) {
    if (m.internal) continue;
    mixes.push_back(
        {m.name, mix_slot(m.name, m.name == "main" ? std::nullopt : core_.sync().crossings.slot(m.name))});
  }
  return live_.levels(router::now_us(), channels, mixes);
}

// ---- observations ----

void Store::observe_devices(std::vector<dest_table::DeviceInfo> devices) {
  dests_.set_seen(std::move(devices));
  std::vector<channels::AnnouncedDevice> rows;
  rows.reserve(dests_.seen().size());
  for (const dest_table::DeviceInfo& d : dests_.seen()) rows.push_back({d.name, d.addr.to_string()});
  core_.edit_hubs().local().set_devices(std::move(rows));
  core_.edit_hubs().key_local();
  // The router reads each announced device's channel by its key.
  std::vector<inputs::ApplyingFrom::DeviceRow> keyed;
  for (const channels::AnnouncedDevice& d : core_.hubs().local().devices)
    if (auto key = core_.hubs().key_of(st::channel_id("local", d.name)))
      keyed.push_back({d.name, d.name, *key});
  if (keyed != core_.sync().router.devices) {
    core_.edit_sync().router.devices = std::move(keyed);
    send_sync();
  }
  commit_touching(Touch::nothing);
}

// ---- the window's hooks ----

// ---- the live part ----

namespace parts {

bool Live::swaps_seen(const control::swap::VideoLive& snapshot) {
  if (snapshot == swaps_) return false;
  swaps_ = snapshot;
  return true;
}

st::Levels Live::levels(std::uint64_t ts, const std::vector<MeteredChannel>& channels,
                        const std::vector<MeteredMix>& mixes) const {
  return levels_at(ts, channels, mixes, meters_);
}

std::vector<zelmor_api::frames::ChannelKey> Live::clipped(
    std::uint64_t ts, const std::vector<zelmor_api::frames::ChannelKey>& keys) const {
  std::vector<zelmor_api::frames::ChannelKey> out;
  if (!meters_.audio) return out;
  for (const zelmor_api::frames::ChannelKey& key : keys)
    if (clip_shown(meters_.audio(key.value), ts)) out.push_back(key);
  return out;
}

std::expected<void, ApiError> Live::open_link(std::string link) const {
  if (!open_link_)
    return std::unexpected(
        ApiError::failed("this hub runs headless: it has no window to ask in; join with mesh_join, link to "
                         "Discord with discord_link"));
  open_link_(std::move(link));
  return {};
}

std::expected<void, ApiError> Live::show_window() const {
  if (!show_window_) return std::unexpected(ApiError::failed("this hub runs headless: it has no window"));
  show_window_("");
  return {};
}

}  // namespace parts

// ---- the operations ----

// The hook draws on the window's thread and reads the state back through
// this API, so it runs with the lock let go.
std::expected<zelmor_api::screenshot::Screenshot, ApiError> ops::screenshot(
    Exec& exec, zelmor_api::ZelmorApiScreenshotParams) {
  auto hook = exec.lock()->live().screenshot_hook();
  if (!hook)
    return std::unexpected(
        ApiError{ovanti_api::ApiErrorKind::not_supported,
                 "this hub runs headless: it has no window to screenshot (run `ovanti-zelmor app`)"});
  return (*hook)(exec);
}

// The programs that can be tapped, asked of the app-tap service without the
// store's lock: never refused.
std::expected<st::AppList, ApiError> ops::list_apps(Exec&, zelmor_api::ZelmorApiListAppsParams) {
  st::AppList list;
  list.apps = sources::hub_app_taps().list();
  return list;
}

// Every MIDI destination's output as its data thread last found it, then
// every other output port; asked of the ports without the store's lock:
// never refused.
std::expected<st::MidiOutputs, ApiError> ops::list_midi_outputs(Exec& exec,
                                                                zelmor_api::ZelmorApiListMidiOutputsParams) {
  std::shared_ptr<shared_io::MidiOutStates> states = exec.lock()->core().midi_output_states();
  st::MidiOutputs out;
  out.ports = midi_out::list(*midi_io::backend(), *states);
  return out;
}

// The router's live feed.
void Store::observe(const router::Event& event) {
  namespace ev = router::event;
  if (const auto* e = std::get_if<ev::Devices>(&event)) observe_devices(e->devices);
  if (const auto* e = std::get_if<ev::DestStatus>(&event)) observe_dest_status(e->rows);
  if (const auto* e = std::get_if<ev::Soloed>(&event)) observe_soloed(e->channels);
  if (const auto* e = std::get_if<ev::LinkState>(&event)) {
    // The hub's own Link reports are its status; a replay's clock stands in
    // only while the hub has none.
    if (link_.takes(e->replay.has_value())) observe_link(e->status);
  }
  if (const auto* e = std::get_if<ev::SeenAddrs>(&event)) {
    observe_seen(e->changed);
    services_.forget_seen(e->evicted);
  }
  if (const auto* e = std::get_if<ev::PluginParams>(&event)) observe_plugin_params(*e);
  // The outputs and the channels the engine plays muted live commit only when they change.
  if (const auto* e = std::get_if<ev::OutLive>(&event); e && outputs_.set_live(e->outputs))
    commit_touching(Touch::nothing);
  if (const auto* e = std::get_if<ev::InLive>(&event);
      e && inputs_.set_live(std::map<std::string, bool>(e->inputs.begin(), e->inputs.end())))
    commit_touching(Touch::nothing);
  if (const auto* e = std::get_if<ev::VideoLive>(&event); e && live_.swaps_seen(e->snapshot))
    commit_touching(Touch::nothing);
}

}  // namespace zelmor::plane
