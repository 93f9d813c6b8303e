/*
 * Turns the configuration and the reports of the running parts into the `HubState` that clients
 * see. The configuration is first copied into a `Setup` and a `Sync`; `project_with` joins these
 * with the hubs, letting `settle` fill the channel rows, `row_of` the destinations and `folders`
 * the paths. `Present::now` gathers notes and statuses, and `with_devices` then corrects them from
 * the device list. `name_present` writes the result into a projected state and has to come after
 * `settle`, because for an app's channel it replaces the mute and offset that `settle` wrote.
 */
#include "ovanti-zelmor/control_plane/plane/model.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/beat_follow.hpp"
#include "ovanti-zelmor/osc/filter/filter.hpp"
#include "ovanti-zelmor/setup/inputs/source.hpp"
#include "ovanti-zelmor/audio/sources/health.hpp"
#include "ovanti-zelmor/audio/sources/rtp_in.hpp"
#include "ovanti-zelmor/audio/sources/status.hpp"
#include "zelmor-api/plugins/plugins.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace st = zelmor_api::state;

namespace {

// Narrows the range's two bounds to float. A rule without a range keeps nullopt, so it can't be
// mistaken for one that maps onto 0 to 0.
st::Rewrite rewrite_of(const config::Rewrite& r) {
  st::Rewrite out{r.from, r.to, std::nullopt, r.keep};
  if (r.range)
    out.range = std::array<float, 2>{static_cast<float>((*r.range)[0]), static_cast<float>((*r.range)[1])};
  return out;
}

std::vector<st::Rewrite> rewrites_of(const std::vector<config::Rewrite>& list) {
  std::vector<st::Rewrite> out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(rewrite_of(r));
  return out;
}

bool holds(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Returns a pointer into the list, good only until the list changes. With duplicate names the
// first entry wins, which is why `with_devices` erases an old note before it adds a new one.
template <class T>
const T* find_named(const std::vector<std::pair<std::string, T>>& list, std::string_view name) {
  for (const auto& [n, v] : list)
    if (n == name) return &v;
  return nullptr;
}

// For fields that are plain strings: an absent path becomes empty text. `shown_opt` is the one to
// use where absence itself has to reach the client.
std::string shown(const std::optional<std::filesystem::path>& p) {
  return p ? p->string() : std::string();
}

std::optional<std::string> shown_opt(const std::optional<std::filesystem::path>& p) {
  if (!p) return std::nullopt;
  return p->string();
}

// A saved limit wins, with its own switch and ceiling. Without one, the mix's name decides whether
// the limiter is on, and the ceiling is the default. The rate goes in on both paths.
st::MixLimiter limiter_of(const mixes::Crossings& crossings, std::string_view mix, std::uint32_t rate) {
  auto saved = crossings.limits.find(std::string(mix));
  if (saved != crossings.limits.end())
    return st::MixLimiter::at(saved->second.on, saved->second.ceiling_db, rate);
  return st::MixLimiter::at(mixes::default_on(mix), st::DEFAULT_CEILING_DB, rate);
}

// This machine's channels kept out of every mix by name.
bool kept_out(const Sync& sync, const st::Input& input, const st::Channel& c) {
  // Both the input and the hub part of the id must be this machine, so another hub's channel that
  // shares a listed name isn't caught. An id that doesn't split counts as not kept out.
  const auto parts = st::split_id(c.id);
  return input.name == st::LOCAL_HUB && parts && parts->hub == st::LOCAL_HUB &&
         holds(sync.kept_out_of_main, c.name);
}

}  // namespace

// ---- Setup ----

Setup Setup::from_config(const config::Config& config) {
  // Fields not assigned here keep the defaults of the struct: the shared I/O, surfaces and video
  // cells are made new with each `Setup`, while the folder defaults, folder paths, vibe, routing
  // and parts start out empty.
  Setup s;
  s.dests = config.dest;
  s.midi_inputs = config.midi.inputs;
  s.set_vibes = config.set.vibes;
  s.link = config.link;
  s.mapping_set = config.layers.mappings.value_or("default");
  s.mesh = config.mesh;
  s.mcp_port = config.api.mcp_port;
  s.mcp = config.api.mcp;
  s.oscquery_port = config.oscquery.port;
  s.oscquery = config.oscquery.enabled;
  s.sample_rate = config.audio.sample_rate;
  s.ndi_max_fps = config.ndi.max_fps;
  s.video = config.video;
  s.buffer_frames = config.audio.buffer_frames;
  s.sample_clock = config.audio.sample_clock;
  s.record_video = config.record.video;
  // Converted by number, not by name, so the enumerators on both sides have to stand in the same
  // order. The same holds for `run_mode` below.
  s.video_cap = static_cast<st::VideoCap>(config.record.video_cap);
  s.osc_port = config.osc.listen_port;
  s.channels = config.audio.channels;
  s.from_file = true;
  s.pad_enabled = config.pad.enabled;
  s.run_mode = static_cast<RunMode>(config.mode);
  return s;
}

// Takes only the destinations, the port and the rate from the caller. Mesh and pads are switched
// off explicitly, and what isn't named keeps the struct's default.
Setup Setup::from_statics(const std::vector<config::DestConfig>& dests, std::uint16_t osc_port,
                          std::uint32_t sample_rate) {
  Setup s;
  s.dests = dests;
  s.link = config::LinkConfig{};
  // Empties whatever follow list a default `LinkConfig` starts with, so that a plane without a
  // file follows no source.
  s.link.follow.clear();
  s.mesh = config::MeshConfig{};
  s.mesh.enabled = false;
  s.sample_rate = sample_rate;
  s.osc_port = osc_port;
  s.from_file = false;
  s.pad_enabled = false;
  return s;
}

// Only the sample rate, channel count, OSC port and pad switch come from the setup. The inputs
// come from the argument, so one setup can be projected against a changed table without being
// rebuilt.
channels::Hubs Setup::hubs_with(const inputs::Inputs& table) const {
  channels::LocalHub local;
  local.audio = channels::AudioFormat{sample_rate, channels};
  local.osc_port = osc_port;
  local.pads_on = pad_enabled;
  return channels::Hubs::make(channels::LocalHub::with_inputs(std::move(local), table));
}

// ---- Sync ----

float Sync::gain(std::string_view id) const {
  // Lookup order: a playing replay's own gain, then the full id, then the bare name for this
  // machine's channels, then unity.
  const auto parts = st::split_id(id);
  // A playing replay's channel is heard at that replay's own gain, kept with
  // the replay while it plays, never in `main`'s table: the router's rule.
  if (parts && std::ranges::find(router.replays, parts->hub, &router::Playing::hub) != router.replays.end())
    return router.gain(id);
  if (auto it = main_gains.find(id); it != main_gains.end()) return it->second;
  // A bare name counts for this machine only. With `main_gains` holding "drums" at 0.5 and no
  // entry under an id, the local channel "drums" gets 0.5 while another hub's "drums" gets 1.
  if (parts && parts->hub == st::LOCAL_HUB) {
    if (auto it = main_gains.find(parts->channel); it != main_gains.end()) return it->second;
  }
  return 1.0F;
}

// No value means that no gain is kept, which differs from a kept gain of 0 or 1. `project_with`
// falls back to `replays_default` only in the first case.
std::optional<float> Sync::replays_gain(std::string_view id) const {
  if (auto it = replays_gains.find(id); it != replays_gains.end()) return it->second;
  return std::nullopt;
}

// What the router mixes a channel into `replays` at when no gain is kept:
// replays, other hubs and network inputs at unity, this machine's own
// instruments not. The state shows the same gain the mix plays.
float Sync::replays_default(std::string_view id) const {
  return router.replays_default(id);
}

Sync Sync::from_config(const config::Config& config) {
  Sync s;
  // The router and the crossings read the configuration themselves. The loop below fills only the
  // plane's own gain tables for `main` and `replays`.
  s.router = router::SyncState::from_config(config);
  s.crossings = mixes::Crossings::from_mixes(config.mix);
  for (const config::MixConfig& mix : config.mix) {
    if (mix.name == "main") {
      // Kept by id, as set_mix_gain keeps them, and absent at unity: a gain
      // set back to 1 leaves the table as it found it.
      for (const auto& [key, gain] : mix.gains) {
        // Entries written as ids go in first, so that the second pass, which uses `try_emplace`,
        // can't replace them with an entry written as a name. With a channel's id at 0.5 and its
        // name at 0.8, the table ends with 0.5.
        if (st::is_id(key)) s.main_gains.insert_or_assign(key, gain);
      }
      for (const auto& [key, gain] : mix.gains) {
        if (!st::is_id(key)) s.main_gains.try_emplace(st::full_id(key), gain);
      }
      // Has to follow both passes. If a channel's id is set to 1 and its name to 0.8, the id's
      // entry must still be present to keep the 0.8 out; dropping it earlier would turn the
      // channel down.
      std::erase_if(s.main_gains, [](const auto& kv) { return kv.second == 1.0F; });
    }
    // Kept as configured, unity included. A missing entry here means `replays_default`, which need
    // not be 1, so an explicit 1 carries meaning that it doesn't have in `main`.
    if (mix.name == "replays") s.replays_gains.insert(mix.gains.begin(), mix.gains.end());
  }
  // Read as `set_beat_follow` takes it: trimmed, and a channel's name
  // completed to its id.
  const beat_follow::Setting follows =
      beat_follow::Setting::configured(config.link.follow, config.link.follow_proposes);
  // Never set leaves `beat_follow` empty. Any other state makes a `Follow`, and its source is
  // filled only when the setting names one.
  if (follows.state != beat_follow::Setting::State::never) {
    Follow follow;
    if (follows.state == beat_follow::Setting::State::source) follow.source = follows.source;
    follow.proposes = follows.proposes;
    s.beat_follow = follow;
  }
  // Copied unfiltered, relative entries included, because `model::folders` shows the text as
  // written and applies `usable()` itself.
  s.folders = config.folders;
  s.controllers = config.controller;
  s.hide_announced = config.hide_announced;
  return s;
}

// ---- Present ----

Present Present::now(const std::vector<inputs::InputChannel>& channels, const Setup& setup) {
  // Fills what the board, the RTP readers and the channel rows can tell. Videos, apps, short
  // reads, read moves, clipping and silence stay empty here.
  Present p;
  for (const inputs::InputChannel& c : channels) {
    // Disabled rows and rows with `of` set get no note, and without shared I/O there is no board
    // to ask.
    if (!c.enabled || c.of || !setup.io) continue;
    // An OSC input whose port (its own, else the shared one) cannot listen:
    // the ports' note says why.
    if (c.kind == inputs::InputKind::osc) {
      const std::uint16_t port = c.port.value_or(setup.osc_port);
      // Port 0 gives nothing to look up, so the row gets no note.
      if (port == 0) continue;
      if (auto said = setup.io->board.port_note(port)) p.notes.emplace_back(c.name, std::move(*said));
      continue;
    }
    const std::optional<std::string> key = c.capture_key();
    if (!key) continue;
    // The health note, else what the input's own kind says of it.
    if (auto said = sources::input_status(setup.io->board, c))
      p.notes.emplace_back(c.name, Note{std::move(said->text), said->paused});
  }
  // Works from the texts of the notes gathered above, so it has to come after that loop. The check
  // is also handed the wording for an unplugged device, the same wording that `with_devices`
  // writes into its notes.
  std::vector<std::pair<std::string, std::string>> statuses;
  for (const auto& [name, note] : p.notes) statuses.emplace_back(name, note.text);
  p.unplugged = inputs::checks::unplugged(channels, statuses,
                                          [](std::string_view device) { return st::unplugged_words(device); });
  // How each RTP input's stream arrives, once it has heard a packet.
  if (setup.io) {
    for (const inputs::InputChannel& c : channels) {
      const std::optional<std::string> key = c.capture_key();
      if (!c.enabled || c.of || !key || !std::holds_alternative<inputs::RtpSpec>(inputs::parse_key(*key))) continue;
      auto r = sources::rtp_in::reading(*key);
      // Before the first packet the figures describe no stream, so the channel gets no `net` entry
      // and `name_present` clears its statistics.
      if (!r || r->packets == 0) continue;
      p.net.emplace_back(c.name, zelmor_api::mesh::NetStats{r->jitter_ms, r->buffer_ms, r->lost, r->late, 0}.finite());
    }
  }
  if (setup.io) {
    for (const auto& [name, words] : setup.io->present[0].get()) p.midi_open.push_back(name);
    for (const auto& [name, id] : setup.io->present[2].get()) p.pads.push_back(name);
    // Each MIDI destination's output: its port and how it plays now.
    for (const st::MidiOutput& out : setup.io->midi_outputs->get()) {
      // The state as a word, with the error added when there is one: a failed output with the
      // error "busy" reads "failed: busy". The entry goes under the destination's name, or the
      // output's own name when it serves none.
      std::string how = out.state == st::MidiOutputState::open      ? "open"
                        : out.state == st::MidiOutputState::missing ? "missing"
                        : out.state == st::MidiOutputState::failed  ? "failed"
                                                                    : "available";
      if (out.error) how += ": " + *out.error;
      p.midi_outs.emplace_back(out.dest.value_or(out.name), std::move(how));
    }
  }
  // Runs without shared I/O too, and takes in rows with `of` set, which the note loop passes over.
  for (const inputs::InputChannel& c : channels)
    if (!c.enabled) p.disabled.push_back(c.name);
  p.clips_before_gain = inputs::checks::clips_before_gain(channels);
  return p;
}

void Present::with_devices(const std::vector<inputs::InputChannel>& channels,
                           const std::vector<inputs::checks::ListedDevice>& devices, bool microphone_refused) {
  if (microphone_refused) {
    // Tells the check which channels already have a note, so it can take account of them when it
    // picks the ones to mark.
    const auto has_status = [&](std::string_view name) { return find_named(notes, name) != nullptr; };
    const std::string text =
        fmt::format("failed: {}; it stays silent until then", sources::needs(sources::Permission::Microphone));
    for (std::string& name : inputs::checks::recording(channels, devices, has_status))
      notes.emplace_back(std::move(name), Note{text, false});
  }
  // Comes after the microphone step so that a missing device has the last word: its note replaces
  // a refusal note added just above.
  for (auto& [channel, device] : inputs::checks::absent_devices(channels, devices)) {
    // The old note has to go first. `find_named` returns the first match, so a note left in place
    // would hide the new one.
    std::erase_if(notes, [&](const auto& n) { return n.first == channel; });
    notes.emplace_back(channel, Note{st::unplugged_words(device), false});
    // `now` may have listed the channel from its note already; this keeps the name from appearing
    // twice.
    if (!holds(unplugged, channel)) unplugged.push_back(channel);
  }
}

namespace model {

std::vector<std::pair<zelmor_api::frames::ChannelKey, float>> gains_by_key(const st::Mix& mix,
                                                                           const st::HubState& state) {
  std::vector<std::pair<zelmor_api::frames::ChannelKey, float>> out;
  for (const st::MixGain& g : mix.gains) {
    const auto [input, channel] = state.channel(g.channel);
    if (channel == nullptr) continue;
    // Mute wins over gain: an entry at 0.8 that is muted goes out as 0. The mix itself still holds
    // 0.8, so unmuting brings the old level back.
    out.emplace_back(channel->key, g.mute ? 0.0F : g.gain);
  }
  return out;
}

// ---- settle ----

void settle(std::vector<st::Input>& rows, const Sync& sync) {
  const inputs::Inputs& table = sync.router.inputs;
  // The keys are views of the names inside the table's rows, so the table must not change while
  // this map is in use. Of two rows with one name, `emplace` keeps the first.
  std::unordered_map<std::string_view, const inputs::InputChannel*> by_name;
  by_name.reserve(table.channels.size());
  for (const inputs::InputChannel& row : table.channels) by_name.emplace(row.name, &row);
  for (st::Input& input : rows) {
    if (input.name != st::LOCAL_HUB) {
      // A peer's mute covers its whole hub, so it is copied onto each of its audio channels.
      for (const router::MeshInput& peer : sync.router.mesh_inputs) {
        if (peer.hub != input.name) continue;
        for (st::Channel& c : input.channels)
          if (auto* audio = std::get_if<st::AudioKind>(&c.kind)) audio->mute = peer.mute;
      }
      // A playing replay's audio meets the live channel of its name as routed,
      // at the latency the take was recorded with. Each channel shows what it
      // plays with: the offset, mute, filter, prefix and rewrites its row has
      // (the take's, or what `update_input` set while it plays).
      for (const router::Playing& playing : sync.router.replays) {
        if (playing.hub != input.name) continue;
        for (st::Channel& c : input.channels) {
          const auto row = std::ranges::find(playing.channels, c.name, &inputs::InputChannel::name);
          // A channel without a row in the replay keeps the offset, mute and OSC settings it came
          // with. Only its audio route is still set.
          const bool has_row = row != playing.channels.end();
          if (has_row) c.offset_ms = row->offset_ms;
          if (auto* audio = std::get_if<st::AudioKind>(&c.kind)) {
            if (has_row) audio->mute = row->mute;
            // A name listed in `swaps` plays in place of the live channel of that name; one not
            // listed is mixed alongside it.
            const bool swap = std::ranges::find(playing.swaps, c.name) != playing.swaps.end();
            audio->route = swap ? st::AudioRoute::swap : st::AudioRoute::mix;
          } else if (auto* osc = std::get_if<st::OscKind>(&c.kind); osc != nullptr && has_row) {
            // An absent filter or rewrite list leaves the channel's present one alone, while the
            // prefix is copied even when it is empty.
            if (row->filter) osc->filter = *row->filter;
            osc->prefix = row->prefix;
            if (row->rewrites) osc->rewrites = *row->rewrites;
          }
        }
      }
      // What follows reads this machine's input table, which has no say over another hub's
      // channels, even when the names match.
      continue;
    }
    for (st::Channel& c : input.channels) {
      const auto named = by_name.find(c.name);
      // A null row is allowed: the settings below then fall back to defaults, such as offset 0 and
      // not muted, instead of keeping what the channel held.
      const inputs::InputChannel* row = named != by_name.end() ? named->second : nullptr;
      std::uint32_t offset = row != nullptr ? row->offset_ms : 0;
      // An app's channel arrives as late as its tap plus its own offset.
      for (const auto& route : sync.router.app_routes) {
        if (route.name == c.name) {
          // Takes the place of the row's offset and isn't added to it; `app_offset` is given both
          // the tap's channel and the app's name. The first route with this name decides.
          offset = sync.router.app_offset(route.channel, c.name);
          break;
        }
      }
      c.offset_ms = offset;
      // A replay that plays in this channel's place says so on its row.
      c.replaced_by.reset();
      for (const router::Playing& playing : sync.router.replays) {
        if (!holds(playing.swaps, c.name)) continue;
        c.replaced_by = playing.hub;
        // Appends to the source text, so `settle` needs freshly made rows: a second pass over the
        // same ones would append the words again. "Mic" replaced by hub "t1" becomes "Mic ·
        // replaced by take t1".
        c.source = fmt::format("{} \u00B7 replaced by take {}", c.source, playing.hub);
        break;
      }
      if (auto* audio = std::get_if<st::AudioKind>(&c.kind)) {
        audio->mute = row != nullptr && row->mute;
        audio->buffer_frames = row != nullptr ? row->buffer_frames : std::nullopt;
        audio->clip = std::nullopt;
        // A row that plays a clip always shows clip settings, the defaults if none were written.
        // No value therefore means that the row isn't a clip source.
        if (row != nullptr && row->clip_source())
          audio->clip = row->clip.value_or(zelmor_api::video::VideoClip{});
        audio->device_channels = row != nullptr ? row->device_channels : std::nullopt;
        audio->route = std::nullopt;
        audio->tap_mute = std::nullopt;
        // Only a tap shows this setting, and one that doesn't state it counts as muted.
        if (row != nullptr && row->kind == inputs::InputKind::audio && row->tap())
          audio->tap_mute = row->tap_mute.value_or(st::TapMute::muted);
      } else if (auto* osc = std::get_if<st::OscKind>(&c.kind)) {
        // The row's own filter replaces the table's shared one whole; the two are never merged.
        // With neither, the list is empty.
        if (row != nullptr && row->filter)
          osc->filter = *row->filter;
        else
          osc->filter = table.filter.value_or(std::vector<std::string>{});
        osc->prefix = row != nullptr ? row->prefix : std::string();
        // Same order as the filter. The test is whether a list was written, not whether it has
        // entries, so an empty list on a row switches the shared rewrites off for that channel.
        const auto* rewrites = row != nullptr && row->rewrites ? &*row->rewrites
                               : table.rewrite                 ? &*table.rewrite
                                                               : nullptr;
        osc->rewrites = rewrites != nullptr ? *rewrites : std::vector<st::Rewrite>{};
      } else if (auto* video = std::get_if<st::VideoKind>(&c.kind)) {
        video->want = row != nullptr ? row->video : zelmor_api::video::VideoWant{};
        video->clip = row != nullptr ? row->video_clip() : std::nullopt;
      }
    }
  }
}

// ---- destinations ----

st::Destination row_of(const config::DestConfig& dest, const Sync&) {
  st::Destination d;
  d.name = dest.name;
  // What it gets, as the router joins it: the filter's lines, then the
  // `subscribe` entries, then the `exclude` entries as "-" lines.
  if (auto parsed = filter::Filter::parse(std::span<const std::string>(dest.filter)))
    d.filter = parsed->join(dest.subscribe, dest.exclude).rules();
  // Leaving the modes out means all three. A list that was written but is empty stays empty.
  d.modes = dest.modes.value_or(std::vector<std::string>{"run", "replay", "mesh"});
  d.target.host = dest.host;
  // Port 0 stands for no port and is shown as absent.
  if (dest.port != 0) d.target.port = dest.port;
  d.target.rtp_port = dest.rtp_port;
  d.target.audio_out = dest.audio_out;
  if (dest.midi)
    d.target.midi =
        st::MidiPort{dest.midi->port, dest.midi->is_virtual, static_cast<st::MidiClock>(dest.midi->clock),
                     static_cast<st::MidiProtocol>(dest.midi->protocol)};
  const bool osc_capable = dest.port != 0 || dest.midi.has_value();
  // A written `send` wins. Otherwise audio is inferred from a nonzero RTP port or an output
  // device, and OSC from a port or a MIDI target: an RTP port alone gives `audio`, an RTP port
  // with OSC port 9000 gives `both`, and neither kind of audio target gives `osc`.
  if (dest.send) {
    d.send = static_cast<st::Sends>(*dest.send);
  } else if (dest.rtp_port && *dest.rtp_port != 0) {
    d.send = osc_capable ? st::Sends::both : st::Sends::audio;
  } else if (dest.audio_out) {
    d.send = osc_capable ? st::Sends::both : st::Sends::audio;
  } else {
    d.send = st::Sends::osc;
  }
  // The timing the router applies, from the kind and the timing written:
  // a row without `timing` shows its kind's.
  const config::DestKind applied = dest.kind_of();
  d.timing.mode = applied == config::DestKind::engine || applied == config::DestKind::monitor
                      ? st::TimingMode::raw
                      : st::TimingMode::aligned;
  d.timing.device_delay = applied == config::DestKind::device;
  // The preset is worked out apart from the timing above. Without a written kind, an output device
  // outranks the name, so a destination called "monitor" that has one shows `engine`.
  if (dest.kind)
    d.preset = static_cast<st::Preset>(*dest.kind);
  else if (dest.audio_out)
    d.preset = st::Preset::engine;
  else if (dest.name == "monitor")
    d.preset = st::Preset::monitor;
  else if (dest.name == "engine")
    d.preset = st::Preset::engine;
  else
    d.preset = st::Preset::td;
  d.announced = false;
  d.rewrites = rewrites_of(dest.rewrite);
  d.disabled = !dest.enabled;
  // An OSC-only destination shows no mix. For the rest, `mix` carries the first entry of `mixes`,
  // else the single `mix` setting, else "main"; `mixes` itself stays empty unless a list was
  // configured.
  if (d.send != st::Sends::osc) {
    d.mix = !dest.mixes.empty() ? dest.mixes.front().mix : dest.mix.value_or("main");
    for (const config::OutputMix& m : dest.mixes) d.mixes.push_back({m.mix, m.gain_db});
  }
  return d;
}

// ---- the projection ----

st::HubState project_with(const Setup& setup, const Sync& sync, const channels::Hubs& hubs, std::uint64_t rev,
                          const std::vector<zelmor_api::plugins::PluginSlot>& slots) {
  st::HubState s;
  s.inputs = hubs.inputs();
  // Has to come before the alignment and the mixes: the alignment reads the offsets written here.
  settle(s.inputs, sync);

  for (const config::DestConfig& dest : setup.dests) s.destinations.push_back(row_of(dest, sync));
  for (const channels::AnnouncedDevice& device : hubs.local().devices) {
    st::Destination d;
    d.name = device.name;
    // Splits at the last colon, so earlier colons stay in the host. "stage:9000" gives host
    // "stage" and port 9000; without a colon the whole text is the host and the port stays absent.
    const auto colon = device.address.rfind(':');
    d.target.host = device.address.substr(0, colon == std::string::npos ? device.address.size() : colon);
    if (colon != std::string::npos)
      d.target.port = static_cast<std::uint16_t>(std::atoi(device.address.c_str() + colon + 1));
    d.preset = st::Preset::device;
    d.announced = true;
    s.destinations.push_back(std::move(d));
  }
  // Done before the alignment and the mixes are built, so a hidden channel neither raises the
  // alignment nor takes a place in a mix. Destinations from the configuration stay, since `row_of`
  // marks them as not announced.
  if (sync.hide_announced) {
    std::vector<std::string> announced;
    for (const auto& device : hubs.local().devices) announced.push_back(device.name);
    for (st::Input& input : s.inputs) {
      if (input.name != st::LOCAL_HUB) continue;
      std::erase_if(input.channels, [&](const st::Channel& c) { return holds(announced, c.name); });
    }
    std::erase_if(s.destinations, [](const st::Destination& d) { return d.announced; });
  }

  // The largest offset among channels that aren't video, or 0 when there are none. Audio at 20,
  // OSC at 45 and video at 120 give 45.
  std::uint32_t alignment = 0;
  for (const st::Input& input : s.inputs)
    for (const st::Channel& c : input.channels)
      if (!std::holds_alternative<st::VideoKind>(c.kind)) alignment = std::max(alignment, c.offset_ms);
  s.alignment_ms = alignment;

  const mixes::Crossings& x = sync.crossings;
  const std::uint32_t rate = setup.sample_rate;
  st::Mix main{"main", false, {}, limiter_of(x, "main", rate), zelmor_api::monitor::MixTiming::room};
  st::Mix local{"local", true, {}, st::MixLimiter{}, zelmor_api::monitor::MixTiming::room};
  st::Mix replays{"replays",
                  false,
                  {},
                  limiter_of(x, "replays", rate),
                  x.live.contains("replays") ? zelmor_api::monitor::MixTiming::live
                                             : zelmor_api::monitor::MixTiming::room};
  // `users`, `user_gains` and `x.user_mixes` run in parallel: one index means the same mix in all
  // three, so none may be reordered or filtered alone.
  std::vector<st::Mix> users;
  for (const mixes::UserMix& m : x.user_mixes)
    users.push_back(st::Mix{m.name,
                            false,
                            {},
                            limiter_of(x, m.name, rate),
                            x.live.contains(m.name) ? zelmor_api::monitor::MixTiming::live
                                                    : zelmor_api::monitor::MixTiming::room});
  // Each user mix's gains by the channel they name, so one pass over the
  // channels fills every mix in channel order.
  std::vector<std::unordered_map<std::string_view, float>> user_gains(x.user_mixes.size());
  // The keys are views into `x.user_mixes`, which belongs to `sync` and isn't changed during the
  // projection.
  for (std::size_t i = 0; i < x.user_mixes.size(); ++i)
    for (const auto& [name, gain] : x.user_mixes[i].gains) user_gains[i].emplace(name, gain);
  for (st::Input& input : s.inputs) {
    for (st::Channel& c : input.channels) {
      auto* audio = std::get_if<st::AudioKind>(&c.kind);
      if (audio == nullptr) continue;
      // A channel's own gain in `main` shows on the channel only while it is
      // not listed in `main`, and never when it is unity.
      const float gain = sync.gain(c.id);
      audio->main_gain = std::nullopt;
      // Skips the rest of the loop, so the channel enters none of the mixes. A gain other than
      // unity still shows on its row, so the setting isn't lost from sight.
      if (kept_out(sync, input, c)) {
        if (gain != 1.0F) audio->main_gain = gain;
        continue;
      }
      if (sync::in_main(x, sync.router.app_routes, c.id))
        main.gains.push_back({c.id, gain, x.muted("main", c.id)});
      else if (gain != 1.0F)
        audio->main_gain = gain;
      // Every audio channel that gets this far is listed in `replays`, even at gain 0, unlike a
      // user mix, which lists only channels it has a gain for.
      replays.gains.push_back(
          {c.id, sync.replays_gain(c.id).value_or(sync.replays_default(c.id)), x.muted("replays", c.id)});
      for (std::size_t i = 0; i < user_gains.size(); ++i) {
        // The id is tried first and the bare name only for this machine's channels, the same order
        // as `Sync::gain`.
        auto found = user_gains[i].find(c.id);
        if (found == user_gains[i].end() && input.name == st::LOCAL_HUB) found = user_gains[i].find(c.name);
        if (found != user_gains[i].end())
          users[i].gains.push_back({c.id, found->second, x.muted(users[i].name, c.id)});
      }
    }
  }
  // `main`, `local` and `replays` lead in this order, then the user mixes as configured. `local`
  // goes out with no gains and a default limiter.
  s.mixes.push_back(std::move(main));
  s.mixes.push_back(std::move(local));
  s.mixes.push_back(std::move(replays));
  for (st::Mix& m : users) s.mixes.push_back(std::move(m));

  s.device_delay_ms = sync.router.device_delay_ms;
  s.signal_delay_ms = sync.router.signal_delay_ms;
  s.api = st::ApiSettings{setup.mcp, setup.mcp_port};
  s.record = st::RecordSettings{setup.record_video, setup.video_cap};
  s.ndi_max_fps = st::NdiFps{setup.ndi_max_fps};
  s.buffer_frames = st::BufferFrames{setup.buffer_frames};
  s.mesh_enabled = setup.mesh.enabled;
  s.oscquery = st::OscQueryState{setup.oscquery, std::nullopt, std::nullopt};
  s.audio_rate.running = setup.sample_rate;
  // Both rates are shown so that a saved rate not yet running is visible: running 48000 with 44100
  // saved shows the two numbers. With nothing saved they are equal.
  s.audio_rate.saved = sync.saved_rate.value_or(setup.sample_rate);
  s.recording = st::Recording{};
  s.folders = folders(setup, sync.folders);
  if (sync.beat_follow) s.beat_follow = st::BeatFollow{sync.beat_follow->source, sync.beat_follow->proposes};
  s.plugins = slots;
  s.set_aside = setup.set_aside;
  for (const config::ControllerSetting& c : sync.controllers)
    s.controllers.push_back({c.name, static_cast<zelmor_api::control::Encoders>(c.encoders)});
  s.rev = rev;
  // Works on the filled state, so fields set by this function belong above it.
  s.derive();
  return s;
}

// ---- what runs now ----

void name_present(st::HubState& state, const Present& present) {
  // Clipping is matched by key and written for channels of all hubs. The rest is matched by name,
  // so it is limited to this machine's input, where another hub's equal names can't interfere.
  for (st::Input& input : state.inputs) {
    for (st::Channel& c : input.channels)
      if (auto* audio = std::get_if<st::AudioKind>(&c.kind))
        audio->clipped =
            std::find(present.clipped.begin(), present.clipped.end(), c.key) != present.clipped.end();
    if (input.name != st::LOCAL_HUB) continue;
    for (st::Channel& c : input.channels) {
      c.disabled = holds(present.disabled, c.name);
      c.unplugged = holds(present.unplugged, c.name);
      const Note* note = find_named(present.notes, c.name);
      if (auto* video = std::get_if<st::VideoKind>(&c.kind)) {
        if (const VideoLive* live = find_named(present.videos, c.name)) {
          video->label = live->label;
          video->state = live->state;
          video->format = live->format;
          video->status = live->status;
          video->permission = live->permission;
          video->length_s = live->length_s;
          video->own = live->own;
          c.paused = live->paused;
          // Either source is enough: the list taken from notes and devices, or the video source's
          // own report.
          c.unplugged = c.unplugged || live->unplugged;
        } else {
          // With no live report the fields are cleared one by one, so that nothing from an earlier
          // report stays on the row.
          video->state = std::nullopt;
          video->format = std::nullopt;
          video->label = std::nullopt;
          video->status = std::nullopt;
          video->permission = std::nullopt;
          video->length_s = std::nullopt;
          video->own = false;
          c.paused = false;
        }
      } else if (auto* osc = std::get_if<st::OscKind>(&c.kind)) {
        osc->status = note != nullptr ? std::optional<std::string>(note->text) : std::nullopt;
        c.paused = note != nullptr && note->paused;
      } else if (auto* audio = std::get_if<st::AudioKind>(&c.kind)) {
        audio->clips_before_gain = holds(present.clips_before_gain, c.name);
        const auto* net = find_named(present.net, c.name);
        audio->net = net != nullptr ? std::optional(*net) : std::nullopt;
        // Cleared before the search, so a channel missing from the present list shows no count
        // instead of an old one. The read moves below follow the same pattern.
        audio->read_short = std::nullopt;
        for (const auto& [key, count] : present.short_reads)
          if (key == c.key) audio->read_short = count;
        audio->read_skipped = std::nullopt;
        audio->read_again = std::nullopt;
        for (const ReadMoved& moved : present.read_moves) {
          if (moved.key != c.key) continue;
          audio->read_skipped = moved.skipped;
          audio->read_again = moved.again;
        }
        audio->apart = holds(present.apart, c.name);
        // Three outcomes: no entry leaves `one_mix` without a value, otherwise it holds true or
        // false. The test has to be on the pointer, since the bool it points to may be false.
        const bool* one = find_named(present.one_mix, c.name);
        audio->one_mix = one != nullptr ? std::optional(*one) : std::nullopt;
        audio->status = note != nullptr ? std::optional<std::string>(note->text) : std::nullopt;
        c.paused = note != nullptr && note->paused;
        // An app's entry overrides the mute and offset that `settle` took from the configured
        // rows.
        for (const AppEntry& app : present.apps) {
          if (app.name != c.name) continue;
          audio->app = app.of;
          audio->mute = app.muted;
          c.offset_ms = app.offset_ms;
        }
        // Comes after the app loop, which may just have set `audio->app`: an app's channel also
        // counts as hearing nothing when the tap it belongs to does.
        audio->heard_nothing = holds(present.heard_nothing, c.name) ||
                               (audio->app && holds(present.heard_nothing, audio->app->of));
      }
    }
  }
}

// ---- folders ----

zelmor_api::folders::Folders folders(const Setup& setup, const config::FoldersConfig& written) {
  const FolderDefaults& d = setup.folder_defaults;
  // A relative entry is shown as written but never read, now or at the next start.
  const config::FoldersConfig set = written.usable();
  zelmor_api::folders::Folders f;
  // Works out which folder the next start will use: the environment variable, then the setting,
  // then the default. `next` is set only when that differs from the folder in use: with "/a" in
  // use and "/b" in the setting it is "/b", but a variable holding "/a" leaves it absent, and
  // `overridden` then explains why the setting has no effect.
  auto moving = [](zelmor_api::folders::Folder& row, const std::optional<std::string>& env,
                   std::string_view var, const std::optional<std::filesystem::path>& setting,
                   const std::optional<std::filesystem::path>& fallback) {
    std::optional<std::string> next = env;
    if (!next) next = shown_opt(setting);
    if (!next) next = shown_opt(fallback);
    if (next && *next != row.path) row.next = next;
    if (env) row.overridden = fmt::format("${} is set ({}): it wins over the setting", var, *env);
  };
  f.vibes.path = shown(setup.folder_paths.vibes);
  // Shows the setting as written, while `moving` below gets the filtered one. A relative entry is
  // therefore visible to the user but never offered as the next folder.
  f.vibes.set = shown_opt(written.vibes);
  f.vibes.default_ = shown(d.vibes);
  moving(f.vibes, d.vibes_env, "ZELMOR_VIBES_DIR", set.vibes, d.vibes);
  f.vibes.problem = d.vibes_problem;

  f.routing.path = shown(setup.folder_paths.routing);
  f.routing.set = shown_opt(written.routing);
  f.routing.default_ = shown(d.routing);
  moving(f.routing, d.routing_env, "ZELMOR_ROUTING_DIR", set.routing, d.routing);

  // The path comes straight from the usable setting or the default, not from `folder_paths`, so
  // there is no separate next folder to announce. The shaders below work the same way.
  f.mappings.path = set.mappings ? set.mappings->string() : shown(d.mappings);
  f.mappings.set = shown_opt(written.mappings);
  f.mappings.default_ = shown(d.mappings);
  f.mappings.problem = d.mappings_problem;

  f.shaders.path = set.shaders ? set.shaders->string() : shown(d.shaders);
  f.shaders.set = shown_opt(written.shaders);
  f.shaders.default_ = shown(d.shaders);
  return f;
}

// Makes the same choice as the shaders row in `folders`, but returns no value where that row shows
// empty text.
std::optional<std::filesystem::path> library(const Setup& setup, const config::FoldersConfig& set) {
  if (auto shaders = set.usable().shaders) return shaders;
  return setup.folder_defaults.shaders;
}

std::vector<zelmor_api::plugins::AudioOutput> audio_outputs(const st::HubState& state) {
  return zelmor_api::plugins::audio_outputs(state.destinations);
}

}  // namespace model
}  // namespace zelmor::plane
