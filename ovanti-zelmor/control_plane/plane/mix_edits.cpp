// Which channel is in which audio mix, a channel's mute in one mix, a mix's
// limiter and timing, making and taking out the user's own mixes, and the
// mixes an output plays. Each edit checks first and changes nothing when it
// refuses, then edits the crossings (or the configured destination) and
// commits: the router gets the new sync settings, the mix worker the new
// plans at its next block, and the routing is written 500 ms later. A
// replay's channel changes what plays and is never saved.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::invalid;
using refusal::q;

namespace st = zelmor_api::state;
using zelmor_api::monitor::MixTiming;
using zelmor_api::monitor::OutputMix;

// A video mix's slots as the specs that keep them, but those `without` feeds.
std::vector<zelmor_api::shaders::VideoInputSpec> slot_specs(
    const std::vector<zelmor_api::shaders::VideoSlot>& slots, const std::optional<std::string>& without) {
  std::vector<zelmor_api::shaders::VideoInputSpec> out;
  for (const zelmor_api::shaders::VideoSlot& s : slots)
    if (s.channel != without) out.emplace_back(zelmor_api::shaders::NamedInput{s.name, s.channel});
  return out;
}

std::string trimmed(std::string_view text) {
  return std::string(ovanti_base::text::trim_white_space(text));
}

bool is_main_or_replays(std::string_view mix) {
  return mix == "main" || mix == "replays";
}

// An output's mixes as the configuration keeps them and as the API names them.
std::vector<OutputMix> api_form(const std::vector<config::OutputMix>& list) {
  std::vector<OutputMix> out;
  for (const config::OutputMix& m : list) out.push_back(OutputMix{m.mix, m.gain_db});
  return out;
}
std::vector<config::OutputMix> config_form(const std::vector<OutputMix>& list) {
  std::vector<config::OutputMix> out;
  for (const OutputMix& m : list) out.push_back(config::OutputMix{m.mix, m.gain_db});
  return out;
}

}  // namespace

// The id of the audio channel a reference names, or why it names none.
std::expected<std::string, ApiError> Store::audio_channel(std::string_view reference) const {
  const auto [hub, channel] = state().channel(reference);
  if (channel == nullptr) return std::unexpected(invalid("no channel " + q(reference)));
  if (auto away = bandmate_away(*hub, *channel)) return std::unexpected(std::move(*away));
  if (!std::holds_alternative<st::AudioKind>(channel->kind))
    return std::unexpected(invalid(fmt::format("{} is not an audio channel: it is in no mix", channel->id)));
  return channel->id;
}

std::optional<ApiError> Store::bandmate_away(const st::Input& hub, const st::Channel& channel) const {
  const std::optional<std::string> away = mesh_rows_.rename_refused(hub, channel);
  if (!away) return std::nullopt;
  return ApiError::failed(fmt::format("{} is {}", channel.id, *away));
}

// Between the audio and the video mix of one name: none (the audio side
// goes on), the id of a video channel bound for a video mix, or a refusal.
std::expected<std::optional<std::string>, ApiError> Store::video_channel(std::string_view mix,
                                                                         std::string_view input) const {
  const auto [hub, channel] = state().channel(input);
  if (channel == nullptr) return std::nullopt;
  const auto& videos = routing_.running().routing.video_mixes;
  const bool video_mix =
      std::ranges::any_of(videos, [&](const routing::MixSlots& m) { return m.name == mix; });
  const bool audio_mix = core_.sync().crossings.exists(trimmed(mix));
  if (std::holds_alternative<st::VideoKind>(channel->kind)) {
    if (video_mix) return channel->id;
    if (audio_mix)
      return std::unexpected(
          invalid(fmt::format("{} is an audio mix: video channel {} goes into a video mix", mix, channel->id)));
    return std::unexpected(video_edits_.mix_for(mix).error());
  }
  if (audio_mix || !video_mix) return std::nullopt;
  if (std::holds_alternative<st::AudioKind>(channel->kind))
    return std::unexpected(invalid(fmt::format(
        "{} is a video mix: sound goes into a video mix through its audio slots, which are not built yet; {} "
        "goes into main or replays",
        mix, channel->id)));
  return std::unexpected(invalid(
      fmt::format("{} is a video mix: only a video channel goes into it, and {} is no picture", mix, channel->id)));
}

