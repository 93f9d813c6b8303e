// Making and editing video mixes and outputs. Each edit checks everything
// first and changes nothing when it refuses, then builds new versions of the
// video lists and installs them, which puts the video setup into the engine
// again, and commits: a mix's edits are saved with the routing, an output's
// with this machine's files (and the routing, which says what it shows).
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/shaders/edit.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::invalid;
namespace sh = zelmor_api::shaders;
namespace edit = shaders::edit;

std::expected<void, ApiError> refused_if(const std::optional<std::string>& refusal) {
  if (refusal) return std::unexpected(invalid(*refusal));
  return {};
}

// The most pixels a frame the engine draws at speed: 4096 × 4096.
constexpr std::uint64_t kBriskPixels = 4096ull * 4096ull;

// A word for the caller on the size an output was given: a size the engine
// draws, but slowly, and one of [0, 0], which clears the size the output had.
std::optional<std::string> size_word(std::string_view output, const std::optional<std::array<std::uint32_t, 2>>& asked,
                                     bool had_size) {
  if (!asked) return std::nullopt;
  const auto [w, h] = *asked;
  if (w == 0 && h == 0)
    return had_size ? fmt::format("video output {}: size [0, 0] clears its size: back to its mix's first "
                                  "input's, fitted inside 1920×1080",
                                  output)
                    : fmt::format("video output {} has no size of its own to clear: it stays at its mix's first "
                                  "input's, fitted inside 1920×1080",
                                  output);
  const std::uint64_t pixels = std::uint64_t{w} * h;
  if (pixels <= kBriskPixels) return std::nullopt;
  return fmt::format(
      "video output {}: [{}, {}] is {:.1f} million pixels a frame, more than 4096 × 4096 ({:.1f} million): "
      "expect its mix's frame rate to fall and the hub's memory to grow",
      output, w, h, static_cast<double>(pixels) / 1e6, static_cast<double>(kBriskPixels) / 1e6);
}

// The answer with the word on its size, which the log keeps too when it warns.
StatePatch said(StatePatch patch, std::optional<std::string> word, bool warns) {
  if (!word) return patch;
  if (warns) logger::warn(logs::video, "{}", *word);
  patch.note = std::move(word);
  return patch;
}

// Every destination's name: an NDI source may not take one.
std::vector<std::string> dest_names(const HubState& state) {
  std::vector<std::string> out;
  for (const auto& d : state.destinations) out.push_back(d.name);
  return out;
}

}  // namespace

// ---- video mixes ----

std::expected<StatePatch, ApiError> parts::VideoEdits::add_video_mix(
    const std::string& name, const std::vector<sh::VideoInputSpec>& inputs) {
  const auto& routing = routing_.running().routing.video_mixes;
  if (auto ok = refused_if(edit::check_mix_name(
          name,
          [&](std::string_view n) {
            return std::ranges::any_of(routing, [&](const routing::MixSlots& m) { return m.name == n; });
          }));
      !ok)
    return std::unexpected(ok.error());
  // The looks waiting for a mix of this name bind at once; its inputs share
  // their namespace.
  sh::VideoMix mix;
  mix.name = name;
  if (const auto waiting =
          std::ranges::find_if(setup_.looks(), [&](const sh::VideoMix& m) { return m.name == name; });
      waiting != setup_.looks().end())
    mix.shaders = waiting->shaders;
  if (auto ok = refused_if(edit::set_inputs(mix, inputs)); !ok) return std::unexpected(ok.error());
  std::vector<routing::MixSlots> mixes = routing;
  routing::MixSlots added{name, {}, std::nullopt};
  for (const sh::VideoSlot& s : mix.inputs) added.slots.push_back({s.name, s.channel});
  mixes.push_back(std::move(added));
  return put_mixes(std::move(mixes));
}

std::expected<StatePatch, ApiError> parts::VideoEdits::remove_video_mix(const std::string& name) {
  const auto& routing = routing_.running().routing.video_mixes;
  const auto named = [&](const auto& m) { return m.name == name; };
  const bool waited_for = std::ranges::none_of(routing, named) && std::ranges::any_of(setup_.looks(), named);
  if (!waited_for)
    if (auto found = mix_for(name); !found) return std::unexpected(found.error());
  std::vector<sh::VideoMix> looks = setup_.looks();
  vibes::set_looks(looks, name, {});
  std::vector<routing::MixSlots> mixes = routing;
  std::erase_if(mixes, named);
  // An output that showed it sends black until a mix of that name is back.
  install_video(std::move(looks), std::move(mixes), setup_.outputs());
  return commits_.commit_touching(Touch::files);
}

