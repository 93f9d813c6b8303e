// Inputs and channels in the store: which local channel a reference names
// and what kind of row it is, adding, changing and removing channels, and
// `put_inputs`, the one path by which a changed inputs list enters the
// running setup. The inputs file follows through the autosave.
#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-base/utf8.hpp"
#include "ovanti-zelmor/audio/sources/clip_decode.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/live/router/commands/cmd.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/setup/writers/routing.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "ovanti-zelmor/video/sources/clip_provider.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::failed;
using refusal::invalid;
using refusal::q;

namespace st = zelmor_api::state;
using st::InputKind;



bool keyed_name(const std::vector<std::string>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

template <class List>
bool keyed(const List& list, std::string_view name) {
  return std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
}

// A clip source as a channel given it through the API will play it: its
// file checked (`clips::added_file`) and opened once as the channel opens
// it, so that a file it cannot play is refused now, not found failed later.
// The source to keep names the file's whole path.
std::expected<std::string, std::string> checked_clip(std::string_view source, InputKind kind,
                                                     const std::optional<std::filesystem::path>& vibe) {
  auto file = clips::added_file(source, vibe);
  if (!file) return std::unexpected(file.error());
  const std::string path = file->string();
  if (kind == InputKind::video) {
    if (auto refused = video::clip_refusal(path)) return std::unexpected(*refused);
  } else {
    auto sound = sources::clip::open_clip_audio(path);
    if (!sound)
      return std::unexpected(
          fmt::format("{}: not a file libsndfile or FFmpeg reads ({})", path, sound.error().to_string()));
    if (!*sound)
      return std::unexpected(
          fmt::format("{}: no audio track (or not a file libsndfile or FFmpeg reads)", path));
    if ((*sound)->info().frames == 0)
      return std::unexpected(fmt::format("{}: it holds no sound (its data is empty or cut short)", path));
  }
  return "clip:" + path;
}

// Whether a clip source's file has a sound track.
bool clip_has_sound(std::string_view source, const std::optional<std::filesystem::path>& vibe) {
  auto file = clips::added_file(source, vibe);
  if (!file) return false;
  auto sound = sources::clip::open_clip_audio(file->string());
  return sound && *sound && (*sound)->info().frames > 0;
}

// A plain address that does not end with "/" (a prefix goes in front of
// the addresses it takes).
bool plain_prefix(std::string_view p) {
  return router::is_plain(p) && !p.ends_with('/');
}

}  // namespace

// ---- finding a channel ----

std::optional<InputKind> parts::Running::local_kind(const st::Channel& channel) const {
  if (std::holds_alternative<st::AudioKind>(channel.kind)) return InputKind::audio;
  if (std::holds_alternative<st::VideoKind>(channel.kind)) return InputKind::video;
  if (!std::holds_alternative<st::OscKind>(channel.kind)) return std::nullopt;
  // The hub's device rows, in the order the kinds are told apart.
  const channels::LocalHub& local = hubs_.local();
  if (keyed(local.midi, channel.name)) return InputKind::midi;
  if (keyed(local.devices, channel.name)) return InputKind::device;
  if (keyed(local.pads, channel.name)) return InputKind::pad;
  return InputKind::osc;
}

std::expected<std::pair<std::string, InputKind>, ApiError> Store::local_channel(
    std::string_view reference) const {
  const auto [hub, channel] = state().channel(reference);
  if (hub == nullptr || channel == nullptr) {
    std::string ids;
    for (const st::Input& i : state().inputs)
      for (const st::Channel& c : i.channels) ids += (ids.empty() ? "" : ", ") + c.id;
    return std::unexpected(invalid(fmt::format("no channel {}; channels: {}", q(reference), ids)));
  }
  if (auto away = bandmate_away(*hub, *channel)) return std::unexpected(std::move(*away));
  if (channel->missing)
    return std::unexpected(failed(
        fmt::format("{} is missing on this machine (the vibe names it): add_input it first", channel->id)));
  if (hub->name != "local")
    return std::unexpected(failed(fmt::format("{} is {}'s channel; only the local hub's are configurable yet",
                                              channel->id, hub->name)));
  const std::optional<InputKind> kind = core_.local_kind(*channel);
  if (!kind)
    return std::unexpected(failed(fmt::format("{} has no settings this hub can change", channel->id)));
  return std::pair{channel->name, *kind};
}

