// Gains in the audio mixes and the solo mark. `main` keeps a local channel's
// gain in its own table (absent means unity), a playing replay's channel in
// that replay's table, `replays` and the user's mixes in theirs. A solo is
// the router's mark only: the store sends it and shows what the router
// reports, which the mixes part keeps.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "ovanti-base/text.hpp"
#include "ovanti-zelmor/live/router/plans/plans.hpp"
#include "ovanti-zelmor/control_plane/plane/exec_run.hpp"
#include "ovanti-zelmor/setup/documents/diff.hpp"
#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

using refusal::invalid;
using refusal::q;

namespace st = zelmor_api::state;



std::string no_mix_for(std::string_view id) {
  return fmt::format("{} is not an audio channel: it is in no mix", id);
}

}  // namespace

namespace parts {

bool Mixes::observe_soloed(std::vector<std::string> soloed) {
  if (soloed == soloed_) return false;
  soloed_ = std::move(soloed);
  return true;
}

std::expected<std::string, ApiError> Mixes::audio_mix(const Sync& sync, std::string_view given) {
  const std::string name(ovanti_base::text::trim_white_space(given));
  std::vector<std::string> known{"main", "replays"};
  for (const mixes::UserMix& m : sync.crossings.user_mixes) known.push_back(m.name);
  if (std::ranges::find(known, name) != known.end()) return name;
  std::string names;
  for (const std::string& m : known) names += (names.empty() ? "" : ", ") + m;
  return std::unexpected(invalid(fmt::format("no mix {}: there are {}", q(given), names)));
}

std::expected<std::optional<Mixes::ReplayChannel>, ApiError> Mixes::replay_channel(
    const std::vector<router::Playing>& replays, std::string_view reference) {
  const auto parts = st::split_id(reference);
  if (!parts || !st::is_replay_hub(parts->hub)) return std::nullopt;
  const std::string hub(parts->hub);
  const std::string_view name = parts->channel;
  auto playing = std::ranges::find_if(replays, [&](const router::Playing& p) { return p.hub == hub; });
  if (playing == replays.end())
    return std::unexpected(invalid(fmt::format("no replay {} is playing", q(hub))));
  for (const inputs::InputChannel& row : playing->channels) {
    if (row.name == name) return ReplayChannel{hub, row.name, row.kind};
  }
  std::string ids;
  for (const inputs::InputChannel& row : playing->channels)
    ids += (ids.empty() ? "" : ", ") + st::channel_id(hub, row.name);
  return std::unexpected(invalid(fmt::format("{} has no channel {}; channels: {}", hub, q(name), ids)));
}

void Mixes::set_replays_gain(Sync& sync, const std::string& id, float gain) {
  if (gain == sync.router.replays_default(id))
    sync.replays_gains.erase(id);
  else
    sync.replays_gains[id] = gain;
}

std::expected<void, ApiError> Mixes::set_replayed_gain(Sync& sync, const ReplayChannel& r, float gain) {
  const std::string id = st::channel_id(r.hub, r.channel);
  router::Playing* playing = sync.router.replay(r.hub);
  if (playing == nullptr) return std::unexpected(ApiError::failed(r.hub + " has stopped"));
  if (gain == 1.0F)
    playing->gains.erase(id);
  else
    playing->gains[id] = gain;
  return {};
}

void Mixes::set_main_gain(Sync& sync, const std::string& name, float gain) {
  const std::string id = st::channel_id("local", name);
  // A key of the bare name (as a hand-written configuration may have it)
  // would otherwise shadow nothing and linger beside the id.
  if (auto bare = sync.main_gains.find(name); bare != sync.main_gains.end()) sync.main_gains.erase(bare);
  if (gain == 1.0F)
    sync.main_gains.erase(id);
  else
    sync.main_gains[id] = gain;
}

void Mixes::put_back(Sync& sync, Kept kept) {
  sync.main_gains = std::move(kept.main_gains);
  sync.replays_gains = std::move(kept.replays_gains);
  sync.crossings = std::move(kept.crossings);
}

void Mixes::forget_gains(Sync& sync, std::string_view id, std::optional<std::string_view> bare) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    if (auto it = gains->find(id); it != gains->end()) gains->erase(it);
    if (!bare) continue;
    if (auto it = gains->find(*bare); it != gains->end()) gains->erase(it);
  }
}

