// Renames in the store: a channel of this machine, a destination, an audio
// or a video mix. Each is one edit: the new name is carried into everything
// that names the old one (the running vibe and routing with their texts,
// this machine's inputs or outputs file through the rename log, the gains
// and crossings, the video mixes' inputs, the plug-in slots), so that one
// undo takes it all back. A rename that a file could not take is refused
// before anything changes, naming the file.
#include <algorithm>

#include <fmt/format.h>

#include "ovanti-base/excerpt.hpp"
#include "ovanti-base/text.hpp"
#include "ovanti-toml/document.hpp"
#include "ovanti-toml/edit.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/control_plane/plane/log_targets.hpp"
#include "ovanti-zelmor/control_plane/plane/plugin_slots.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/config/files.hpp"
#include "ovanti-zelmor/setup/config/folders.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/shell/logger/logger.hpp"
#include "zelmor-api/state/name_rule.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
using refusal::failed;
using refusal::invalid;
using refusal::q;
using rename::Rename;
using rename::RenameKind;

// The routing's own table of an audio mix renamed in its text, in its place
// with its comments; the writer fills the rest from the crossings.
std::string audio_mix_renamed(std::string_view text, std::string_view from, std::string_view to) {
  auto doc = ovanti_toml::Document::parse(text);
  if (!doc) return std::string(text);
  ovanti_toml::Item* rows = doc->root.get("mix");
  ovanti_toml::ArrayOfTables* tables = rows != nullptr ? rows->array_of_tables() : nullptr;
  if (tables == nullptr) return std::string(text);
  auto string_of = [](const ovanti_toml::Table& t, std::string_view key) -> const std::string* {
    const ovanti_toml::Item* item = t.get(key);
    const ovanti_toml::Value* v = item != nullptr ? item->value() : nullptr;
    return v != nullptr && v->is_string() ? &v->string : nullptr;
  };
  for (ovanti_toml::Table& t : tables->rows) {
    const std::string* name = string_of(t, "name");
    const std::string* kind = string_of(t, "kind");
    if (name == nullptr || *name != from || (kind != nullptr && *kind != "audio")) continue;
    ovanti_toml::set_value(t, "name", ovanti_toml::Item(ovanti_toml::Value(std::string(to))));
  }
  return doc->render();
}

template <class List>
bool named_in(const List& list, std::string_view name) {
  return std::ranges::any_of(list, [&](const auto& row) { return row.name == name; });
}

}  // namespace

// ---- which rows may be renamed ----

