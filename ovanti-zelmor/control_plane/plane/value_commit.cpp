// An edit of one value committed as that value: a channel's gain in a mix,
// or a look's parameter value or amount. The committed state takes it in
// the one row that shows it, the patch is that row's as the comparison of
// the whole state would find it, and the history's mark and the files'
// dirty marks follow as in every commit. The value goes on as a value to
// where it is used: a gain to the router's copy (and from there the mix
// worker's ramp), a look's setting to the running video engine's place for
// it, nothing planned again. What this cannot show it handles as the whole
// commit would takes the whole commit.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/documents/diff.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "zelmor-api/state/channels.hpp"
#include "zelmor-api/state/mixes.hpp"
#include "zelmor-api/state/named_rows.hpp"

namespace zelmor::plane {
namespace {

namespace st = zelmor_api::state;
namespace sh = zelmor_api::shaders;

template <class T>
std::optional<ovanti_serial::json> json_of(const T& value) {
  auto j = ovanti_serial::to_json(value);
  if (!j) return std::nullopt;
  return *std::move(j);
}

// Whether a setting of a look on the video mixes follows an audio mix's
// level, whose feed carries the gains of the channels crossing into it.
bool driven_by_levels(const std::vector<sh::VideoMix>& mixes) {
  return std::ranges::any_of(mixes, [](const sh::VideoMix& mix) {
    return std::ranges::any_of(mix.shaders, [](const sh::ShaderSlot& look) {
      return std::ranges::any_of(look.params, [](const sh::ShaderParam& p) {
        const auto* level = std::get_if<sh::param_source::Level>(&p.source);
        return level != nullptr && !level->mix.empty();
      });
    });
  });
}

// Whether the values an edit of one value changes, every mix's gains and
// the running vibe's looks, are those a capture of the documents holds.
bool values_as_in(const documents::Doc& doc, const Sync& sync, const vibes::Vibe& vibe) {
  const auto same = [](const documents::Gain& g, const auto& kept) {
    return g.channel == kept.first && g.gain == kept.second;
  };
  return std::ranges::equal(doc.gains, sync.main_gains, same) &&
         std::ranges::equal(doc.settings.replays_gains, sync.replays_gains) &&
         doc.settings.crossings == sync.crossings && doc.settings.vibe == vibe;
}

// The place of look `look` of `mix` among the vibe's rows, when the rows
// are laid as the looks write them (mix by mix, each chain in its order);
// none otherwise.
std::optional<std::size_t> row_at(const std::vector<vibes::VibeLook>& rows,
                                  const std::vector<sh::VideoMix>& looks, std::string_view mix,
                                  std::size_t look) {
  std::size_t i = 0;
  std::optional<std::size_t> at;
  for (const sh::VideoMix& m : looks)
    for (std::size_t k = 0; k < m.shaders.size(); ++k, ++i) {
      if (i >= rows.size() || rows[i].mix != m.name || rows[i].name != m.shaders[k].name) return std::nullopt;
      if (m.name == mix && k == look) at = i;
    }
  if (i != rows.size()) return std::nullopt;
  return at;
}

// `row`'s changes under `path` since it was `was`.
template <class T>
void changed_row(std::string_view path, const ovanti_serial::json& was, const T& row,
                 std::vector<PathValue>& out) {
  auto now = json_of(row);
  if (!now) {
    std::fputs("the state serialises\n", stderr);
    std::abort();
  }
  zelmor_api::state::walk(path, was, std::move(*now), out);
}

// A gain is one number in the committed state: the mix's row (or, for a
// channel that `main` does not list, the channel's own gain) takes it where
// it stands, its changes into `rows`. False when the state shows the gain
// elsewhere.
bool gain_rows(HubState& now, const Sync& sync, std::string_view mix, const std::string& id,
               std::vector<PathValue>& rows) {
  auto row = std::ranges::find(now.mixes, mix, &st::Mix::name);
  if (row == now.mixes.end()) return false;
  auto entry = std::ranges::find(row->gains, id, &st::MixGain::channel);
  st::Input* input = nullptr;
  st::AudioKind* audio = nullptr;
  if (entry == row->gains.end()) {
    if (mix != "main") return false;
    for (st::Input& in : now.inputs)
      for (st::Channel& c : in.channels)
        if (c.id == id) input = &in, audio = std::get_if<st::AudioKind>(&c.kind);
    if (audio == nullptr) return false;
  }
  if (!(audio ? st::names_fit(now.inputs) : st::names_fit(now.mixes))) return false;

  // The gain as the projection shows it.
  float gain = 1.0F;
  if (mix == "main") {
    gain = sync.gain(id);
  } else if (mix == "replays") {
    gain = sync.replays_gain(id).value_or(sync.replays_default(id));
  } else {
    const mixes::UserMix* user = sync.crossings.user_mix(mix);
    if (user == nullptr) return false;
    auto it = user->gains.find(id);
    if (it == user->gains.end()) return false;
    gain = it->second;
  }
  gain = st::sane_gain(gain);

  if (audio != nullptr) {
    const std::optional<float> shown = gain != 1.0F ? std::optional(gain) : std::nullopt;
    if (audio->main_gain != shown) {
      auto was = json_of(*input);
      if (!was) return false;
      audio->main_gain = shown;
      changed_row("inputs/" + input->name, *was, *input, rows);
    }
  } else if (entry->gain != gain) {
    auto was = json_of(*row);
    if (!was) return false;
    entry->gain = gain;
    changed_row("mixes/" + row->name, *was, *row, rows);
  }
  return true;
}

}  // namespace

StatePatch Store::commit_value(Touch touched, const OneValue& value) {
  const bool gain = value.channel != nullptr;
  const auto whole = [&] { return gain ? commit_touching(touched) : set_chain(*value.chain); };
  if (gain) {
    parts::Mixes::gain_to_router(core_.edit_sync(), value.mix, *value.channel);
    mixes_.note_gain(std::string(value.mix), *value.channel);
  }
  // A history move, or an edit whose documents moved otherwise before,
  // compares the documents whole.
  if (context_.history_moving()) return whole();
  const std::optional<documents::Open>& open = history_.open();
  if (open && !open->values_only()) return whole();

  HubState& now = patches_.edited();
  std::vector<PathValue> rows;
  if (gain) {
    if (!gain_rows(now, core_.sync(), value.mix, *value.channel, rows)) return whole();
  } else {
    // A look's setting: the state's row of the mix takes it where the
    // looks put it, and the running engine its place for it.
    const auto& mixes = routing_.running().routing.video_mixes;
    const auto place = std::ranges::find(mixes, value.mix, &routing::MixSlots::name);
    auto row = std::ranges::find(now.video_mixes, value.mix, &sh::VideoMix::name);
    const sh::ShaderSlot* edited = value.chain->slot(value.look);
    if (place == mixes.end() || row == now.video_mixes.end() || edited == nullptr ||
        !st::names_fit(now.video_mixes))
      return whole();
    sh::ShaderSlot* shown = row->slot(value.look);
    auto was = json_of(*row);
    if (shown == nullptr || !was) return whole();
    const auto at = video_setup_.put_value(value.mix, *edited);
    if (!at) return whole();
    // The vibe's rows follow the looks as the whole commit writes them.
    if (const auto in_vibe = row_at(vibe_.running().vibe.look, video_setup_.looks(), value.mix, at->look))
      vibe_.set_look(*in_vibe, vibes::look_of(value.mix, *edited));
    else
      vibe_.set_looks(vibes::rows(video_setup_.looks()));
    zelmor_video::engine::ValueEdit handed{static_cast<std::size_t>(place - mixes.begin()), at->look,
                                           at->param, std::nullopt};
    if (at->param) {
      handed.value = shown->params.at(*at->param).value = edited->params[*at->param].value;
    } else {
      handed.value = shown->amount = edited->amount;
    }
    shaders_.hand_value(handed);
    changed_row("video_mixes/" + row->name, *was, *row, rows);
  }
  if (open) history_.refresh_values(!values_as_in(open->before, core_.sync(), vibe_.running().vibe));

  // In the comparison's order: the history, the inputs, the layers, then
  // the mixes or the video mixes.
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
  const auto after_layers =
      std::ranges::find_if(rows, [](const PathValue& c) { return !c.path.starts_with("inputs"); });
  std::move(rows.begin(), after_layers, std::back_inserter(changes));
  if (layers) {
    auto was = json_of(*layers);
    if (!was) std::abort();
    changed_row("layers", *was, now.layers, changes);
  }
  std::move(after_layers, rows.end(), std::back_inserter(changes));

  std::vector<router::command::Gain> gain_edits;
  if (gain) {
    gain_edits = mixes_.take_gain_edits();
    if (driven_by_levels(video_setup_.looks())) video_edits_.follow_feeds(video_edits_.running_mixes());
    marks_.touch();
  }
  arm();
  StatePatch patch{patches_.rev(), {}, {}, {}};
  if (!changes.empty()) {
    patch = patches_.record_edited(std::move(changes));
    if (gain) send_gains(std::move(gain_edits));
    close_commit(patch, hit, touch_files);
  }
#ifndef NDEBUG
  // What the whole commit would have found: the projection shows the rows
  // and the marks the value put in place, the vibe's rows are its looks,
  // and the documents differ as the values said.
  const HubState whole_state = project();
  const auto marks = [](const zelmor_api::layers::Layers& l) {
    return std::array{l.routing.dirty, l.vibe.dirty, l.mappings.dirty, l.inputs.dirty, l.outputs.dirty};
  };
  const bool unchanged = history_.open() && documents::diff(history_.open()->before, capture_open()).empty();
  if (!(whole_state.mixes == state().mixes && whole_state.inputs == state().inputs &&
        (gain || whole_state.video_mixes == state().video_mixes) && whole_state.history == state().history &&
        marks(whole_state.layers) == marks(state().layers)) ||
      (!gain && vibe_.running().vibe.look != vibes::rows(video_setup_.looks())) ||
      (history_.open() && unchanged == history_.open()->edited)) {
    std::fputs("a value's commit left the state otherwise than the whole commit would\n", stderr);
    std::abort();
  }
#endif
  return patch;
}

}  // namespace zelmor::plane