void Mixes::rename_channel(Sync& sync, const Names& from, const Names& to) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    for (const auto& [key, renamed] : {std::pair{from.id, to.id}, std::pair{from.bare, to.bare}}) {
      auto it = gains->find(key);
      if (it == gains->end()) continue;
      const float gain = it->second;
      gains->erase(it);
      gains->insert_or_assign(renamed, gain);
    }
  }
  sync.crossings.rename(from.id, to.id);
  sync.crossings.rename(from.bare, to.id);
}

void Mixes::rebind_channel(Sync& sync, std::string_view source_id, std::optional<std::string_view> source_bare,
                           const Names& target, bool in_main) {
  for (auto* gains : {&sync.main_gains, &sync.replays_gains}) {
    std::optional<float> gain;
    for (auto it = gains->begin(); it != gains->end();) {
      const std::string id = st::full_id(it->first);
      if (id == target.id) {
        it = gains->erase(it);
      } else if (id == source_id) {
        if (!gain) gain = it->second;
        it = gains->erase(it);
      } else {
        ++it;
      }
    }
    if (gain) (*gains)[target.id] = *gain;
  }
  sync.crossings.forget(target.id);
  sync.crossings.forget(target.bare);
  sync.crossings.rename(source_id, target.id);
  if (source_bare) sync.crossings.rename(*source_bare, target.id);
  sync.crossings.set_in_main(target.id, in_main);
}

void Mixes::gains_to_router(Sync& sync) {
  router::SyncState& router = sync.router;
  router.crossings = sync.crossings;
  router.replays_gains = sync.replays_gains;
  // The router finds a channel's gain by its id; a bare name is this machine's.
  router.main_gains.clear();
  for (const auto& [key, gain] : sync.main_gains) {
    if (!st::is_id(key)) router.main_gains.try_emplace(st::full_id(key), gain);
  }
  for (const auto& [key, gain] : sync.main_gains) {
    if (st::is_id(key)) router.main_gains.insert_or_assign(key, gain);
  }
}

void Mixes::gain_to_router(Sync& sync, std::string_view mix, const std::string& id) {
  router::SyncState& router = sync.router;
  const auto follow = [&](const auto& from, auto& to) {
    if (auto it = from.find(id); it != from.end())
      to.insert_or_assign(id, it->second);
    else if (auto gone = to.find(id); gone != to.end())
      to.erase(gone);
  };
  if (mix == "main") {
    follow(sync.main_gains, router.main_gains);
  } else if (mix == "replays") {
    follow(sync.replays_gains, router.replays_gains);
  } else if (const mixes::UserMix* user = sync.crossings.user_mix(mix)) {
    auto it = user->gains.find(id);
    (void)router.crossings.set_user_gain(mix, id, it == user->gains.end() ? std::nullopt : std::optional(it->second));
  }
}

std::expected<std::uint32_t, ApiError> Mixes::delay(std::uint32_t ms) {
  if (ms <= kMaxDelayMs) return ms;
  return std::unexpected(ApiError::invalid_params(std::to_string(ms) + " ms is more than the " +
                                                  std::to_string(kMaxDelayMs) + " ms a delay may be"));
}

}  // namespace parts

std::expected<StatePatch, ApiError> Store::set_replays_gain(const std::string& reference, float gain) {
  auto id = audio_channel(reference);
  if (!id) return std::unexpected(id.error());
  parts::Mixes::set_replays_gain(core_.edit_sync(), *id, gain);
  return commit_gain(Touch::gains | Touch::files, "replays", *id);
}

