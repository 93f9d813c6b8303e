// The video setup in the store: this machine's outputs, the routing's video
// mixes and the running vibe's looks, kept as three lists that change only
// together through `install_video`, and put into the engine by
// `apply_video`. The running mixes are joined from the routing and the
// looks whenever they are wanted, so that the routing stays the one source
// of a mix's inputs and the vibe of its looks.
#include <algorithm>
#include <cmath>
#include <set>

#include "ovanti-zelmor/control_plane/plane/refusals.hpp"
#include "ovanti-zelmor/control_plane/plane/store.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "video/audio.hpp"
#include "zelmor-api/state/names.hpp"

namespace zelmor::plane {
namespace {

namespace sh = zelmor_api::shaders;

bool same_looks(const std::vector<sh::VideoMix>& a, const std::vector<sh::VideoMix>& b) {
  return std::ranges::equal(a, b, [](const sh::VideoMix& x, const sh::VideoMix& y) {
    return x.name == y.name && x.shaders == y.shaders;
  });
}

// The audio mixes whose levels drive a setting of a running look, each
// once, in the order they are first met; the empty name hears nothing.
std::vector<std::string> level_mixes(const std::vector<sh::VideoMix>& mixes) {
  std::vector<std::string> names;
  for (const sh::VideoMix& mix : mixes)
    for (const sh::ShaderSlot& look : mix.shaders)
      for (const sh::ShaderParam& p : look.params)
        if (const auto* level = std::get_if<sh::param_source::Level>(&p.source))
          if (!level->mix.empty() && std::ranges::find(names, level->mix) == names.end())
            names.push_back(level->mix);
  return names;
}

// Per audio mix whose level drives a look's setting: its meter and the
// channels crossing into it (`state`'s), which stand in while its meter is
// not fresh.
std::vector<video_mixes::LevelFeed> level_feeds(const parts::Running& core, const HubState& state,
                                                const std::vector<sh::VideoMix>& mixes) {
  const mixes::Crossings& x = core.sync().crossings;
  // A channel's level is read from the meter of its ring key.
  auto meter_of = [&](std::string_view id) { return core.hubs().key_of(id); };
  std::vector<video_mixes::LevelFeed> feeds;
  for (const std::string& name : level_mixes(mixes)) {
    video_mixes::LevelFeed feed;
    feed.key = name;
    // The mix meters: 0 is `main`, 1 + n the slot mix n.
    const std::optional<std::size_t> slot = mix_slot(name, name == "main" ? std::nullopt : x.slot(name));
    if (slot) {
      feed.kind = 1;
      feed.index = *slot;
    }
    std::vector<std::pair<std::string, float>> crossing;
    if (name == "main") {
      for (const zelmor_api::state::Input& input : state.inputs)
        for (const zelmor_api::state::Channel& c : input.channels)
          if (std::holds_alternative<zelmor_api::state::AudioKind>(c.kind) &&
              sync::in_main(x, core.sync().router.app_routes, c.id))
            crossing.emplace_back(c.id, core.sync().gain(c.id));
    } else if (const mixes::UserMix* user = x.user_mix(name)) {
      crossing.assign(user->gains.begin(), user->gains.end());
    } else if (slot) {
      // `replays`: the replays' channels at their gains there.
      crossing.assign(core.sync().replays_gains.begin(), core.sync().replays_gains.end());
    }
    for (const auto& [id, gain] : crossing)
      if (const auto meter = meter_of(id)) feed.meters.push_back({*meter, gain});
    feeds.push_back(std::move(feed));
  }
  return feeds;
}

}  // namespace

double parts::quantum_in_force(const parts::Vibe& vibe, const parts::Running& core) {
  if (vibe.running().vibe.link && vibe.running().vibe.link->quantum)
    return *vibe.running().vibe.link->quantum;
  return core.setup().link.quantum;
}

// ---- the part ----

namespace parts {

std::vector<sh::VideoOutput> VideoSetup::running_outputs() const {
  std::vector<sh::VideoOutput> out;
  out.reserve(outputs_.size());
  for (const sh::VideoOutput& o : outputs_) out.push_back(o.running());
  return out;
}

std::vector<sh::VideoMix> VideoSetup::running_mixes(const std::vector<routing::MixSlots>& mixes) const {
  std::vector<sh::VideoMix> out;
  out.reserve(mixes.size());
  for (const routing::MixSlots& slots : mixes) {
    sh::VideoMix mix;
    mix.name = slots.name;
    mix.audio = slots.audio;
    for (const routing::VideoSlot& s : slots.slots) mix.inputs.push_back({s.name, s.channel});
    if (const auto looks =
            std::ranges::find_if(looks_, [&](const sh::VideoMix& m) { return m.name == slots.name; });
        looks != looks_.end())
      mix.shaders = looks->shaders;
    out.push_back(std::move(mix));
  }
  return out;
}

bool VideoSetup::holds(const std::vector<sh::VideoMix>& looks, const std::vector<sh::VideoOutput>& outputs) const {
  return same_looks(looks, looks_) && outputs == outputs_;
}

bool VideoSetup::put(std::vector<sh::VideoMix> looks, std::vector<sh::VideoOutput> outputs,
                     std::vector<routing::RoutingVideo>& rows) {
  const bool looks_changed = !same_looks(looks, looks_);
  std::set<std::string> had;
  for (const sh::VideoOutput& o : outputs_) had.insert(o.name);
  looks_ = std::move(looks);
  outputs_ = std::move(outputs);
  // The routing's rows of outputs this machine lacks stay for the machine
  // that has them.
  std::erase_if(rows, [&](const routing::RoutingVideo& row) {
    return had.contains(row.name) ||
           std::ranges::any_of(outputs_, [&](const sh::VideoOutput& o) { return o.name == row.name; });
  });
  for (const sh::VideoOutput& o : outputs_) {
    auto row = std::ranges::find_if(rows, [&](const routing::RoutingVideo& r) { return r.name == o.name; });
    if (!o.mix) {
      if (row != rows.end()) rows.erase(row);
      continue;
    }
    if (row == rows.end())
      rows.push_back({o.name, o.mix});
    else
      row->mix = o.mix;
  }
  return looks_changed;
}

std::optional<VideoSetup::ValuePlace> VideoSetup::put_value(std::string_view mix,
                                                          const sh::ShaderSlot& edited) {
  const auto chain = std::ranges::find(looks_, mix, &sh::VideoMix::name);
  if (chain == looks_.end()) return std::nullopt;
  const auto look = std::ranges::find(chain->shaders, edited.name, &sh::ShaderSlot::name);
  if (look == chain->shaders.end() || look->params.size() != edited.params.size()) return std::nullopt;
  if (look->file != edited.file || look->bind != edited.bind || look->live_amount != edited.live_amount)
    return std::nullopt;
  ValuePlace at{static_cast<std::size_t>(look - chain->shaders.begin()), std::nullopt};
  std::size_t moved = look->amount != edited.amount ? 1 : 0;
  for (std::size_t i = 0; i < edited.params.size(); ++i) {
    sh::ShaderParam was = look->params[i];
    if (was == edited.params[i]) continue;
    was.value = edited.params[i].value;
    if (!(was == edited.params[i])) return std::nullopt;
    at.param = i;
    ++moved;
  }
  if (moved != 1) return std::nullopt;
  if (at.param)
    look->params[*at.param].value = edited.params[*at.param].value;
  else
    look->amount = edited.amount;
  return at;
}

void VideoSetup::read_outputs(const std::vector<config::MachineVideo>& machine,
                              const std::vector<routing::RoutingVideo>& rows) {
  outputs_ = outputs_of(machine, rows);
  config_video_ = outputs_;
}

std::vector<sh::VideoOutput> VideoSetup::outputs_of(const std::vector<config::MachineVideo>& machine,
                                                    const std::vector<routing::RoutingVideo>& rows) {
  std::vector<sh::VideoOutput> outputs;
  outputs.reserve(machine.size());
  for (const config::MachineVideo& v : machine) {
    sh::VideoOutput o;
    o.name = v.name;
    o.ndi = v.ndi;
    o.window = v.window;
    o.display = v.display;
    o.disabled = v.enabled == false;
    o.record = v.record.value_or(true);
    o.size = v.size;
    o.max_fps = v.max_fps;
    for (const routing::RoutingVideo& row : rows)
      if (row.name == o.name) o.mix = row.mix;
    outputs.push_back(std::move(o));
  }
  return outputs;
}

void VideoSetup::keep_config_video(const std::vector<sh::VideoOutput>& outputs) {
  std::erase_if(config_video_, [&](const sh::VideoOutput& entry) {
    const auto named = [&](const sh::VideoOutput& o) { return o.name == entry.name; };
    return std::ranges::any_of(outputs_, named) || std::ranges::any_of(outputs, named);
  });
  config_video_.insert(config_video_.end(), outputs.begin(), outputs.end());
}

void VideoSetup::rename_config_output(const std::string& from, const std::string& to) {
  for (sh::VideoOutput& entry : config_video_)
    if (entry.name == from) entry.name = to;
}

void VideoSetup::repoint_inputs(std::string_view from, std::string_view to) {
  for (sh::VideoMix& mix : looks_)
    for (sh::VideoSlot& slot : mix.inputs)
      if (zelmor_api::state::full_id(slot.channel) == from) slot.channel = std::string(to);
}

void VideoSetup::rename_mix(std::string_view from, std::string_view to) {
  for (sh::VideoMix& mix : looks_)
    if (mix.name == from) mix.name = std::string(to);
}

void VideoSetup::rename_audio(std::string_view from, std::string_view to) {
  for (sh::VideoMix& mix : looks_)
    if (mix.audio == from) mix.audio = std::string(to);
}

std::vector<documents::MixLooks> VideoSetup::looks_doc() const {
  std::vector<documents::MixLooks> out;
  out.reserve(looks_.size());
  for (const sh::VideoMix& m : looks_) {
    documents::MixLooks entry{m.name, {}};
    for (const sh::ShaderSlot& s : m.shaders) entry.looks.push_back(vibes::look_of(m.name, s));
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<sh::VideoMix> VideoSetup::looks_of(const std::vector<documents::MixLooks>& looks) {
  std::vector<sh::VideoMix> out;
  out.reserve(looks.size());
  for (const documents::MixLooks& entry : looks) {
    sh::VideoMix m;
    m.name = entry.mix;
    for (const vibes::VibeLook& l : entry.looks) m.shaders.push_back(vibes::slot(l));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace parts

// ---- the setup's door (parts::VideoEdits) ----

namespace {

// Who reads the running mixes and outputs now.
video_mixes::Readers video_readers(const parts::Shaders& shaders, const parts::VideoSetup& video,
                                   const parts::Routing& routing) {
  return shaders.readers(video.running_mixes(routing.running().routing.video_mixes), video.running_outputs());
}

// The readers the engine names handed to the sources.
void hand_readers(parts::Videos& videos, const parts::Routing& routing, const parts::Running& core,
                  const video_mixes::Readers& readers, Instant now) {
  videos.hand_readers(routing.running().routing, core.sync().router.inputs.channels, readers, now);
}

}  // namespace

namespace parts {

// The routing's video mixes with the running vibe's looks on them, in the
// routing's order; looks naming a mix the routing lacks are in none.
std::vector<sh::VideoMix> VideoEdits::running_mixes() const {
  return setup_.running_mixes(routing_.running().routing.video_mixes);
}

std::expected<sh::VideoMix, ApiError> VideoEdits::mix_for(std::string_view name) const {
  for (sh::VideoMix& mix : running_mixes())
    if (mix.name == name) return std::move(mix);
  std::vector<std::string> names;
  for (const routing::MixSlots& m : routing_.running().routing.video_mixes) names.push_back(m.name);
  return std::unexpected(refusal::invalid(shaders::edit::no_mix(name, names)));
}

void VideoEdits::install_video(std::vector<sh::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                               std::vector<sh::VideoOutput> outputs) {
  if (setup_.holds(looks, outputs) && mixes == routing_.running().routing.video_mixes) return;
  put_video(std::move(looks), std::move(mixes), std::move(outputs));
}

void VideoEdits::install_looks(std::vector<sh::VideoMix> looks) {
  install_video(std::move(looks), routing_.running().routing.video_mixes, setup_.outputs());
}

// The lists replaced and applied.
void VideoEdits::put_video(std::vector<sh::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                           std::vector<sh::VideoOutput> outputs) {
  routing_.set_video_mixes(std::move(mixes));
  // The running vibe's file is written from its looks.
  if (routing_.edit_records([&](routing::Routing& routing) {
        return setup_.put(std::move(looks), std::move(outputs), routing.video);
      }))
    vibe_.set_looks(vibes::rows(setup_.looks()));
  apply_video();
}

// The level feeds, the tempo and the quantum handed to the engine and the
// clips when they changed: each commit, since an audio mix's members and
// gains and the vibe's quantum change without a video apply.
void VideoEdits::follow_feeds(const std::vector<sh::VideoMix>& mixes) {
  shaders_.hand_feeds(level_feeds(core_, patches_.state(), mixes), core_.setup().link.tempo,
                      quantum_in_force(vibe_, core_));
}

// The stored setup into the engine; never fails.
void VideoEdits::apply_video() {
  setup_.count_applied();
  const Instant now = context_.now();
  const std::vector<sh::VideoMix> mixes = running_mixes();
  const std::vector<sh::VideoOutput> outputs = setup_.running_outputs();
  follow_feeds(mixes);
  shaders_.hear_mixes(routing_.running().routing.video_mixes, core_.sync().crossings);
  const video_mixes::Readers readers = shaders_.readers(mixes, outputs);
  shaders_.settle_hold(readers.picture, now);
  // The sources follow the inputs first, so that a channel added with this
  // change has its pool among the engine's sources (its source opens once
  // the readers handed over below read it).
  videos_.apply(core_.sync().router.inputs.channels, now);
  videos_.show(shaders_.apply(mixes, outputs, videos_.channels(), shader_base_(), core_.setup().ndi_max_fps));
  // The window finds each mix's and output's picture on the wall.
  auto [by_output, by_mix] = shaders_.wall_rings(mixes, setup_.outputs());
  videos_.wall_rings(std::move(by_output), std::move(by_mix));
  // The sources follow who reads them, and open what is now wanted.
  hand_readers(videos_, routing_, core_, readers, now);
  videos_.apply(core_.sync().router.inputs.channels, now);
  if (setup_.switching_off()) settle_switched_off(now);
  keep_present_();
}

// An input or output being switched off: the engine does not wait out its
// hold for a reader that went with it.
void VideoEdits::settle_switched_off(Instant now) {
  if (shaders_.settle_switched_off(video_readers(shaders_, setup_, routing_))) {
    setup_.set_switching_off(false);
    apply_video();
    setup_.set_switching_off(true);
  }
  hand_readers(videos_, routing_, core_, video_readers(shaders_, setup_, routing_), now);
}

void VideoEdits::follow_video_readers(Instant now) {
  const video_mixes::Readers readers = video_readers(shaders_, setup_, routing_);
  if (shaders_.follow(readers, now)) {
    apply_video();
    return;
  }
  hand_readers(videos_, routing_, core_, readers, now);
}

void VideoEdits::install_picked(std::vector<routing::MixSlots> mixes, std::vector<sh::VideoOutput> outputs) {
  setup_.keep_config_video(outputs);
  install_video(setup_.looks(), std::move(mixes), std::move(outputs));
}

StatePatch VideoEdits::put_mixes(std::vector<routing::MixSlots> mixes) {
  install_video(setup_.looks(), std::move(mixes), setup_.outputs());
  return commits_.commit_touching(Touch::files);
}

}  // namespace parts

// A newly added video channel feeds a mix an output shows; the caller
// commits.
void Store::feed_new_video(const std::string& channel) {
  const shaders::edit::Feed feed =
      shaders::edit::feed(channel, video_edits_.running_mixes(), video_setup_.outputs());
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  auto mix = std::ranges::find_if(mixes, [&](const routing::MixSlots& m) { return m.name == feed.mix; });
  if (mix == mixes.end())
    mixes.push_back({feed.mix, {{feed.input, channel}}, std::nullopt});
  else
    mix->slots.push_back({feed.input, channel});
  std::vector<sh::VideoOutput> outputs = video_setup_.outputs();
  feed.onto_outputs(outputs);
  video_edits_.install_picked(std::move(mixes), std::move(outputs));
}

// The outputs as the configuration and the routing read them at start or
// on a reload.
// ---- the documents' part ----

// The video lists (video_setup.cpp).
void Store::save_video(documents::Doc& doc, bool) {
  doc.looks = video_setup_.looks_doc();
  doc.slots = routing_.running().routing.video_mixes;
  doc.video_outputs = video_setup_.outputs();
}

void Store::restore_video(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.looks == now.looks && doc.slots == now.slots && doc.video_outputs == now.video_outputs) return;
  video_setup_.keep_config_video(doc.video_outputs);
  // The vibe and the routing may be back already: the lists are put in
  // place and applied whatever they compare as.
  video_edits_.put_video(parts::VideoSetup::looks_of(doc.looks), doc.slots, doc.video_outputs);
  // A whole output coming or going reads as this machine's in the state;
  // the routing's row of what it shows goes with it.
  if (doc.settings.routing.video != now.settings.routing.video) routing_touched();
}

}  // namespace zelmor::plane
