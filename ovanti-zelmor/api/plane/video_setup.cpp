// The video setup in the store: this machine's outputs, the routing's video
// mixes and the running vibe's looks, kept as three lists that change only
// together through `install_video`, and put into the engine by
// `apply_video`. The running mixes are joined from the routing and the
// looks whenever they are wanted, so that the routing stays the one source
// of a mix's inputs and the vibe of its looks.
#include <algorithm>
#include <cmath>
#include <set>

#include "ovanti-zelmor/api/plane/refusals.hpp"
#include "ovanti-zelmor/api/plane/store.hpp"
#include "ovanti-zelmor/setup/clips/clips.hpp"
#include "ovanti-zelmor/setup/shaders/names.hpp"
#include "ovanti-zelmor/setup/vibes/looks.hpp"
#include "video/audio.hpp"

namespace zelmor::plane {
namespace {

namespace sh = zelmor_api::shaders;

bool same_looks(const std::vector<sh::VideoMix>& a, const std::vector<sh::VideoMix>& b) {
  return std::ranges::equal(a, b, [](const sh::VideoMix& x, const sh::VideoMix& y) {
    return x.name == y.name && x.shaders == y.shaders;
  });
}

std::vector<documents::MixLooks> mix_looks(const std::vector<sh::VideoMix>& looks) {
  std::vector<documents::MixLooks> out;
  out.reserve(looks.size());
  for (const sh::VideoMix& m : looks) {
    documents::MixLooks entry{m.name, {}};
    for (const sh::ShaderSlot& s : m.shaders) entry.looks.push_back(vibes::look_of(m.name, s));
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<sh::VideoMix> chains_of(const std::vector<documents::MixLooks>& looks) {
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

}  // namespace

std::vector<video_mixes::LevelFeed> Store::level_feeds(const std::vector<sh::VideoMix>& mixes) const {
  const mixes::Crossings& x = sync_.crossings;
  // A channel's level is read from the meter of its ring key; a key past
  // the meters has none.
  auto meter_of = [&](std::string_view id) -> std::optional<std::uint8_t> {
    const auto key = hubs_.key_of(id);
    if (!key || *key >= worker::Meters::kSlots) return std::nullopt;
    return static_cast<std::uint8_t>(*key);
  };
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
      for (const zelmor_api::state::Input& input : state_.inputs)
        for (const zelmor_api::state::Channel& c : input.channels)
          if (std::holds_alternative<zelmor_api::state::AudioKind>(c.kind) && x.in_main(c.id))
            crossing.emplace_back(c.id, sync_.gain(c.id));
    } else if (const mixes::UserMix* user = x.user_mix(name)) {
      crossing.assign(user->gains.begin(), user->gains.end());
    } else if (slot) {
      // `replays`: the replays' channels at their gains there.
      crossing.assign(sync_.replays_gains.begin(), sync_.replays_gains.end());
    }
    for (const auto& [id, gain] : crossing)
      if (const auto meter = meter_of(id)) feed.meters.push_back({*meter, gain});
    feeds.push_back(std::move(feed));
  }
  return feeds;
}

double Store::quantum_in_force() const {
  if (vibe_.running().vibe.link && vibe_.running().vibe.link->quantum)
    return *vibe_.running().vibe.link->quantum;
  return setup_.link.quantum;
}

std::map<std::string, video_mixes::AudioSource> Store::mix_audio() const {
  std::map<std::string, video_mixes::AudioSource> heard;
  const std::shared_ptr<ovanti_mix::SumTapes>& tapes = shaders_->mix_tapes;
  if (!tapes) return heard;
  for (const routing::MixSlots& m : routing_.running().routing.video_mixes) {
    if (!m.audio || heard.contains(*m.audio)) continue;
    const auto slot = sync_.crossings.slot(*m.audio);
    // Slots 0 to 15 have tapes; `main` is the service's own.
    if (!slot || *slot >= 16) continue;
    ovanti_mix::ProgramTape tape = tapes->tape(*slot);
    heard.emplace(*m.audio, video_mixes::AudioSource{
                                *m.audio, [tape] { return zelmor_video::audio::program_in(tape); }});
  }
  return heard;
}

std::vector<sh::VideoMix> Store::running_mixes() const {
  std::vector<sh::VideoMix> out;
  out.reserve(routing_.running().routing.video_mixes.size());
  for (const routing::MixSlots& slots : routing_.running().routing.video_mixes) {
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

std::expected<sh::VideoMix, ApiError> Store::mix_for(std::string_view name) const {
  for (sh::VideoMix& mix : running_mixes())
    if (mix.name == name) return std::move(mix);
  std::vector<std::string> names;
  for (const routing::MixSlots& m : routing_.running().routing.video_mixes) names.push_back(m.name);
  return std::unexpected(refusal::invalid(shaders::edit::no_mix(name, names)));
}

void Store::install_video(std::vector<sh::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                          std::vector<sh::VideoOutput> outputs) {
  if (same_looks(looks, looks_) && mixes == routing_.running().routing.video_mixes &&
      outputs == video_outputs_)
    return;
  put_video(std::move(looks), std::move(mixes), std::move(outputs));
}

void Store::put_video(std::vector<sh::VideoMix> looks, std::vector<routing::MixSlots> mixes,
                      std::vector<sh::VideoOutput> outputs) {
  const bool looks_changed = !same_looks(looks, looks_);
  std::set<std::string> had;
  for (const sh::VideoOutput& o : video_outputs_) had.insert(o.name);
  looks_ = std::move(looks);
  // The running vibe's file is written from its looks.
  if (looks_changed) vibe_.running().vibe.look = vibes::rows(looks_);
  routing_.running().routing.video_mixes = std::move(mixes);
  video_outputs_ = std::move(outputs);
  // The routing's rows of outputs this machine lacks stay for the machine
  // that has them.
  std::erase_if(routing_.running().routing.video, [&](const routing::RoutingVideo& row) {
    return had.contains(row.name) ||
           std::ranges::any_of(video_outputs_, [&](const sh::VideoOutput& o) { return o.name == row.name; });
  });
  video_rows_to_routing();
  apply_video();
}

void Store::video_rows_to_routing() {
  for (const sh::VideoOutput& o : video_outputs_) {
    auto row = std::ranges::find_if(routing_.running().routing.video,
                                    [&](const routing::RoutingVideo& r) { return r.name == o.name; });
    if (!o.mix) {
      if (row != routing_.running().routing.video.end()) routing_.running().routing.video.erase(row);
      continue;
    }
    if (row == routing_.running().routing.video.end())
      routing_.running().routing.video.push_back({o.name, o.mix});
    else
      row->mix = o.mix;
  }
}

namespace {

// The engine is kept while anything reads a picture, and for 2 s (in whole
// seconds) after the first look that found nothing read.
void settle_hold(video_mixes::Shaders& s, bool picture, Instant now) {
  if (picture) {
    s.picture = true;
    s.idle_since.reset();
    return;
  }
  if (!s.picture) return;
  if (!s.idle_since) s.idle_since = now;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - *s.idle_since) >= std::chrono::seconds(2)) {
    s.picture = false;
    s.idle_since.reset();
  }
}

}  // namespace

video_mixes::Readers Store::video_readers() const {
  return shaders_->readers(running_mixes(), running_video_outputs(), {});
}

void Store::follow_feeds(const std::vector<sh::VideoMix>& mixes) {
  HandedFeeds now{level_feeds(mixes), setup_.link.tempo, quantum_in_force()};
  // The clips keep their beats to the bar when the quantum is no number of
  // beats.
  if (std::isfinite(now.quantum) && now.quantum > 0 && clips::quantum() != now.quantum)
    clips::set_quantum(now.quantum);
  if (feeds_handed_ == now) return;
  shaders_->set_feeds(now.feeds, now.tempo, now.quantum);
  feeds_handed_ = std::move(now);
}

void Store::apply_video() {
  ++video_applied_;
  const Instant now = clock();
  const std::vector<sh::VideoMix> mixes = running_mixes();
  const std::vector<sh::VideoOutput> outputs = running_video_outputs();
  video_mixes::Shaders& s = *shaders_;
  follow_feeds(mixes);
  s.hear = mix_audio();
  const video_mixes::Readers readers = s.readers(mixes, outputs, {});
  settle_hold(s, readers.picture, now);
  s.fps = setup_.ndi_max_fps;
  std::vector<video_mixes::Channel> channels;
  for (const video::Open& open : videos_.opens())
    if (auto ring = videos_.ring(open.key())) channels.push_back({open.name(), open.key(), *ring});
  zelmor_api::video::Wall& wall = videos_.wall();
  for (const video_mixes::Preview& p : s.apply(mixes, outputs, channels, shader_base())) {
    videos_.show(p.key, p.ring);
    wall.set_preview(p.key, p.ring);
  }
  wall_rings(mixes);
  // The sources follow who reads them, and open what is now wanted.
  hand_readers(readers, now);
  apply_videos(now);
  if (enabled_flag_) settle_switched_off(now);
  present_ = present_now();
}

// The window finds each mix's and output's picture on the wall, only while
// it shares the engine's device: before that it has nothing to show them on.
void Store::wall_rings(const std::vector<sh::VideoMix>& mixes) {
  std::map<std::string, zelmor_api::video::FrameRing, std::less<>> by_mix;
  std::map<std::string, zelmor_api::video::FrameRing, std::less<>> by_output;
  const video_mixes::Shaders& s = *shaders_;
  if (s.shared()) {
    const auto& rings = s.rings();
    auto ring = [&](const std::string& name) -> const zelmor_api::video::FrameRing* {
      const auto at = rings.find(name);
      return at == rings.end() ? nullptr : &at->second;
    };
    for (const sh::VideoOutput& o : video_outputs_) {
      const zelmor_api::video::FrameRing* shown = ring(std::string(video_mixes::REPLAY) + o.name);
      if (shown == nullptr) {
        const sh::VideoMix* mix = sh::mix_of(o, mixes);
        shown = ring(mix != nullptr ? mix->name : std::string(video_mixes::BLACK));
      }
      if (shown != nullptr) by_output.emplace(o.name, *shown);
    }
    for (const sh::VideoMix& m : mixes)
      if (const zelmor_api::video::FrameRing* r = ring(m.name)) by_mix.emplace(m.name, *r);
  }
  videos_.wall().set_outputs(std::move(by_output));
  videos_.wall().set_mixes(std::move(by_mix));
}

// An input or output being switched off: the engine does not wait out its
// hold for a reader that went with it.
void Store::settle_switched_off(Instant now) {
  video_mixes::Shaders& s = *shaders_;
  const video_mixes::Readers readers = video_readers();
  const bool again = readers.picture != s.picture || (readers.picture && !s.running() && !s.engine_error);
  s.picture = readers.picture;
  s.idle_since.reset();
  if (again) {
    enabled_flag_ = false;
    apply_video();
    enabled_flag_ = true;
  }
  hand_readers(video_readers(), now);
}

void Store::follow_video_readers(Instant now) {
  video_mixes::Shaders& s = *shaders_;
  const video_mixes::Readers readers = video_readers();
  // An engine that should run and does not (and no failed start waits for
  // its retry) is started again.
  const bool restart = !s.running() && !s.engine_error;
  if (readers.picture) {
    s.idle_since.reset();
    if (!s.picture || restart) {
      s.picture = true;
      apply_video();
      return;
    }
  } else if (s.picture) {
    const bool held = s.picture;
    settle_hold(s, false, now);
    if (held != s.picture || restart) {
      apply_video();
      return;
    }
  }
  hand_readers(readers, now);
}

void Store::keep_config_video(const std::vector<sh::VideoOutput>& outputs) {
  std::erase_if(config_video_, [&](const sh::VideoOutput& entry) {
    const auto named = [&](const sh::VideoOutput& o) { return o.name == entry.name; };
    return std::ranges::any_of(video_outputs_, named) || std::ranges::any_of(outputs, named);
  });
  config_video_.insert(config_video_.end(), outputs.begin(), outputs.end());
}

void Store::install_picked(std::vector<routing::MixSlots> mixes, std::vector<sh::VideoOutput> outputs) {
  keep_config_video(outputs);
  install_video(looks_, std::move(mixes), std::move(outputs));
}

StatePatch Store::put_mixes(std::vector<routing::MixSlots> mixes) {
  install_video(looks_, std::move(mixes), video_outputs_);
  return commit_touching(Touch::files);
}

void Store::feed_new_video(const std::string& channel) {
  const shaders::edit::Feed feed = shaders::edit::feed(channel, running_mixes(), video_outputs_);
  std::vector<routing::MixSlots> mixes = routing_.running().routing.video_mixes;
  auto mix = std::ranges::find_if(mixes, [&](const routing::MixSlots& m) { return m.name == feed.mix; });
  if (mix == mixes.end())
    mixes.push_back({feed.mix, {{feed.input, channel}}, std::nullopt});
  else
    mix->slots.push_back({feed.input, channel});
  std::vector<sh::VideoOutput> outputs = video_outputs_;
  feed.onto_outputs(outputs);
  install_picked(std::move(mixes), std::move(outputs));
}

void Store::read_video_outputs(const std::vector<config::MachineVideo>& machine) {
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
    for (const routing::RoutingVideo& row : routing_.running().routing.video)
      if (row.name == o.name) o.mix = row.mix;
    outputs.push_back(std::move(o));
  }
  video_outputs_ = outputs;
  config_video_ = std::move(outputs);
}

// ---- the documents' part ----

void Store::save_video(documents::Doc& doc, bool) {
  doc.looks = mix_looks(looks_);
  doc.slots = routing_.running().routing.video_mixes;
  doc.video_outputs = video_outputs_;
}

void Store::restore_video(const documents::Doc& doc, const documents::Doc& now, Installing&) {
  if (doc.looks == now.looks && doc.slots == now.slots && doc.video_outputs == now.video_outputs) return;
  keep_config_video(doc.video_outputs);
  // The vibe and the routing may be back already: the lists are put in
  // place and applied whatever they compare as.
  put_video(chains_of(doc.looks), doc.slots, doc.video_outputs);
  // A whole output coming or going reads as this machine's in the state;
  // the routing's row of what it shows goes with it.
  if (doc.settings.routing.video != now.settings.routing.video) routing_touched();
}

}  // namespace zelmor::plane