// `main` holds from now on exactly this machine's channels it holds now.
// An app of a tap in `main` is not held on its own: it plays there with its
// tap, and leaves with it.
void Store::pin_main() {
  if (core_.sync().crossings.pinned) return;
  const auto& now = core_.sync();
  std::vector<std::string> ids;
  const auto keep = [&](std::string id) {
    if (const auto tap = sync::app_tap(now.router.app_routes, id); tap && now.crossings.in_main(*tap)) return;
    ids.push_back(std::move(id));
  };
  for (const st::Input& input : state().inputs)
    for (const st::Channel& c : input.channels)
      if (std::holds_alternative<st::AudioKind>(c.kind)) keep(c.id);
  // A channel with a gain of its own in `main`, though no row shows it now.
  for (const auto& [key, gain] : now.main_gains) keep(st::full_id(key));
  core_.edit_sync().crossings.pin_main(ids);
}

// A crossing of that channel changed: a replay's is live only, never saved.
StatePatch Store::commit_crossing(std::string_view id) {
  return commit_touching(Touch::sync | (mixes::is_replay_id(id) ? Touch::nothing : Touch::files));
}

std::expected<StatePatch, ApiError> Store::add_to_mix(const std::string& mix, const std::string& input,
                                                      std::optional<float> gain) {
  auto video = video_channel(mix, input);
  if (!video) return std::unexpected(video.error());
  if (*video) {
    if (gain) return std::unexpected(invalid("a video mix's input has no gain"));
    // A new slot at the end, named after its channel.
    auto found = video_edits_.mix_for(mix);
    if (!found) return std::unexpected(found.error());
    std::vector<zelmor_api::shaders::VideoInputSpec> specs = slot_specs(found->inputs, std::nullopt);
    specs.emplace_back(zelmor_api::shaders::NamedInput{shaders::edit::input_name(&*found, **video), **video});
    return video_edits_.set_mix_inputs(mix, specs);
  }
  auto known = audio_mix(mix);
  if (!known) return std::unexpected(known.error());
  if (gain)
    if (auto problem = st::gain_problem(*gain)) return std::unexpected(invalid(*problem));
  auto id = audio_channel(input);
  if (!id) return std::unexpected(id.error());

  if (*known == "replays") {
    const float present = core_.sync().replays_gain(*id).value_or(core_.sync().router.replays_default(*id));
    return set_replays_gain(*id, gain.value_or(present > 0.0F ? present : 1.0F));
  }
  if (*known == "main") {
    pin_main();
    core_.edit_sync().crossings.set_in_main(*id, true);
    if (gain) return set_mix_gain("main", *id, *gain);
    return commit_crossing(*id);
  }
  const mixes::UserMix* user = core_.sync().crossings.user_mix(*known);
  float present = 1.0F;
  if (auto it = user->gains.find(*id); it != user->gains.end()) present = it->second;
  (void)core_.edit_sync().crossings.set_user_gain(*known, *id, gain.value_or(present));
  return commit_crossing(*id);
}