// ---- installing inputs ----

std::expected<void, ApiError> Store::put_inputs(inputs::Inputs next) {
  if (auto valid = next.validate(core_.setup().osc_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  if (!inputs::same_config(core_.sync().router.inputs, next) && core_.config_writable()) {
    marks_.arm({false, true, true}, clock() + kAutosaveDelay);
  }
  next.number_keys();
  core_.put_inputs(std::move(next));
  core_.want_devices();
  follow_midi();
  follow_apps();
  present_.keep(present_now());
  return {};
}

// The running vibe's folder, where a clip may be named by a relative
// path; none while the shipped vibe runs.
std::optional<std::filesystem::path> parts::Vibe::running_folder() const {
  if (!library_ || running_.shipped) return std::nullopt;
  return library_->path(running_.name).parent_path();
}

namespace {

// Forgets a local channel's gains, crossings and plug-in slots.
void forget_dependents(parts::Running& core, std::string_view name) {
  const std::string id = st::channel_id("local", name);
  parts::Mixes::forget_gains(core.edit_sync(), id, name);
  core.edit_sync().crossings.forget(id);
}

}  // namespace

// ---- adding a channel ----

namespace {

// The name of a video clip's sound channel: the channel's first 26
// characters, trailing white space cut, then " audio"; none when a row of
// that name is there already.
std::optional<std::string> sound_name(const inputs::Inputs& rows, std::string_view channel) {
  std::size_t end = 0;
  for (int n = 0; n < 26 && end < channel.size(); ++n) {
    char32_t c = 0;
    end += std::max<std::size_t>(ovanti_base::utf8::decode(channel, end, c), 1);
  }
  std::string name(channel.substr(0, std::min(end, channel.size())));
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  name += " audio";
  if (rows.get(name) != nullptr) return std::nullopt;
  return name;
}

// The rows that play a video clip's sound: the audio rows of its clip (no
// other picture may play that clip).
std::vector<std::string> clip_sounds(const inputs::Inputs& rows, const inputs::InputChannel& picture) {
  std::vector<std::string> names;
  const std::optional<std::string> clip = picture.clip_source();
  if (picture.kind != InputKind::video || !clip) return names;
  for (const inputs::InputChannel& other : rows.channels)
    if (other.kind == InputKind::audio && other.clip_source() == clip) names.push_back(other.name);
  return names;
}

}  // namespace

std::expected<StatePatch, ApiError> Store::add_input(zelmor_api::ZelmorApiAddInputParams in) {
  if (auto named = inputs::check_name(in.name); !named)
    return std::unexpected(invalid(named.error().to_string()));
  const InputKind kind = in.kind;
  // `main` keeps the channels that cross into it now; a check below that
  // refuses has the pin put back with the rest of the refused edit.
  if (kind == InputKind::audio || kind == InputKind::video) pin_main();
  const inputs::InputChannel* row = core_.sync().router.inputs.get(in.name);
  const bool device_row_of_its_own =
      row == nullptr && ((kind == InputKind::midi && keyed(core_.hubs().local().midi, in.name)) ||
                         (kind == InputKind::pad && keyed(core_.hubs().local().pads, in.name)));
  if (!device_row_of_its_own) {
    const auto [hub, channel] = state().channel(st::channel_id("local", in.name));
    if (channel != nullptr && !channel->missing)
      return std::unexpected(invalid("the local hub already has a channel " + q(in.name)));
  }
  if (kind == InputKind::osc && in.source)
    return std::unexpected(invalid("an OSC channel has a port, not a source"));
  if (kind == InputKind::osc && in.tap_mute)
    return std::unexpected(invalid("an OSC channel has no tap_mute"));
  if (kind == InputKind::audio && in.port)
    return std::unexpected(invalid("an audio channel has a source, not a port"));
  if (kind == InputKind::video && in.port)
    return std::unexpected(invalid("a video channel has a source, not a port"));
  if (kind == InputKind::video && in.tap_mute)
    return std::unexpected(invalid("a video channel has no tap_mute"));
  if (kind != InputKind::video && in.video)
    return std::unexpected(invalid("only a video channel has a video format"));
  const bool clip =
      (kind == InputKind::audio || kind == InputKind::video) && in.source && inputs::is_clip(*in.source);
  if (!clip && (in.clip || in.copy.value_or(false)))
    return std::unexpected(
        invalid("only a clip (kind video or audio, source clip:<file>) has a clip or copy"));
  std::optional<std::string> source = in.source;
  if (clip) {
    auto checked = checked_clip(*in.source, kind, vibe_.running_folder());
    if (!checked) return std::unexpected(invalid(checked.error()));
    source = std::move(*checked);
  }
  const bool device_parts = in.port || in.source || in.tap_mute;
  if (kind == InputKind::midi && device_parts)
    return std::unexpected(
        invalid("a MIDI device is added by its name (list_midi_inputs), with no port, source or tap_mute"));
  if (kind == InputKind::device)
    return std::unexpected(invalid("an announced device's channel comes with its hello; it can't be added"));
  if (kind == InputKind::pad && device_parts)
    return std::unexpected(
        invalid("a game controller is added by its name (list_pads), with no port, source or tap_mute"));

  inputs::Inputs next = core_.sync().router.inputs;
  inputs::InputChannel& added = next.entry(in.name, kind);
  added.port = in.port;
  added.set_source(source);
  added.tap_mute = in.tap_mute == st::TapMute::muted ? std::nullopt : in.tap_mute;
  if (in.device_channels) added.device_channels = in.device_channels;
  added.video = kind == InputKind::video ? in.video.value_or(zelmor_api::video::VideoWant{})
                                         : zelmor_api::video::VideoWant{};
  if (clip)
    added.clip = in.clip.value_or(zelmor_api::video::VideoClip{120, std::nullopt, 0.0});
  else
    added.clip.reset();
  auto offset = delay(in.offset_ms.value_or(0));
  if (!offset) return std::unexpected(offset.error());
  added.offset_ms = *offset;
  if (auto valid = next.validate(core_.setup().osc_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  // Copying a clip into the running vibe's folder comes after every check,
  // so that a refusal never leaves a copy behind; the channel plays the copy.
  if (clip && in.copy.value_or(false)) {
    // The shipped vibe has no folder until its first edit writes it; a
    // clip copied in is that first edit, when the settings are kept.
    if (vibe_.library() && vibe_.running().shipped && core_.config_writable()) {
      if (auto written = vibe_files_.write_shipped(); !written)
        return std::unexpected(failed("can't make the vibe a file of yours to copy " + *in.source +
                                      " into: " + written.error()));
    }
    if (!vibe_.library() || vibe_.running().shipped)
      return std::unexpected(failed("the running vibe is the shipped one, which has no folder to copy " +
                                    *in.source + " into: keep your settings first (create_user_config), or save "
                                    "it as a vibe of yours (layer_save_as)"));
    auto carried = clips::carry(*source, vibe_.running_folder(), true);
    if (!carried) return std::unexpected(failed(carried.error()));
    added.set_source(*carried);
    source = std::move(*carried);
  }
  // A video clip with a sound track plays its sound on a channel of its own,
  // on the same beat as its picture.
  std::optional<std::string> sound;
  if (clip && kind == InputKind::video && clip_has_sound(*source, vibe_.running_folder())) {
    sound = sound_name(next, in.name);
    if (sound) {
      const std::optional<zelmor_api::video::VideoClip> settings = added.clip;
      inputs::InputChannel& row = next.entry(*sound, InputKind::audio);
      row.set_source(source);
      row.clip = settings;
    }
  }
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  const std::string id = st::channel_id("local", in.name);
  if (sound) core_.edit_sync().crossings.set_in_main(st::channel_id("local", *sound), true);
  if (kind == InputKind::osc) settings_.osc_used();
  if (kind == InputKind::audio) core_.edit_sync().crossings.set_in_main(id, true);
  // A new picture is seen at once: it feeds the mix an output shows.
  if (kind == InputKind::video) feed_new_video(id);
  return commit_touching(Touch::sync | Touch::files);
}

// ---- removing a channel ----

bool parts::Routing::forget_channel(const std::string& hub, const std::string& name) {
  const std::string id = st::channel_id(hub, name);
  // A key names the channel by its id; a bare key is this machine's.
  auto names_it = [&](std::string_view key) { return st::full_id(key) == id; };
  const routing::Routing before = running_.routing;
  for (config::InputConfig& table : running_.routing.input) {
    if (table.name != hub) continue;
    std::erase_if(table.channel, [&](const config::ChannelConfig& c) { return c.name == name; });
  }
  // The mixes that name it name it no more: otherwise the routing still
  // names a channel this machine lacks, and the file keeps its gains.
  for (mixes::MixConfig& mix : running_.routing.mix) {
    std::erase_if(mix.gains, [&](const auto& g) { return names_it(g.first); });
    if (mix.in) std::erase_if(*mix.in, names_it);
    std::erase_if(mix.out, names_it);
    std::erase_if(mix.mute, names_it);
  }
  std::string text = writers::without_channel(running_.text, hub, name);
  const bool changed = !(before == running_.routing) || text != running_.text;
  running_.text = std::move(text);
  return changed;
}

void Store::let_go(const std::string& name) {
  const std::string id = st::channel_id(st::LOCAL_HUB, name);
  const bool routing_said = routing_.forget_channel(std::string(st::LOCAL_HUB), name);
  if (video_edits_.forget_channel(id) || routing_said) routing_touched();
  unload_slots([&](const zelmor_api::plugins::PluginSlot& slot) { return slot.channel == id; });
}

std::expected<StatePatch, ApiError> Store::remove_input(const std::string& reference) {
  const auto [hub, channel] = state().channel(reference);
  if (channel != nullptr && channel->missing) {
    // A channel the routing names and this machine lacks: it goes from the
    // routing, its mute and its gains.
    const std::string id = channel->id;
    const std::string name = channel->name;
    const bool local = hub->name == st::LOCAL_HUB;
    routing_.forget_channel(hub->name, name);
    video_edits_.forget_channel(id);
    parts::Mixes::forget_gains(core_.edit_sync(), id, local ? std::optional<std::string_view>(name) : std::nullopt);
    core_.edit_sync().crossings.forget(id);
    if (local) core_.edit_sync().crossings.forget(name);
    // The routing is written from the router's copy of the gains and crossings.
    gains_to_router();
    if (!routing_.running().shipped) routing_.set_due(clock() + kAutosaveDelay);
    return commit_touching(Touch::files);
  }
  if (hub != nullptr && channel != nullptr) {
    if (auto kept = core_.input_kept(*hub, *channel))
      return std::unexpected(failed(fmt::format("{} can't be removed: {}", reference, *kept)));
  }
  auto local = local_channel(reference);
  if (!local) return std::unexpected(local.error());
  const std::string name = local->first;
  // A MIDI device opened by a `[midi] inputs` filter has no row yet: the
  // filters become rows first, so that the removal takes its row out.
  if (local->second == InputKind::midi && core_.sync().router.inputs.get(name) == nullptr &&
      adopt_midi_filters())
    history_.rebase_inputs(capture(false, false).inputs);
  inputs::Inputs next = core_.sync().router.inputs;
  std::vector<std::string> dependents;
  for (const inputs::InputChannel& row : next.channels)
    if (row.of == name) dependents.push_back(row.name);
  // A clip's picture takes the sound it brought with it.
  std::vector<std::string> sounds;
  if (const inputs::InputChannel* row = next.get(name)) sounds = clip_sounds(next, *row);
  for (const std::string& sound : sounds)
    if (std::ranges::find(dependents, sound) == dependents.end()) dependents.push_back(sound);
  // App following may have named own channels for this tap that have no row.
  for (std::string& own : inputs::checks::own_channels_of(name, apps_.names()))
    if (std::ranges::find(dependents, own) == dependents.end()) dependents.push_back(std::move(own));
  std::erase_if(next.channels, [&](const inputs::InputChannel& r) {
    return r.name == name || r.of == name || keyed_name(sounds, r.name);
  });
  forget_dependents(core_, name);
  for (const std::string& d : dependents) forget_dependents(core_, d);
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  let_go(name);
  for (const std::string& d : dependents) let_go(d);
  return commit_touching(Touch::sync | Touch::files);
}

// ---- changing a channel ----

std::expected<StatePatch, ApiError> Store::update_input(zelmor_api::ZelmorApiUpdateInputParams change) {
  auto patch = update_input_now(change);
  if (patch && change.mute && senders_.has_router()) {
    const auto [hub, channel] = state().channel(change.input);
    if (channel != nullptr) senders_.to_router(router::command::ReleaseInput{channel->id});
  }
  return patch;
}

std::expected<StatePatch, ApiError> Store::update_input_now(
    const zelmor_api::ZelmorApiUpdateInputParams& change) {
  const std::string& reference = change.input;
  // Another hub's audio: only its mute changes here.
  for (router::MeshInput& peer : core_.edit_sync().router.mesh_inputs) {
    if (reference != st::channel_id(peer.hub, "audio")) continue;
    if (change.offset_ms || change.tap_mute || change.video || change.source || change.filter ||
        change.prefix || change.rewrites)
      return std::unexpected(invalid(reference + " is another zelmor's audio: only its mute changes here"));
    if (change.mute) peer.mute = *change.mute;
    return commit_touching(Touch::sync);
  }
  // One app of a split app tap: it has a row of its own only for its mute
  // and its offset, which counts from its tap's.
  const std::string_view bare = st::local_name(reference);
  if (const auto app = std::ranges::find(apps_.rows(), bare, &AppRowShown::name);
      app != apps_.rows().end()) {
    const std::string tap = app->tap;
    if (change.tap_mute || change.video || change.source || change.filter || change.prefix || change.rewrites ||
        change.clip || change.one_mix)
      return std::unexpected(invalid(fmt::format(
          "{} is one app of {}: only its mute and offset change here (the rest is {}'s)", reference, tap, tap)));
    const router::SyncState& sync = core_.sync().router;
    std::uint32_t tap_offset = 0;
    if (std::ranges::any_of(sync.app_routes, [&](const auto& r) { return r.name == tap; })) {
      tap_offset = sync.app_offset(tap, {});
    } else if (const inputs::InputChannel* row = sync.inputs.get(tap)) {
      tap_offset = row->offset_ms;
    }
    inputs::Inputs next = sync.inputs;
    inputs::InputChannel& r = next.entry(std::string(bare), InputKind::audio);
    r.of = tap;
    if (change.mute) r.mute = *change.mute;
    if (change.offset_ms) {
      const std::uint32_t wanted = std::min<std::uint32_t>(*change.offset_ms, 5000);
      r.offset_ms = wanted > tap_offset ? wanted - tap_offset : 0;
    }
    if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
    return commit_touching(Touch::sync | Touch::files);
  }
  // A replay's channel: its change lasts while the replay plays and is
  // written to no file.
  auto replayed = replay_channel(reference);
  if (!replayed) return std::unexpected(replayed.error());
  if (*replayed) {
    const parts::Mixes::ReplayChannel& at = **replayed;
    const std::string id = st::channel_id(at.hub, at.channel);
    if (change.mute && at.kind != InputKind::audio)
      return std::unexpected(invalid(id + " is not an audio channel: it has no mute"));
    if ((change.filter || change.prefix || change.rewrites) && at.kind != InputKind::osc &&
        at.kind != InputKind::midi)
      return std::unexpected(invalid(id + " is not an OSC channel: it has no filter, prefix or rewrites"));
    if (change.prefix && !change.prefix->empty() && !plain_prefix(*change.prefix))
      return std::unexpected(
          invalid(fmt::format("prefix {} is not a plain address (like /ext/phone)", q(*change.prefix))));
    std::optional<std::uint32_t> offset;
    if (change.offset_ms) {
      auto ms = delay(*change.offset_ms);
      if (!ms) return std::unexpected(ms.error());
      offset = *ms;
    }
    router::Playing* playing = core_.edit_sync().router.replay(at.hub);
    if (playing == nullptr) return std::unexpected(invalid(fmt::format("no replay {} is playing", q(at.hub))));
    std::vector<inputs::InputChannel> rows = playing->channels;
    auto row = std::ranges::find(rows, at.channel, &inputs::InputChannel::name);
    if (row == rows.end()) row = rows.insert(rows.end(), inputs::InputChannel::make(at.channel, at.kind));
    if (offset) row->offset_ms = *offset;
    if (change.mute) row->mute = *change.mute;
    if (change.filter) row->filter = change.filter;
    if (change.prefix) row->prefix = *change.prefix;
    if (change.rewrites) row->rewrites = change.rewrites;
    if (auto rules = inputs::check_rules(row->filter.value_or(std::vector<std::string>{}),
                                         row->rewrites.value_or(std::vector<inputs::Rewrite>{}));
        !rules)
      return std::unexpected(invalid(id + ": " + rules.error().to_string()));
    playing->channels = std::move(rows);
    return commit_touching(Touch::sync);
  }

  auto local = local_channel(reference);
  if (!local) return std::unexpected(local.error());
  const auto& [name, kind] = *local;
  const std::string id = st::channel_id("local", name);
  auto lacks = [&](std::string_view what, std::string_view setting) {
    return std::unexpected(invalid(fmt::format("{} is not an {} channel: it has no {}", id, what, setting)));
  };
  const inputs::InputChannel* row = core_.sync().router.inputs.get(name);
  if (change.mute && kind != InputKind::audio && kind != InputKind::device) return lacks("audio", "mute");
  if (change.tap_mute) {
    const bool tap = row != nullptr && row->device && row->kind == InputKind::audio && row->tap();
    if (!tap) return lacks("app tap (source app:… or all-except:…)", "tap_mute");
  }
  if ((change.filter || change.prefix || change.rewrites) &&
      (kind == InputKind::audio || kind == InputKind::video))
    return lacks("OSC", "filter, prefix or rewrites");
  if (change.video && kind != InputKind::video) return lacks("video", "video format");
  if (change.source && kind != InputKind::audio && kind != InputKind::video)
    return lacks("audio or video", "source");
  std::optional<std::string> source;
  if (change.source) {
    source = std::string(ovanti_base::text::trim_white_space(*change.source));
    if (source->empty()) return std::unexpected(invalid(id + ": a source can't be blank"));
  }
  if (change.prefix && !change.prefix->empty() && !plain_prefix(*change.prefix))
    return std::unexpected(
        invalid(fmt::format("prefix {} is not a plain address (like /ext/phone)", q(*change.prefix))));

  inputs::Inputs next = core_.sync().router.inputs;
  inputs::InputChannel& r = next.entry(name, kind);
  if (change.tap_mute) r.tap_mute = *change.tap_mute == st::TapMute::muted ? std::nullopt : change.tap_mute;
  if (change.offset_ms) {
    auto ms = delay(*change.offset_ms);
    if (!ms) return std::unexpected(ms.error());
    r.offset_ms = *ms;
  }
  if (change.video) r.video = *change.video;
  if (change.one_mix) {
    const auto tap = r.tap();
    const bool several = tap && (tap->all_except || tap->apps.size() > 1);
    if (!several) return lacks("app tap of several apps (all-except:…, or app:a,b)", "one_mix");
    r.one_mix = *change.one_mix;
  }
  if (change.clip) {
    r.clip = *change.clip;
    // A clip's picture and its sound stay in step.
    if (auto shared = r.clip_source()) {
      for (inputs::InputChannel& other : next.channels)
        if (&other != &r && other.clip_source() == shared) other.clip = *change.clip;
    }
  }
  // The sound rows of a video clip whose picture plays another source now.
  std::vector<std::string> sounds_gone;
  if (source) {
    if (kind == InputKind::audio) {
      if (auto parsed = inputs::AudioSource::parse(*source); !parsed)
        return std::unexpected(invalid(id + ": " + parsed.error().to_string()));
    }
    if (inputs::is_clip(*source) && (kind == InputKind::audio || kind == InputKind::video)) {
      auto checked = checked_clip(*source, kind, vibe_.running_folder());
      if (!checked) return std::unexpected(invalid(id + ": " + checked.error()));
      source = std::move(*checked);
    }
    // A clip's sound plays what its picture plays: the new clip's sound,
    // or, when the new source has none, nothing (its row goes).
    if (const auto old_clip = r.clip_source(); kind == InputKind::video && old_clip && *old_clip != *source) {
      const bool sounds = inputs::is_clip(*source) && clip_has_sound(*source, vibe_.running_folder());
      for (const std::string& name : clip_sounds(next, r)) {
        if (!sounds) {
          sounds_gone.push_back(name);
          continue;
        }
        inputs::InputChannel& other = next.entry(name, InputKind::audio);
        other.device_channels.reset();
        other.set_source(source);
      }
    }
    if (r.device != source) r.device_channels.reset();
    r.set_source(source);
    if (!r.tap()) r.tap_mute.reset();
  }
  if (change.mute) r.mute = *change.mute;
  if (change.filter) r.filter = change.filter;
  if (change.prefix) r.prefix = *change.prefix;
  if (change.rewrites) r.rewrites = change.rewrites;
  std::erase_if(next.channels, [&](const inputs::InputChannel& row) { return keyed_name(sounds_gone, row.name); });
  if (auto valid = next.validate(core_.setup().osc_port); !valid)
    return std::unexpected(invalid(valid.error().to_string()));
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  for (const std::string& gone : sounds_gone) {
    forget_dependents(core_, gone);
    let_go(gone);
  }
  return commit_touching(Touch::sync | Touch::files);
}

// ---- the operations ----

// An offset is an update of the channel's offset alone.
std::expected<StatePatch, ApiError> ops::set_input_offset(Store& store,
                                                          zelmor_api::ZelmorApiSetInputOffsetParams p) {
  zelmor_api::ZelmorApiUpdateInputParams change;
  change.input = std::move(p.input);
  change.offset_ms = p.ms;
  return store.update_input(std::move(change));
}

std::expected<StatePatch, ApiError> ops::add_input(Store& store, zelmor_api::ZelmorApiAddInputParams p) {
  // `device` is the older spelling of `source`: given once, whichever.
  if (p.device && p.source && *p.device != *p.source)
    return std::unexpected(
        ApiError::invalid_params("give the source once: `source` (or `device`, its older spelling)"));
  if (!p.source) p.source = std::move(p.device);
  p.device.reset();
  return store.add_input(std::move(p));
}

// The audio devices the channels capture: `lister` is run off the plane
// now and whenever the flag `devices_changed` gives is raised; `watch`
// is kept while the store lives.

void Store::observe_audio_devices(DeviceReading reading) {
  const parts::Inputs::Taken taken = inputs_.take(std::move(reading));
  // A channel capturing from a device it knows by its key goes on capturing
  // from it under its new name; one that knows no key yet remembers it.
  bool inputs_changed = false;
  if (taken.audio && inputs_.audio()) {
    std::vector<inputs::AudioDevice> present;
    present.reserve(inputs_.audio()->size());
    for (const AudioDevice& d : *inputs_.audio()) present.push_back({d.name, d.uid});
    inputs::Inputs next = core_.sync().router.inputs;
    if (next.follow_devices(present)) {
      if (auto put = put_inputs(std::move(next)); put)
        inputs_changed = true;
      else
        logger::warn("plane::store", "audio: the inputs can't follow their devices: {}", put.error().message);
    }
  }
  const bool dests_changed = taken.audio && follow_dests();
  if (!dests_changed && !inputs_changed && !taken.input_devices) {
    look();
    return;
  }
  present_.keep(present_now());
  // A channel or destination that follows its device is saved with its new
  // name or key.
  commit_touching(dests_changed || inputs_changed ? Touch::sync | Touch::files : Touch::nothing);
  // A key newly remembered shows nowhere in the state, so no change of it
  // asks for the files: they are written all the same, where the machine's
  // layer lets them be.
  if ((dests_changed || inputs_changed) && (io_layers_.autosaves(1) || io_layers_.autosaves(2)))
    marks_.arm({false, io_layers_.autosaves(1), io_layers_.autosaves(2)}, clock() + kAutosaveDelay);
}

// ---- the inputs' part ----

namespace parts {

bool Inputs::set_live(std::map<std::string, bool> live) {
  if (live == live_) return false;
  live_ = std::move(live);
  return true;
}

std::optional<bool> Inputs::live_mute(const std::string& id) const {
  const auto live = live_.find(id);
  return live != live_.end() ? std::optional<bool>(live->second) : std::nullopt;
}

void Inputs::list_with(std::function<DeviceReading()> lister, std::shared_ptr<void> watch) {
  devices_.lister = std::move(lister);
  devices_.watch = std::move(watch);
  devices_.changed->store(true);
}

Inputs::Taken Inputs::take(DeviceReading reading) {
  Taken taken;
  devices_.listed = std::move(reading.devices);
  devices_.microphone_refused = reading.microphone_refused;
  if (devices_.audio != reading.audio) {
    devices_.audio = std::move(reading.audio);
    taken.audio = true;
  }
  if (reading.input_devices != devices_.input_devices) {
    devices_.input_devices = std::move(reading.input_devices);
    taken.input_devices = true;
  }
  return taken;
}

bool Inputs::see_midi(const std::array<std::uint64_t, 3>& seen) {
  if (midi_seen_ == seen) return false;
  midi_seen_ = seen;
  return true;
}

}  // namespace parts

}  // namespace zelmor::plane