std::expected<StatePatch, ApiError> parts::VideoEdits::set_mix_inputs(
    const std::string& mix_name, const std::vector<sh::VideoInputSpec>& inputs) {
  auto mix = mix_for(mix_name);
  if (!mix) return std::unexpected(mix.error());
  if (auto ok = refused_if(edit::set_inputs(*mix, inputs)); !ok) return std::unexpected(ok.error());
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  for (routing::MixSlots& m : mixes) {
    if (m.name != mix_name) continue;
    m.slots.clear();
    for (const sh::VideoSlot& s : mix->inputs) m.slots.push_back({s.name, s.channel});
  }
  return put_mixes(std::move(mixes));
}

std::expected<StatePatch, ApiError> Store::set_video_mix_audio(const std::string& mix_name,
                                                               const std::string& audio) {
  if (auto mix = video_edits_.mix_for(mix_name); !mix) return std::unexpected(mix.error());
  if (auto refused = no_audio_mix(audio)) return std::unexpected(*refused);
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  for (routing::MixSlots& m : mixes)
    if (m.name == mix_name) m.audio = audio == "main" ? std::nullopt : std::optional<std::string>(audio);
  return video_edits_.put_mixes(std::move(mixes));
}

// ---- what goes with a removed channel or audio mix ----

bool parts::VideoEdits::forget_channel(std::string_view id) {
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  std::vector<sh::VideoMix> looks = setup_.looks();
  bool changed = false;
  for (routing::MixSlots& mix : mixes) {
    std::vector<std::string> gone;
    std::erase_if(mix.slots, [&](const routing::VideoSlot& s) {
      if (zelmor_api::state::full_id(s.channel) != id) return false;
      gone.push_back(s.name);
      return true;
    });
    if (gone.empty()) continue;
    changed = true;
    // A look that read a slot that went reads its input by name again.
    for (sh::VideoMix& chain : looks) {
      if (chain.name != mix.name) continue;
      for (sh::ShaderSlot& look : chain.shaders)
        std::erase_if(look.bind, [&](const auto& b) { return std::ranges::find(gone, b.second) != gone.end(); });
    }
  }
  if (changed) install_video(std::move(looks), std::move(mixes), setup_.outputs());
  return changed;
}

void parts::VideoEdits::forget_audio_mix(std::string_view mix) {
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  for (routing::MixSlots& m : mixes)
    if (m.audio == mix) m.audio = "";
  std::vector<sh::VideoMix> looks = setup_.looks();
  for (sh::VideoMix& chain : looks)
    for (sh::ShaderSlot& look : chain.shaders) look.silence_levels(mix);
  install_video(std::move(looks), std::move(mixes), setup_.outputs());
}

// ---- video outputs ----

namespace {

// The output's lookup among the outputs, or the refusal naming them.
std::expected<std::size_t, ApiError> output_at(const std::vector<sh::VideoOutput>& outputs,
                                               std::string_view name) {
  const auto at = std::ranges::find_if(outputs, [&](const sh::VideoOutput& o) { return o.name == name; });
  if (at != outputs.end()) return static_cast<std::size_t>(at - outputs.begin());
  std::string names;
  for (const sh::VideoOutput& o : outputs) names += (names.empty() ? "" : ", ") + o.name;
  return std::unexpected(invalid(
      fmt::format("no video output {} (there is: {})", refusal::q(name), names.empty() ? "none" : names)));
}

}  // namespace

std::expected<StatePatch, ApiError> parts::VideoEdits::add_video_output(
    const zelmor_api::ZelmorApiAddVideoOutputParams& p) {
  if (auto ok = refused_if(edit::check_output_name(p.name, setup_.outputs())); !ok)
    return std::unexpected(ok.error());
  if (auto ok = refused_if(sh::check_ndi(p.name, p.ndi, setup_.outputs(), dest_names(patches_.state()))); !ok)
    return std::unexpected(ok.error());
  sh::VideoOutput output;
  output.name = p.name;
  if (!p.mix) {
    if (!routing_.running().routing.video_mixes.empty())
      output.mix = routing_.running().routing.video_mixes.front().name;
  } else if (!p.mix->empty()) {
    if (auto mix = mix_for(*p.mix); !mix) return std::unexpected(mix.error());
    output.mix = *p.mix;
  }
  if (auto ok = refused_if(output.set_outputs(p.ndi, p.window.value_or(false), p.display)); !ok)
    return std::unexpected(ok.error());
  if (auto ok = refused_if(output.set_size_and_rate(p.size, p.max_fps)); !ok)
    return std::unexpected(ok.error());
  std::optional<std::string> word = size_word(p.name, p.size, false);
  const bool slow = word && output.size.has_value();
  std::vector<sh::VideoOutput> outputs = setup_.outputs();
  outputs.push_back(std::move(output));
  install_picked(routing_.running().routing.video_mixes, std::move(outputs));
  return said(commits_.commit_touching(Touch::files | Touch::all_files), std::move(word), slow);
}