std::expected<StatePatch, ApiError> Store::remove_from_mix(const std::string& mix, const std::string& input) {
  auto video = video_channel(mix, input);
  if (!video) return std::unexpected(video.error());
  if (*video) {
    const auto& videos = routing_.running().routing.video_mixes;
    const auto found = std::ranges::find_if(videos, [&](const routing::MixSlots& m) { return m.name == mix; });
    const bool feeds = found != videos.end() && std::ranges::any_of(found->slots, [&](const routing::VideoSlot& s) {
                         return s.channel == **video;
                       });
    if (!feeds) return std::unexpected(invalid(fmt::format("{} feeds no input of video mix {}", **video, mix)));
    auto running = video_edits_.mix_for(mix);
    if (!running) return std::unexpected(running.error());
    return video_edits_.set_mix_inputs(mix, slot_specs(running->inputs, **video));
  }
  auto known = audio_mix(mix);
  if (!known) return std::unexpected(known.error());
  auto id = audio_channel(input);
  if (!id) return std::unexpected(id.error());

  if (*known == "replays") return set_replays_gain(*id, 0.0F);
  if (*known == "main") {
    // An app of a tap in `main` plays there with its tap.
    if (const auto tap = sync::app_tap(core_.sync().router.app_routes, *id);
        tap && core_.sync().crossings.in_main(*tap)) {
      const std::string_view tap_name = st::split_id(*tap)->channel;
      return std::unexpected(invalid(fmt::format(
          "{} is one app of {}, which is in main: it plays there with {} (mute it in main, or take {} out of main)",
          *id, tap_name, tap_name, tap_name)));
    }
    // Its mute and gain in `main` stay, for when it joins again.
    pin_main();
    core_.edit_sync().crossings.set_in_main(*id, false);
    return commit_crossing(*id);
  }
  (void)core_.edit_sync().crossings.set_user_gain(*known, *id, std::nullopt);
  core_.edit_sync().crossings.set_muted(*known, *id, false);
  return commit_crossing(*id);
}

std::expected<StatePatch, ApiError> Store::set_mix_mute(const std::string& mix, const std::string& input,
                                                        bool mute) {
  auto known = audio_mix(mix);
  if (!known) return std::unexpected(known.error());
  auto id = audio_channel(input);
  if (!id) return std::unexpected(id.error());
  core_.edit_sync().crossings.set_muted(*known, *id, mute);
  return commit_crossing(*id);
}