std::expected<StatePatch, ApiError> Store::set_mix_gain(const std::string& mix, const std::string& input,
                                                        float gain) {
  // An unknown mix is refused before the gain is looked at.
  if (auto known = audio_mix(mix); !known) return std::unexpected(known.error());
  if (auto problem = st::gain_problem(gain)) return std::unexpected(invalid(*problem));

  if (mix == "replays") return set_replays_gain(input, gain);

  if (mix == "main") {
    auto replayed = replay_channel(input);
    if (!replayed) return std::unexpected(replayed.error());
    if (*replayed) {
      const parts::Mixes::ReplayChannel& r = **replayed;
      if (r.kind != st::InputKind::audio) return std::unexpected(invalid(no_mix_for(st::channel_id(r.hub, r.channel))));
      if (auto set = parts::Mixes::set_replayed_gain(core_.edit_sync(), r, gain); !set)
        return std::unexpected(set.error());
      // The gain lasts while the replay plays: nothing is saved. The
      // replay's table is the router's own already.
      mixes_.note_gain("main", st::channel_id(r.hub, r.channel));
      return commit_touching(Touch::gains);
    }
    auto local = local_channel(input);
    if (!local) return std::unexpected(local.error());
    const auto& [name, kind] = *local;
    if (kind != st::InputKind::audio) return std::unexpected(invalid(no_mix_for(name)));
    parts::Mixes::set_main_gain(core_.edit_sync(), name, gain);
    return commit_gain(Touch::gains | Touch::files, "main", st::channel_id("local", name));
  }

  // A mix of the user's own.
  auto id = audio_channel(input);
  if (!id) return std::unexpected(id.error());
  const mixes::UserMix* user = core_.sync().crossings.user_mix(mix);
  if (user == nullptr || !user->gains.contains(*id))
    return std::unexpected(ApiError::failed(fmt::format("{} is not in {}: add_to_mix puts it there", *id, mix)));
  (void)core_.edit_sync().crossings.set_user_gain(mix, *id, gain);
  return commit_gain(Touch::gains | (mixes::is_replay_id(*id) ? Touch::nothing : Touch::files), mix, *id);
}

namespace {

// Whether each row's name can stand for it in a path, as the comparison of
// two states asks before it patches rows one by one.
template <class T>
bool rows_by_name(const std::vector<T>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].name.find('/') != std::string::npos) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (rows[j].name == rows[i].name) return false;
  }
  return true;
}

template <class T>
std::optional<ovanti_serial::json> json_of(const T& value) {
  auto j = ovanti_serial::to_json(value);
  if (!j) return std::nullopt;
  return *std::move(j);
}

// Whether a setting of a look on the video mixes follows an audio mix's
// level, whose feed carries the gains of the channels crossing into it.
bool driven_by_levels(const std::vector<zelmor_api::shaders::VideoMix>& mixes) {
  namespace sh = zelmor_api::shaders;
  return std::ranges::any_of(mixes, [](const sh::VideoMix& mix) {
    return std::ranges::any_of(mix.shaders, [](const sh::ShaderSlot& look) {
      return std::ranges::any_of(look.params, [](const sh::ShaderParam& p) {
        const auto* level = std::get_if<sh::param_source::Level>(&p.source);
        return level != nullptr && !level->mix.empty();
      });
    });
  });
}

// Whether the gains of every mix are those a capture of the documents holds.
bool gains_as_in(const documents::Doc& doc, const Sync& sync) {
  const auto same = [](const documents::Gain& g, const auto& kept) {
    return g.channel == kept.first && g.gain == kept.second;
  };
  return std::ranges::equal(doc.gains, sync.main_gains, same) &&
         std::ranges::equal(doc.settings.replays_gains, sync.replays_gains) &&
         doc.settings.crossings == sync.crossings;
}

// `row`'s changes under `path` since it was `was`.
template <class T>
void changed_row(std::string_view path, const ovanti_serial::json& was, const T& row, std::vector<PathValue>& out) {
  auto now = json_of(row);
  if (!now) {
    std::fputs("the state serialises\n", stderr);
    std::abort();
  }
  zelmor_api::state::walk(path, was, std::move(*now), out);
}

}  // namespace