std::expected<StatePatch, ApiError> parts::VideoEdits::remove_video_output(const std::string& name) {
  auto at = output_at(setup_.outputs(), name);
  if (!at) return std::unexpected(at.error());
  std::vector<sh::VideoOutput> outputs = setup_.outputs();
  outputs.erase(outputs.begin() + static_cast<std::ptrdiff_t>(*at));
  install_picked(routing_.running().routing.video_mixes, std::move(outputs));
  return commits_.commit_touching(Touch::files | Touch::all_files);
}

std::expected<StatePatch, ApiError> parts::VideoEdits::set_video_output(
    const zelmor_api::ZelmorApiSetVideoOutputParams& p) {
  auto at = output_at(setup_.outputs(), p.output);
  if (!at) return std::unexpected(at.error());
  sh::VideoOutput output = setup_.outputs()[*at];
  if (p.record) output.record = *p.record;
  std::optional<std::string> word = size_word(p.output, p.size, output.size.has_value());
  if (auto ok = refused_if(output.set_size_and_rate(p.size, p.max_fps)); !ok)
    return std::unexpected(ok.error());
  const bool slow = word && output.size.has_value();
  if (auto ok = refused_if(sh::check_ndi(p.output, p.ndi, setup_.outputs(), dest_names(patches_.state())));
      !ok)
    return std::unexpected(ok.error());
  if (p.mix) {
    if (p.mix->empty()) {
      output.mix.reset();
    } else {
      if (auto mix = mix_for(*p.mix); !mix) return std::unexpected(mix.error());
      output.mix = *p.mix;
    }
  }
  // What is omitted is off: the call says all of where the picture goes.
  if (auto ok = refused_if(output.set_outputs(p.ndi, p.window.value_or(false), p.display)); !ok)
    return std::unexpected(ok.error());
  std::vector<sh::VideoOutput> outputs = setup_.outputs();
  outputs[*at] = std::move(output);
  install_picked(routing_.running().routing.video_mixes, std::move(outputs));
  return said(commits_.commit_touching(Touch::files), std::move(word), slow);
}

// ---- switching an output off and on ----

// An input or an output switched off or on again.
std::expected<StatePatch, ApiError> Store::set_enabled(const zelmor_api::ZelmorApiSetEnabledParams& p) {
  // The video side settles its engine at once while something goes off.
  video_setup_.set_switching_off(!p.enabled);
  struct Lower {
    Store& s;
    ~Lower() { s.video_setup_.set_switching_off(false); }
  } lower{*this};
  if (p.input.has_value() == p.output.has_value())
    return std::unexpected(invalid("set_enabled takes one of input and output"));
  if (p.input) return enable_input(*p.input, p.enabled);
  const std::string& name = *p.output;
  for (const config::DestConfig& d : core_.setup().dests) {
    if (d.name != name) continue;
    config::DestConfig copy = d;
    copy.enabled = p.enabled;
    return set_dest(std::move(copy));
  }
  if (auto at = output_at(video_setup_.outputs(), name); at) {
    std::vector<sh::VideoOutput> outputs = video_setup_.outputs();
    outputs[*at].disabled = !p.enabled;
    video_edits_.install_picked(routing_.running().routing.video_mixes, std::move(outputs));
    return commit_touching(Touch::files);
  }
  for (const auto& d : state().destinations) {
    if (d.name != name) continue;
    if (d.announced)
      return std::unexpected(refusal::failed(fmt::format(
          "{} is an announced device: it comes and goes with its hello, and can't be switched off", name)));
    if (d.missing)
      return std::unexpected(refusal::failed(
          fmt::format("{} is missing on this machine (the routing names it): add it first", name)));
  }
  std::vector<std::string> names = dest_names(state());
  for (const sh::VideoOutput& o : video_setup_.outputs()) names.push_back(o.name);
  std::string listed;
  for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + n;
  return std::unexpected(invalid(fmt::format("no output {}; outputs: {}", refusal::q(name), listed)));
}