std::expected<StatePatch, ApiError> Store::set_mix_timing(const std::string& mix, MixTiming timing) {
  auto known = audio_mix(mix);
  if (!known) return std::unexpected(known.error());
  if (timing == MixTiming::live && *known == "main")
    return std::unexpected(
        ApiError::failed("main is the program, in time with the room: make a mix of your own to set live"));
  // The outputs playing the mix follow its timing at their next look.
  if (timing == MixTiming::live)
    core_.edit_sync().crossings.live.insert(*known);
  else
    core_.edit_sync().crossings.live.erase(*known);
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::set_mix_limiter(const std::string& mix, std::optional<bool> on,
                                                           std::optional<float> ceiling_db) {
  auto known = audio_mix(mix);
  if (!known) return std::unexpected(known.error());
  if (ceiling_db)
    if (auto problem = st::ceiling_problem(*ceiling_db)) return std::unexpected(invalid(*problem));
  mixes::Limit limit{mixes::default_on(*known), st::DEFAULT_CEILING_DB};
  if (auto kept = core_.sync().crossings.limits.find(*known); kept != core_.sync().crossings.limits.end())
    limit = kept->second;
  core_.edit_sync().crossings.set_limit(*known, on.value_or(limit.on), ceiling_db.value_or(limit.ceiling_db));
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::set_output_mixes(const std::string& output,
                                                            const std::vector<OutputMix>& mixes) {
  const st::Destination* row = state().destination(output);
  if (row == nullptr) return std::unexpected(no_destination(output));
  const auto configured = std::ranges::find_if(core_.setup().dests,
                                               [&](const config::DestConfig& d) { return d.name == output; });
  // A row the routing names and this machine lacks announced nothing.
  if (configured == core_.setup().dests.end() && row->missing)
    return std::unexpected(ApiError::failed(
        output +
        " can't be changed: missing on this machine (the routing names it): add_destination it first"));
  if (configured == core_.setup().dests.end())
    return std::unexpected(ApiError::failed(fmt::format("{} is an announced device: it plays main", output)));
  if (auto problem = OutputMix::problem(mixes))
    return std::unexpected(invalid(fmt::format("{}: {}", output, *problem)));
  config::DestConfig dest = *configured;
  std::vector<OutputMix> list;
  for (const OutputMix& entry : mixes) {
    auto known = audio_mix(entry.mix);
    if (!known) return std::unexpected(known.error());
    if (*known != "main" && model::sent_no_audio(dest))
      return std::unexpected(invalid(output + " is sent no audio: it has no mix to pick"));
    list.push_back(OutputMix{*known, entry.gain_db});
  }
  // An RTP stream carries one mix as it is.
  if (!dest.audio_out && (list.size() > 1 || list.front().gain_db != 0.0F))
    return std::unexpected(
        invalid(output + " plays on no output device here (no audio_out): it plays one mix at 0 dB"));
  dest.set_mixes(config_form(list));
  return set_dest(std::move(dest));
}

std::expected<StatePatch, ApiError> Store::add_audio_mix(
    const std::string& name, const std::vector<zelmor_api::shaders::VideoInputSpec>& inputs) {
  const std::string mix = trimmed(name);
  std::map<std::string, float> gains;
  for (const zelmor_api::shaders::VideoInputSpec& spec : inputs) {
    const std::string* channel = std::get_if<std::string>(&spec);
    if (channel == nullptr)
      return std::unexpected(invalid("an audio mix's inputs are its channels' names: no slot names"));
    auto id = audio_channel(*channel);
    if (!id) return std::unexpected(id.error());
    gains.try_emplace(*id, 1.0F);
  }
  if (auto made = core_.edit_sync().crossings.make(mix, std::move(gains)); !made)
    return std::unexpected(invalid(made.error().message()));
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::remove_audio_mix(const std::string& name) {
  const auto every_hub_has = [](std::string_view mix) {
    return ApiError::failed(fmt::format("{} is a mix every hub has: it stays as it is", mix));
  };
  if (is_main_or_replays(name)) return std::unexpected(every_hub_has(name));
  auto known = audio_mix(name);
  if (!known) return std::unexpected(known.error());
  if (is_main_or_replays(*known)) return std::unexpected(every_hub_has(*known));

  // What played or heard the mix goes silent; none of it falls back to `main`.
  bool dests_changed = false;
  for (config::DestConfig& dest : core_.edit_setup().dests) {
    const std::vector<config::OutputMix> played = dest.mixes_of();
    if (std::ranges::none_of(played, [&](const config::OutputMix& m) { return trimmed(m.mix) == *known; }))
      continue;
    dest.set_mixes(config_form(OutputMix::without(api_form(played), *known)));
    dests_changed = true;
  }
  // The plug-ins on it go with it, and nothing hears its level any more.
  unload_slots([&](const zelmor_api::plugins::PluginSlot& slot) { return slot.mix == *known; });
  video_edits_.forget_audio_mix(*known);
  core_.edit_sync().crossings.unmake(*known);
  if (dests_changed) {
    core_.follow_dests_mixes();
    route_dests();
  }
  return commit_touching(Touch::sync | Touch::files | Touch::all_files);
}

// ---- the operations ----

namespace {

using zelmor_api::shaders::MixKind;

std::optional<ApiError> not_built(MixKind kind) {
  if (kind == MixKind::control) return ApiError::failed("control mixes are not built yet");
  return std::nullopt;
}

}  // namespace

std::expected<StatePatch, ApiError> ops::add_mix(Store& store, zelmor_api::ZelmorApiAddMixParams p) {
  if (auto refused = not_built(p.kind)) return std::unexpected(*refused);
  const auto inputs = p.inputs.value_or(std::vector<zelmor_api::shaders::VideoInputSpec>{});
  if (p.kind == MixKind::video) return store.video_edits().add_video_mix(p.name, inputs);
  return store.add_audio_mix(p.name, inputs);
}

std::expected<StatePatch, ApiError> ops::remove_mix(Store& store, zelmor_api::ZelmorApiRemoveMixParams p) {
  if (auto refused = not_built(p.kind)) return std::unexpected(*refused);
  if (p.kind == MixKind::video) return store.video_edits().remove_video_mix(p.name);
  return store.remove_audio_mix(p.name);
}

}  // namespace zelmor::plane