std::optional<std::string> parts::Running::rename_refused(const st::Input& hub,
                                                          const st::Channel& channel) const {
  if (channel.missing) return "missing on this machine (the routing names it): add_input it first";
  if (hub.name != st::LOCAL_HUB) {
    if (std::holds_alternative<st::input_source::Replay>(hub.source))
      return "a replay's channel: its take names it";
    if (std::holds_alternative<st::input_source::Mesh>(hub.source)) return "another zelmor's: it names it";
    return hub.name + "'s channel; only the local hub's can be renamed";
  }
  if (const auto* audio = std::get_if<st::AudioKind>(&channel.kind); audio != nullptr && audio->app)
    return "one app of " + audio->app->of + ": named by its app";
  const std::optional<st::InputKind> kind = local_kind(channel);
  if (!kind) return "a kind this hub has no settings for";
  switch (*kind) {
    case st::InputKind::midi:
      return "a MIDI device's channel: named by its device";
    case st::InputKind::device:
      return "an announced device: named by its hello";
    case st::InputKind::pad:
      return "a game controller's channel: named by its controller";
    case st::InputKind::osc:
    case st::InputKind::audio:
    case st::InputKind::video:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> parts::Running::dest_rename_refused(bool announced, bool missing) const {
  if (missing) return "missing on this machine (the routing names it)";
  if (announced) return "an announced device: named by its hello";
  if (!setup_.from_file)
    return "this console was started with destination names only: they can't be edited here";
  return std::nullopt;
}

// ---- carrying a rename ----

namespace {

// Whether the running setup has a thing of the rename's kind called `name`.
bool has_named(const parts::Running& core, const parts::VideoSetup& video, const parts::Routing& routing,
               const parts::Vibe& vibe, const Rename& r, std::string_view name) {
  switch (r.kind) {
    case RenameKind::channel:
      return core.sync().router.inputs.get(name) != nullptr;
    case RenameKind::video_output:
      return named_in(video.outputs(), name) || named_in(routing.running().routing.video, name);
    case RenameKind::video_mix:
      return named_in(routing.running().routing.video_mixes, name) || named_in(video.looks(), name);
    case RenameKind::audio_mix:
      return core.sync().crossings.exists(name);
    case RenameKind::look:
      return std::ranges::any_of(vibe.running().vibe.look, [&](const vibes::VibeLook& l) {
        return l.mix == r.scope && l.name == name;
      });
    case RenameKind::destination:
      return named_in(core.setup().dests, name);
  }
  return false;
}

}  // namespace

namespace parts {

std::string RenameLog::on_disk(std::string_view text, std::string_view start, const Named& named) const {
  std::string out(text);
  const std::size_t n = log_.size();
  const auto same = [](const Rename& a, const Rename& b) { return a.kind == b.kind && a.scope == b.scope; };
  // Whether the setup carries a rename's new name: runs under it now, or
  // under the name later renames carried it on to, so that renames made
  // faster than the file is written reach it one after the other.
  std::vector<bool> forth(n, false);
  for (std::size_t i = n; i-- > 0;) {
    forth[i] = named(log_[i], log_[i].to);
    for (std::size_t j = i + 1; j < n && !forth[i]; ++j)
      forth[i] = forth[j] && same(log_[j], log_[i]) && log_[j].from == log_[i].to;
  }
  // The same for undone renames: whether the setup runs under the old
  // name again, or under the name older undone renames took it back to.
  std::vector<bool> back(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    back[i] = named(log_[i], log_[i].from);
    for (std::size_t k = 0; k < i && !back[i]; ++k)
      back[i] = back[k] && same(log_[k], log_[i]) && log_[k].to == log_[i].from;
  }
  // A file is brought up to a rename when the setup made it and the file
  // still names the old thing only.
  auto applies = [&](const Rename& r, bool carried) {
    return !named(r, r.from) && carried && r.written(out, r.from) && !r.written(out, r.to);
  };
  for (std::size_t i = 0; i < n; ++i)
    if (applies(log_[i], forth[i])) out = log_[i].text(out);
  for (std::size_t i = n; i-- > 0;) {
    if (log_[i].written(start, log_[i].to)) continue;
    const Rename reversed = log_[i].reversed();
    if (applies(reversed, back[i])) out = reversed.text(out);
  }
  return out;
}

}  // namespace parts

// This machine's inputs (1) or outputs (2) file as it is about to be
// written, with the logged renames written into it and undone ones taken
// back out.
std::string Store::renamed_on_disk(std::string_view text, std::size_t part) const {
  const std::string& start = files_.base(part);
  return rename_log_.on_disk(text, start, [this](const Rename& r, std::string_view name) {
    // A destination removed under its new name is brought up to that name
    // too, so that the writer takes its row out rather than keep the old.
    if (r.kind == RenameKind::destination && dests_.removed().contains(std::string(name))) return true;
    return has_named(core_, video_setup_, routing_, vibe_, r, name);
  });
}

// Refuses a rename that a file it must reach cannot take (changed on
// disk, of a newer format, unreadable), naming the file, before anything
// changes; `part` is this machine's file the rename is written into (1
// inputs, 2 outputs; 0 none).
std::optional<ApiError> Store::uncarried(const Rename& r, std::size_t part) const {
  // One file checked: changed under the hub since it was last read or
  // written, of a newer format, or no TOML at all.
  auto check = [&](const std::filesystem::path& path, const std::optional<Watched>& watched,
                   std::optional<std::int64_t> newer) -> std::optional<ApiError> {
    const std::optional<std::string> text = read_text(path);
    if (!text) return std::nullopt;
    if (watched && ((watched->known && *text != *watched->known) || watched->changed))
      return failed(
          fmt::format("{} changed on disk: reload it before renaming {}", path.string(), q(r.from)));
    if (newer)
      return failed(fmt::format(
          "{} is of format {}, newer than this hub's: it is never written, so {} can't be renamed in it",
          path.string(), *newer, q(r.from)));
    if (auto doc = ovanti_toml::parse(*text); !doc)
      return failed(fmt::format("{} does not read ({}): {} can't be renamed in it", path.string(),
                                doc.error().to_string(), q(r.from)));
    return std::nullopt;
  };
  if (part != 0 && io_layers_.files()) {
    const auto layer = part == 1 ? config::files::Layer::inputs : config::files::Layer::outputs;
    if (const auto path = io_layers_.files()->path(layer)) {
      if (auto refused =
              check(*path, files_.watch().files[2 + part], config::newer_format(*path, config::files::FORMAT)))
        return refused;
    }
  }
  // The routing writes its audio mixes from the crossings: an audio mix
  // renamed reaches it whatever its text says.
  const bool in_routing =
      r.kind == RenameKind::audio_mix || r.text(routing_.running().text) != routing_.running().text;
  if (in_routing && !routing_.running().shipped && core_.setup().folder_paths.routing) {
    const std::optional<std::uint32_t> format = routing_.running().routing.format;
    const bool newer = format && *format > routing::this_hubs_format;
    if (auto refused =
            check(routing::path(*core_.setup().folder_paths.routing, routing_.running().name),
                  files_.watch().files[2], newer ? std::optional<std::int64_t>(*format) : std::nullopt))
      return refused;
  }
  vibes::Vibe renamed = vibe_.running().vibe;
  r.vibe(renamed);
  const bool in_vibe =
      !(renamed == vibe_.running().vibe) || r.text(vibe_.running().text) != vibe_.running().text;
  if (in_vibe && !vibe_.running().shipped && vibe_.library()) {
    const std::optional<std::uint32_t> format = vibe_.running().vibe.format;
    const bool newer = format && *format > vibes::FORMAT;
    if (auto refused = check(vibe_.library()->path(vibe_.running().name), files_.watch().files[1],
                             newer ? std::optional<std::int64_t>(*format) : std::nullopt))
      return refused;
  }
  return std::nullopt;
}

// The vibe's save scheduled (or its edited mark set) after a rename
// changed its text.
void Store::vibe_touched() {
  if (vibe_files_.autosaves()) {
    vibe_.set_due(clock() + kAutosaveDelay);
  } else {
    vibe_.set_dirty(true);
  }
}

// The routing's save scheduled (or its edited mark set) after an edit
// that the state does not show changed it.
void Store::routing_touched() {
  if (routing_files_.autosaves()) {
    routing_.set_due(clock() + kAutosaveDelay);
  } else {
    routing_.set_dirty(true);
  }
}

// Carries a rename into the running vibe and routing (records and texts)
// and logs it; the caller commits.
void Store::follow_rename(const Rename& r) {
  follow_mappings(r);
  vibes::Vibe vibe = vibe_.running().vibe;
  r.vibe(vibe);
  std::string vibe_text = r.text(vibe_.running().text);
  const bool vibe_changed = !(vibe == vibe_.running().vibe) || vibe_text != vibe_.running().text;
  vibe_.set_content(std::move(vibe), std::move(vibe_text));

  routing::Routing routing = routing_.running().routing;
  r.routing(routing);
  std::string routing_text = r.text(routing_.running().text);
  const bool routing_changed = !(routing == routing_.running().routing) || routing_text != routing_.running().text;
  routing_.set_content(std::move(routing), std::move(routing_text));

  rename_log_.add(r);
  if (vibe_changed) vibe_touched();
  if (routing_changed) routing_touched();
}

// Plug-in slots on a renamed channel or destination move with it, their
// plug-ins playing on at the renamed point. A point that no longer places
// keeps its slot where it was, and says why.
void Store::repoint_slots(const Rename& r) {
  bool moved = false;
  for (zelmor_api::plugins::PluginSlot& slot : plugins_.edit()) {
    zelmor_api::plugins::ChainPoint point = slot.point();
    bool renamed = false;
    if (point.channel) {
      if (auto channel = r.channel(*point.channel)) {
        point.channel = std::move(*channel);
        renamed = true;
      }
    }
    if (r.kind == RenameKind::destination && point.output == r.from) {
      point.output = r.to;
      renamed = true;
    }
    if (!renamed) continue;
    auto placed = slots::place(patches_.state(), core_, point, false);
    if (!placed) {
      logger::warn(logs::rename, "plugins: {} not moved to its renamed point: {}", slot.name,
                   placed.error().message);
      continue;
    }
    plugins_.repoint(slot, *placed);
    moved = true;
  }
  if (!moved) return;
  send_chains({});
  plugins_.to_sync(core_.edit_sync(), patches_.state());
}

// Video mix inputs fed by the channel `from` are fed by `to`, each
// keeping its own name.
void parts::VideoSetup::repoint_video(Routing& routing, std::string_view from, std::string_view to) {
  const std::string old_id = st::full_id(from);
  const std::string new_id = st::full_id(to);
  auto follow_slot = [&](std::string& channel) {
    if (st::full_id(channel) == old_id) channel = new_id;
  };
  routing.edit_records([&](routing::Routing& records) {
    for (routing::MixSlots& mix : records.video_mixes)
      for (routing::VideoSlot& slot : mix.slots) follow_slot(slot.channel);
  });
  repoint_inputs(old_id, new_id);
}

// An edit that commits twice answers what both commits changed, under
// the second's revision.
StatePatch joined(StatePatch first, StatePatch second) {
  first.rev = second.rev;
  first.changes.insert(first.changes.end(), std::make_move_iterator(second.changes.begin()),
                       std::make_move_iterator(second.changes.end()));
  first.skipped.insert(first.skipped.end(), std::make_move_iterator(second.skipped.begin()),
                       std::make_move_iterator(second.skipped.end()));
  return first;
}

// ---- renaming a channel ----

std::expected<StatePatch, ApiError> Store::rename_input(const std::string& input, const std::string& to) {
  const auto [hub, channel] = state().channel(st::full_id(input));
  if (hub == nullptr || channel == nullptr) {
    std::string ids;
    for (const st::Input& i : state().inputs)
      for (const st::Channel& c : i.channels) ids += (ids.empty() ? "" : ", ") + c.id;
    return std::unexpected(invalid(fmt::format("no channel {}; channels: {}", q(input), ids)));
  }
  // A bandmate's channel that a mix names while its link is down has words of its own.
  std::optional<std::string> why = mesh_rows_.rename_refused(*hub, *channel);
  if (!why) why = core_.rename_refused(*hub, *channel);
  if (why) return std::unexpected(failed(fmt::format("{} can't be renamed: {}", channel->id, *why)));
  if (auto problem = zelmor_api::state::name_problem(to, "channel")) return std::unexpected(invalid(*problem));
  const std::string old_name = channel->name;
  const std::string old_id = channel->id;
  if (to == old_name) return commit_touching(Touch::nothing);
  const std::string new_id = st::channel_id(st::LOCAL_HUB, to);
  const st::Channel* taken = state().channel(new_id).second;
  if (core_.sync().router.inputs.get(to) != nullptr || (taken != nullptr && !taken->missing))
    return std::unexpected(invalid("the local hub already has a channel " + q(to)));
  const Rename r = Rename::make(RenameKind::channel, old_name, to);
  if (auto refused = uncarried(r, 1)) return std::unexpected(*refused);

  inputs::Inputs next = core_.sync().router.inputs;
  for (inputs::InputChannel& row : next.channels) {
    if (row.name == old_name) row.name = to;
    if (row.of == old_name) row.of = to;
  }
  // The gains and crossings move first; a refusal of the new rows puts them back.
  parts::Mixes::Kept kept = parts::Mixes::keep(core_.sync());
  parts::Mixes::rename_channel(core_.edit_sync(), {old_id, old_name}, {new_id, to});
  // A split tap's apps keep their channels (and so their gains and rows).
  parts::Apps::Remembered apps = apps_.rename_tap(old_name, to);
  if (auto put = put_inputs(std::move(next)); !put) {
    parts::Mixes::put_back(core_.edit_sync(), std::move(kept));
    apps_.put_back(std::move(apps));
    return std::unexpected(put.error());
  }
  video_setup_.repoint_video(routing_, old_id, new_id);
  follow_rename(r);
  // The engine knows its sources by the channels' names: without a new setup
  // the slots would read the old name, and a swap to the new one find nothing.
  video_edits_.apply_video();
  // Live clients see the rename at once; the slots follow in a second step.
  StatePatch renamed = commit_touching(Touch::sync | Touch::files | Touch::all_files);
  repoint_slots(r);
  return joined(std::move(renamed), commit_touching(Touch::sync | Touch::files | Touch::all_files));
}

// ---- renaming a destination ----

std::expected<StatePatch, ApiError> Store::rename_destination(const std::string& name,
                                                              const std::string& to) {
  const st::Destination* row = state().destination(name);
  if (row == nullptr) return std::unexpected(no_destination(name));
  if (auto why = core_.dest_rename_refused(row->announced, row->missing))
    return std::unexpected(failed(fmt::format("{} can't be renamed: {}", name, *why)));
  if (auto problem = zelmor_api::state::name_problem(to, "destination"))
    return std::unexpected(invalid(*problem));
  if (to == name) return commit_touching(Touch::nothing);
  const st::Destination* other = state().destination(to);
  if ((other != nullptr && !other->missing) || named_in(core_.setup().dests, to))
    return std::unexpected(invalid(fmt::format("there is a destination {} already", q(to))));
  if (auto inactive = inactive_here(to))
    return std::unexpected(invalid(fmt::format("there is a destination {} already, {}", q(to), *inactive)));
  // A destination and an NDI source share the names receivers see.
  for (const zelmor_api::shaders::VideoOutput& o : video_setup_.outputs())
    if (o.ndi && *o.ndi == to)
      return std::unexpected(
          invalid(fmt::format("{} is the NDI source of video output {} already", q(to), o.name)));
  const Rename r = Rename::make(RenameKind::destination, name, to);
  if (auto refused = uncarried(r, 2)) return std::unexpected(*refused);

  // The name of one the routing names and this machine lacks: what the
  // routing said of that one goes, and what it says of `name` takes its place.
  if (other != nullptr) routing_.forget_dest(to);
  for (config::DestConfig& d : core_.edit_setup().dests)
    if (d.name == name) d.name = to;
  core_.rename_follow(name, to);
  dests_.unmark_removed(to);
  outputs_.renamed(name, to);
  follow_rename(r);
  core_.follow_dests_mixes();
  route_dests();
  StatePatch renamed = commit_touching(Touch::sync | Touch::files | Touch::all_files);
  repoint_slots(r);
  return joined(std::move(renamed), commit_touching(Touch::sync | Touch::files | Touch::all_files));
}

// ---- renaming a mix ----

std::expected<StatePatch, ApiError> Store::rename_mix(zelmor_api::shaders::MixKind kind,
                                                      const std::string& name, const std::string& to) {
  using zelmor_api::shaders::MixKind;
  if (kind == MixKind::control) return std::unexpected(failed("control mixes are not built yet"));
  if (kind == MixKind::video) {
    const auto& mixes = routing_.running().routing.video_mixes;
    if (auto found = video_edits_.mix_for(name); !found) return std::unexpected(found.error());
    if (to == name) return commit_touching(Touch::nothing);
    if (auto refused =
            shaders::edit::check_mix_name(to, [&](std::string_view n) { return named_in(mixes, n); }))
      return std::unexpected(invalid(*refused));
    const Rename r = Rename::make(RenameKind::video_mix, name, to);
    if (auto refused = uncarried(r, 0)) return std::unexpected(*refused);
    video_setup_.rename_mix(name, to);
    follow_rename(r);
    // The outputs that showed it show it under its new name.
    std::vector<zelmor_api::shaders::VideoOutput> outputs = video_setup_.outputs();
    for (auto& o : outputs)
      if (o.mix == name) o.mix = to;
    video_setup_.keep_config_video(outputs);
    video_edits_.put_video(video_setup_.looks(), routing_.running().routing.video_mixes, std::move(outputs));
    return commit_touching(Touch::files);
  }

  // An audio mix of the user's.
  auto known = audio_mix(name);
  if (!known) return std::unexpected(known.error());
  const std::string from = *known;
  if (from == "main" || from == "replays")
    return std::unexpected(failed(fmt::format("{} is a mix every hub has: it stays as it is", from)));
  const std::string target(ovanti_base::text::trim_white_space(to));
  if (target == from) return commit_touching(Touch::nothing);
  if (auto problem = mixes::name_problem(target)) return std::unexpected(invalid(*problem));
  if (core_.sync().crossings.exists(target))
    return std::unexpected(invalid(fmt::format("there is a mix {} already", q(target))));
  const Rename r = Rename::make(RenameKind::audio_mix, from, target);
  if (auto refused = uncarried(r, 0)) return std::unexpected(*refused);

  core_.edit_sync().crossings.rename_mix(from, target);
  routing_.edit_records([&](routing::Routing& routing) {
    for (mixes::MixConfig& m : routing.mix)
      if (m.name == from) m.name = target;
  });
  routing_.set_text(audio_mix_renamed(routing_.running().text, from, target));
  bool dest_changed = false;
  for (config::DestConfig& d : core_.edit_setup().dests) {
    std::vector<config::OutputMix> list = d.mixes_of();
    bool plays = false;
    for (config::OutputMix& m : list) {
      if (m.mix != from) continue;
      m.mix = target;
      plays = true;
    }
    if (!plays) continue;
    d.set_mixes(list);
    dest_changed = true;
  }
  routing_.edit_records([&](routing::Routing& routing) {
    for (routing::Dest& d : routing.dest) {
      if (d.mix == from) d.mix = target;
      for (config::OutputMix& m : d.mixes)
        if (m.mix == from) m.mix = target;
    }
  });
  bool slot_moved = false;
  for (zelmor_api::plugins::PluginSlot& slot : plugins_.edit()) {
    if (slot.mix != from) continue;
    slot.mix = target;
    slot_moved = true;
  }
  routing_.edit_records([&](routing::Routing& routing) {
    for (routing::RoutingPlugin& p : routing.plugin)
      if (p.mix == from) p.mix = target;
    for (routing::MixSlots& v : routing.video_mixes)
      if (v.audio == from) v.audio = target;
  });
  video_setup_.rename_audio(from, target);
  // The controls that drove the mix's strips drive them under the new name.
  follow_rename(r);
  if (dest_changed) {
    core_.follow_dests_mixes();
    route_dests();
  }
  if (slot_moved) send_chains({});
  return commit_touching(Touch::sync | Touch::files | Touch::all_files);
}

}  // namespace zelmor::plane
