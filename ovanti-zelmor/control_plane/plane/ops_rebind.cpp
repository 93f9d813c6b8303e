// Rebinding: a routing made on another machine names a destination or a
// channel this machine lacks (the state shows it `missing`); `rebind` moves
// everything the routing says of that name onto one this machine has, of
// the same family, in one edit, and the missing name leaves the routing.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/writers/routing.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using refusal::failed;
using refusal::invalid;
using refusal::q;
using rename::Rename;
using rename::RenameKind;

std::string on_this_machine(std::string_view family, std::string_view from) {
  return fmt::format(
      "{} {} is on this machine: only a name the routing names and this machine lacks (missing) is rebound",
      family, from);
}

}  // namespace

std::expected<StatePatch, ApiError> Store::rebind(const std::string& from, const std::string& to) {
  // A mix the running mapping set names and this machine lacks comes first:
  // its rows move onto the mix `to` of the same kind, and nothing else
  // changes. A name both a missing audio and a missing video mix moves
  // the kinds `to` is.
  std::vector<control::action::NamedMix> lacking;
  for (const control::action::NamedMix& mix : mappings_.named_mixes(core_.sync().router.mappings))
    if (mix.name == from && !mappings_.has_mix(mix)) lacking.push_back(mix);
  bool rebound = false;
  for (const control::action::NamedMix& mix : lacking) {
    if (!mappings_.has_mix({mix.video, to})) continue;
    follow_mappings(Rename::make(mix.video ? RenameKind::video_mix : RenameKind::audio_mix, from, to));
    rebound = true;
  }
  if (rebound) return commit_touching(Touch::files);

  if (const st::Destination* row = state().destination(from)) {
    if (!row->missing) return std::unexpected(failed(on_this_machine("destination", from)));
    const st::Destination* target = state().destination(to);
    if (target == nullptr || target->missing) {
      std::string names;
      for (const st::Destination& d : state().destinations)
        if (!d.missing && !d.announced) names += (names.empty() ? "" : ", ") + d.name;
      return std::unexpected(invalid(fmt::format("no destination {} on this machine (there is: {})", q(to),
                                                 names.empty() ? "none" : names)));
    }
    if (target->announced)
      return std::unexpected(
          failed(fmt::format("{} announced itself: what it gets is what its hello asked for", to)));
    if (!core_.setup().from_file)
      return std::unexpected(
          failed("this console was started with destination names only: they can't be edited here"));
    auto configured = std::ranges::find_if(core_.edit_setup().dests,
                                           [&](const config::DestConfig& d) { return d.name == to; });
    if (configured == core_.edit_setup().dests.end())
      return std::unexpected(invalid(fmt::format("{} is not one of this machine's endpoints", to)));
    const Rename r = Rename::make(RenameKind::destination, from, to);
    if (auto refused = uncarried(r, 0)) return std::unexpected(*refused);

    // `to` keeps its endpoint and takes what the routing gave `from`.
    const auto& routed = routing_.running().routing.dest;
    const auto said = std::ranges::find_if(routed, [&](const routing::Dest& d) { return d.name == from; });
    routing::Dest settings;
    settings.name = from;
    if (said != routed.end()) settings = *said;
    *configured = settings.as_dest(*configured);
    routing_.forget_dest(to);
    core_.set_follow(from, std::nullopt);
    routing_.edit_records([&](routing::Routing& routing) { r.routing(routing); });
    routing_.set_text(r.text(routing_.running().text));
    routing_touched();
    core_.follow_dests_mixes();
    route_dests();
    StatePatch rebound = commit_touching(Touch::sync | Touch::files | Touch::all_files);
    repoint_slots(r);
    return joined(std::move(rebound), commit_touching(Touch::sync | Touch::files | Touch::all_files));
  }

  const auto [source_hub, source] = state().channel(st::full_id(from));
  if ((source_hub == nullptr || source == nullptr) && !lacking.empty()) {
    const bool video = lacking.front().video;
    std::vector<std::string> names;
    if (video) {
      for (const auto& m : routing_.running().routing.video_mixes) names.push_back(m.name);
    } else {
      names = {"main", "replays"};
      for (const mixes::UserMix& m : core_.sync().crossings.user_mixes) names.push_back(m.name);
    }
    std::string there;
    for (const std::string& n : names) there += (there.empty() ? "" : ", ") + n;
    return std::unexpected(invalid(fmt::format("no {} mix {} on this machine to rebind {} to (there is: {})",
                                               video ? "video" : "audio", q(to), from,
                                               there.empty() ? "none" : there)));
  }
  if (source_hub == nullptr || source == nullptr)
    return std::unexpected(invalid(fmt::format(
        "the routing names no destination or channel {}, and the mappings no missing mix of that name",
        q(from))));
  if (!source->missing) return std::unexpected(failed(on_this_machine("channel", from)));
  const std::string target_id = st::is_id(to) ? to : st::channel_id(st::LOCAL_HUB, to);
  const auto [target_hub, target] = state().channel(target_id);
  if (target_hub == nullptr || target == nullptr || target->missing)
    return std::unexpected(invalid(fmt::format("no channel {} on this machine", q(target_id))));
  if (target_hub->name != st::LOCAL_HUB)
    return std::unexpected(invalid(
        fmt::format("{} is {}'s channel: routing sets only the local hub's", target_id, target_hub->name)));
  const std::optional<st::InputKind> kind = core_.local_kind(*target);
  if (!kind)
    return std::unexpected(invalid(fmt::format("{} is a kind this hub has no settings for", target_id)));

  const std::string source_id = source->id;
  const std::string source_hub_name = source_hub->name;
  const std::string source_name = source->name;
  const std::string target_name = target->name;

  // The mute the routing gave the missing channel.
  bool mute = false;
  for (const config::InputConfig& table : routing_.running().routing.input) {
    if (table.name != source_hub_name) continue;
    for (const config::ChannelConfig& c : table.channel)
      if (c.name == source_name && c.mute) mute = *c.mute;
  }
  inputs::Inputs next = core_.sync().router.inputs;
  next.entry(target_name, *kind).mute = mute;

  auto main_has = [&](std::string_view id) {
    return std::ranges::any_of(core_.sync().main_gains,
                               [&](const auto& g) { return st::full_id(g.first) == id; });
  };
  const bool in_main = core_.sync().crossings.in_main(source_id) || main_has(source_id);

  // A refusal of the new rows puts the gains and crossings back.
  parts::Mixes::Kept kept = parts::Mixes::keep(core_.sync());
  parts::Mixes::rebind_channel(
      core_.edit_sync(), source_id,
      source_hub_name == st::LOCAL_HUB ? std::optional<std::string_view>(source_name) : std::nullopt,
      {target_id, target_name}, in_main);
  if (auto put = put_inputs(std::move(next)); !put) {
    parts::Mixes::put_back(core_.edit_sync(), std::move(kept));
    return std::unexpected(put.error());
  }
  video_setup_.repoint_video(routing_, source_id, target_id);
  // What the routing still says of the missing channel goes with it, its
  // gains and mix lists too: else it is still listed missing.
  routing_.forget_channel(source_hub_name, source_name);
  core_.edit_sync().crossings.forget(source_id);
  routing_touched();
  // The engine takes the slots' new channel by its name.
  video_edits_.apply_video();
  // The router mixes by the moved gains and crossings at once.
  return commit_touching(Touch::sync | Touch::files);
}

}  // namespace zelmor::plane