// A gain is one number in the committed state: the mix's row (or, for a
// channel that `main` does not list, the channel's own gain) takes it where
// it stands, and the patch is that row's, as the comparison of the whole
// state would find it; the history's mark and the files' dirty marks follow
// as in every commit. Nothing else a commit looks at moves with a gain. A
// gain the state shows elsewhere, or one made while the history cannot
// tell the edit's documents from their values, takes the whole commit.
StatePatch Store::commit_gain(Touch touched, std::string_view mix, const std::string& id) {
  parts::Mixes::gain_to_router(core_.edit_sync(), mix, id);
  mixes_.note_gain(std::string(mix), id);
  if (context_.history_moving()) return commit_touching(touched);
  if (const auto& open = history_.open()) {
    if (!open->values_only) return commit_touching(touched);
    history_.refresh_values(!gains_as_in(open->before, core_.sync()));
  }

  HubState& now = patches_.edited();
  const Sync& sync = core_.sync();
  auto row = std::ranges::find(now.mixes, mix == "main" ? std::string_view("main") : mix, &st::Mix::name);
  if (row == now.mixes.end()) return commit_touching(touched);
  auto entry = std::ranges::find(row->gains, id, &st::MixGain::channel);
  st::Input* input = nullptr;
  st::AudioKind* audio = nullptr;
  if (entry == row->gains.end()) {
    if (mix != "main") return commit_touching(touched);
    for (st::Input& in : now.inputs)
      for (st::Channel& c : in.channels)
        if (c.id == id) input = &in, audio = std::get_if<st::AudioKind>(&c.kind);
    if (audio == nullptr) return commit_touching(touched);
  }
  if (!(audio ? rows_by_name(now.inputs) : rows_by_name(now.mixes))) return commit_touching(touched);

  // The gain as the projection shows it.
  float gain = 1.0F;
  if (mix == "main") {
    gain = sync.gain(id);
  } else if (mix == "replays") {
    gain = sync.replays_gain(id).value_or(sync.replays_default(id));
  } else {
    const mixes::UserMix* user = sync.crossings.user_mix(mix);
    if (user == nullptr) return commit_touching(touched);
    auto it = user->gains.find(id);
    if (it == user->gains.end()) return commit_touching(touched);
    gain = it->second;
  }
  gain = st::sane_gain(gain);

  std::vector<PathValue> rows;
  if (audio != nullptr) {
    const std::optional<float> shown = gain != 1.0F ? std::optional(gain) : std::nullopt;
    if (audio->main_gain != shown) {
      auto was = json_of(*input);
      if (!was) return commit_touching(touched);
      audio->main_gain = shown;
      changed_row("inputs/" + input->name, *was, *input, rows);
    }
  } else if (entry->gain != gain) {
    auto was = json_of(*row);
    if (!was) return commit_touching(touched);
    entry->gain = gain;
    changed_row("mixes/" + row->name, *was, *row, rows);
  }

  // In the comparison's order: the history, the inputs, the layers, the mixes.
  std::vector<PathValue> changes;
  if (zelmor_api::history::HistoryState history = history_.state(); !(history == now.history)) {
    auto was = json_of(now.history);
    if (!was) std::abort();
    now.history = std::move(history);
    changed_row("history", *was, now.history, changes);
  }
  const bool touch_files = has(touched, Touch::files);
  std::array<bool, 5> hit = files_hit(rows, now, false);
  std::optional<zelmor_api::layers::Layers> layers;
  if (touch_files) {
    layers = now.layers;
    if (!mark_files(now, hit, rows)) layers.reset();
  }
  const auto mixes_at = std::ranges::find_if(rows, [](const PathValue& c) { return c.path.starts_with("mixes"); });
  std::move(rows.begin(), mixes_at, std::back_inserter(changes));
  if (layers) {
    auto was = json_of(*layers);
    if (!was) std::abort();
    changed_row("layers", *was, now.layers, changes);
  }
  std::move(mixes_at, rows.end(), std::back_inserter(changes));

  std::vector<router::command::Gain> gain_edits = mixes_.take_gain_edits();
  if (driven_by_levels(video_setup_.looks())) follow_feeds(running_mixes());
  marks_.touch();
  arm();
  StatePatch patch{patches_.rev(), {}, {}, {}};
  if (!changes.empty()) {
    patch = patches_.record_edited(std::move(changes));
    send_gains(std::move(gain_edits));
    close_commit(patch, hit, touch_files);
  }
#ifndef NDEBUG
  // What the whole commit would have found: the projection shows the rows
  // and the marks the value put in place, and the documents differ as the
  // gains said.
  const HubState whole = project();
  const auto marks = [](const zelmor_api::layers::Layers& l) {
    return std::array{l.routing.dirty, l.vibe.dirty, l.mappings.dirty, l.inputs.dirty, l.outputs.dirty};
  };
  const bool unchanged = history_.open() && documents::diff(history_.open()->before, capture_open()).empty();
  if (!(whole.mixes == state().mixes && whole.inputs == state().inputs && whole.history == state().history &&
        marks(whole.layers) == marks(state().layers)) ||
      (history_.open() && unchanged == history_.open()->edited)) {
    std::fputs("a gain's commit left the state otherwise than the whole commit would\n", stderr);
    std::abort();
  }
#endif
  return patch;
}