// An input switched off opens and captures nothing and keeps its row; the
// switch is saved in the inputs file.
std::expected<StatePatch, ApiError> Store::enable_input(const std::string& reference, bool enabled) {
  namespace st = zelmor_api::state;
  for (const router::MeshInput& peer : core_.sync().router.mesh_inputs)
    if (reference == st::channel_id(peer.hub, "audio"))
      return std::unexpected(refusal::failed(
          fmt::format("{} is another zelmor: leave it (mesh_leave) to stop hearing it", reference)));
  auto replay = replay_channel(reference);
  if (!replay) return std::unexpected(replay.error());
  if (*replay)
    return std::unexpected(
        refusal::failed(fmt::format("{} is a replay's: stop it (replay_stop) instead", reference)));
  auto local = local_channel(reference);
  if (!local) return std::unexpected(local.error());
  const auto& [name, kind] = *local;
  inputs::Inputs next = core_.sync().router.inputs;
  const inputs::InputChannel* row = next.get(name);
  // An app tap's per-app channels come and go with their tap.
  const bool own_app_channel =
      row == nullptr &&
      (std::ranges::any_of(apps_.names(), [&](const auto& n) { return n.second == name; }) ||
       std::ranges::any_of(core_.hubs().local().apps, [&](const auto& a) { return a.name == name; }));
  if ((row != nullptr && row->of) || own_app_channel)
    return std::unexpected(refusal::failed(fmt::format(
        "{} is one app's channel of an app tap: switch the tap off instead", st::channel_id("local", name))));
  // A channel that runs without a row of its own gets one first.
  next.entry(name, kind).enabled = enabled;
  if (auto put = put_inputs(std::move(next)); !put) return std::unexpected(put.error());
  // The engine's sources follow at once, so that a picture nothing reads
  // any more stops it now.
  if (kind == st::InputKind::video) {
    videos_.apply(core_.sync().router.inputs.channels, clock());
    video_edits_.apply_video();
  }
  return commit_touching(Touch::sync | Touch::files);
}

// ---- renames ----

std::expected<StatePatch, ApiError> Store::rename_video_output(const std::string& output,
                                                               const std::string& to) {
  auto at = output_at(video_setup_.outputs(), output);
  if (!at) return std::unexpected(at.error());
  if (to == output) return commit_touching(Touch::nothing);
  if (auto ok = refused_if(edit::check_output_name(to, video_setup_.outputs())); !ok)
    return std::unexpected(ok.error());
  const rename::Rename r = rename::Rename::make(rename::RenameKind::video_output, output, to);
  if (auto refused = uncarried(r, 2)) return std::unexpected(*refused);
  // What it shows and where it goes stay; an NDI sender keeps its source name.
  std::vector<sh::VideoOutput> outputs = video_setup_.outputs();
  outputs[*at].name = to;
  video_setup_.rename_config_output(output, to);
  follow_rename(r);
  video_edits_.install_video(video_setup_.looks(), routing_.running().routing.video_mixes,
                             std::move(outputs));
  return commit_touching(Touch::files | Touch::all_files);
}

std::expected<StatePatch, ApiError> Store::rename_shader(const std::string& mix_name, const std::string& slot,
                                                         const std::string& to) {
  auto mix = video_edits_.mix_for(mix_name);
  if (!mix) return std::unexpected(mix.error());
  if (auto found = edit::slot_in(*mix, slot); !found) return std::unexpected(invalid(found.error()));
  if (to == slot) return commit_touching(Touch::nothing);
  if (auto ok = refused_if(edit::check_shader_name(*mix, to)); !ok) return std::unexpected(ok.error());
  const rename::Rename r = rename::Rename::shader(mix_name, slot, to);
  if (auto refused = uncarried(r, 0)) return std::unexpected(*refused);
  std::vector<sh::VideoMix> looks = video_setup_.looks();
  for (sh::VideoMix& m : looks)
    if (m.name == mix_name) r.shaders(mix_name, m.shaders);
  follow_rename(r);
  // The live control engine's bound targets follow.
  if (senders_.has_router()) senders_.to_router(router::command::RenameShader{mix_name, slot, to});
  // Its live cell goes with it.
  shaders_.rename_cells(mix_name, &*mix, slot, to);
  video_edits_.install_looks(std::move(looks));
  return commit_touching(Touch::files);
}

}  // namespace zelmor::plane