std::expected<StatePatch, ApiError> Store::set_solo(const std::string& input, bool solo) {
  const ovanti_mix::MixPlan plan = router::mix_plan(core_.sync().router);
  const std::string id = st::full_id(input);
  auto found = std::ranges::find_if(plan.inputs, [&](const ovanti_mix::MixInput& in) { return in.label == id; });
  if (found == plan.inputs.end()) {
    std::string ids;
    for (const ovanti_mix::MixInput& in : plan.inputs) ids += (ids.empty() ? "" : ", ") + in.label;
    return std::unexpected(invalid(fmt::format("{} is not an audio channel in the mix; they are: {}", q(input), ids)));
  }
  // A router that has ended loses the solo; the answer is the commit all the same.
  if (senders_.has_router()) senders_.to_router(router::command::Solo{found->label, solo});
  return commit_touching(Touch::nothing);
}

// The router's copy already holds each edited gain (`note_gain` put it
// there): the command carries the values as that copy has them.
void Store::send_gains(std::vector<router::command::Gain> edits) {
  if (!senders_.has_router() || edits.empty()) return;
  const router::SyncState& router = core_.sync().router;
  auto held = [](const auto& gains, std::string_view id) -> std::optional<float> {
    auto it = gains.find(id);
    if (it == gains.end()) return std::nullopt;
    return it->second;
  };
  for (router::command::Gain& g : edits) {
    if (g.mix == "main") {
      const auto parts = st::split_id(g.id);
      const router::Playing* replay = nullptr;
      for (const router::Playing& p : router.replays)
        if (parts && p.hub == parts->hub) replay = &p;
      g.gain = held(replay ? replay->gains : router.main_gains, g.id);
    } else if (g.mix == "replays") {
      g.gain = held(router.replays_gains, g.id);
    } else if (const mixes::UserMix* user = router.crossings.user_mix(g.mix)) {
      if (auto it = user->gains.find(g.id); it != user->gains.end()) g.gain = it->second;
    }
  }
  senders_.to_router(router::command::Gains{std::move(edits)});
}

void Store::observe_soloed(std::vector<std::string> soloed) {
  if (mixes_.observe_soloed(std::move(soloed))) commit_touching(Touch::nothing);
}

std::expected<StatePatch, ApiError> Store::set_signal_delay(std::uint32_t ms) {
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  core_.edit_sync().router.signal_delay_ms = ms;
  return commit_touching(Touch::sync | Touch::files);
}

std::expected<StatePatch, ApiError> Store::set_device_delay(std::uint32_t ms) {
  auto ok = delay(ms);
  if (!ok) return std::unexpected(ok.error());
  core_.edit_sync().router.device_delay_ms = ms;
  return commit_touching(Touch::sync | Touch::files);
}

}  // namespace zelmor::plane
